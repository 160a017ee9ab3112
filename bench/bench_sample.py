"""`polyvane sample` on a generated dataset: the whole run with 1, 2, 4 and 8 local Dask
workers, and the same recipe written around mesh-to-sdf, point-cloud-utils and libigl, in a
loop over the files on one core, with each recipe's wrong signs against the exact winding
number.

    pip install libigl point-cloud-utils mesh-to-sdf scikit-image
    python bench/bench_sample.py                       # 64 meshes, 250,000 samples: about an hour
    python bench/bench_sample.py --meshes 8 --points 20000 --workers 1,2 --peer-meshes 4   # a look
    python bench/bench_sample.py --picture docs/images/sample_preview.png   # the README's picture

The dataset: 64 meshes of 20k to 500k triangles (sizes in geometric steps), in turn torus
knots, marching-cubes surfaces of random blobs, closed terrains (a height field on a solid
block, with about half the triangles of the others, whose floor is a fan of long thin
triangles from its centre, as CAD exports make them) and torus knots with 5 % of their
faces cut out in 12 holes, written as PLY.

Scaling: `sample_dataset` over the whole folder, `--threads 1` per worker, on as many cores
as workers. Per core: every recipe on the same core, one torch or OpenMP thread, on
`--peer-meshes` meshes spread over the sizes and kinds, each recipe timed from reading the
file to the written output, the recipes interleaved mesh by mesh. The peers label the very
samples ours draws (read back from our output), so their signs compare point for point:
point-cloud-utils `signed_distance_to_mesh`, libigl `signed_distance` with its fast winding
number sign, and mesh-to-sdf `mesh_to_sdf` by its normal sign on its default 10M surface
samples (its scan sign needs an OpenGL context, which this machine lacks). Wrong signs:
among 2,000 samples per mesh, against the exact winding number (ours, which the tests check
against float64), leaving out samples within 1e-3 of 1/2.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import torch
import trimesh

sys.path.insert(0, str(Path(__file__).parent))
from cpu_pinning import idlest_cpus  # noqa: E402
from peers.workloads import marching_cubes_blobs  # noqa: E402
from peers.workloads import terrain as height_field  # noqa: E402

from polyvane import Mesh  # noqa: E402
from polyvane.demo.signed_slice import with_holes  # noqa: E402
from polyvane.demo.torus_knot import torus_knot  # noqa: E402
from polyvane.sample import sample_dataset  # noqa: E402
from polyvane.sample.load import load_mesh_bytes  # noqa: E402
from polyvane.sample.normalise import normalisation  # noqa: E402
from polyvane.sample.preview import write_preview  # noqa: E402

KINDS = ("knot", "cubes", "terrain", "holes")
CHECKED = 2_000


def closed_terrain(num_triangles: int, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """A height field on a block: walls down from its rim to z = -0.2 and a fan for the
    floor, closed and outward facing."""
    vertices, faces = height_field(max(num_triangles // 2, 8), seed=seed)
    side = int(round(len(vertices) ** 0.5)) - 1
    grid = np.arange(len(vertices)).reshape(side + 1, side + 1)
    # The rim counter-clockwise seen from above: faces (a, b, c) with b one step in x face up.
    rim = np.concatenate([grid[:-1, 0], grid[-1, :-1], grid[:0:-1, -1], grid[0, :0:-1]])
    below = len(vertices) + np.arange(len(rim))
    floor = len(vertices) + len(rim)
    ahead = np.roll(rim, -1)
    ahead_below = np.roll(below, -1)
    walls = np.concatenate([np.stack([rim, below, ahead_below], 1), np.stack([rim, ahead_below, ahead], 1)])
    fan = np.stack([np.full(len(rim), floor), ahead_below, below], 1)
    bottom = vertices[rim].astype(np.float64) * [1, 1, 0] - [0, 0, 0.2]
    vertices = np.concatenate([vertices, bottom, [[0.5, 0.5, -0.2]]])
    return vertices, np.concatenate([faces, walls, fan])


def make_mesh(kind: str, triangles: int, index: int) -> trimesh.Trimesh:
    if kind == "cubes":
        vertices, faces = marching_cubes_blobs(triangles, seed=index, closed=True)
    elif kind == "terrain":
        vertices, faces = closed_terrain(triangles, seed=index)
    else:
        vertices, faces = torus_knot(triangles, p=2 + index % 2, q=3 + 2 * (index % 2))
        if kind == "holes":
            faces = with_holes(vertices, faces, seed=index)
    return trimesh.Trimesh(vertices, faces, process=False)


def make_dataset(root: Path, meshes: int, smallest: int, largest: int) -> list[Path]:
    paths = []
    for k in range(meshes):
        kind = KINDS[k % len(KINDS)]
        triangles = int(round(smallest * (largest / smallest) ** (k / max(meshes - 1, 1))))
        path = root / kind / f"{k:03d}.ply"
        path.parent.mkdir(parents=True, exist_ok=True)
        mesh = make_mesh(kind, triangles, k)
        assert kind == "holes" or (mesh.is_watertight and mesh.volume > 0), (kind, k)
        mesh.export(path)
        paths.append(path)
    return paths


def scaling(data: Path, scratch: Path, workers_list, points: int, meshes: int) -> dict:
    """Seconds for the whole folder with each number of workers, on that many of the idlest cores."""
    everything = sorted(os.sched_getaffinity(0))
    seconds = {}
    print(f"\n{'workers':>8} {'total s':>9} {'s per mesh':>11} {'points/s':>11} {'speed-up':>9}")
    for workers in workers_list:
        os.sched_setaffinity(0, idlest_cpus(everything, workers))
        out = scratch / f"out{workers}"
        began = time.perf_counter()
        summary = sample_dataset([data], out, workers=workers, points=points, threads=1)
        seconds[workers] = time.perf_counter() - began
        os.sched_setaffinity(0, everything)
        assert summary.failed == 0, summary.rows
        print(f"{workers:>8} {seconds[workers]:>9.1f} {seconds[workers] / meshes:>11.2f} "
              f"{summary.points / seconds[workers]:>11,.0f} {seconds[min(seconds)] / seconds[workers]:>8.2f}x",
              flush=True)
        if workers != min(workers_list):
            shutil.rmtree(out)
    return seconds


def peer_recipes() -> dict:
    """Label functions (vertices float64, faces int64, points float64) -> signed distance."""
    recipes = {}
    try:
        import igl

        recipes["libigl"] = lambda v, f, p: igl.signed_distance(
            p, v, f, sign_type=igl.SIGNED_DISTANCE_TYPE_FAST_WINDING_NUMBER)[0]
    except ImportError:
        print("libigl is not installed: pip install libigl")
    try:
        import point_cloud_utils as pcu

        recipes["pcu"] = lambda v, f, p: pcu.signed_distance_to_mesh(p, v, f.astype(np.int32))[0]
    except ImportError:
        print("point-cloud-utils is not installed: pip install point-cloud-utils")
    try:
        import mesh_to_sdf

        recipes["mesh-to-sdf"] = lambda v, f, p: mesh_to_sdf.mesh_to_sdf(
            trimesh.Trimesh(v, f, process=False), p, surface_point_method="sample", sign_method="normal")
    except ImportError:
        print("mesh-to-sdf is not installed: pip install mesh-to-sdf")
    return recipes


def peer_run(label, source: Path, samples: np.ndarray, out: Path) -> np.ndarray:
    """A peer's recipe for one file: read, normalise as ours does, label the given samples,
    write the output like ours."""
    vertices, faces = load_mesh_bytes(source.read_bytes(), source)
    centre, scale = normalisation(vertices, faces, "unit-sphere")
    sdf = np.asarray(label((vertices - centre) / scale, faces.astype(np.int64), samples), np.float64)
    np.savez(out, points=samples.astype(np.float32), sdf=sdf.astype(np.float32), occupancy=sdf < 0)
    return sdf


def per_core(paths: list[Path], scratch: Path, points: int) -> dict:
    """Seconds per mesh and wrong signs of each recipe, all on one core."""
    recipes = peer_recipes()
    everything = sorted(os.sched_getaffinity(0))
    core = idlest_cpus(everything, 1)
    os.sched_setaffinity(0, core)
    torch.set_num_threads(1)
    out = scratch / "per-core"
    results = {name: {"seconds": [], "wrong": {}} for name in ["ours", *recipes]}
    print(f"\none core ({core[0]}), {len(paths)} meshes, {points:,} samples each")
    print(f"{'mesh':>16} {'faces':>8} " + " ".join(f"{name:>13}" for name in results))
    for index, source in enumerate(paths):
        mesh_out = out / source.parent.name
        began = time.perf_counter()
        summary = sample_dataset([source], mesh_out, workers=0, points=points, threads=1)
        ours_seconds = time.perf_counter() - began
        assert summary.failed == 0, summary.rows
        written = np.load(mesh_out / f"{source.name}.npz")
        samples = written["points"].astype(np.float64)
        checked = np.linspace(0, len(samples) - 1, CHECKED).astype(int)
        # The exact winding number of the written samples, on the mesh as the output normalised it.
        vertices, faces = load_mesh_bytes(source.read_bytes(), source)
        normalised = (vertices - written["centre"]) / written["scale"]
        exact = Mesh(normalised, faces).winding_number(written["points"][checked], exact=True).numpy()
        clear = np.abs(exact - 0.5) > 1e-3
        signs = {"ours": written["sdf"].astype(np.float64)}
        seconds = {"ours": ours_seconds}
        # Rotate who runs first from mesh to mesh, so no recipe always meets a cold cache.
        names = list(recipes)
        names = names[index % max(len(names), 1):] + names[:index % max(len(names), 1)]
        for name in names:
            began = time.perf_counter()
            signs[name] = peer_run(recipes[name], source, samples, scratch / f"{name}.npz")
            seconds[name] = time.perf_counter() - began
        kind = source.parent.name
        wrong = {name: int(((signs[name][checked] < 0) != (exact >= 0.5))[clear].sum()) for name in results}
        for name in results:
            results[name]["seconds"].append(seconds[name])
            results[name]["wrong"][kind] = results[name]["wrong"].get(kind, 0) + wrong[name]
        print(f"{kind + '/' + source.name:>16} {int(written['num_faces']):>8,} "
              + " ".join(f"{seconds[name]:>7.2f} s {wrong[name]:>3}" for name in results), flush=True)
    os.sched_setaffinity(0, everything)
    return results


def spread(paths: list[Path], count: int) -> list[Path]:
    """`count` of the paths, every kind in turn, over the sizes."""
    if count >= len(paths):
        return paths
    return [paths[i] for i in np.linspace(0, len(paths) - 1, count).round().astype(int)]


def report(seconds: dict, results: dict) -> None:
    print("\ntargets")
    if len(seconds) > 1:
        fewest, most = min(seconds), max(seconds)
        speed_up = seconds[fewest] / seconds[most]
        verdict = ("met" if speed_up >= 6 else "missed") if (fewest, most) == (1, 8) else "not measured"
        print(f"  scaling: {most} workers {speed_up:.2f}x over {fewest} (target 6x, 8 over 1): {verdict}")
    if results is None:
        return
    ours = np.array(results["ours"]["seconds"])
    for name, goal in (("mesh-to-sdf", 10.0), *((n, 2.0) for n in results if n not in ("ours", "mesh-to-sdf"))):
        if name not in results:
            print(f"  {name}: not measured")
            continue
        ratios = np.array(results[name]["seconds"]) / ours
        total = sum(results[name]["seconds"]) / ours.sum()
        print(f"  {name} (target {goal:g}x): ours {total:.2f}x per core over all the meshes "
              f"({'met' if total >= goal else 'missed'}); per mesh median {statistics.median(ratios):.2f}x "
              f"[{ratios.min():.2f}, {ratios.max():.2f}] (on every mesh: {'met' if ratios.min() >= goal else 'missed'})")
    kinds = sorted({kind for r in results.values() for kind in r["wrong"]})
    print(f"  wrong signs of {CHECKED:,} samples per mesh, by kind ({', '.join(kinds)}):")
    for name, r in results.items():
        print(f"    {name:>12}: " + " / ".join(str(r["wrong"][kind]) for kind in kinds))
    best = {kind: min(r["wrong"][kind] for n, r in results.items() if n != "ours") for kind in kinds}
    met = all(results["ours"]["wrong"][kind] <= best[kind] for kind in kinds) if len(results) > 1 else None
    print(f"  sign accuracy at least the best peer's on every kind: "
          f"{'not measured' if met is None else 'met' if met else 'missed'}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--meshes", type=int, default=64)
    parser.add_argument("--smallest", type=int, default=20_000)
    parser.add_argument("--largest", type=int, default=500_000)
    parser.add_argument("--points", type=int, default=250_000)
    parser.add_argument("--workers", default="1,2,4,8", help="worker counts of the scaling runs ('': none)")
    parser.add_argument("--peer-meshes", type=int, default=8, help="meshes of the one-core comparison (0: none)")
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
        began = time.perf_counter()
        paths = make_dataset(scratch / "data", args.meshes, args.smallest, args.largest)
        print(f"{args.meshes} meshes of {args.smallest:,} to {args.largest:,} triangles "
              f"({', '.join(KINDS)} in turn), {args.points:,} samples each; made in "
              f"{time.perf_counter() - began:.0f} s")
        workers = [int(w) for w in args.workers.split(",") if w]
        seconds = scaling(scratch / "data", scratch, workers, args.points, args.meshes) if workers else {}
        results = per_core(spread(paths, args.peer_meshes), scratch, args.points) \
            if args.peer_meshes else None
        report(seconds, results)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
