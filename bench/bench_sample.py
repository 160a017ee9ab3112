"""`polyvane sample` on a generated dataset: time per mesh and in total with 1, 2, 4 and 8
local Dask workers, and the speed-up over one worker.

    python bench/bench_sample.py [--meshes 16] [--triangles 2000] [--points 20000] [--workers 1,2,4,8]
    python bench/bench_sample.py --picture docs/images/sample_preview.png   # the README's picture
    python bench/bench_sample.py --peers    # one core: ours against libigl and point-cloud-utils

--peers labels the same samples of each kind of mesh with libigl (fast winding number and
signed_distance) and point-cloud-utils (signed_distance_to_mesh), when they are installed
(`pip install libigl point-cloud-utils`), and gives seconds and sign agreement with the
exact winding number. mesh-to-sdf needs an OpenGL context and is not measured.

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
from polyvane.sample import sample_dataset, signed_distance, winding_numbers
from polyvane.sample.normalise import normalisation
from polyvane.sample.options import SampleOptions
from polyvane.sample.preview import write_preview
from polyvane.sample.recipe import draw_points, generator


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


def compare_peers(triangles: int, points: int) -> None:
    """Ours and the peers on one core, on the same samples of a knot, a sphere and a soup: the
    seconds to label them (distance and sign), and the share whose sign the exact winding
    number agrees with."""
    import torch

    torch.set_num_threads(1)
    peers = {}
    try:
        import igl

        # Its distance, and the sign of its fast winding number (Barill et al. 2018).
        peers["libigl"] = lambda v, f, p: (igl.signed_distance(p, v, f)[0], igl.fast_winding_number(v, f, p))[1] < 0.5
    except ImportError:
        print("libigl is not installed: pip install libigl")
    try:
        import point_cloud_utils as pcu

        peers["point-cloud-utils"] = lambda v, f, p: pcu.signed_distance_to_mesh(p, v, f.astype(np.int32))[0] >= 0
    except ImportError:
        print("point-cloud-utils is not installed: pip install point-cloud-utils")
    sphere = trimesh.creation.icosphere(subdivisions=max(1, round(np.log(triangles / 20) / np.log(4))))
    meshes = {"knot": torus_knot(triangles), "sphere": (sphere.vertices, sphere.faces),
              "soup": (sphere.vertices, sphere.faces[::2])}
    options = SampleOptions(points=points)
    print(f"{'mesh':>8} {'faces':>7} {'recipe':>18} {'seconds':>8} {'sign agreement':>15}")
    for name, (vertices, faces) in meshes.items():
        vertices, faces = np.asarray(vertices, np.float64), np.asarray(faces, np.int64)
        centre, scale = normalisation(vertices, faces, "unit-sphere")
        vertices = (vertices - centre) / scale
        samples = draw_points(vertices, faces, options, generator(name, options)).astype(np.float32).astype(np.float64)
        inside = winding_numbers(vertices, faces, samples) >= 0.5
        recipes = {"ours": lambda v, f, p: signed_distance(v, f, p).occupancy == 0} | peers
        for recipe, outside in recipes.items():
            began = time.perf_counter()
            agreement = np.mean(outside(vertices, faces, samples) != inside)
            print(f"{name:>8} {len(faces):>7,} {recipe:>18} {time.perf_counter() - began:>8.2f} {agreement:>15.4%}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--meshes", type=int, default=16)
    parser.add_argument("--triangles", type=int, default=2000)
    parser.add_argument("--points", type=int, default=20_000)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--peers", action="store_true", help="ours against libigl and point-cloud-utils")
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
        if args.peers:
            compare_peers(args.triangles, args.points)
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
