"""Boxes and pairs per second of the two box queries, brute force and BVH, on the torus
knots of the peer comparison (100k and 1M triangles), for two workloads: a 128^3 voxel
grid over the mesh's bounding box (2.1M boxes, almost all empty) and 10k random boxes of
half-sizes 0.1 % to 10 % of the mesh's extent.

The brute-force query tests every (box, triangle) combination, so it runs on an evenly
spread sample of the boxes sized to --budget pair tests; its pairs there must equal the
BVH's. The speed-up is BVH boxes/s over brute-force boxes/s. Each figure is the best of
--repeat runs (one run when it takes longer than 5 s).

The walk's work per box (nodes and triangles tested) is counted by polyvane._walk_stats, a
benchmark-only module; build it with

    pip install --no-build-isolation . -C cmake.define.POLYVANE_WALK_STATS=ON

--peers adds, on identical inputs (bench/peers/boxes.py; pip install -r
bench/requirements-peers.txt): Open3D's voxeliser (the grid, flags only), Warp's
mesh_query_aabb on its CPU device plus the exact test (both workloads), an exact
triangle-major voxeliser in numba (the grid) and brute force in numba (pair tests/s, on the
brute-force sample). The targets are for two cores: the process pins itself to the two
idlest CPUs (--cpus chooses, --no-pin leaves it alone) and runs --threads 2 (the default).

    python bench/bench_boxes.py [--sizes 100000 1000000] [--threads 2] [--grid 128]
                                [--boxes 10000] [--leaf 4] [--budget 3e8] [--repeat 3] [--peers]
                                [--cpus A,B] [--no-pin]
"""

import argparse
import resource
import sys
import time
from pathlib import Path

import numpy as np
import torch

import arbor_gpu
import quarn_gpu

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cpu_pinning import pin_process  # noqa: E402
from peers import box_workloads, workloads  # noqa: E402
from peers.boxes import sorted_pairs  # noqa: E402

try:
    from polyvane import _walk_stats
except ImportError:
    _walk_stats = None

LONG_RUN_SECONDS = 5.0
BRUTE_PAIR_TESTS_PER_CORE = 2.8e8


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def best(repeat, run):
    """(best wall seconds, CPU seconds / wall seconds of that run, its result)."""
    found = None
    for _ in range(repeat):
        cpu0, wall0 = cpu_seconds(), time.perf_counter()
        out = run()
        wall = time.perf_counter() - wall0
        if found is None or wall < found[0]:
            found = (wall, (cpu_seconds() - cpu0) / max(wall, 1e-9), out)
        if wall > LONG_RUN_SECONDS:
            break
    return found


def record(seconds, cores, boxes, pairs=None):
    row = {"seconds": seconds, "cores": cores, "boxes_s": boxes / seconds}
    if pairs is not None:
        row.update(pairs=pairs, pairs_s=pairs / seconds)
    return row


def walk_work(nodes, triangles, lo, hi, hit, num_pairs):
    """Mean nodes and triangles tested per box, or None without the counting module."""
    if _walk_stats is None:
        return None
    counted_hit, boxes, tested, count = _walk_stats.box_walk_stats(nodes, triangles, lo, hi)
    assert torch.equal(counted_hit, hit) and count.item() == num_pairs, "the counting walk must be the shipped walk"
    return {"nodes": boxes.double().mean().item(), "triangles": tested.double().mean().item()}


def agreement(ours, theirs):
    """Boxes whose flags differ, and pairs only one side has (None: no pairs to compare)."""
    flags = int((ours.hit != theirs.hit).sum())
    if theirs.pairs is None:
        return {"flags_differ": flags}
    both = np.concatenate([ours.pairs, theirs.pairs])
    _, counts = np.unique(both, axis=0, return_counts=True)
    return {"flags_differ": flags, "pairs_differ": int((counts == 1).sum())}


def measure_workload(kind, mesh, lo, hi, grid, args):
    vertices, faces, nodes, triangles = mesh
    from peers.boxes import BoxAnswers

    tlo, thi = torch.from_numpy(lo), torch.from_numpy(hi)
    seconds, cores, out = best(args.repeat, lambda: arbor_gpu.bvh_aabb_intersect(nodes, triangles, tlo, thi))
    hit, pair_box, pair_tri = out
    row = {"boxes": len(lo), "bvh": record(seconds, cores, len(lo), len(pair_box))}
    row["bvh"]["work"] = walk_work(nodes, triangles, tlo, thi, hit, len(pair_box))
    ours = BoxAnswers(hit.numpy(), sorted_pairs(pair_box, pair_tri))
    del out, pair_box, pair_tri

    sample = workloads.spread_subset(len(lo), max(64, int(args.budget // len(faces))))
    slo, shi = torch.from_numpy(lo[sample]), torch.from_numpy(hi[sample])
    tv, tf = torch.from_numpy(vertices), torch.from_numpy(faces)
    seconds, cores, brute = best(1 if len(sample) * len(faces) > 1e9 else args.repeat,
                                 lambda: quarn_gpu.triangle_aabb_intersect(tv, tf, slo, shi))
    row["brute"] = record(seconds, cores, len(sample), None)
    row["brute"].update(sample=len(sample), pair_tests_s=len(sample) * len(faces) / seconds)
    in_sample = np.isin(ours.pairs[:, 0], sample)
    expected = ours.pairs[in_sample].copy()
    expected[:, 0] = np.searchsorted(sample, expected[:, 0])
    row["brute"]["agrees"] = bool(np.array_equal(sorted_pairs(brute[1], brute[2]), expected)
                                  and np.array_equal(brute[0].numpy(), ours.hit[sample]))
    row["speedup"] = row["bvh"]["boxes_s"] / row["brute"]["boxes_s"]
    if args.peers:
        row["peers"] = measure_peers(kind, vertices, faces, lo, hi, grid, ours, sample, row, args)
    return row


def measure_peers(kind, vertices, faces, lo, hi, grid, ours, sample, row, args):
    from peers import boxes as peers

    runs = {}
    makers = {"warp": lambda: peers.warp_boxes(vertices, faces, lo, hi, max(len(ours.pairs), 1))}
    if kind == "grid":
        makers["open3d"] = lambda: peers.open3d_voxels(vertices, faces, grid, args.threads)
        makers["numba_voxeliser"] = lambda: peers.numba_voxeliser(vertices, faces, grid, args.threads)
    for name, make in makers.items():
        try:
            run, collect = make()
        except Exception as error:  # a missing wheel or system library
            runs[name] = {"skipped": f"{type(error).__name__}: {error}"}
            continue
        seconds, cores, out = best(args.repeat, run)
        answers = collect(out)
        runs[name] = record(seconds, cores, len(lo), None if answers.pairs is None else len(answers.pairs))
        runs[name]["agreement"] = agreement(ours, answers)
    try:
        run = peers.numba_brute_force(vertices, faces, lo[sample], hi[sample], args.threads)
        seconds, cores, counts = best(args.repeat, run)
        runs["numba_brute"] = record(seconds, cores, len(sample), int(counts.sum()))
        runs["numba_brute"]["pair_tests_s"] = len(sample) * len(faces) / seconds
        runs["numba_brute"]["agrees"] = int(counts.sum()) == int(np.isin(ours.pairs[:, 0], sample).sum())
    except Exception as error:
        runs["numba_brute"] = {"skipped": f"{type(error).__name__}: {error}"}
    return runs


def measure(size, args):
    vertices, faces = workloads.torus_knot(size)
    start = time.perf_counter()
    nodes, triangles = arbor_gpu.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces), args.leaf)
    result = {"faces": len(faces), "nodes": len(nodes), "build_s": time.perf_counter() - start}
    mesh = (vertices, faces, nodes, triangles)
    grid = box_workloads.VoxelGrid(vertices, args.grid)
    result["grid"] = measure_workload("grid", mesh, grid.lo, grid.hi, grid, args)
    lo, hi = box_workloads.random_boxes(vertices, args.boxes)
    result["random"] = measure_workload("random", mesh, lo, hi, None, args)
    return result


def verdict(met):
    return "met" if met else "MISSED"


def report(rows, args):
    print(f"\ntorch threads {args.threads}, max_leaf_size {args.leaf}; best of {args.repeat}\n")
    titles = {"grid": f"{args.grid}^3 voxel grid over the mesh's box", "random": f"{args.boxes:,} random boxes"}
    targets = []
    for row in rows:
        for kind in ("grid", "random"):
            w = row[kind]
            bvh, brute = w["bvh"], w["brute"]
            print(f"{row['faces']:,} faces, {titles[kind]} ({w['boxes']:,} boxes)")
            print(f"  {'':28} {'seconds':>9} {'boxes/s':>13} {'pairs':>11} {'pairs/s':>13} {'cores':>6}")
            print(f"  {'ours, BVH':28} {bvh['seconds']:9.3f} {bvh['boxes_s']:13,.0f} {bvh['pairs']:11,} "
                  f"{bvh['pairs_s']:13,.0f} {bvh['cores']:6.2f}")
            if bvh["work"]:
                print(f"  {'':28} per box: {bvh['work']['nodes']:.1f} nodes and {bvh['work']['triangles']:.2f} "
                      f"triangles tested")
            print(f"  {'ours, brute force':28} {brute['seconds']:9.3f} {brute['boxes_s']:13,.0f} "
                  f"{'':11} {'':13} {brute['cores']:6.2f}")
            print(f"  {'':28} on {brute['sample']:,} boxes: {brute['pair_tests_s']:.3g} pair tests/s "
                  f"({brute['pair_tests_s'] / args.threads:.3g} per thread), pairs equal the BVH's: "
                  f"{brute['agrees']}; BVH speed-up {w['speedup']:,.0f}x")
            per_core = brute["pair_tests_s"] / args.threads
            targets.append((f"{row['faces']:,} faces, {kind}: brute force pair tests/s per core",
                            f"{per_core:.3g} vs {BRUTE_PAIR_TESTS_PER_CORE:.2g}",
                            verdict(per_core >= BRUTE_PAIR_TESTS_PER_CORE)))
            for name, peer in w.get("peers", {}).items():
                label = {"open3d": "Open3D voxeliser (flags)", "warp": "Warp CPU + exact test",
                         "numba_voxeliser": "numba triangle-major", "numba_brute": "numba brute force"}[name]
                if "skipped" in peer:
                    print(f"  {label:28} skipped: {peer['skipped']}")
                    continue
                pairs = f"{peer['pairs']:11,}" if "pairs" in peer else f"{'-':>11}"
                pairs_s = f"{peer['pairs_s']:13,.0f}" if "pairs_s" in peer else f"{'-':>13}"
                print(f"  {label:28} {peer['seconds']:9.3f} {peer['boxes_s']:13,.0f} {pairs} {pairs_s} "
                      f"{peer['cores']:6.2f}")
                if name == "numba_brute":
                    print(f"  {'':28} {peer['pair_tests_s']:.3g} pair tests/s, pair count equal: {peer['agrees']}")
                    continue
                print(f"  {'':28} against ours: {peer['agreement']}")
                ratio = peer["seconds"] / bvh["seconds"]
                if name == "numba_voxeliser":
                    targets.append((f"{row['faces']:,} faces, {kind}: BVH vs {label}",
                                    f"{ratio:.2f} (peer s / ours s)", verdict(ratio >= 0.5) + " (within 2x)"))
                else:
                    targets.append((f"{row['faces']:,} faces, {kind}: BVH vs {label}",
                                    f"{ratio:.2f} (peer s / ours s)", verdict(ratio > 1) + " (ahead)"))
            print()
    print("Targets (two cores)")
    for case, value, met in targets:
        print(f"  {case:62} {value:26} {met}")
    for row in rows:
        print(f"  {row['faces']:,} faces: {row['nodes']:,} nodes, build {row['build_s']:.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--grid", type=int, default=128, help="voxels along each axis")
    parser.add_argument("--boxes", type=int, default=10_000, help="random boxes")
    parser.add_argument("--leaf", type=int, default=4, help="max_leaf_size of build_bvh")
    parser.add_argument("--budget", type=float, default=3e8, help="pair tests per brute-force run")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peers", action="store_true", help="also Open3D, Warp and numba")
    parser.add_argument("--cpus", default=None, help="the CPUs to pin to, e.g. 0,1 (default: the idlest)")
    parser.add_argument("--no-pin", action="store_true", help="do not pin the process")
    args = parser.parse_args()
    if not args.no_pin:
        chosen = [int(c) for c in args.cpus.split(",")] if args.cpus else None
        print(f"pinned to CPUs {pin_process(args.threads, chosen)}")
    torch.set_num_threads(args.threads)
    if _walk_stats is None:
        print("polyvane._walk_stats is not built: no counts of the walk's work (see the docstring)")
    rows = []
    for size in args.sizes:
        rows.append(measure(size, args))
        print(f"measured {size:,} faces", flush=True)
    report(rows, args)


if __name__ == "__main__":
    main()
