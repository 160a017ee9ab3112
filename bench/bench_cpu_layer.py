#!/usr/bin/env python
"""What the CPU layer costs against the work in its kernels: our brute forces and clip (CPU
flavour) against numba versions of the same loops, a kernel that scales a tensor against
torch's mul_, and the BVH ray and distance queries, on two pinned cores.

Interleaved rounds: each round runs every measurement once, seconds apart, so that a ratio
ours/peer is taken within a round while this shared machine's speed drifts; the table gives
the median over the rounds and, in brackets, the least and greatest value.

- box pairs: quarn_gpu.triangle_aabb_intersect (one GPU thread per box and run of 32 faces) against the
  numba brute force of peers/boxes.py, on --boxes random boxes of 1 % to 5 % of the
  diagonal against the 100k-triangle knot: pair tests/s.
- segments: quarn_gpu.segment_tri_intersect against the numba brute force of
  peers/segments_numba.py, --segments random segments of 2 % of the diagonal: pair tests/s.
- clip: quarn_gpu.sat_clip_polygon against the numba per-pair clip of bench_clip.py, on the
  candidate pairs of 10k random boxes: pairs/s.
- scale: the test-support kernel values *= factor against torch's mul_: ns per element.
- rays, points: arbor_gpu.bvh_ray_intersect (incoherent rays) and bvh_udf (near points) on
  the 1M-triangle knot: queries/s (no peer: run the script on two builds to compare them).

    taskset -c 12,13 python bench/bench_cpu_layer.py [--rounds 5] [--only box,segments,...]
        [--json out.json]
"""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
THREADS = 2


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="box,segments,clip,scale,rays,points")
    parser.add_argument("--boxes", type=int, default=1_000, help="boxes of the box-pair brute force")
    parser.add_argument("--segments", type=int, default=2_000, help="segments of the segment brute force")
    parser.add_argument("--queries", type=int, default=200_000, help="rays and points of the BVH queries")
    parser.add_argument("--json", default=None, help="also write every figure here")
    return parser.parse_args()


ARGS = parse_args()
for _variable in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[_variable] = str(THREADS)

import numpy as np  # noqa: E402
import torch  # noqa: E402

import arbor_gpu  # noqa: E402
import quarn_gpu  # noqa: E402

torch.set_num_threads(THREADS)
sys.path.insert(0, str(HERE))
from peers import boxes as box_peers  # noqa: E402
from peers.box_workloads import random_boxes  # noqa: E402
from peers.workloads import bounds, incoherent_rays, near_points, torus_knot  # noqa: E402


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def box_pairs():
    vertices, faces = torus_knot(100_000)
    lo, hi = random_boxes(vertices, ARGS.boxes)
    v, f = torch.from_numpy(vertices), torch.from_numpy(faces.astype(np.int32))
    tlo, thi = torch.from_numpy(lo), torch.from_numpy(hi)
    numba_run = box_peers.numba_brute_force(vertices, faces, lo, hi, THREADS)
    tests = len(lo) * len(faces)
    ours = lambda: quarn_gpu.triangle_aabb_intersect(v, f, tlo, thi)  # noqa: E731
    ours()
    numba_run()
    return "pair tests/s", tests, {"ours": ours, "numba brute force": numba_run}


def segments():
    from peers import segments_numba

    vertices, faces = torus_knot(100_000)
    low, high = bounds(vertices)
    rng = np.random.default_rng(5)
    start = rng.uniform(low, high, (ARGS.segments, 3))
    direction = rng.normal(size=(ARGS.segments, 3))
    direction *= 0.02 * np.linalg.norm(high - low) / np.linalg.norm(direction, axis=1, keepdims=True)
    segs = np.stack([start, start + direction], 1).astype(np.float32)
    numba_run, _ = segments_numba.make().prepare(vertices, faces, segs)
    tri = torch.from_numpy(np.ascontiguousarray(vertices[faces], np.float32))
    tri_min, tri_max = tri.min(1).values.contiguous(), tri.max(1).values.contiguous()
    seg = torch.from_numpy(segs)
    ours = lambda: quarn_gpu.segment_tri_intersect(seg, tri, tri_min, tri_max, 1e-8)  # noqa: E731
    ours()
    return "pair tests/s", len(segs) * len(faces), {"ours": ours, "numba brute force": numba_run}


def clip():
    saved = sys.argv
    sys.argv = [saved[0], "--cpus", ",".join(map(str, sorted(os.sched_getaffinity(0))))]
    try:
        import bench_clip
    finally:
        sys.argv = saved
    vertices, faces = torus_knot(100_000)
    tris = np.ascontiguousarray(vertices[faces], np.float32)
    lo, hi = bounds(vertices)
    box_min, box_max, cand_a, cand_t = bench_clip.random_box_pairs(tris, lo, hi, 10_000)
    numba_clip = bench_clip.numba_clipper()
    args = [torch.from_numpy(x) for x in (box_min, box_max, tris, cand_a, cand_t)]
    ours = lambda: bench_clip.ours(*args, 1e-6)  # noqa: E731
    numba_run = lambda: numba_clip(box_min, box_max, tris, cand_a, cand_t, 1e-6)  # noqa: E731
    ours()
    numba_run()
    return "pairs/s", len(cand_a), {"ours": ours, "numba per-pair clip": numba_run}


def scale():
    from polyvane._test_support import cpu_layer_probe

    values = torch.rand(4_000_000)
    ours = lambda: cpu_layer_probe.scale(values, 1.5)  # noqa: E731 (a clone, then the kernel)
    clone = lambda: values.clone()  # noqa: E731
    mul = lambda: values.clone().mul_(1.5)  # noqa: E731
    return "elements/s", len(values), {"ours": ours, "torch clone + mul_": mul, "torch clone": clone}


def bvh(kind):
    vertices, faces = torus_knot(1_000_000)
    nodes, triangles = arbor_gpu.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces.astype(np.int32)), 4)
    if kind == "rays":
        origins, directions = incoherent_rays(vertices, ARGS.queries)
        o, d = torch.from_numpy(origins), torch.from_numpy(directions)
        ours = lambda: arbor_gpu.bvh_ray_intersect(nodes, triangles, o, d, 1e6)  # noqa: E731
    else:
        points = torch.from_numpy(near_points(vertices, faces, ARGS.queries))
        ours = lambda: arbor_gpu.bvh_udf(nodes, triangles, points)  # noqa: E731
    ours()
    return "queries/s", ARGS.queries, {"ours": ours}


MEASUREMENTS = {
    "box": box_pairs,
    "segments": segments,
    "clip": clip,
    "scale": scale,
    "rays": lambda: bvh("rays"),
    "points": lambda: bvh("points"),
}


def spread(values):
    return statistics.median(values), min(values), max(values)


def main():
    print(f"CPUs {sorted(os.sched_getaffinity(0))}, torch {torch.__version__}, {THREADS} threads, "
          f"load average {os.getloadavg()[0]:.1f}")
    results = {}
    for name in ARGS.only.split(","):
        unit, work, runs = MEASUREMENTS[name]()
        times = {who: [] for who in runs}
        for round_ in range(ARGS.rounds):
            order = list(runs)
            order = order[round_ % len(order):] + order[: round_ % len(order)]
            for who in order:
                times[who].append(seconds(runs[who]))
        rates = {who: [work / t for t in ts] for who, ts in times.items()}
        results[name] = {"unit": unit, "work": work, "rates": rates}
        median, low, high = spread(rates["ours"])
        print(f"{name:<9} ours {median:10.3e} {unit} ({low:.3e}-{high:.3e})")
        for who in runs:
            if who == "ours":
                continue
            ratio = spread([a / b for a, b in zip(rates["ours"], rates[who])])
            peer = statistics.median(rates[who])
            print(f"{'':<9} {who:<22} {peer:10.3e}   ours/peer {ratio[0]:.3f} ({ratio[1]:.3f}-{ratio[2]:.3f})")
            results[name].setdefault("ratios", {})[who] = ratio
    if ARGS.json:
        Path(ARGS.json).write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
