"""The traversal layout against the hierarchy tensors' walks and Embree, per query on one
thread, in one process with the libraries interleaved round by round: CPU time per ray or
point (medians over the rounds, with their spread), and the layout's derivation time and
bytes per triangle beside the hierarchy's.

    python bench/bench_layout.py [--mesh knot|cubes|terrain] [--size N] [--queries N] [--cpu C]

This machine's CPU counters are not exposed (a virtual machine: `perf stat -e instructions`
reads "<not supported>"), so instructions and cycles per ray are not measured here; where
they can be read, `perf stat -e instructions,cycles` around one library's rounds gives them."""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mesh", default="knot", choices=["knot", "cubes", "terrain"])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=200_000)
    parser.add_argument("--leaf-size", type=int, default=8)
    parser.add_argument("--cpu", type=int, default=None, help="the CPU to pin to (default: no pinning)")
    parser.add_argument("--rounds", type=int, default=5)
    return parser.parse_args(argv)


def workloads_of(args, vertices, faces):
    from peers import workloads

    origins, dirs = workloads.camera_rays(vertices)
    keep = workloads.spread_subset(len(origins), args.queries)
    return {"camera": (origins[keep], dirs[keep]),
            "incoherent": workloads.incoherent_rays(vertices, args.queries),
            "near": (workloads.near_points(vertices, faces, args.queries),),
            "far": (workloads.far_points(vertices, args.queries // 10),)}


def print_walk_work(made, layout, nodes, triangles):
    """Nodes, triangles and bytes one ray's walk reads, over the hierarchy tensors and over
    the layout, from the counting module (built with POLYVANE_WALK_STATS=ON). A step of the
    hierarchy's nearest-first walk reads two 36-byte node rows; a wide node is 128 bytes
    (its four boxes and their child words); a triangle row is 40 bytes either way."""
    import torch

    try:
        from polyvane import _walk_stats
    except ImportError:
        return
    for kind in ("camera", "incoherent"):
        o, d = (torch.from_numpy(np.ascontiguousarray(a)) for a in made[kind])
        _, _, boxes, tested = _walk_stats.ray_walk_stats(nodes, triangles, o, d, 1e6)
        _, _, expanded, wide_tested = _walk_stats.wide_ray_walk_stats(layout, nodes, triangles, o, d, 1e6)
        boxes, tested = boxes.double().mean().item(), tested.double().mean().item()
        expanded, wide_tested = expanded.double().mean().item(), wide_tested.double().mean().item()
        print(json.dumps({"kind": kind, "hierarchy": {"boxes": boxes, "triangles": tested,
                                                      "bytes": 36 * boxes + 40 * tested},
                          "layout": {"nodes": expanded, "boxes": 4 * expanded, "triangles": wide_tested,
                                     "bytes": 128 * expanded + 40 * wide_tested}}), flush=True)


def main():
    args = parse_args(sys.argv[1:])
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    import torch

    import arbor_gpu
    from peers import workloads
    from polyvane import _queries

    torch.set_num_threads(1)
    vertices, faces = workloads.make_mesh(args.mesh, args.size)
    v, f = torch.from_numpy(vertices), torch.from_numpy(faces)
    builds, derivations = [], []
    for _ in range(3):
        start = time.perf_counter()
        nodes, triangles = arbor_gpu.build_bvh(v, f, args.leaf_size)
        built = time.perf_counter()
        layout = _queries.derive_wide_bvh(nodes, triangles)
        builds.append(built - start)
        derivations.append(time.perf_counter() - built)
    print(json.dumps({"mesh": args.mesh, "triangles": len(faces), "build_s": statistics.median(builds),
                      "derive_s": statistics.median(derivations),
                      "bytes_per_triangle": {name: t.numel() * t.element_size() / len(faces) for name, t in
                                             (("nodes", nodes), ("triangles", triangles), ("layout", layout))}}))
    runs = {}
    made = workloads_of(args, vertices, faces)
    for kind, queries in made.items():
        q = [torch.from_numpy(np.ascontiguousarray(a)) for a in queries]
        if len(q) == 2:
            runs[kind, "layout"] = lambda q=q: _queries.wide_ray_intersect(layout, nodes, triangles, *q,
                                                                            torch.zeros(1), 1e6, False)
            runs[kind, "documented"] = lambda q=q: arbor_gpu.bvh_ray_intersect(nodes, triangles, *q, 1e6)
        else:
            runs[kind, "layout"] = lambda q=q: _queries.wide_closest_point(layout, nodes, triangles, *q)
            runs[kind, "documented"] = lambda q=q: arbor_gpu.bvh_udf(nodes, triangles, *q)
    try:
        from embreex import mesh_construction, rtcore_scene

        scene = rtcore_scene.EmbreeScene(robust=False)
        kept = mesh_construction.TriangleMesh(scene, vertices, faces)  # noqa: F841 (the scene's mesh)
        for kind in ("camera", "incoherent"):
            o, d = (np.ascontiguousarray(a) for a in made[kind])
            scene.run(o[:1], d[:1], dists=1e6)
            runs[kind, "embree"] = lambda o=o, d=d: scene.run(o, d, dists=1e6, output=1)
    except ImportError:
        pass
    counts = {kind: len(q[0]) for kind, q in made.items()}
    print_walk_work(made, layout, nodes, triangles)
    seconds = {key: [] for key in runs}
    for _ in range(args.rounds):
        for key, run in runs.items():
            start = time.process_time()
            run()
            seconds[key].append(time.process_time() - start)
    for (kind, library), values in seconds.items():
        per = [1e9 * s / counts[kind] for s in values]
        print(json.dumps({"kind": kind, "library": library, "ns_per_query": round(statistics.median(per), 1),
                          "spread": [round(min(per), 1), round(max(per), 1)]}), flush=True)


if __name__ == "__main__":
    main()
