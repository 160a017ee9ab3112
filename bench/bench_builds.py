"""Two builds of the query module against each other, in one process, one thread, interleaved
round by round: the layout's rays (camera, incoherent) and closest points (near, far) of
bench_layout.py's workloads, with their answers checked equal first. Each build is a
`_queries` extension file, for example a copy of site-packages/polyvane/_queries*.so taken
before a change.

    python bench/bench_builds.py BEFORE.so AFTER.so [--mesh knot] [--size N] [--queries N] [--cpu C]

Prints CPU time per query of each build (medians over the rounds) and AFTER/BEFORE with
AFTER's spread. A build against a copy of itself reads 1.00 within about 1 %."""

import argparse
import importlib.util
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))


def load_queries(path, tag):
    """The extension at `path` as its own module (its init is named by the last part)."""
    found = importlib.util.spec_from_file_location(f"{tag}._queries", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--mesh", default="knot", choices=["knot", "cubes", "terrain"])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=100_000)
    parser.add_argument("--leaf-size", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", type=int, default=None, help="the CPU to pin to (default: no pinning)")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    import torch

    import arbor_gpu
    from bench_layout import workloads_of
    from peers import workloads

    torch.set_num_threads(1)
    builds = {"before": load_queries(args.before, "before"), "after": load_queries(args.after, "after")}
    vertices, faces = workloads.make_mesh(args.mesh, args.size)
    nodes, triangles = arbor_gpu.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces), args.leaf_size)
    made = workloads_of(args, vertices, faces)
    tensors = {kind: [torch.from_numpy(np.ascontiguousarray(a)) for a in queries] for kind, queries in made.items()}
    runs = {}
    for name, module in builds.items():
        layout = module.derive_wide_bvh(nodes, triangles)
        for kind, q in tensors.items():
            if len(q) == 2:
                run = lambda m=module, L=layout, q=q: m.wide_ray_intersect(L, nodes, triangles, *q,
                                                                          torch.zeros(1), 1e6, False)
            else:
                run = lambda m=module, L=layout, q=q: m.wide_closest_point(L, nodes, triangles, *q)
            runs[kind, name] = (len(q[0]), run)
    kinds = list(tensors)
    for kind in kinds:
        before, after = runs[kind, "before"][1](), runs[kind, "after"][1]()
        if not all(torch.equal(a, b) for a, b in zip(before, after)):
            sys.exit(f"{kind}: the two builds give different answers")
    seconds = {key: [] for key in runs}
    for _ in range(args.rounds):
        for key, (count, run) in runs.items():
            start = time.process_time()
            run()
            seconds[key].append(1e9 * (time.process_time() - start) / count)
    for kind in kinds:
        before, after = (statistics.median(seconds[kind, name]) for name in builds)
        spread = seconds[kind, "after"]
        print(f"{kind:11s} before {before:9.1f} ns  after {after:9.1f} ns  after/before {after / before:.3f}"
              f"  (after {min(spread):.0f}-{max(spread):.0f})")


if __name__ == "__main__":
    main()
