#!/usr/bin/env python
"""Segment crossings: quarn_gpu.segment_tri_intersect (our CPU flavour) against Open3D's
list_intersections, Embree by repeated nearest-hit casts and a numba brute force of our
design, on two cores and identical inputs.

Workloads:
  edges    the ~150k edges of a 100k-triangle torus knot against the same knot rotated and
           shifted so that the two overlap (mesh-mesh intersection);
  random   1M segments of 2 % of the box diagonal, anywhere in the box, against a
           100k-triangle knot;
  lattice  the edges of vertical grid "curtains" standing on the lattice of a grid mesh in
           z = 0, so that crossings pass exactly through its vertices and edges, against an
           exact (integer) reference: how many crossings each side loses.

Figures: crossings found, crossings/s and, for the two brute forces, pair tests/s (S x T a
second). A brute force tests every pair, so ours (and numba, past --numba-budget) runs on
an evenly spread subset of the segments sized to its budget of pair tests; its rate is
measured on that subset, never extrapolated, and the table marks it with *. In the CPU
flavour the share of the query's time spent in barriers and fiber switches is read from a
`perf record` of the same query (needs perf, and an unstripped build: --symbols-from names
the build folder, default build/<wheel tag>-Release).

    python bench/bench_segments.py [--workloads edges,random,lattice] [--budget 3e9]
        [--numba-budget 3e10] [--peers open3d,embree,numba] [--cpus 0,1] [--no-perf]
"""

from __future__ import annotations

import argparse
import os
from collections import Counter
import sys
from pathlib import Path

from cpu_pinning import pin_process

THREADS = 2
HERE = Path(__file__).resolve().parent


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workloads", default="edges,random,lattice")
    parser.add_argument("--budget", type=float, default=3e9, help="pair tests our CPU flavour runs per workload")
    parser.add_argument("--numba-budget", type=float, default=3e10, help="pair tests numba runs per workload")
    parser.add_argument("--peers", default="open3d,embree,numba")
    parser.add_argument("--cpus", default=None, help="the two CPUs to pin to (default: the idlest two)")
    parser.add_argument("--no-perf", action="store_true", help="skip the barrier and fiber-switch profile")
    parser.add_argument("--symbols-from", default=None, help="build folder with an unstripped quarn_gpu")
    parser.add_argument("--perf-worker", default=None, help=argparse.SUPPRESS)
    return parser.parse_args(argv)


ARGS = parse_args(sys.argv[1:])
PINNED = pin_process(THREADS, [int(c) for c in ARGS.cpus.split(",")] if ARGS.cpus else None)

import importlib  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

torch.set_num_threads(THREADS)
sys.path.insert(0, str(HERE))
from peers import version_of, workloads  # noqa: E402

PEER_MODULES = {"open3d": "peers.segments_open3d", "embree": "peers.segments_embree", "numba": "peers.segments_numba"}


# --- inputs ----------------------------------------------------------------------------

def mesh_edges(vertices, faces):
    """Each edge of the mesh once, as segments [E, 2, 3]."""
    pairs = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    pairs = np.unique(np.sort(pairs, axis=1), axis=0)
    return np.ascontiguousarray(vertices[pairs], dtype=np.float32)


def rotated(vertices, degrees=20.0, axis=(0.3, 0.5, 0.8), shift=(0.05, -0.03, 0.02)):
    axis = np.asarray(axis) / np.linalg.norm(axis)
    a = np.radians(degrees)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    r = np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k
    centre = vertices.mean(axis=0)
    return np.ascontiguousarray((vertices - centre) @ r.T + centre + shift, dtype=np.float32)


def random_segments(vertices, count, share=0.02, seed=3):
    lo, hi = workloads.bounds(vertices)
    rng = np.random.default_rng(seed)
    a = rng.uniform(lo, hi, (count, 3))
    d = rng.normal(size=(count, 3))
    d *= share * np.linalg.norm(hi - lo) / np.linalg.norm(d, axis=1, keepdims=True)
    return np.ascontiguousarray(np.stack([a, a + d], axis=1), dtype=np.float32)


def grid_mesh(n):
    """n x n unit squares in z = 0, each split along its diagonal (i, j)-(i+1, j+1)."""
    corners = np.array([(i, j, 0) for j in range(n + 1) for i in range(n + 1)], dtype=np.float32)
    c = np.arange((n + 1) ** 2).reshape(n + 1, n + 1)[:n, :n].ravel()
    faces = np.concatenate([np.c_[c, c + 1, c + n + 2], np.c_[c, c + n + 2, c + n + 1]]).astype(np.int32)
    return corners, faces


def curtain_edges(n):
    """The edges of vertical grid strips from z = -1 to 1 standing on the lines y = k / 4
    and x = k / 4 over the grid, with vertices every quarter unit: their vertical edges
    cross z = 0 on the quarter lattice (at the grid's vertices, on its edges and diagonals,
    and inside its triangles), their diagonals on the eighth lattice."""
    steps = np.arange(4 * n + 1) / 4
    segments = []
    for line in steps:
        bottom = np.c_[steps, np.full_like(steps, line), -np.ones_like(steps)]
        top = bottom * [1, 1, -1]
        for lower, upper in ((bottom, top), (bottom[:, [1, 0, 2]], top[:, [1, 0, 2]])):
            segments.append(np.stack([lower, upper], 1))  # vertical
            segments.append(np.stack([lower[:-1], upper[1:]], 1))  # diagonal
            segments.append(np.stack([lower[:-1], lower[1:]], 1))  # along the bottom
            segments.append(np.stack([upper[:-1], upper[1:]], 1))  # along the top
    return np.ascontiguousarray(np.concatenate(segments), dtype=np.float32)


def exact_lattice_crossings(segments, n):
    """The (segment, face) pairs of the grid mesh's closed triangles that each segment
    meets, in integer arithmetic: coordinates in eighths are exact."""
    crossing = segments[:, 0, 2] * segments[:, 1, 2] < 0
    index = np.flatnonzero(crossing)
    p = np.rint(4 * (segments[index, 0, :2] + segments[index, 1, :2])).astype(np.int64)  # 8 x midpoint
    found = set()
    for di in (-1, 0):  # a point on a cell's side or corner lies in the cells around it too
        for dj in (-1, 0):
            i = np.clip(p[:, 0] // 8 + di, 0, n - 1)
            j = np.clip(p[:, 1] // 8 + dj, 0, n - 1)
            for half, triangle in enumerate([((0, 0), (1, 0), (1, 1)), ((0, 0), (1, 1), (0, 1))]):
                corners = [np.stack([8 * (i + x), 8 * (j + y)], 1) for x, y in triangle]
                inside = np.ones(len(p), bool)
                for k in range(3):  # counter-clockwise: on or left of every side
                    e0, e1 = corners[k], corners[(k + 1) % 3]
                    side = (e1[:, 0] - e0[:, 0]) * (p[:, 1] - e0[:, 1]) - (e1[:, 1] - e0[:, 1]) * (p[:, 0] - e0[:, 0])
                    inside &= side >= 0
                face = half * n * n + j * n + i
                found.update(zip(index[inside].tolist(), face[inside].tolist()))
    return found


# --- running -------------------------------------------------------------------------------

def best_of(run, repeat=3, long_run=5.0):
    best, out = None, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        wall = time.perf_counter() - start
        if best is None or wall < best:
            best, out = wall, result
        if wall > long_run:
            break
    return best, out


class Ours:
    name, label = "ours", "ours: segment_tri_intersect (CPU)"

    def prepare(self, vertices, faces, segments):
        import quarn_gpu

        tri = torch.from_numpy(np.ascontiguousarray(vertices[faces]))
        bmin, bmax = tri.amin(1).contiguous(), tri.amax(1).contiguous()
        seg = torch.from_numpy(segments)

        def run():
            return quarn_gpu.segment_tri_intersect(seg, tri, bmin, bmax, 0.0)

        return run, lambda out: (out[0].numpy(), out[1].numpy())


def load_peers(names):
    loaded, skipped = [], {}
    for name in names:
        try:
            loaded.append(importlib.import_module(PEER_MODULES[name]).make())
        except Exception as error:  # noqa: BLE001 - a peer that does not load is reported
            skipped[name] = f"{type(error).__name__}: {error}"
    return loaded, skipped


def nested_subsets(total, num_triangles, budgets):
    """Per budget (pair tests, or None for all), the rows of the segments to run: evenly
    spread, and each smaller subset inside every larger one, so that all sides can be
    compared on the smallest."""
    order = sorted(range(len(budgets)), key=lambda k: -(budgets[k] or float("inf")))
    rows, chosen = np.arange(total), [None] * len(budgets)
    for k in order:
        keep = len(rows) if budgets[k] is None else max(1, min(len(rows), int(budgets[k] // num_triangles)))
        rows = rows[workloads.spread_subset(len(rows), keep)]
        chosen[k] = rows
    return chosen


def run_side(side, vertices, faces, segments, rows):
    """(record, set of (segment row, triangle row) pairs)."""
    run, collect = side.prepare(vertices, faces, np.ascontiguousarray(segments[rows]))
    seconds, out = best_of(run)
    seg, tri = collect(out)
    pairs = set(zip(rows[seg].tolist(), tri.tolist()))
    record = {"segments": len(rows), "of": len(segments), "seconds": seconds, "crossings": len(pairs),
              "crossings_per_s": len(pairs) / seconds, "pair_tests_per_s": len(rows) * len(faces) / seconds}
    return record, pairs


def workload(name):
    if name == "edges":
        v, f = workloads.torus_knot(100_000)
        return "edges of a 100k knot vs the knot rotated", rotated(v), f, mesh_edges(v, f), None
    if name == "random":
        v, f = workloads.torus_knot(100_000)
        return "1M random segments (2 % of the diagonal) vs a 100k knot", v, f, random_segments(v, 1_000_000), None
    n = 16
    v, f = grid_mesh(n)
    segments = curtain_edges(n)
    return (f"edges of lattice curtains vs a {n}x{n} grid ({len(f)} triangles)", v, f, segments,
            exact_lattice_crossings(segments, n))


def report(label, vertices, faces, segments, exact, sides):
    print(f"\n{label}: {len(segments):,} segments x {len(faces):,} triangles "
          f"= {len(segments) * len(faces):.3g} pair tests")
    print(f"  {'side':36} {'segments':>12} {'seconds':>9} {'crossings':>10} {'crossings/s':>12} {'pair tests/s':>13}")
    results = {}
    subsets = nested_subsets(len(segments), len(faces), [budget for _, budget in sides])
    for (side, _), rows in zip(sides, subsets):
        record, pairs = run_side(side, vertices, faces, segments, rows)
        results[side.name] = (record, pairs)
        star = "*" if record["segments"] < record["of"] else ""
        brute = side.name in ("ours", "numba")
        print(f"  {side.label:36} {record['segments']:>11,}{star or ' '} {record['seconds']:9.3f} "
              f"{record['crossings']:10,} {record['crossings_per_s']:12.3g} "
              f"{record['pair_tests_per_s'] if brute else float('nan'):13.3g}")
    # Agreement on the segments that every side ran: the smallest subset.
    common = set(min(subsets, key=len).tolist())
    if exact is not None:
        reference, against = {p for p in exact if p[0] in common}, "the exact reference"
    else:
        reference, against = {p for p in results["ours"][1] if p[0] in common}, "ours"
    print(f"  on the {len(common):,} segments every side ran, against {against} ({len(reference):,} crossings):")
    crossing = {s for s, _ in reference}  # segments through the mesh: one crossing point each
    on_boundary = None
    if exact is not None:  # the lattice grid: crossings on its rim are an open mesh's edge
        middle, size = segments.mean(1)[:, :2], vertices[:, :2].max()
        rim = (middle == 0).any(1) | (middle == size).any(1)
        on_boundary = lambda s: bool(rim[s])  # noqa: E731
    for name, (record, pairs) in results.items():
        mine = {p for p in pairs if p[0] in common}
        lost, extra = len(reference - mine), len(mine - reference)
        reports = Counter(s for s, _ in mine & reference)
        missed = [s for s in crossing if reports[s] == 0]
        print(f"    {name:8} pairs lost {lost:8,} ({100 * lost / max(len(reference), 1):5.2f} %), "
              f"extra {extra:,}; crossings missed {len(missed):,} of {len(crossing):,}"
              + (f" ({sum(map(on_boundary, missed)):,} on the open mesh's rim)" if on_boundary else "")
              + f", reported more than once {sum(1 for n in reports.values() if n > 1):,}")
    return results


# --- barriers and fiber switches ---------------------------------------------------------------

PERF_GROUPS = {
    "fiber switches": ("jump_fcontext", "ontop_fcontext", "fiber_entry", "fiber_exit", "fiber::resume"),
    "barriers and scheduling": ("__syncthreads", "run_fibers_one_phase", "start_fibers", "enter_thread",
                                "claim_block_step",
                                "run_block", "__tls_get_addr", "ThreadBody", "run_grid", "launch_kernel"),
    "the kernel (staging, box pre-test, crossing test)": ("segment_tri_intersection_kernel",),
}


def perf_worker(segments_file):
    """Runs only the query, for perf to sample: the random workload's first segments."""
    data = np.load(segments_file)
    run, _ = Ours().prepare(data["vertices"], data["faces"], data["segments"])
    run()


def barrier_share(vertices, faces, segments):
    build = Path(ARGS.symbols_from) if ARGS.symbols_from else next((HERE.parent / "build").glob("cp3*-Release"), None)
    if build is None or not list(build.glob("quarn_gpu*.so")):
        return "no unstripped build found (--symbols-from)"
    with tempfile.TemporaryDirectory() as folder:
        data, record = Path(folder) / "inputs.npz", Path(folder) / "perf.data"
        np.savez(data, vertices=vertices, faces=faces, segments=segments)
        env = dict(os.environ, PYTHONPATH=f"{build}{os.pathsep}{os.environ.get('PYTHONPATH', '')}")
        command = ["perf", "record", "-q", "-F", "2000", "-o", str(record), "--", sys.executable, __file__,
                   "--perf-worker", str(data), "--cpus", ",".join(map(str, PINNED))]
        try:
            subprocess.run(command, env=env, check=True, capture_output=True)
            text = subprocess.run(["perf", "report", "-i", str(record), "--stdio", "--no-children",
                                   "--sort", "dso,symbol", "--percent-limit", "0"],
                                  check=True, capture_output=True, text=True).stdout
        except (OSError, subprocess.CalledProcessError) as error:
            return f"perf did not run: {error}"
    shares = dict.fromkeys(PERF_GROUPS, 0.0)
    in_query = 0.0
    for line in text.splitlines():
        parts = line.split()
        if not parts or not parts[0].endswith("%") or line.lstrip().startswith("#"):
            continue
        share = float(parts[0].rstrip("%"))
        for group, names in PERF_GROUPS.items():
            if any(n in line for n in names):
                shares[group] += share
                in_query += share
                break
    if not in_query:
        return "perf found no samples of the query"
    return {group: 100 * share / in_query for group, share in shares.items()}


def main():
    if ARGS.perf_worker:
        perf_worker(ARGS.perf_worker)
        return
    peers, skipped = load_peers([p for p in ARGS.peers.split(",") if p])
    print(f"pinned to CPUs {PINNED}, torch {torch.__version__} with {torch.get_num_threads()} threads; "
          f"load average {os.getloadavg()[0]:.1f}")
    for name, reason in skipped.items():
        print(f"  skipped {name}: {reason}")
    for peer in peers:
        print(f"  {peer.label:36} {version_of(peer.distribution):14} threads: {peer.threads}")
    budgets = {"numba": ARGS.numba_budget}
    sides = [(Ours(), ARGS.budget)] + [(p, budgets.get(p.name)) for p in peers]
    for name in ARGS.workloads.split(","):
        label, vertices, faces, segments, exact = workload(name)
        # The lattice workload is small enough for every side to run all of it.
        report(label, vertices, faces, segments, exact,
               [(s, None if exact is not None else b) for s, b in sides])
        if name == "random" and not ARGS.no_perf:
            rows = workloads.spread_subset(len(segments), max(1, int(ARGS.budget // 4 // len(faces))))
            shares = barrier_share(vertices, faces, np.ascontiguousarray(segments[rows]))
            print(f"  CPU flavour, share of the query's samples (perf, {len(rows):,} segments):")
            if isinstance(shares, str):
                print(f"    {shares}")
            else:
                for group, share in shares.items():
                    print(f"    {group:52} {share:5.1f} %")
    print("\n* an evenly spread subset of the segments (that side is too slow for all of them); its rates"
          " are measured on that subset, not extrapolated.")


if __name__ == "__main__":
    main()
