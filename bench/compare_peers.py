#!/usr/bin/env python
"""Our CPU flavour side by side with the libraries users would pick instead.

One run measures, on identical inputs, the BVH build, the nearest ray hit of a million
camera and incoherent rays and the closest point of a million points near and far from the
surface, for this project (BVH, its stored-order walks and brute force) and for Embree
(embreex), Open3D, FCPW, Warp's CPU device and trimesh, in interleaved rounds; prints
absolute figures and the speed ratios ours / peer (median and spread over the rounds)
against the targets; checks that the answers agree; and writes a plot of cost against mesh
size.

    python bench/compare_peers.py                  # everything, 5 interleaved rounds (about an hour)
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
    parser.add_argument("--kinds", default="build,ray,incoherent,near,far,boxes",
                        help="what to measure, of build,ray,incoherent,near,far,boxes")
    parser.add_argument("--mesh", default="knot", choices=["knot", "cubes", "terrain"],
                        help="the surface: torus knot, marching-cubes blobs or height-field terrain")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds, each running every library once on the same inputs")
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

TABLE_SIZES = [100_000, 1_000_000, 2_000_000]  # sizes that get a table and agreement checks
MAX_T = 1.0e6
WORK_SAMPLE = 100_000  # queries whose walks are counted

# (query kind, peer) -> least speed ratio ours / peer, with how it reads.
TARGETS = {
    ("build", "embree"): (1.0, ">= 1: at least as fast as Embree's build"),
    ("build", "warp"): (1.0, "> 1: ahead of Warp"),
    ("build", "trimesh"): (1.0, "> 1: ahead of trimesh"),
    ("ray", "embree"): (1.0, ">= 1: at least Embree's single-ray rate"),
    ("ray", "warp"): (1.0, "> 1: ahead of Warp"),
    ("ray", "trimesh"): (1.0, "> 1: ahead of trimesh"),
    ("closest", "open3d"): (1.0, ">= 1: at least Open3D's rate"),
    ("closest", "fcpw"): (1.0, ">= 1: at least FCPW's rate"),
    ("closest", "warp"): (1.0, "> 1: ahead of Warp"),
    ("closest", "trimesh"): (1.0, "> 1: ahead of trimesh"),
}
STRICT = {"warp", "trimesh"}  # "ahead of" is a strict comparison


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(run):
    """(wall seconds, cores busy during the run, what the run returned) of one run."""
    cpu0, wall0 = cpu_seconds(), time.perf_counter()
    out = run()
    wall = time.perf_counter() - wall0
    return wall, (cpu_seconds() - cpu0) / max(wall, 1e-9), out


def interleaved(runs, rounds):
    """Every run once per round, library after library, round after round on the same inputs.

    This machine's speed drifts by up to 2.8x within minutes, so figures taken library after
    library swing with it; within one round the libraries run seconds apart, and a ratio
    taken round by round sees the same drift on both sides. The first library of a round
    rotates, so none always follows the same neighbour. Returns ({key: [(wall, cores) per
    round]}, {key: what its first run returned})."""
    keys = list(runs)
    timings = {key: [] for key in keys}
    first = {}
    for round_index in range(rounds):
        shift = round_index % len(keys) if keys else 0
        for key in keys[shift:] + keys[:shift]:
            wall, cores, out = timed(runs[key])
            timings[key].append((wall, cores))
            first.setdefault(key, out)
            out = None  # only the first run's answer is kept
    return timings, first


def over_rounds(values):
    """Median and spread (least, greatest) of per-round figures."""
    return {"median": float(np.median(values)), "low": float(min(values)), "high": float(max(values))}


def round_ratios(ours, peer):
    """ours / peer round by round (both speeds, or peer / ours for times), over the rounds."""
    return over_rounds([a / b for a, b in zip(ours, peer)])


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


RAY_KINDS = ("ray", "incoherent")
QUERY_KINDS = ("ray", "incoherent", "near", "far")


class QuerySet:
    """The rays and points of one mesh, with the subset a capped library runs."""

    def __init__(self, vertices, faces, count):
        side = int(round(count ** 0.5))
        self.sets = {"ray": workloads.camera_rays(vertices, side, side),
                     "incoherent": workloads.incoherent_rays(vertices, count),
                     "near": (workloads.near_points(vertices, faces, count),),
                     "far": (workloads.far_points(vertices, count),)}

    def inputs(self, kind):
        return self.sets[kind]


def prepare_query(adapter, handle, kind, inputs, num_triangles):
    """(run, collect, subset) of one library's query on its share of the inputs, or None
    when the library does not answer that query."""
    method = adapter.ray if kind in RAY_KINDS else adapter.closest
    if method is None:
        return None
    cap = adapter.query_cap("ray" if kind in RAY_KINDS else kind, num_triangles)
    subset = workloads.spread_subset(len(inputs[0]), cap if cap else len(inputs[0]))
    chosen = [np.ascontiguousarray(a[subset]) for a in inputs]
    prepared = method(handle, *chosen, MAX_T) if kind in RAY_KINDS else method(handle, *chosen)
    return None if prepared is None else (*prepared, subset)


def warm_up(adapters):
    """Compile, load and spin up every library on a small mesh, untimed."""
    vertices, faces = workloads.torus_knot(10_000)
    queries = QuerySet(vertices, faces, 256)
    for adapter in adapters:
        handle = adapter.build(vertices, faces)
        for kind in ("ray", "near"):
            prepared = prepare_query(adapter, handle, kind, queries.inputs(kind), len(faces))
            if prepared is not None:
                prepared[0]()


def compare(kind, reference, ref_subset, ref_label, answers, subset, adapter, queries, vertices, faces, scale):
    """Agreement of one library with the reference on the queries both ran."""
    common, in_ref, in_peer = np.intersect1d(ref_subset, subset, return_indices=True)
    pick = lambda r, idx: type(r)(**{k: np.asarray(v)[idx] for k, v in vars(r).items()})  # noqa: E731
    ref, peer = pick(reference, in_ref), pick(answers, in_peer)
    if kind in RAY_KINDS:
        origins, dirs = (a[common] for a in queries.inputs(kind))
        return agreement.compare_rays(ref, peer, origins, dirs, vertices, faces, scale)
    points = queries.inputs(kind)[0][common]
    inexact = () if getattr(adapter, "exact_distance", True) else (adapter.label,)
    return agreement.compare_closest(ref, peer, points, vertices, faces, scale, ref_label, adapter.label, inexact)


def measure_builds(adapters, vertices, faces, results):
    """Builds interleaved over the rounds; {name: handle}, each library's first structure."""
    builders = [a for a in adapters if getattr(a, "has_build", True)]

    def build_with_parts(adapter):
        return lambda: (adapter.build(vertices, faces), dict(adapter.build_parts))

    if "build" not in KINDS:
        return {a.name: a.build(vertices, faces) for a in adapters}
    timings, first = interleaved({a.name: build_with_parts(a) for a in builders}, ARGS.rounds)
    ours = [w for w, _ in timings.get("ours", [])]
    for name, rounds in timings.items():
        walls = [w for w, _ in rounds]
        record = {"seconds": float(np.median(walls)), "cores": float(np.median([c for _, c in rounds])),
                  "round_seconds": walls, "parts": first[name][1]}
        if ours and name != "ours":
            record["ratio"] = round_ratios(walls, ours)  # peer time / ours: our speed over theirs
        results["build"][name] = record
    handles = {name: out[0] for name, out in first.items()}
    for adapter in adapters:
        handles.setdefault(adapter.name, adapter.build(vertices, faces))
    return handles


def measure_queries(adapters, handles, kind, queries, num_triangles, results, check, mesh):
    """One query kind, every library in each round; records, work counts and agreement."""
    vertices, faces, scale = mesh
    prepared = {}
    for adapter in adapters:
        made = prepare_query(adapter, handles[adapter.name], kind, queries.inputs(kind), num_triangles)
        if made is not None:
            prepared[adapter.name] = made
    timings, first = interleaved({name: made[0] for name, made in prepared.items()}, ARGS.rounds)
    ours = None
    if "ours" in timings:
        ours = [len(prepared["ours"][2]) / w for w, _ in timings["ours"]]
    reference = None
    by_name = {a.name: a for a in adapters}
    for name, (_, collect, subset) in prepared.items():
        rates = [len(subset) / w for w, _ in timings[name]]
        record = {"queries": len(subset), "of": len(queries.inputs(kind)[0]),
                  "seconds": float(np.median([w for w, _ in timings[name]])),
                  "cores": float(np.median([c for _, c in timings[name]])),
                  "rate": float(np.median(rates)), "round_rates": rates}
        if ours and name != "ours":
            record["ratio"] = round_ratios(ours, rates)
        results[kind][name] = record
        if not check:
            continue
        adapter = by_name[name]
        answers = collect(first[name])
        if hasattr(adapter, "work"):
            sample = workloads.spread_subset(len(subset), WORK_SAMPLE)
            work = adapter.work(handles[name], kind, [a[subset[sample]] for a in queries.inputs(kind)], MAX_T)
            if work is not None:
                record["work"] = work
        if reference is None:
            reference = (adapter, answers, subset)
            continue
        ref_adapter, ref_answers, ref_subset = reference
        verdict = compare(kind, ref_answers, ref_subset, ref_adapter.label, answers, subset, adapter,
                          queries, vertices, faces, scale)
        results["agreement"].setdefault(kind, {})[name] = {
            "against": ref_adapter.name, "compared": verdict.compared, "ok": verdict.ok,
            "summary": verdict.summary, "details": verdict.details}


def run_size(adapters, num_triangles, count, check):
    vertices, faces = workloads.make_mesh(ARGS.mesh, num_triangles)
    lo, hi = workloads.bounds(vertices)
    scale = float(np.linalg.norm(hi - lo))
    queries = QuerySet(vertices, faces, count)
    results = {"triangles": num_triangles, "mesh": ARGS.mesh, "faces": len(faces), "build": {},
               **{kind: {} for kind in QUERY_KINDS}, "agreement": {}}
    print("  build ...", flush=True)
    handles = measure_builds(adapters, vertices, faces, results)
    for kind in [k for k in QUERY_KINDS if k in KINDS]:
        print(f"  {kind} ...", flush=True)
        measure_queries(adapters, handles, kind, queries, num_triangles, results, check, (vertices, faces, scale))
    del handles
    return results


def fmt_count(n):
    return f"{n:,}"


def ratio_text(kind, peer, ratio):
    """Whether the median ratio over the rounds meets the target."""
    target = TARGETS.get((kind, peer))
    if target is None or ratio is None:
        return ""
    least, reading = target
    median = ratio["median"]
    met = median > least if peer in STRICT else median >= least
    return f"{'met' if met else 'MISSED'} ({reading})"


def ratio_cell(ratio):
    """The median ratio over the rounds and its spread, least to greatest."""
    if ratio is None:
        return ""
    return f"{ratio['median']:.2f} ({ratio['low']:.2f}-{ratio['high']:.2f})"


TITLES = {"build": "BVH build", "ray": "Nearest ray hit, camera rays",
          "incoherent": "Nearest ray hit, incoherent rays",
          "near": "Closest point, points near the surface",
          "far": "Closest point, points in a box 2.5x the mesh's"}


def print_tables(adapters, runs, out):
    labels = {a.name: a.label for a in adapters}
    lines = [f"{ARGS.rounds} rounds, every library once per round on the same inputs; figures are"
             " medians over the rounds, ours/peer the median of the per-round ratios (least-greatest)."]
    targets = []
    for run in runs:
        if run["triangles"] not in TABLE_SIZES:
            continue
        size = f"{fmt_count(run.get('faces', run['triangles']))} triangles ({run.get('mesh', 'knot')})"
        for kind in ("build", *QUERY_KINDS):
            rows = run.get(kind)
            if not rows:
                continue
            lines.append("")
            lines.append(f"{TITLES[kind]}: {size}")
            if kind == "build":
                lines.append(f"  {'library':34} {'seconds':>9} {'cores':>6} {'ours/peer':>18}  target")
                for name, rec in rows.items():
                    ratio = rec.get("ratio")
                    parts = ", ".join(f"{k} {v:.3f} s" for k, v in rec["parts"].items())
                    verdict = ratio_text("build", name, ratio)
                    lines.append(f"  {labels[name]:34} {rec['seconds']:9.3f} {rec['cores']:6.2f} "
                                 f"{ratio_cell(ratio):>18}  {verdict}")
                    if parts:
                        lines.append(f"  {'':34} ({parts})")
                    if verdict:
                        targets.append((f"build, {size}", labels[name], ratio, verdict))
                continue
            lines.append(f"  {'library':34} {'queries':>11} {'seconds':>9} {'M/s':>8} {'cores':>6} "
                         f"{'ours/peer':>18}  target")
            target_kind = "ray" if kind in RAY_KINDS else "closest"
            for name, rec in rows.items():
                ratio = rec.get("ratio")
                count = fmt_count(rec["queries"]) + ("*" if rec["queries"] < rec["of"] else "")
                verdict = ratio_text(target_kind, name, ratio)
                lines.append(f"  {labels[name]:34} {count:>11} {rec['seconds']:9.3f} {rec['rate'] / 1e6:8.3f} "
                             f"{rec['cores']:6.2f} {ratio_cell(ratio):>18}  {verdict}")
                if "work" in rec:
                    work, before = rec["work"], rec["work"].get("before")
                    was = f" (stored order: {before['nodes']:.1f} and {before['triangles']:.1f})" if before else ""
                    lines.append(f"  {'':34} (per query: {work['nodes']:.1f} boxes and {work['triangles']:.1f} "
                                 f"triangles{was}, counted on {fmt_count(min(rec['queries'], WORK_SAMPLE))} queries)")
                if verdict:
                    targets.append((f"{TITLES[kind].lower()}, {size}", labels[name], ratio, verdict))
    lines.append("")
    lines.append("* a smaller, evenly spread subset of the same queries (that library is too slow for all of"
                 " them); its rate is its own, measured on that subset, not extrapolated.")
    lines.append("ours/peer: our speed over the peer's (queries per second, or build time peer / ours);"
                 " above 1 we are faster. cores: CPU time / wall time during the run.")
    lines.append("")
    lines.append("Targets")
    for case, label, ratio, verdict in targets:
        lines.append(f"  {case:66} vs {label:26} {ratio_cell(ratio):>18}  {verdict}")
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
