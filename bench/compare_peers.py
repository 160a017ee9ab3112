#!/usr/bin/env python
"""Our CPU flavour side by side with the libraries users would pick instead.

One run measures, on identical inputs, the BVH build, the nearest ray hit of a million
camera rays and the closest point of a million points near and far from the surface, for
this project (BVH and brute force) and for Embree (embreex), Open3D, FCPW, Warp's CPU
device and trimesh; prints absolute figures and the speed ratios ours / peer against the
targets; checks that the answers agree; and writes a plot of cost against mesh size.

    python bench/compare_peers.py                  # everything (about ten minutes)
    python bench/compare_peers.py --sizes 10000,100000 --queries 100000   # a quick look

The targets are for a two-core machine: the process pins itself to two cores (like
`taskset -c 0,1`; by default the two idlest) before any library starts its threads, sets torch to 2 threads and tells
every peer that takes a thread count to use 2. Peers that fail to import are listed and
skipped. Install them with `pip install -r bench/requirements-peers.txt`.
"""

from __future__ import annotations

import argparse
import os
import sys

THREADS = 2


from cpu_pinning import pin_process  # noqa: E402  (the bench folder is the script's)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="10000,30000,100000,300000,1000000",
                        help="mesh sizes in triangles, for the plot; the table uses 100000 and 1000000 when present")
    parser.add_argument("--queries", type=int, default=1_000_000, help="rays and points per query set")
    parser.add_argument("--peers", default=None, help="comma-separated adapter names (default: all)")
    parser.add_argument("--kinds", default="build,ray,near,far,boxes",
                        help="what to measure, of build,ray,near,far,boxes")
    parser.add_argument("--leaf-size", type=int, default=None, help="max_leaf_size of our hierarchy")
    parser.add_argument("--out", default=None, help="folder for the JSON results and the plot (default: out/peers)")
    parser.add_argument("--cpus", default=None, help="the two CPUs to pin to, e.g. 0,1 (default: the idlest two)")
    parser.add_argument("--no-pin", action="store_true", help="do not pin to two cores")
    return parser.parse_args(argv)


ARGS = parse_args(sys.argv[1:])
KINDS = ARGS.kinds.split(",")
PINNED = None if ARGS.no_pin else pin_process(THREADS, [int(c) for c in ARGS.cpus.split(",")] if ARGS.cpus else None)

import json  # noqa: E402
import platform  # noqa: E402
import resource  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

torch.set_num_threads(THREADS)

sys.path.insert(0, str(Path(__file__).resolve().parent))
import peers  # noqa: E402
from peers import agreement, workloads  # noqa: E402
from plot_scaling import write_scaling_plot  # noqa: E402

TABLE_SIZES = [100_000, 1_000_000]  # sizes that get a table and agreement checks
MAX_T = 1.0e6
WORK_SAMPLE = 100_000  # queries whose walks are counted
LONG_RUN_SECONDS = 5.0  # runs shorter than this are repeated, and the best is kept

# (query kind, peer) -> least speed ratio ours / peer, with how it reads.
TARGETS = {
    ("build", "embree"): (1.0, ">= 1: at least as fast as Embree's build"),
    ("build", "warp"): (1.0, "> 1: ahead of Warp"),
    ("build", "trimesh"): (1.0, "> 1: ahead of trimesh"),
    ("ray", "embree"): (0.5, ">= 0.5: at least half Embree's single-ray rate"),
    ("ray", "warp"): (1.0, "> 1: ahead of Warp"),
    ("ray", "trimesh"): (1.0, "> 1: ahead of trimesh"),
    ("closest", "open3d"): (1.0, ">= 1: at least Open3D's rate"),
    ("closest", "fcpw"): (0.5, ">= 0.5: within 2x of FCPW"),
    ("closest", "warp"): (1.0, "> 1: ahead of Warp"),
    ("closest", "trimesh"): (1.0, "> 1: ahead of trimesh"),
}
STRICT = {"warp", "trimesh"}  # "ahead of" is a strict comparison


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def measure(run):
    """(best wall seconds of up to three runs, cores busy during it, what that run returned).

    The best run, not the median: on a shared machine other work only ever adds time. A run
    longer than LONG_RUN_SECONDS is not repeated."""
    best = None
    for _ in range(3):
        cpu0, wall0 = cpu_seconds(), time.perf_counter()
        out = run()
        wall = time.perf_counter() - wall0
        if best is None or wall < best[0]:
            best = (wall, (cpu_seconds() - cpu0) / max(wall, 1e-9), out)
        out = None  # only the best run's answer is kept
        if wall > LONG_RUN_SECONDS:
            break
    return best


def machine_description() -> dict:
    model = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {
        "cpu": model,
        "cpus_on_machine": os.cpu_count(),
        "pinned_to": PINNED,
        "torch_threads": torch.get_num_threads(),
        "python": platform.python_version(),
        "torch": torch.__version__,
        "numpy": np.__version__,
        "platform": platform.platform(),
        "load_average_at_start": os.getloadavg(),
    }


class QuerySet:
    """The rays and points of one mesh, with the subset a capped library runs."""

    def __init__(self, vertices, faces, count):
        side = int(round(count ** 0.5))
        self.rays = workloads.camera_rays(vertices, side, side)
        self.near = workloads.near_points(vertices, faces, count)
        self.far = workloads.far_points(vertices, count)

    def inputs(self, kind):
        return {"ray": self.rays, "near": (self.near,), "far": (self.far,)}[kind]


def run_query(adapter, handle, kind, inputs, num_triangles):
    """Measure one query set; returns a record and the answers (or None when unsupported)."""
    method = adapter.ray if kind == "ray" else adapter.closest
    if method is None:
        return None, None, None
    total = len(inputs[0])
    cap = adapter.query_cap(kind, num_triangles)
    subset = workloads.spread_subset(total, cap if cap else total)
    chosen = [np.ascontiguousarray(a[subset]) for a in inputs]
    prepared = method(handle, *chosen, MAX_T) if kind == "ray" else method(handle, *chosen)
    if prepared is None:
        return None, None, None
    run, collect = prepared
    wall, cores, out = measure(run)
    answers = collect(out)
    record = {"queries": len(subset), "of": total, "seconds": wall, "cores": cores,
              "rate": len(subset) / wall}
    return record, answers, subset


def warm_up(adapters):
    """Compile, load and spin up every library on a small mesh, untimed."""
    vertices, faces = workloads.torus_knot(10_000)
    queries = QuerySet(vertices, faces, 256)
    for adapter in adapters:
        handle = adapter.build(vertices, faces)
        for kind in ("ray", "near"):
            run_query(adapter, handle, kind, queries.inputs(kind), len(faces))


def compare(kind, reference, ref_subset, ref_label, answers, subset, adapter, queries, vertices, faces, scale):
    """Agreement of one library with the reference on the queries both ran."""
    common, in_ref, in_peer = np.intersect1d(ref_subset, subset, return_indices=True)
    pick = lambda r, idx: type(r)(**{k: np.asarray(v)[idx] for k, v in vars(r).items()})  # noqa: E731
    ref, peer = pick(reference, in_ref), pick(answers, in_peer)
    if kind == "ray":
        origins, dirs = (a[common] for a in queries.rays)
        return agreement.compare_rays(ref, peer, origins, dirs, vertices, faces, scale)
    points = queries.inputs(kind)[0][common]
    inexact = () if getattr(adapter, "exact_distance", True) else (adapter.label,)
    return agreement.compare_closest(ref, peer, points, vertices, faces, scale, ref_label, adapter.label, inexact)


def run_size(adapters, num_triangles, count, check):
    vertices, faces = workloads.torus_knot(num_triangles)
    lo, hi = workloads.bounds(vertices)
    scale = float(np.linalg.norm(hi - lo))
    queries = QuerySet(vertices, faces, count)
    results = {"triangles": num_triangles, "build": {}, "ray": {}, "near": {}, "far": {}, "agreement": {}}
    reference = {}
    for adapter in adapters:
        print(f"  {adapter.label} ...", end="", flush=True)
        if getattr(adapter, "has_build", True) and "build" in KINDS:
            wall, cores, (handle, parts) = measure(lambda: (adapter.build(vertices, faces),
                                                            dict(adapter.build_parts)))
            results["build"][adapter.name] = {"seconds": wall, "cores": cores, "parts": parts}
        else:
            handle = adapter.build(vertices, faces)
        for kind in [k for k in ("ray", "near", "far") if k in KINDS]:
            record, answers, subset = run_query(adapter, handle, kind, queries.inputs(kind), num_triangles)
            if record is None:
                continue
            results[kind][adapter.name] = record
            if not check:
                continue
            if hasattr(adapter, "work"):
                sample = workloads.spread_subset(len(subset), WORK_SAMPLE)
                work = adapter.work(handle, kind, [a[subset[sample]] for a in queries.inputs(kind)], MAX_T)
                if work is not None:
                    record["work"] = work
            if kind not in reference:
                reference[kind] = (adapter, answers, subset)
                continue
            ref_adapter, ref_answers, ref_subset = reference[kind]
            verdict = compare(kind, ref_answers, ref_subset, ref_adapter.label, answers, subset, adapter,
                              queries, vertices, faces, scale)
            results["agreement"].setdefault(kind, {})[adapter.name] = {
                "against": ref_adapter.name, "compared": verdict.compared, "ok": verdict.ok,
                "summary": verdict.summary, "details": verdict.details}
        del handle
        print(" done", flush=True)
    return results


def fmt_count(n):
    return f"{n:,}"


def ratio_text(kind, peer, ratio):
    target = TARGETS.get((kind, peer))
    if target is None or ratio is None:
        return ""
    least, reading = target
    met = ratio > least if peer in STRICT else ratio >= least
    return f"{'met' if met else 'MISSED'} ({reading})"


def print_tables(adapters, runs, out):
    labels = {a.name: a.label for a in adapters}
    titles = {"build": "BVH build", "ray": "Nearest ray hit, camera rays",
              "near": "Closest point, points near the surface",
              "far": "Closest point, points in a box 2.5x the mesh's"}
    lines = []
    targets = []
    for run in runs:
        if run["triangles"] not in TABLE_SIZES:
            continue
        for kind in ("build", "ray", "near", "far"):
            rows = run[kind]
            if not rows:
                continue
            lines.append("")
            lines.append(f"{titles[kind]}: {fmt_count(run['triangles'])} triangles")
            if kind == "build":
                lines.append(f"  {'library':34} {'seconds':>9} {'cores':>6} {'ours/peer':>10}  target")
                ours = rows.get("ours", {}).get("seconds")
                for name, rec in rows.items():
                    ratio = rec["seconds"] / ours if ours and name != "ours" else None
                    parts = ", ".join(f"{k} {v:.3f} s" for k, v in rec["parts"].items())
                    verdict = ratio_text("build", name, ratio)
                    lines.append(f"  {labels[name]:34} {rec['seconds']:9.3f} {rec['cores']:6.2f} "
                                 f"{'' if ratio is None else f'{ratio:10.2f}':>10}  {verdict}")
                    if parts:
                        lines.append(f"  {'':34} ({parts})")
                    if verdict:
                        targets.append((f"build, {fmt_count(run['triangles'])} triangles", labels[name], ratio, verdict))
                continue
            lines.append(f"  {'library':34} {'queries':>11} {'seconds':>9} {'M/s':>8} {'cores':>6} "
                         f"{'ours/peer':>10}  target")
            ours = rows.get("ours", {}).get("rate")
            target_kind = "ray" if kind == "ray" else "closest"
            for name, rec in rows.items():
                ratio = ours / rec["rate"] if ours and name != "ours" else None
                count = fmt_count(rec["queries"]) + ("*" if rec["queries"] < rec["of"] else "")
                verdict = ratio_text(target_kind, name, ratio)
                lines.append(f"  {labels[name]:34} {count:>11} {rec['seconds']:9.3f} {rec['rate'] / 1e6:8.3f} "
                             f"{rec['cores']:6.2f} {'' if ratio is None else f'{ratio:10.2f}':>10}  {verdict}")
                if "work" in rec:
                    lines.append(f"  {'':34} (per query: {rec['work']['nodes']:.1f} nodes and "
                                 f"{rec['work']['triangles']:.1f} triangles read, counted on "
                                 f"{fmt_count(min(rec['queries'], WORK_SAMPLE))} queries)")
                if verdict:
                    targets.append((f"{titles[kind].lower()}, {fmt_count(run['triangles'])} triangles",
                                    labels[name], ratio, verdict))
    lines.append("")
    lines.append("* a smaller, evenly spread subset of the same queries (that library is too slow for all of"
                 " them); its rate is its own, measured on that subset, not extrapolated.")
    lines.append("ours/peer: our speed over the peer's (queries per second, or build time peer / ours);"
                 " above 1 we are faster. cores: CPU time / wall time during the run.")
    lines.append("")
    lines.append("Targets")
    for case, label, ratio, verdict in targets:
        lines.append(f"  {case:58} vs {label:26} {ratio:7.2f}  {verdict}")
    lines.append("")
    lines.append("Agreement (each library against the first one that ran the query, on the queries both ran)")
    for run in runs:
        for kind, per_peer in run["agreement"].items():
            for name, verdict in per_peer.items():
                mark = "ok " if verdict["ok"] else "DIFF"
                lines.append(f"  [{mark}] {fmt_count(run['triangles'])} tris, {kind:4}: {labels[name]} vs "
                             f"{labels[verdict['against']]}: {verdict['summary']}")
                for detail in verdict["details"]:
                    lines.append(f"         - {detail}")
    text = "\n".join(lines)
    print(text)
    (out / "compare_peers.txt").write_text(text + "\n")


def main():
    out = Path(ARGS.out) if ARGS.out else Path(__file__).resolve().parent.parent / "out" / "peers"
    out.mkdir(parents=True, exist_ok=True)
    names = ARGS.peers.split(",") if ARGS.peers else peers.ADAPTERS
    adapters, skipped = peers.load(names)
    if ARGS.leaf_size is not None:
        for adapter in adapters:
            if adapter.name == "ours":
                adapter.set_leaf_size(ARGS.leaf_size)
    machine = machine_description()
    print(f"machine: {machine['cpu']}, {machine['cpus_on_machine']} CPUs, pinned to {PINNED}, "
          f"torch {machine['torch']} with {machine['torch_threads']} threads, Python {machine['python']}, "
          f"load average {machine['load_average_at_start'][0]:.1f}")
    for adapter in adapters:
        print(f"  {adapter.label:34} {peers.version_of(adapter.distribution):14} threads: {adapter.threads}")
    for name, reason in skipped.items():
        print(f"  skipped {name}: {reason}")
    if not adapters:
        sys.exit("no library to measure")

    print("warming up (compiling and loading every library on a small mesh)", flush=True)
    warm_up(adapters)
    sizes = [int(s) for s in ARGS.sizes.split(",")]
    TABLE_SIZES[:] = [s for s in sizes if s in TABLE_SIZES] or [max(sizes)]
    runs = []
    for size in sizes:
        print(f"mesh of {fmt_count(size)} triangles, {fmt_count(ARGS.queries)} rays and points", flush=True)
        runs.append(run_size(adapters, size, ARGS.queries, check=size in TABLE_SIZES))
    machine["load_average_at_end"] = os.getloadavg()
    versions = {a.name: {"label": a.label, "version": peers.version_of(a.distribution), "threads": a.threads}
                for a in adapters}
    (out / "compare_peers.json").write_text(json.dumps(
        {"machine": machine, "libraries": versions, "skipped": skipped, "queries": ARGS.queries, "runs": runs},
        indent=1))
    print_tables(adapters, runs, out)
    plot = write_scaling_plot(runs, {a.name: a.label for a in adapters}, out / "scaling.png")
    print(f"\nresults: {out / 'compare_peers.json'}, table: {out / 'compare_peers.txt'}, plot: {plot}")
    if "boxes" in KINDS:
        compare_boxes(TABLE_SIZES, out)


def compare_boxes(sizes, out):
    """The box queries against Open3D, Warp and numba: bench_boxes.py's measurement, on the
    table's mesh sizes, with its table appended to the text output."""
    import contextlib
    import io

    import bench_boxes

    args = argparse.Namespace(threads=THREADS, grid=128, boxes=10_000, leaf=ARGS.leaf_size or 4,
                              budget=3e8, repeat=3, peers=True)
    rows = [bench_boxes.measure(size, args) for size in sizes]
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        bench_boxes.report(rows, args)
    print("\nBox overlap" + text.getvalue())
    with open(out / "compare_peers.txt", "a") as table:
        table.write("\nBox overlap" + text.getvalue())


if __name__ == "__main__":
    main()
