"""Speed of the two distance queries in the CPU flavour, and what the BVH walk's two savings
spare, on meshes of 10k to 1M triangles.

The mesh is a wavy tube around a (2, 3) torus knot, scaled into the unit cube: small,
coherent triangles in storage order, like a scanned or modelled surface. Points are "near"
(on the surface, moved off it by about 1% of the cube) or "far" (uniform in the cube grown
to three times its size, up to about one cube away). For each thread count the benchmark
reports queries per second of bvh_udf and of the brute-force point_mesh_udf, and the BVH
walk's reads per query, counted in a benchmark-only variant of the kernel:

- plain: neither saving, an unbounded first walk in stored order and a second walk that
  searches the hierarchy in pre-order for the best face;
- seeded: the first walk's bound seeded from a greedy descent to one leaf;
- best_row: the weights taken from the best row, without the second walk;
- both: what bvh_udf does (timed too, as the shipped kernel).

    python bench/bench_udf.py [--sizes 10000 100000 1000000] [--threads 0 2] [--leaf 8]
                              [--points 100000] [--seconds 1.0] [--json FILE]

--threads 0 means all cores (torch's default pool). Each rate is the best of three runs of
about --seconds each on at most --points points (one run when the fewest points that keep
every worker busy already take that long).
"""

import argparse
import json
import os
import time

# NumPy's BLAS threads spin after use and would take cores from the kernels' thread pool.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import torch

import arbor_gpu
import quarn_gpu
from polyvane._test_support import walk_variants

# (seeded, nearest_first, row_weights) of each variant of the walks.
VARIANTS = {"plain": (False, False, False), "seeded": (True, False, False), "best_row": (False, False, True),
            "both": (True, False, True), "nearest_first": (False, True, True), "seeded_nearest_first": (True, True, True)}


def knot_tube(num_faces):
    """float32 vertices and int32 faces of about num_faces triangles, in the unit cube."""
    around = max(8, int(round((num_faces / 2 / 20) ** 0.5)))
    along = max(16, num_faces // (2 * around))
    t = np.linspace(0, 2 * np.pi, along, endpoint=False)
    s = np.linspace(0, 2 * np.pi, around, endpoint=False)
    centre = np.stack([(np.cos(3 * t) + 2) * np.cos(2 * t), (np.cos(3 * t) + 2) * np.sin(2 * t), -np.sin(3 * t)], 1)
    tangent = np.gradient(centre, axis=0)
    tangent /= np.linalg.norm(tangent, axis=1, keepdims=True)
    normal = np.cross(tangent, [0.0, 0.0, 1.0])
    normal /= np.linalg.norm(normal, axis=1, keepdims=True)
    binormal = np.cross(tangent, normal)
    radius = 0.35 * (1 + 0.2 * np.sin(7 * t)[:, None] * np.cos(5 * s)[None, :])
    ring = np.cos(s)[None, :, None] * normal[:, None, :] + np.sin(s)[None, :, None] * binormal[:, None, :]
    vertices = (centre[:, None, :] + radius[..., None] * ring).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(along), np.arange(around), indexing="ij")
    a, b = i * around + j, (i + 1) % along * around + j
    c, d = (i + 1) % along * around + (j + 1) % around, i * around + (j + 1) % around
    faces = np.concatenate([np.stack([a, b, c], -1), np.stack([a, c, d], -1)]).reshape(-1, 3)
    vertices = (vertices - vertices.min(0)) / (vertices.max(0) - vertices.min(0)).max()
    return vertices.astype(np.float32), faces.astype(np.int32)


def query_points(vertices, faces, count, kind, seed=1):
    rng = np.random.default_rng(seed)
    if kind == "far":
        return torch.from_numpy((rng.random((count, 3)) * 3 - 1).astype(np.float32))
    corners = vertices[faces[rng.integers(0, len(faces), count)]]
    on_surface = np.einsum("pk,pkd->pd", rng.dirichlet([1, 1, 1], count), corners)
    return torch.from_numpy((on_surface + rng.normal(0, 0.01, (count, 3))).astype(np.float32))


def timed(run, points):
    start = time.perf_counter()
    run(points)
    return time.perf_counter() - start


def best_rate(run, points, seconds):
    """Queries per second of run on the first n points, the best of three timings (one when a
    single run already takes `seconds`). n fills every worker with whole blocks of 256 points
    and grows to take about `seconds` per run."""
    chunk = 256 * torch.get_num_threads()
    n = min(len(points), chunk)
    first = timed(run, points[:n])
    if first >= seconds:
        return n / first
    n = min(len(points), max(n, int(n * seconds / first) // chunk * chunk))
    return n / min(timed(run, points[:n]) for _ in range(3))


def counts_per_query(nodes, tris, points, variant):
    counts = walk_variants.bvh_udf_variant(nodes, tris, points, *VARIANTS[variant], True)[4]
    return counts.double().mean(0).tolist()  # first-walk nodes, rows; second-walk nodes, rows


def bench_size(size, threads, leaf, num_points, seconds):
    vertices, faces = knot_tube(size)
    start = time.perf_counter()
    nodes, tris = arbor_gpu.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces), leaf)
    build_seconds = time.perf_counter() - start
    v, f = torch.from_numpy(vertices), torch.from_numpy(faces)
    rows = []
    for kind in ("near", "far"):
        points = query_points(vertices, faces, num_points, kind)
        # The shipped kernel and each variant must agree before their speed means anything.
        shipped = arbor_gpu.bvh_udf(nodes, tris, points[:2000])
        for variant, choice in VARIANTS.items():
            other = walk_variants.bvh_udf_variant(nodes, tris, points[:2000], *choice, False)
            assert all(torch.equal(a, b) for a, b in zip(shipped, other[:4])), variant
        counts = {variant: counts_per_query(nodes, tris, points[:20000], variant) for variant in VARIANTS}
        for n in threads:
            torch.set_num_threads(n if n > 0 else default_threads)
            rate = {
                variant: best_rate(
                    lambda p, c=choice: walk_variants.bvh_udf_variant(nodes, tris, p, *c, False),
                    points, seconds)
                for variant, choice in VARIANTS.items()
            }
            rate["bvh_udf"] = best_rate(lambda p: arbor_gpu.bvh_udf(nodes, tris, p), points, seconds)
            rate["point_mesh_udf"] = best_rate(lambda p: quarn_gpu.point_mesh_udf(v, f, p), points, seconds)
            rows.append(dict(size=len(faces), nodes=len(nodes), build_s=build_seconds, points=kind,
                             threads=torch.get_num_threads(), rate=rate, counts=counts))
    torch.set_num_threads(default_threads)
    return rows


def report(row):
    rate, counts = row["rate"], row["counts"]
    plain, shipped = counts["plain"], counts["both"]
    print(f"{row['size']:>9,} tris {row['points']:>4} {row['threads']:>2} threads | queries/s: "
          f"bvh_udf {rate['bvh_udf']:>11,.0f}  point_mesh_udf {rate['point_mesh_udf']:>9,.0f} | "
          + "  ".join(f"{v} {rate[v]:,.0f}" for v in VARIANTS))
    print(f"    per query, plain -> shipped: first walk {plain[0]:,.1f} -> {shipped[0]:,.1f} nodes, "
          f"{plain[1]:,.1f} -> {shipped[1]:,.1f} triangles; second walk {plain[2]:,.1f} -> {shipped[2]:,.1f} "
          f"nodes, {plain[3]:,.1f} -> {shipped[3]:,.1f} triangles")
    print(f"    seeded bound: {rate['seeded'] / rate['plain']:.1f}x faster alone, "
          f"{rate['both'] / rate['best_row']:.1f}x after best-row weights; best-row weights: "
          f"{rate['best_row'] / rate['plain']:.1f}x faster alone, {rate['both'] / rate['seeded']:.1f}x after "
          f"the seeded bound; both {rate['both'] / rate['plain']:.1f}x, shipped bvh_udf "
          f"{rate['bvh_udf'] / rate['plain']:.1f}x")


default_threads = torch.get_num_threads()

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--threads", type=int, nargs="+", default=[0, 2])
    parser.add_argument("--leaf", type=int, default=8, help="max_leaf_size of build_bvh")
    parser.add_argument("--points", type=int, default=100_000, help="points per kind at most")
    parser.add_argument("--seconds", type=float, default=1.0, help="about how long each timing runs")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    results = []
    for size in args.sizes:
        for row in bench_size(size, args.threads, args.leaf, args.points, args.seconds):
            report(row)
            results.append(row)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
