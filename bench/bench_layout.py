"""The traversal layout against the hierarchy tensors' walks and Embree, per query on one
thread: CPU time, and instructions and cycles where the CPU's counters can be read, per ray
or point (`perf stat`, one process per measurement, the setup's counts taken away by a run
with the queries left out), and the layout's derivation time and bytes per triangle.

    python bench/bench_layout.py [--mesh knot|cubes|terrain] [--size N] [--queries N] [--cpu C]

Prints one row per (workload, library); each figure is the median of --repeats runs."""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
EVENTS = ("task-clock", "instructions", "cycles")  # task-clock in milliseconds
sys.path.insert(0, str(HERE))


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mesh", default="knot", choices=["knot", "cubes", "terrain"])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=200_000)
    parser.add_argument("--leaf-size", type=int, default=4)
    parser.add_argument("--cpu", default="10", help="the CPU to pin each measurement to")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--child", nargs=3, metavar=("LIBRARY", "KIND", "RUN"), help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def inputs(args):
    from peers import workloads

    vertices, faces = workloads.make_mesh(args.mesh, args.size)
    kinds = {}
    origins, dirs = workloads.camera_rays(vertices)
    keep = workloads.spread_subset(len(origins), args.queries)
    kinds["camera"] = origins[keep], dirs[keep]
    kinds["incoherent"] = workloads.incoherent_rays(vertices, args.queries)
    kinds["near"] = (workloads.near_points(vertices, faces, args.queries),)
    kinds["far"] = (workloads.far_points(vertices, args.queries // 10),)
    return vertices, faces, kinds


def child(args):
    """One measurement: build, then (RUN = 1) the queries, then exit; perf counts it all."""
    import torch

    torch.set_num_threads(1)
    library, kind, run = args.child
    vertices, faces, kinds = inputs(args)
    queries = kinds[kind]
    if library == "embree":
        from embreex import mesh_construction, rtcore_scene

        scene = rtcore_scene.EmbreeScene(robust=False)
        mesh = mesh_construction.TriangleMesh(scene, vertices, faces)  # noqa: F841 (kept alive)
        scene.run(queries[0][:1], queries[1][:1], dists=1e6)
        go = lambda: scene.run(*queries, dists=1e6, output=1)  # noqa: E731
    else:
        import arbor_gpu
        from polyvane import _queries

        nodes, triangles = arbor_gpu.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces), args.leaf_size)
        layout = _queries.derive_wide_bvh(nodes, triangles)
        q = [torch.from_numpy(np.ascontiguousarray(a)) for a in queries]
        rays = len(q) == 2
        if library == "layout":
            go = (lambda: _queries.wide_ray_intersect(layout, nodes, triangles, *q, 1e6)) if rays else (
                lambda: _queries.wide_closest_point(layout, nodes, triangles, *q))
        else:
            go = (lambda: arbor_gpu.bvh_ray_intersect(nodes, triangles, *q, 1e6)) if rays else (
                lambda: arbor_gpu.bvh_udf(nodes, triangles, *q))
    if run == "1":
        go()


def counted(args, library, kind, run):
    command = ["taskset", "-c", args.cpu, "perf", "stat", "-x,", "-e", ",".join(EVENTS), sys.executable,
               __file__, "--mesh", args.mesh, "--size", str(args.size), "--queries", str(args.queries),
               "--leaf-size", str(args.leaf_size), "--child", library, kind, run]
    err = subprocess.run(command, capture_output=True, text=True, check=True).stderr
    counts = {}
    for line in err.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] in EVENTS:
            # A counter the machine does not expose (a virtual machine's) reads "<not supported>".
            counts[fields[2]] = float(fields[0]) if fields[0][:1].isdigit() else float("nan")
    return counts


def layout_cost(args):
    import torch

    import arbor_gpu
    from polyvane import _queries

    torch.set_num_threads(1)
    vertices, faces, _ = inputs(args)
    v, f = torch.from_numpy(vertices), torch.from_numpy(faces)
    builds, derivations = [], []
    for _ in range(args.repeats):
        start = time.perf_counter()
        nodes, triangles = arbor_gpu.build_bvh(v, f, args.leaf_size)
        built = time.perf_counter()
        layout = _queries.derive_wide_bvh(nodes, triangles)
        builds.append(built - start)
        derivations.append(time.perf_counter() - built)
    per_triangle = {name: t.numel() * t.element_size() / len(faces)
                    for name, t in (("nodes", nodes), ("triangles", triangles), ("layout", layout))}
    return {"build_s": statistics.median(builds), "derive_s": statistics.median(derivations),
            "bytes_per_triangle": per_triangle}


def main():
    args = parse_args(sys.argv[1:])
    if args.child:
        return child(args)
    print(json.dumps({"mesh": args.mesh, "size": args.size, "layout": layout_cost(args)}))
    for kind in ("camera", "incoherent", "near", "far"):
        count = args.queries if kind != "far" else args.queries // 10
        for library in ("layout", "documented", "embree"):
            if library == "embree" and kind in ("near", "far"):
                continue
            per_query = {name: [] for name in EVENTS}
            for _ in range(args.repeats):
                # Rounds interleave the with-queries and without-queries runs.
                full, setup = counted(args, library, kind, "1"), counted(args, library, kind, "0")
                for name in per_query:
                    per_query[name].append((full[name] - setup[name]) / count)
            per_query["ns"] = [1e6 * ms for ms in per_query.pop("task-clock")]
            print(json.dumps({"kind": kind, "library": library,
                              **{name: statistics.median(v) for name, v in per_query.items()},
                              "ns_spread": [min(per_query["ns"]), max(per_query["ns"])]}), flush=True)


if __name__ == "__main__":
    main()
