#!/usr/bin/env python
"""The crossing queries of polyvane.Mesh (all_hits, hit_counts, any_hit, segment_crossings;
CPU flavour) against Open3D, Embree re-casts and trimesh, on two pinned cores and
identical inputs, in interleaved rounds.

Workloads:
  camera, incoherent   1M camera rays and 1M incoherent rays (peers/workloads.py) against
                       the 1M-triangle torus knot (closed): every hit (ours all_hits;
                       Open3D list_intersections; Embree re-casting past each hit, one
                       thread; trimesh intersects_location(multiple_hits=True) with its
                       embreex and its R-tree backends), hit counts (ours hit_counts;
                       Open3D count_intersections) and any hit (ours any_hit against our
                       nearest hit ray_hits on the same rays; Open3D test_occlusions;
                       Embree rtcOccluded1, one thread);
  edges, random        bench_segments.py's segment workloads: the edges of a 100k-triangle
                       knot against the same knot rotated and shifted (mesh-mesh), and 1M
                       random segments of 2 % of the box diagonal in the box of a
                       100k-triangle knot: ours segment_crossings (hierarchy) against
                       Embree re-casts (peers/segments_embree.py, each re-cast 1e-6 of the
                       segment past the hit; and peers/crossings_embree.py's loop, 1e-6 of
                       the box diagonal past it) and Open3D list_intersections cut at
                       t <= 1 (peers/segments_open3d.py).

After one untimed run of each side, each round runs every side of a query on the same
inputs, the first side rotating from round to round (a side whose query takes under 0.5 s
runs it up to 20 times in a round, the round keeping its fastest: "reps"); ratios
ours / peer are taken round by round, and the tables give their median and least and
greatest value over the rounds; absolute rates are medians over the rounds. Builds (ours:
Mesh.build(), the hierarchy and its layout) and conversions of the inputs are made before
the timing. Slow sides run an evenly spread subset of the same
queries (marked *); their rates are measured on that subset, never extrapolated.
Answers are compared with ours on the queries both ran (hits per ray, (ray, face) pairs),
and every pair only one side reports is re-examined in float64 on its triangle; ours is
also checked against its own brute force on a spread subset.

    python bench/bench_crossings.py [--rounds 5] [--rays 1000000] [--workloads camera,incoherent,edges,random]
        [--peers open3d,embree,trimesh_embreex,trimesh_rtree] [--trimesh-rays N] [--rtree-rays 30]
        [--cpus 0,1] [--out /tmp/bench_out]

About 10 minutes with the defaults (5 rounds) on two cores.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from cpu_pinning import pin_process

THREADS = 2
HERE = Path(__file__).resolve().parent


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workloads", default="camera,incoherent,edges,random")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rays", type=int, default=1_000_000, help="rays per ray workload")
    parser.add_argument("--triangles", type=int, default=1_000_000, help="knot size of the ray workloads")
    parser.add_argument("--segments", type=int, default=1_000_000, help="segments of the random workload")
    parser.add_argument("--peers", default="open3d,embree,trimesh_embreex,trimesh_rtree")
    parser.add_argument("--trimesh-rays", type=int, default=None,
                        help="rays trimesh (embreex backend) runs (default: all)")
    parser.add_argument("--rtree-rays", type=int, default=30,
                        help="rays trimesh (R-tree backend) runs: about 2 rays/s on the 1M knot")
    parser.add_argument("--check-rays", type=int, default=200, help="rays of ours' brute-force check")
    parser.add_argument("--check-segments", type=int, default=3000, help="segments of ours' brute-force check")
    parser.add_argument("--cpus", default=None, help="the two CPUs to pin to (default: the idlest two)")
    parser.add_argument("--out", default="/tmp/bench_out",
                        help="folder for bench_crossings.txt and .json (bench/out/ is not gitignored)")
    return parser.parse_args(argv)


ARGS = parse_args(sys.argv[1:])
PINNED = pin_process(THREADS, [int(c) for c in ARGS.cpus.split(",")] if ARGS.cpus else None)

import importlib  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import platform  # noqa: E402
import resource  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

torch.set_num_threads(THREADS)
sys.path.insert(0, str(HERE))
from peers import agreement, version_of, workloads  # noqa: E402

INF = float("inf")
TEXT = []  # every printed line, for the text file


def say(line=""):
    print(line, flush=True)
    TEXT.append(line)


def import_polyvane(tries=6, wait=30.0):
    """polyvane, retried: another engineer reinstalls it now and then."""
    for attempt in range(tries):
        try:
            return importlib.import_module("polyvane")
        except Exception as error:  # noqa: BLE001 - a reinstall in progress
            if attempt == tries - 1:
                raise
            print(f"  import polyvane failed ({type(error).__name__}: {error}); retrying in {wait:.0f} s",
                  flush=True)
            time.sleep(wait)


def segment_inputs():
    """bench_segments.py's workload makers (mesh_edges, rotated, random_segments). Importing
    it parses its command line and pins the process, so it is given ours (the same CPUs)."""
    saved = sys.argv
    sys.argv = [str(HERE / "bench_segments.py"), "--cpus", ",".join(map(str, PINNED))]
    try:
        return importlib.import_module("bench_segments")
    finally:
        sys.argv = saved


# --- timing ------------------------------------------------------------------------------------

def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(run):
    cpu0, wall0 = cpu_seconds(), time.perf_counter()
    out = run()
    wall = time.perf_counter() - wall0
    return wall, (cpu_seconds() - cpu0) / max(wall, 1e-9), out


# A side whose query takes less than this runs it several times in each round (at most
# MAX_REPEATS), the round keeping its fastest run: single runs of a few tens of
# milliseconds swing with the machine's scheduling.
MIN_ROUND_SECONDS = 0.5
MAX_REPEATS = 20


def interleaved(runs, rounds):
    """Every run once per round, the first rotating, after one untimed run of each (its
    answer is the one kept; its time sets the repeats). Returns ({key: [(wall, cores) per
    round]}, {key: answer}, {key: repeats per round})."""
    keys = list(runs)
    timings, first, repeats = {k: [] for k in keys}, {}, {}
    for key in keys:
        start = time.perf_counter()
        first[key] = runs[key]()
        wall = time.perf_counter() - start
        repeats[key] = int(min(MAX_REPEATS, max(1, np.ceil(MIN_ROUND_SECONDS / max(wall, 1e-6)))))
    for r in range(rounds):
        shift = r % len(keys)
        for key in keys[shift:] + keys[:shift]:
            best = None
            for _ in range(repeats[key]):
                wall, cores, out = timed(runs[key])
                del out
                if best is None or wall < best[0]:
                    best = (wall, cores)
            timings[key].append(best)
    return timings, first, repeats


def spread(values):
    return {"median": float(np.median(values)), "low": float(min(values)), "high": float(max(values))}


class Side:
    """One library's query on its share of the inputs."""

    def __init__(self, key, label, run, collect, rows, of, threads=""):
        self.key, self.label, self.run, self.collect = key, label, run, collect
        self.rows, self.of, self.threads = rows, of, threads


def measure(title, sides, reference_key, unit, counted=None):
    """Interleaved rounds of the sides; records {key: record} and {key: collected answer}.
    counted(answer) -> hits (or crossings) of a side's answer, for hits/s."""
    say(f"  {title} ...")
    timings, first, repeats = interleaved({s.key: s.run for s in sides}, ARGS.rounds)
    answers = {s.key: s.collect(first[s.key]) for s in sides}
    first.clear()
    records = {}
    reference_rows = next(len(s.rows) for s in sides if s.key == reference_key)
    ours_rates = [reference_rows / w for w, _ in timings[reference_key]]
    for side in sides:
        walls = [w for w, _ in timings[side.key]]
        rates = [len(side.rows) / w for w in walls]
        record = {"label": side.label, "queries": len(side.rows), "of": side.of, "unit": unit,
                  "seconds": float(np.median(walls)), "cores": float(np.median([c for _, c in timings[side.key]])),
                  "rate": float(np.median(rates)), "round_rates": rates, "threads": side.threads,
                  "repeats_per_round": repeats[side.key]}
        if counted is not None:
            hits = counted(answers[side.key])
            record["hits"] = int(hits)
            record["hits_per_s"] = float(np.median([hits / w for w in walls]))
        if side.key != reference_key:
            record["ratio"] = spread([a / b for a, b in zip(ours_rates, rates)])
        records[side.key] = record
    return records, answers


def print_records(records, hits_name="hits"):
    say(f"    {'side':44} {'queries':>11} {'reps':>4} {'seconds':>8} {'rate/s':>10} {hits_name + '/s':>12} "
        f"{hits_name:>10} {'cores':>5} {'ours/side, median [min, max]':>30}")
    for rec in records.values():
        count = f"{rec['queries']:,}" + ("*" if rec["queries"] < rec["of"] else " ")
        ratio = rec.get("ratio")
        ratio_text = f"{ratio['median']:.2f} [{ratio['low']:.2f}, {ratio['high']:.2f}]" if ratio else ""
        hits = f"{rec['hits']:10,}" if "hits" in rec else f"{'':10}"
        hps = f"{rec['hits_per_s']:12.3e}" if "hits_per_s" in rec else f"{'':12}"
        say(f"    {rec['label']:44} {count:>11} {rec['repeats_per_round']:4} {rec['seconds']:8.3f} "
            f"{rec['rate']:10.3e} {hps} {hits} {rec['cores']:5.2f} {ratio_text:>30}")


# --- agreement ---------------------------------------------------------------------------------

def pair_keys(query, face, num_faces):
    return query.astype(np.int64) * num_faces + face.astype(np.int64)


def neighbours(keys, mine, other, num_faces, origins, dirs, vertices, faces):
    """Per pair of `keys` (reported by one side only): "twice" when that side also reports a
    face sharing a vertex with it at the same crossing that the other side reports too (one
    crossing of a shared edge or vertex listed on both faces), "neighbour" when only the other
    side reports that face (the same crossing named on the face across the edge), else "".
    mine, other: the two sides' unique pair keys; same crossing: float64 plane t within
    1e-5 (|o| + t |d|)."""
    out = np.full(len(keys), "", dtype=object)
    if len(keys) == 0:
        return out
    def by_query(k):
        picked = k[np.isin(k // num_faces, keys // num_faces)]
        table = {}
        for q, f in zip((picked // num_faces).tolist(), (picked % num_faces).tolist()):
            table.setdefault(q, set()).add(f)
        return table
    mine_q, other_q = by_query(mine), by_query(other)
    for i, key in enumerate(keys.tolist()):
        q, a = divmod(key, num_faces)
        candidates = [b for b in other_q.get(q, ()) if b != a and set(faces[b].tolist()) & set(faces[a].tolist())]
        if not candidates:
            continue
        rows = [q] * (len(candidates) + 1)
        o, d = origins[rows].astype(np.float64), dirs[rows].astype(np.float64)
        t, _, _ = agreement._ray_plane(o, d, vertices[faces[[a] + candidates]])
        reach = np.linalg.norm(o[0]) + abs(t[0]) * np.linalg.norm(d[0])
        same = [b for b, tb in zip(candidates, t[1:]) if abs(tb - t[0]) <= 1e-5 * reach]
        if same:
            out[i] = "twice" if any(b in mine_q.get(q, ()) for b in same) else "neighbour"
    return out


def classify(keys, num_faces, origins, dirs, vertices, faces, segment=False, other_t=None, step=None, near=None):
    """Float64 look at (query, face) pairs one side reports and the other does not:
    {class: count}. other_t: {query: sorted t of the hits both sides agree on}, to tell a hit
    lost right behind another (within a re-cast's step) from one lost elsewhere; near: the
    labels of neighbours() for the pairs."""
    if len(keys) == 0:
        return {}
    query, face = keys // num_faces, keys % num_faces
    o, d = origins[query].astype(np.float64), dirs[query].astype(np.float64)
    t, gap, cos = agreement._ray_plane(o, d, vertices[faces[face]])
    reach = np.linalg.norm(o, axis=1) + np.abs(t) * np.linalg.norm(d, axis=1)
    tol = agreement.ROUNDING * reach
    kinds = np.full(len(keys), "a clear hit in float64 (unexplained)", dtype=object)
    kinds[gap < -tol] = "outside the triangle in float64 (a false hit)"
    edge = np.abs(gap) <= tol
    kinds[edge] = "within rounding of an edge or vertex"
    kinds[cos < 1e-4] = "ray nearly in the triangle's plane"
    if segment:
        end = (np.abs(t) * np.linalg.norm(d, axis=1) <= tol) | (np.abs(t - 1) * np.linalg.norm(d, axis=1) <= tol)
        kinds[end & ~edge] = "within rounding of a segment's end"
    if other_t is not None and step is not None:
        for i in np.flatnonzero(kinds == "a clear hit in float64 (unexplained)"):
            near = other_t.get(int(query[i]))
            if near is not None and len(near) and np.min(np.abs(near - t[i])) <= 2 * step[query[i]]:
                kinds[i] = "within the re-cast step of another hit on the ray"
    if near is not None:
        kinds[near == "twice"] = "one crossing listed twice: this face and its neighbour across a shared edge/vertex"
        kinds[near == "neighbour"] = "the same crossing named on the face across a shared edge/vertex"
    names, counts = np.unique(kinds.astype(str), return_counts=True)
    return dict(zip(names.tolist(), counts.tolist()))


def compare_pairs(name, ours, peer, rows, total, num_faces, origins, dirs, vertices, faces, segment=False,
                  step=None):
    """Agreement of a side's (query, face) pairs with ours on the queries it ran (`rows` of
    the `total`); ours and peer are (query, face, t) with queries in their own numbering
    (ours: the rows of all queries; peer: positions in rows)."""
    o_q, o_f, o_t = ours
    p_q, p_f, p_t = peer
    p_q = rows[p_q]
    keep = np.zeros(total, bool)
    keep[rows] = True
    inside = keep[o_q]
    o_q, o_f, o_t = o_q[inside], o_f[inside], o_t[inside]
    ko, kp = pair_keys(o_q, o_f, num_faces), pair_keys(p_q, p_f, num_faces)
    uo, up = np.unique(ko), np.unique(kp)
    only_ours, only_peer = np.setdiff1d(uo, up, assume_unique=True), np.setdiff1d(up, uo, assume_unique=True)
    counts_o = np.bincount(o_q, minlength=total)[rows]
    counts_p = np.bincount(p_q, minlength=total)[rows]
    other_t = None
    if step is not None and len(only_ours):
        shared = np.isin(ko, up)
        lost_rays = set((only_ours // num_faces).tolist())
        pick = shared & np.isin(o_q, list(lost_rays))
        other_t = {}
        for q, tt in zip(o_q[pick].tolist(), o_t[pick].tolist()):
            other_t.setdefault(q, []).append(tt)
        other_t = {q: np.asarray(v) for q, v in other_t.items()}
    result = {
        "queries": int(len(rows)), "ours": int(len(ko)), "peer": int(len(kp)),
        "difference": int(len(kp) - len(ko)),
        "queries_with_other_count": int((counts_o != counts_p).sum()),
        "peer_duplicates": int(len(kp) - len(up)), "ours_duplicates": int(len(ko) - len(uo)),
        "only_ours": int(len(only_ours)), "only_peer": int(len(only_peer)),
        "only_ours_why": classify(only_ours, num_faces, origins, dirs, vertices, faces, segment, other_t, step,
                                  neighbours(only_ours, uo, up, num_faces, origins, dirs, vertices, faces)),
        "only_peer_why": classify(only_peer, num_faces, origins, dirs, vertices, faces, segment,
                                  near=neighbours(only_peer, up, uo, num_faces, origins, dirs, vertices, faces)),
    }
    return name, result


def print_pairs(checks, what="hits"):
    for name, r in checks:
        share = 100 * r["difference"] / max(r["ours"], 1)
        say(f"    {name}: on {r['queries']:,} queries, {what} ours {r['ours']:,}, theirs {r['peer']:,} "
            f"({r['difference']:+,}, {share:+.4f} %); queries whose count differs {r['queries_with_other_count']:,}; "
            f"pairs only ours {r['only_ours']:,}, only theirs {r['only_peer']:,}; "
            f"duplicates ours {r['ours_duplicates']:,}, theirs {r['peer_duplicates']:,}")
        for side, why in (("only ours", r["only_ours_why"]), ("only theirs", r["only_peer_why"])):
            if why:
                say(f"      {side}: " + "; ".join(f"{n:,} {k}" for k, n in sorted(why.items(), key=lambda x: -x[1])))


def print_flags(name, ours, peer):
    differ = int((ours != peer).sum())
    say(f"    {name}: {differ:,} of {len(ours):,} queries differ (ours true {int(ours.sum()):,}, "
        f"theirs {int(np.asarray(peer).sum()):,})")
    return differ


# --- ray workloads -----------------------------------------------------------------------------

PEER_MODULES = {"open3d": "peers.crossings_open3d", "embree": "peers.crossings_embree",
                "trimesh_embreex": "peers.crossings_trimesh", "trimesh_rtree": "peers.crossings_trimesh"}


def load_peers(names):
    loaded, skipped = {}, {}
    for name in names:
        try:
            made = importlib.import_module(PEER_MODULES[name]).make()
            for adapter in made if isinstance(made, list) else [made]:
                key = {"embree_recast": "embree"}.get(adapter.name, adapter.name)
                if key == name:
                    loaded[name] = adapter
        except Exception as error:  # noqa: BLE001 - a peer that does not load is reported
            skipped[name] = f"{type(error).__name__}: {error}"
    return loaded, skipped


def warm_up(polyvane, peers):
    """Every library's thread pools and lazy paths, on a small knot, untimed."""
    v, f = workloads.torus_knot(10_000)
    o, d = workloads.camera_rays(v, 16, 16)
    mesh = polyvane.Mesh(torch.from_numpy(v), torch.from_numpy(f)).build()
    to, td = torch.from_numpy(o), torch.from_numpy(d)
    mesh.all_hits(to, td), mesh.hit_counts(to, td), mesh.any_hit(to, td), mesh.ray_hits(to, td)
    mesh.segment_crossings(torch.from_numpy(np.ascontiguousarray(np.stack([o, o + 8 * d], 1))))
    for peer in peers.values():
        handle = peer.build(v, f)
        for query in ("all_hits", "hit_counts", "any_hit"):
            if hasattr(peer, query):
                run, collect = getattr(peer, query)(handle, o, d)
                collect(run())


def ray_workloads(polyvane, peers, kinds, results, summary):
    vertices, faces = workloads.torus_knot(ARGS.triangles)
    num_faces = len(faces)
    size = f"knot {num_faces // 1000}k" if num_faces < 1_000_000 else f"knot {num_faces / 1e6:g}M"
    say(f"\n{size}: {num_faces:,} triangles; builds, untimed:")
    start = time.perf_counter()
    mesh = polyvane.Mesh(torch.from_numpy(vertices), torch.from_numpy(faces)).build()
    say(f"  ours Mesh(...).build() {time.perf_counter() - start:.3f} s (leaf_size {mesh.leaf_size})")
    handles = {}
    for name, peer in peers.items():
        start = time.perf_counter()
        handles[name] = peer.build(vertices, faces)
        say(f"  {peer.label:36} {time.perf_counter() - start:.3f} s")
    for kind in kinds:
        if kind == "camera":
            side = int(round(ARGS.rays ** 0.5))
            origins, dirs = workloads.camera_rays(vertices, side, side)
        else:
            origins, dirs = workloads.incoherent_rays(vertices, ARGS.rays)
        n = len(origins)
        label = f"{size}: {n / 1e6:.3g}M {kind} rays"
        say(f"\n{label}")
        to, td = torch.from_numpy(origins), torch.from_numpy(dirs)
        everything = np.arange(n)
        record = results.setdefault(label, {})

        def subset(count):
            rows = workloads.spread_subset(n, count if count else n)
            return rows, np.ascontiguousarray(origins[rows]), np.ascontiguousarray(dirs[rows])

        def ours_all(out):
            return out.ray.numpy(), out.face.numpy().astype(np.int64), out.t.numpy().astype(np.float64)

        # Every hit.
        sides = [Side("ours", "ours all_hits", lambda: mesh.all_hits(to, td), ours_all, everything, n,
                      "torch.set_num_threads(2)")]
        caps = {"trimesh_embreex": ARGS.trimesh_rays, "trimesh_rtree": ARGS.rtree_rays}
        peer_rows = {}
        for name, peer in peers.items():
            if not hasattr(peer, "all_hits"):
                continue
            rows, o, d = subset(caps.get(name))
            peer_rows[name] = rows
            run, collect = peer.all_hits(handles[name], o, d)
            side_label = {"open3d": "Open3D list_intersections", "embree": "Embree re-casts (embreex)",
                          "trimesh_embreex": "trimesh intersects_location (embreex)",
                          "trimesh_rtree": "trimesh intersects_location (R-tree)"}[name]
            sides.append(Side(name, side_label, run, collect, rows, n, peer.threads))
        records, answers = measure("all hits", sides, "ours", "rays", counted=lambda a: len(a[0]))
        record["all hits"] = records
        print_records(records)
        ours_hits = answers["ours"]
        checks = []
        for name in peer_rows:
            step = None
            if name == "embree":
                lo, hi = workloads.bounds(vertices)
                step = (importlib.import_module(PEER_MODULES[name]).STEP * np.linalg.norm(hi - lo)
                        / np.linalg.norm(dirs.astype(np.float64), axis=1))
            checks.append(compare_pairs(records[name]["label"], ours_hits, answers[name], peer_rows[name], n,
                                        num_faces, origins, dirs, vertices, faces, step=step))
        # Ours against its own brute force on a spread subset.
        rows, o, d = subset(ARGS.check_rays)
        brute = mesh.all_hits(torch.from_numpy(o), torch.from_numpy(d), brute_force=True)
        checks.append(compare_pairs("ours brute force (all_hits brute_force=True)", ours_hits,
                                    ours_all(brute), rows, n, num_faces, origins, dirs, vertices, faces))
        say("  agreement with ours (hits along the rays, (ray, face) pairs):")
        print_pairs(checks)
        record["all hits agreement"] = dict(checks)
        for name in peer_rows:
            summary.append((label, "all hits", records["ours"], records[name],
                            (1.0, "> 1 (ahead)") if name == "open3d" else None))
        ours_counts_from_list = np.bincount(ours_hits[0], minlength=n)
        del answers, ours_hits

        # Counts.
        sides = [Side("ours", "ours hit_counts", lambda: mesh.hit_counts(to, td), lambda c: c.numpy(),
                      everything, n, "torch.set_num_threads(2)")]
        for name, peer in peers.items():
            if hasattr(peer, "hit_counts"):
                run, collect = peer.hit_counts(handles[name], origins, dirs)
                sides.append(Side(name, "Open3D count_intersections", run, collect, everything, n,
                                  peer.threads))
        records, answers = measure("hit counts", sides, "ours", "rays", counted=lambda c: int(c.sum()))
        record["hit counts"] = records
        print_records(records)
        say("  agreement (hits per ray):")
        ours_counts = answers["ours"].astype(np.int64)
        mismatch = int((ours_counts != ours_counts_from_list).sum())
        say(f"    ours hit_counts vs ours all_hits per ray: {mismatch:,} of {n:,} rays differ")
        agree = {"ours hit_counts vs all_hits": mismatch}
        for name in answers:
            if name == "ours":
                continue
            theirs = answers[name]
            differ = int((theirs != ours_counts).sum())
            say(f"    {records[name]['label']}: total {int(theirs.sum()):,} vs ours {int(ours_counts.sum()):,} "
                f"({int(theirs.sum() - ours_counts.sum()):+,}); rays whose count differs {differ:,} "
                f"(theirs more {int((theirs > ours_counts).sum()):,}, fewer {int((theirs < ours_counts).sum()):,})")
            agree[name] = differ
            summary.append((label, "hit counts", records["ours"], records[name], (1.0, "> 1 (ahead)")))
        record["hit counts agreement"] = agree
        del answers

        # Any hit, against our nearest hit on the same rays.
        sides = [Side("ours", "ours any_hit", lambda: mesh.any_hit(to, td), lambda a: a.numpy(), everything, n,
                      "torch.set_num_threads(2)"),
                 Side("ours_nearest", "ours ray_hits (nearest hit)", lambda: mesh.ray_hits(to, td),
                      lambda r: r.hit.numpy(), everything, n, "torch.set_num_threads(2)")]
        for name, peer in peers.items():
            if hasattr(peer, "any_hit"):
                run, collect = peer.any_hit(handles[name], origins, dirs)
                side_label = {"open3d": "Open3D test_occlusions", "embree": "Embree rtcOccluded1 (embreex)"}[name]
                sides.append(Side(name, side_label, run, collect, everything, n, peer.threads))
        records, answers = measure("any hit", sides, "ours", "rays", counted=lambda a: int(a.sum()))
        record["any hit"] = records
        print_records(records, hits_name="hit")
        say("  agreement (whether each ray hits):")
        ours_any = answers["ours"]
        agree = {"ours any_hit vs hit_counts > 0": print_flags("ours any_hit vs ours hit_counts > 0", ours_any,
                                                                ours_counts > 0)}
        for name in answers:
            if name != "ours":
                agree[name] = print_flags(records[name]["label"], ours_any, answers[name])
        record["any hit agreement"] = agree
        summary.append((label, "any hit", records["ours"], records["ours_nearest"], (1.5, ">= 1.5x nearest")))
        for name in peers:
            if name in records:
                summary.append((label, "any hit", records["ours"], records[name], None))
        del answers


# --- segment workloads -------------------------------------------------------------------------

SEGMENT_PEERS = {"open3d": ("peers.segments_open3d", "make"), "embree": ("peers.segments_embree", "make"),
                 "embree_diag": ("peers.crossings_embree", "EmbreeSegmentRecast")}


def segment_workloads(polyvane, names, results, summary):
    bench_segments = segment_inputs()
    peers = {}
    for name in names + (["embree_diag"] if "embree" in names else []):
        if name in SEGMENT_PEERS:
            module, maker = SEGMENT_PEERS[name]
            try:
                peers[name] = getattr(importlib.import_module(module), maker)()
            except Exception as error:  # noqa: BLE001
                say(f"  skipped {name} for segments: {type(error).__name__}: {error}")
    for kind in ("edges", "random"):
        if kind not in ARGS.workloads.split(","):
            continue
        v, f = workloads.torus_knot(100_000)
        if kind == "edges":
            vertices, faces, segments = bench_segments.rotated(v), f, bench_segments.mesh_edges(v, f)
            label = f"knot 100k: its {len(segments) / 1e3:g}k edges vs it rotated"
        else:
            vertices, faces = v, f
            segments = bench_segments.random_segments(v, ARGS.segments)
            label = f"knot 100k: {len(segments) / 1e6:g}M random segments"
        n, num_faces = len(segments), len(faces)
        say(f"\n{label}: {n:,} segments, {num_faces:,} triangles"
            + (" (segments of 2 % of the box diagonal, anywhere in the box)" if kind == "random" else ""))
        mesh = polyvane.Mesh(torch.from_numpy(vertices), torch.from_numpy(faces)).build()
        seg = torch.from_numpy(segments)
        everything = np.arange(n)

        def ours_pairs(out):
            return out.segment.numpy(), out.face.numpy(), out.fraction.numpy().astype(np.float64)

        sides = [Side("ours", "ours segment_crossings", lambda: mesh.segment_crossings(seg), ours_pairs,
                      everything, n, "torch.set_num_threads(2)")]
        for name, peer in peers.items():
            run, collect = peer.prepare(vertices, faces, segments)
            side_label = {"embree": "Embree re-casts, step 1e-6 seg (embreex)"}.get(name, peer.label)
            sides.append(Side(name, side_label, run, lambda out, c=collect: (*c(out), None), everything, n,
                              peer.threads))
        records, answers = measure("segment crossings", sides, "ours", "segments", counted=lambda a: len(a[0]))
        results.setdefault(label, {})["segment crossings"] = records
        print_records(records, hits_name="crossings")
        origins = np.ascontiguousarray(segments[:, 0])
        dirs = np.ascontiguousarray(segments[:, 1] - segments[:, 0])
        checks = []
        for name in peers:
            peer = answers[name]
            checks.append(compare_pairs(records[name]["label"], answers["ours"], (peer[0], peer[1], None),
                                        everything, n, num_faces, origins, dirs, vertices, faces, segment=True))
        rows = workloads.spread_subset(n, ARGS.check_segments)
        brute = mesh.segment_crossings(torch.from_numpy(np.ascontiguousarray(segments[rows])), brute_force=True)
        checks.append(compare_pairs("ours brute force (brute_force=True)", answers["ours"], ours_pairs(brute), rows,
                                    n, num_faces, origins, dirs, vertices, faces, segment=True))
        say("  agreement with ours ((segment, face) pairs):")
        print_pairs(checks, what="crossings")
        results[label]["agreement"] = dict(checks)
        for name in peers:
            summary.append((label, "segment crossings", records["ours"], records[name],
                            (1.0, "> 1 (ahead)") if name.startswith("embree") else None))
        del answers


# --- the summary -----------------------------------------------------------------------------------

def print_summary(summary):
    say("\nSummary: rates are medians over the rounds; ours/peer the median of the per-round ratios [least, greatest]")
    say("(* the peer ran an evenly spread subset of the queries; rates measured on it).")
    header = (f"{'workload':40} {'query':18} {'ours rate/s':>11} {'peer':44} {'peer rate/s':>12} "
              f"{'ours/peer median [min, max]':>28} {'target':>17} {'':6}")
    say(header)
    say("-" * len(header))
    rows = []
    for workload, query, ours, peer, target in summary:
        ratio = peer["ratio"]
        if target is None:
            verdict, target_text = "", "-"
        else:
            least, target_text = target
            met = ratio["median"] >= least if least > 1 else ratio["median"] > least
            verdict = "met" if met else "missed"
        star = "*" if peer["queries"] < peer["of"] else ""
        say(f"{workload:40} {query:18} {ours['rate']:11.3e} {peer['label'] + star:44} {peer['rate']:12.3e} "
            f"{ratio['median']:>9.2f} [{ratio['low']:.2f}, {ratio['high']:.2f}]{'':5} {target_text:>17} {verdict:6}")
        rows.append({"workload": workload, "query": query, "ours": ours["label"], "ours_rate": ours["rate"],
                     "peer": peer["label"], "peer_rate": peer["rate"], "peer_queries": peer["queries"],
                     "ratio": ratio, "target": target_text, "verdict": verdict})
    return rows


def describe_machine(polyvane, versions):
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 "?")
    try:
        rev = subprocess.run(["git", "-C", str(HERE.parent), "describe", "--always", "--dirty"], capture_output=True,
                             text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        rev = "?"
    built = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(Path(polyvane.__file__).stat().st_mtime))
    say(f"machine: {model}, {os.cpu_count()} CPUs, pinned to {PINNED}, load average {os.getloadavg()[0]:.1f}; "
        f"Python {platform.python_version()}, torch {torch.__version__} ({torch.get_num_threads()} threads), "
        f"numpy {np.__version__}")
    say(f"polyvane {version_of('polyvane')} from {Path(polyvane.__file__).parent} (installed {built}); "
        f"worktree {rev}")
    for line in versions:
        say(line)
    return {"cpu": model, "cpus": os.cpu_count(), "pinned": PINNED, "python": platform.python_version(),
            "torch": torch.__version__, "numpy": np.__version__, "polyvane": version_of("polyvane"),
            "polyvane_installed": built, "worktree": rev, "load_average_start": os.getloadavg()}


def main():
    out = Path(ARGS.out)
    out.mkdir(parents=True, exist_ok=True)
    polyvane = import_polyvane()
    names = [p for p in ARGS.peers.split(",") if p]
    peers, skipped = load_peers(names)
    versions = [f"  {p.label:36} {version_of(p.distribution):14} threads: {p.threads}" for p in peers.values()]
    versions += [f"  rtree {version_of('rtree')} (trimesh's R-tree backend)"]
    versions += [f"  skipped {name}: {why}" for name, why in skipped.items()]
    if "embree" in peers:
        versions.append(f"  Embree re-casts, rays: {peers['embree'].how}; segments: peers/segments_embree.py "
                        "(re-cast from the hit point + 1e-6 of the segment) and peers/crossings_embree.py "
                        "(+ 1e-6 of the box diagonal)")
    machine = describe_machine(polyvane, versions)
    say(f"{ARGS.rounds} interleaved rounds; rays per ray workload {ARGS.rays:,}; command: "
        f"python bench/bench_crossings.py {' '.join(sys.argv[1:])}")
    started = time.perf_counter()
    say("warming up every library on a 10k knot")
    warm_up(polyvane, peers)
    results, summary = {}, []
    kinds = [k for k in ARGS.workloads.split(",") if k in ("camera", "incoherent")]
    if kinds:
        ray_workloads(polyvane, peers, kinds, results, summary)
    if any(k in ARGS.workloads.split(",") for k in ("edges", "random")):
        segment_workloads(polyvane, names, results, summary)
    rows = print_summary(summary)
    machine["load_average_end"] = os.getloadavg()
    now = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(Path(polyvane.__file__).stat().st_mtime))
    if now != machine["polyvane_installed"]:
        say(f"\nNOTE: polyvane was reinstalled during the run (files now from {now}); the figures are those "
            f"of the build loaded at the start ({machine['polyvane_installed']}).")
    machine["polyvane_installed_at_end"] = now
    say(f"\nload average at the end {machine['load_average_end'][0]:.1f}; {time.perf_counter() - started:.0f} s "
        "of measurement")
    (out / "bench_crossings.txt").write_text("\n".join(TEXT) + "\n")
    (out / "bench_crossings.json").write_text(json.dumps(
        {"machine": machine, "args": vars(ARGS), "skipped": skipped, "results": results, "summary": rows},
        indent=1, default=str))
    print(f"\nwritten: {out / 'bench_crossings.txt'}, {out / 'bench_crossings.json'}")


if __name__ == "__main__":
    main()
