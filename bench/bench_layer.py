"""What polyvane.Mesh costs per call on top of the raw functions it calls, for small and
large batches: the time of a call of the raw function (arguments already as the kernels
read them), of the same query through the Mesh (which converts nothing then, and reads the
same tensors where they lie), through the torch operator a compiled graph calls, and through
the Mesh with the points requiring grad (the distance then goes through its autograd
function) and with float64 points (converted, and the distance recomputed in float64).

    taskset -c 2,3 python bench/bench_layer.py [--faces 100000] [--batches 1 64 16384]
                                               [--threads 2] [--seconds 0.3]

Each figure is the best of five runs of about --seconds each, in microseconds per call.
"""

import argparse
import math
import time

import torch

import arbor_gpu
import polyvane
from polyvane import ops
from polyvane.demo.torus_knot import torus_knot


def per_call(call, seconds):
    """Best of five runs of about `seconds` each, in microseconds per call."""
    call()
    start, calls = time.perf_counter(), 0
    while time.perf_counter() - start < seconds / 5:
        call()
        calls += 1
    best = math.inf
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        best = min(best, (time.perf_counter() - start) / calls)
    return best * 1e6


def routes(mesh, batch):
    """{query: {route: call}} for one batch size."""
    g = torch.Generator().manual_seed(batch)
    low, high = mesh.vertices.min(0).values, mesh.vertices.max(0).values
    points = (low + (high - low) * torch.rand(batch, 3, generator=g)).to(mesh.device)
    directions = torch.randn(batch, 3, generator=g).to(mesh.device)
    nodes, triangles = mesh.hierarchy
    wanting_grad = points.clone().requires_grad_()
    as_float64 = points.double()
    inf = math.inf
    return {
        "closest points": {
            "raw bvh_udf": lambda: arbor_gpu.bvh_udf(nodes, triangles, points),
            "Mesh.closest_points": lambda: mesh.closest_points(points),
            "torch operator": lambda: torch.ops.polyvane.bvh_udf(nodes, triangles, points),
            "Mesh, points want grad": lambda: mesh.closest_points(wanting_grad),
            "Mesh, float64 points": lambda: mesh.closest_points(as_float64),
        },
        "ray hits": {
            "raw bvh_ray_intersect": lambda: arbor_gpu.bvh_ray_intersect(nodes, triangles, points, directions, inf),
            "Mesh.ray_hits": lambda: mesh.ray_hits(points, directions),
            "torch operator": lambda: torch.ops.polyvane.bvh_ray_intersect(nodes, triangles, points, directions, inf),
            "Mesh, float64 rays": lambda: mesh.ray_hits(as_float64, directions.double()),
        },
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--faces", type=int, default=100_000)
    parser.add_argument("--batches", type=int, nargs="+", default=[1, 64, 16_384])
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=0.3)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    mesh = polyvane.Mesh(*torus_knot(args.faces)).build()
    assert ops  # the operators are registered by importing polyvane.ops
    print(f"polyvane {polyvane.__version__}, torch {torch.__version__}, {mesh.num_faces:,} faces, "
          f"{args.threads} threads, microseconds per call (best of 5)")
    print(f"{'query':<15} {'batch':>7}  {'route':<24} {'us/call':>12} {'over raw':>10}")
    for batch in args.batches:
        for query, calls in routes(mesh, batch).items():
            raw = None
            for route, call in calls.items():
                cost = per_call(call, args.seconds)
                raw = cost if raw is None else raw
                extra = "" if cost is raw else f"{cost - raw:+10.1f}"
                print(f"{query:<15} {batch:>7,}  {route:<24} {cost:12.1f} {extra:>10}")


if __name__ == "__main__":
    main()
