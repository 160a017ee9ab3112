"""`polyvane sample` on a generated dataset: time per mesh and in total with 1, 2, 4 and 8
local Dask workers, and the speed-up over one worker.

    python bench/bench_sample.py [--meshes 16] [--triangles 2000] [--points 20000] [--workers 1,2,4,8]
    python bench/bench_sample.py --picture docs/images/sample_preview.png   # the README's picture

The dataset: torus knots of a few sizes and twists, spheres and open soups (every other face
of a sphere). The sign is the brute-force winding number, O(samples x triangles), so the
default sizes are far below the 250,000 samples on 20k-500k triangles a real dataset asks."""

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import trimesh

from polyvane.demo.torus_knot import torus_knot
from polyvane.sample import sample_dataset
from polyvane.sample.preview import write_preview


def make_dataset(root: Path, meshes: int, triangles: int) -> None:
    for k in range(meshes):
        kind = k % 3
        if kind == 0:
            vertices, faces = torus_knot(triangles, p=2 + k % 2, q=3 + 2 * (k % 2))
            mesh = trimesh.Trimesh(vertices, faces, process=False)
        else:
            sphere = trimesh.creation.icosphere(subdivisions=max(1, round(np.log(triangles / 20) / np.log(4))))
            sphere.apply_scale(1 + 0.1 * k)
            mesh = sphere if kind == 1 else trimesh.Trimesh(sphere.vertices, sphere.faces[::2], process=False)
        folder = root / ("knots", "spheres", "soups")[kind]
        folder.mkdir(parents=True, exist_ok=True)
        mesh.export(folder / f"mesh{k:03d}.ply")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--meshes", type=int, default=16)
    parser.add_argument("--triangles", type=int, default=2000)
    parser.add_argument("--points", type=int, default=20_000)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--picture", type=Path, help="write the README's preview picture here and stop")
    args = parser.parse_args()
    scratch = Path(tempfile.mkdtemp(prefix="bench-sample-"))
    try:
        if args.picture is not None:
            vertices, faces = torus_knot(4000)
            trimesh.Trimesh(vertices, faces, process=False).export(scratch / "knot.ply")
            sample_dataset([scratch / "knot.ply"], scratch / "out", workers=0, points=40_000)
            write_preview(scratch / "out" / "knot.ply.npz", args.picture)
            print(f"picture in {args.picture}")
            return 0
        make_dataset(scratch / "data", args.meshes, args.triangles)
        print(f"{args.meshes} meshes of about {args.triangles:,} triangles, {args.points:,} samples each")
        print(f"{'workers':>8} {'total s':>9} {'s per mesh':>11} {'points/s':>10} {'speed-up':>9}")
        first = None
        for workers in (int(w) for w in args.workers.split(",")):
            out = scratch / f"out{workers}"
            began = time.perf_counter()
            summary = sample_dataset([scratch / "data"], out, workers=workers, points=args.points, threads=1)
            seconds = time.perf_counter() - began
            first = first or seconds
            assert summary.failed == 0, summary.rows
            print(f"{workers:>8} {seconds:>9.1f} {seconds / args.meshes:>11.2f} "
                  f"{summary.points / seconds:>10,.0f} {first / seconds:>8.2f}x")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
