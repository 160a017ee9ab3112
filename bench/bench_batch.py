"""Meshes in batches: one `MeshBatch.closest_points` call for 32 meshes against a Python loop
over `Mesh.closest_points`, and against pytorch3d's brute-force point-to-face distance (the
kernel of `point_mesh_face_distance`, one call over the packed batch). On two pinned cores,
interleaved rounds, medians (least and greatest in brackets).

The batch: 32 torus knots of 5k to 50k triangles (geometric steps, each turned and placed
apart), 10k points each near their surface (1% of the knot's size off it). Hierarchies are
built before the timing: the batch's and the loop's alike, as a training loop keeps them.
pytorch3d tests every point against every face of its mesh (some 9e9 pairs here, about 110 ns
each on one thread), so it runs on the first `--p3d-points` points of each mesh and its time
is scaled to all the points, which brute force allows: its time is linear in the points.

    python bench/bench_batch.py [--meshes 32] [--points 10000] [--rounds 5] [--p3d-points 200]
"""

import argparse
import math
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from cpu_pinning import pin_process  # noqa: E402

CORES = pin_process(2)

import torch  # noqa: E402

import polyvane  # noqa: E402
from polyvane.demo.torus_knot import torus_knot  # noqa: E402

torch.set_num_threads(len(CORES))


def batch_of_knots(count: int, points: int):
    g = torch.Generator().manual_seed(0)
    meshes, clouds = [], []
    for k in range(count):
        faces = int(round(5_000 * 10 ** (k / max(count - 1, 1))))
        v, f = torus_knot(faces, p=2 + k % 3, q=3 + k % 2)
        v = torch.tensor(v, dtype=torch.float32) + torch.tensor([3.0 * k, 0.0, 0.0])
        f = torch.tensor(f, dtype=torch.int32)
        near = v[torch.randint(0, len(v), (points,), generator=g)]
        clouds.append(near + 0.03 * torch.randn(points, 3, generator=g))
        meshes.append(polyvane.Mesh(v, f).build())
    return meshes, clouds


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def spread(values) -> str:
    return f"{statistics.median(values) * 1e3:9.1f} [{min(values) * 1e3:.1f}, {max(values) * 1e3:.1f}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--meshes", type=int, default=32)
    parser.add_argument("--points", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--p3d-points", type=int, default=200)
    args = parser.parse_args()
    print(f"polyvane {polyvane.__version__}, torch {torch.__version__}, cores {CORES}")
    meshes, clouds = batch_of_knots(args.meshes, args.points)
    batch = polyvane.MeshBatch(meshes).build()
    print(f"{len(meshes)} meshes, {sum(m.num_faces for m in meshes):,} faces "
          f"({min(m.num_faces for m in meshes):,} to {max(m.num_faces for m in meshes):,}), "
          f"{args.points:,} points each")

    p3d = None
    try:
        from peers import pytorch3d_batch
        if pytorch3d_batch.pytorch3d_available():
            p3d = pytorch3d_batch.pack([m.vertices for m in meshes], [m.faces for m in meshes],
                                       [c[: args.p3d_points] for c in clouds])
    except ImportError as error:
        print(f"(pytorch3d left out: {error})")

    # The answers agree: the batch is each mesh's own, bit for bit.
    together = batch.closest_points(clouds).distance
    alone = torch.cat([m.closest_points(c).distance for m, c in zip(meshes, clouds)])
    assert torch.equal(together, alone)
    if p3d is not None:
        theirs = pytorch3d_batch.squared_distances(p3d).sqrt() / p3d.scale
        ours = torch.cat([d[: args.p3d_points] for d in together.split(args.points)])
        print(f"pytorch3d against ours: largest difference {float((theirs - ours).abs().max()):.2e}")

    times = {"batch": [], "loop": [], "pytorch3d": []}
    for _ in range(args.rounds):
        times["batch"].append(timed(lambda: batch.closest_points(clouds)))
        times["loop"].append(timed(lambda: [m.closest_points(c) for m, c in zip(meshes, clouds)]))
        if p3d is not None:
            share = args.points / args.p3d_points
            times["pytorch3d"].append(share * timed(lambda: pytorch3d_batch.squared_distances(p3d)))
    batch_time = statistics.median(times["batch"])
    print("\n| contender | ms per batch, median [least, greatest] | against the batch |")
    print("|---|---|---|")
    for name, values in times.items():
        if values:
            print(f"| {name} | {spread(values)} | {statistics.median(values) / batch_time:6.2f}x |")
    print(f"(pytorch3d timed on {args.p3d_points} points a mesh, scaled to {args.points:,})" if p3d else "")
    print("targets: at least 3x the loop, at least 10x pytorch3d")
    print(f"launches per batch: 1 kernel launch (the loop: one per mesh, {len(meshes)})")


if __name__ == "__main__":
    main()
