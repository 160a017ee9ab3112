#!/usr/bin/env python
"""How the CPU flavour's queries scale with torch's thread count on the 1M-triangle knot:
BVH rays (incoherent), points (near the surface), box pairs (random boxes) and clipping (the
candidate pairs of random boxes), and a brute-force batch of 234 rays (quarn_gpu's ray
query, one GPU thread per ray: a single block of the grid). Rays and points both through the
hierarchy tensors (arbor_gpu) and through the traversal layout that polyvane.Mesh walks.

For every thread count, the rate (median of --repeat runs), its speed-up over one thread,
and the CPU layer's own account of the last launch (polyvane_cpu_layer_last_launch, read
through ctypes from the module that ran it): how many workers took part, the mean of their
busy time (running ranges of threads) over the launch's wall time, and the least and
greatest busy time over the mean. A worker that waits for the pool to wake it or for the
last range of another shows as busy time below the wall time; uneven ranges as a spread.

    python bench/bench_scaling.py [--threads 1 2 4 8 15] [--queries 200000] [--repeat 3]
                                  [--only "rays, layout" ...]
"""

import argparse
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import torch

import arbor_gpu
import quarn_gpu
from polyvane import _queries

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peers.box_workloads import random_boxes  # noqa: E402
from peers.workloads import bounds, incoherent_rays, near_points, torus_knot  # noqa: E402


def last_launch(module):
    """(workers, busy seconds per worker, wall seconds) of the module's latest plain launch."""
    library = ctypes.CDLL(module.__file__)
    read = library.polyvane_cpu_layer_last_launch
    read.restype = ctypes.c_int
    out = (ctypes.c_double * 65)()
    workers = read(out, 65)
    shown = min(workers, 64)
    return workers, list(out[:shown]), out[shown]


def workloads(args):
    vertices, faces = torus_knot(1_000_000)
    v, f = torch.from_numpy(vertices), torch.from_numpy(faces.astype(np.int32))
    nodes, triangles = arbor_gpu.build_bvh(v, f, 4)
    layout = _queries.derive_wide_bvh(nodes, triangles)
    origins, directions = incoherent_rays(vertices, args.queries)
    o, d = torch.from_numpy(origins), torch.from_numpy(directions)
    points = torch.from_numpy(near_points(vertices, faces, args.queries))
    lo, hi = (torch.from_numpy(x) for x in random_boxes(vertices, args.boxes))
    _, pair_box, pair_tri = arbor_gpu.bvh_aabb_intersect(nodes, triangles, lo, hi)
    cand_a, cand_t = pair_box.long().contiguous(), pair_tri.long().contiguous()
    tris = v[f.long()].contiguous()
    low, high = bounds(vertices)
    centre = torch.from_numpy(((low + high) / 2).astype(np.float32))
    few_o = o[:234].contiguous()
    few_d = (centre - few_o) / (centre - few_o).norm(dim=1, keepdim=True)
    return {
        "rays": (arbor_gpu, args.queries, lambda: arbor_gpu.bvh_ray_intersect(nodes, triangles, o, d, 1e6)),
        "points": (arbor_gpu, args.queries, lambda: arbor_gpu.bvh_udf(nodes, triangles, points)),
        "rays, layout": (_queries, args.queries,
                         lambda: _queries.wide_ray_intersect(layout, nodes, triangles, o, d, torch.zeros(1), 1e6,
                                                             False)),
        "points, layout": (_queries, args.queries,
                           lambda: _queries.wide_closest_point(layout, nodes, triangles, points)),
        "box pairs": (arbor_gpu, args.boxes, lambda: arbor_gpu.bvh_aabb_intersect(nodes, triangles, lo, hi)),
        "clipping": (quarn_gpu, len(cand_a),
                     lambda: quarn_gpu.sat_clip_polygon(lo, hi, tris, cand_a, cand_t, 2, 1e-6)),
        "234 rays, brute force": (quarn_gpu, 234,
                                  lambda: quarn_gpu.ray_mesh_intersect(v, f, few_o, few_d.contiguous(), 1e6)),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 15])
    parser.add_argument("--queries", type=int, default=200_000)
    parser.add_argument("--boxes", type=int, default=20_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", nargs="+", default=None, help="the queries to run, by name (default: all)")
    args = parser.parse_args()
    runs = workloads(args)
    if args.only:
        runs = {name: runs[name] for name in args.only}
    print(f"torch {torch.__version__}, {len(os.sched_getaffinity(0))} CPUs allowed, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'query':<22} {'threads':>7} {'items/s':>10} {'speed-up':>8} {'workers':>7} "
          f"{'busy/wall':>9} {'busy min-max / mean':>20}")
    for name, (module, items, run) in runs.items():
        base = None
        for threads in args.threads:
            torch.set_num_threads(threads)
            run()
            times = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                run()
                times.append(time.perf_counter() - start)
            rate = items / statistics.median(times)
            base = rate if base is None else base
            workers, busy, wall = last_launch(module)
            mean = statistics.mean(busy) if busy else 0.0
            spread = f"{min(busy) / mean:.2f}-{max(busy) / mean:.2f}" if mean > 0 else "-"
            print(f"{name:<22} {threads:>7} {rate:10.3e} {rate / base:8.2f} {workers:>7} "
                  f"{mean / wall if wall else 0:9.2f} {spread:>20}", flush=True)


if __name__ == "__main__":
    main()
