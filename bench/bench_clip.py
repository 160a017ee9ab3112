#!/usr/bin/env python
"""Pairs per second of sat_clip_polygon (CPU flavour) on two cores, against the clipper a
user would write: Sutherland-Hodgman vectorised over the pairs with NumPy, and the same per
pair compiled with numba (benchmark-only: pip install -r bench/requirements-peers.txt).

Two workloads over the 100k-triangle torus knot of peers/workloads.py, candidate pairs
being every (box, triangle) whose bounding boxes overlap (the clip itself rejects the
rest):

- grid: the voxels of a 128^3 grid over the mesh's bounding box;
- random boxes: 10k boxes, centres uniform in the mesh's box, sides uniform in 1 % to 5 %
  of its diagonal.

All three clippers follow the same rules (tolerance eps, emission order, nine corners at
most, area as a fan around the clamped vertex mean); their areas are checked against ours.
Also printed: the bytes the kernel moves per pair against this machine's memory bandwidth
(a large torch copy on the same two cores), and, when a CUDA-flavour build is at
build/cuda (or POLYVANE_CUDA_BUILD), the kernel's registers and stack from its device code.

    python bench/bench_clip.py [--cpus 2,3] [--numpy-pairs 200000] [--eps 1e-6]

Each rate is the best of --rounds rounds, every clipper timed once per round. The process pins itself to two CPUs first (the given
ones, default the first two it may use; pick idle ones on a shared machine).
"""

import argparse
import os
import sys

THREADS = 2


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", default=None, help="the two CPUs to pin to, e.g. 2,3")
    parser.add_argument("--numpy-pairs", type=int, default=200_000, help="pairs the NumPy clipper runs on")
    parser.add_argument("--eps", type=float, default=1e-6, help="the clip tolerance")
    parser.add_argument("--grid", type=int, default=128, help="voxels per axis")
    parser.add_argument("--boxes", type=int, default=10_000, help="random boxes")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of timing, every clipper once a round")
    return parser.parse_args()


ARGS = parse_args()
_cpus = [int(c) for c in ARGS.cpus.split(",")] if ARGS.cpus else sorted(os.sched_getaffinity(0))[:THREADS]
os.sched_setaffinity(0, _cpus)
for _variable in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ[_variable] = str(THREADS)

import glob  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

import quarn_gpu  # noqa: E402

torch.set_num_threads(THREADS)
sys.path.insert(0, str(Path(__file__).resolve().parent))
from peers.workloads import torus_knot  # noqa: E402

CORNERS = 9
MESH_TRIANGLES = 100_000


# --- Workloads -------------------------------------------------------------------------------


def grid_pairs(tris, lo, hi, cells):
    """Voxels of a cells^3 grid over [lo, hi] (x fastest) and every (voxel, triangle) pair
    whose bounding boxes overlap."""
    size = (hi - lo) / cells
    index = np.stack(np.meshgrid(*(np.arange(cells),) * 3, indexing="ij")[::-1], -1).reshape(-1, 3)
    box_min = (lo + index * size).astype(np.float32)
    box_max = (lo + (index + 1) * size).astype(np.float32)
    first = np.clip(np.floor((tris.min(1) - lo) / size), 0, cells - 1).astype(np.int64)
    last = np.clip(np.floor((tris.max(1) - lo) / size), 0, cells - 1).astype(np.int64)
    span = last - first + 1
    per_tri = span.prod(1)
    cand_t = np.repeat(np.arange(len(tris)), per_tri)
    k = np.arange(len(cand_t)) - np.repeat(np.cumsum(per_tri) - per_tri, per_tri)
    sx, sy = span[cand_t, 0], span[cand_t, 1]
    offset = np.stack([k % sx, k // sx % sy, k // (sx * sy)], -1)
    voxel = first[cand_t] + offset
    cand_a = voxel[:, 0] + cells * (voxel[:, 1] + cells * voxel[:, 2])
    return box_min, box_max, cand_a, cand_t


def random_box_pairs(tris, lo, hi, count, seed=3):
    rng = np.random.default_rng(seed)
    diagonal = np.linalg.norm(hi - lo)
    centre = rng.uniform(lo, hi, (count, 3))
    half = 0.5 * diagonal * rng.uniform(0.01, 0.05, (count, 3))
    box_min, box_max = (centre - half).astype(np.float32), (centre + half).astype(np.float32)
    t_min, t_max = torch.from_numpy(tris.min(1)), torch.from_numpy(tris.max(1))
    cand_a, cand_t = [], []
    for start in range(0, count, 256):
        b_min = torch.from_numpy(box_min[start : start + 256])[:, None]
        b_max = torch.from_numpy(box_max[start : start + 256])[:, None]
        overlap = ((t_min[None] <= b_max) & (t_max[None] >= b_min)).all(-1)
        a, t = overlap.nonzero(as_tuple=True)
        cand_a.append(a.numpy() + start)
        cand_t.append(t.numpy())
    return box_min, box_max, np.concatenate(cand_a), np.concatenate(cand_t)


# --- The clippers ----------------------------------------------------------------------------


def ours(lo, hi, tris, cand_a, cand_t, eps, mode=2):
    return quarn_gpu.sat_clip_polygon(lo, hi, tris, cand_a, cand_t, mode, eps)


def numpy_clip(lo, hi, tris, cand_a, cand_t, eps):
    """(count, polygon, centroid, area), every pair at once: per plane, per edge slot."""
    n = len(cand_a)
    rows = np.arange(n)
    b_lo, b_hi = lo[cand_a], hi[cand_a]
    poly = np.zeros((n, CORNERS, 3), np.float32)
    poly[:, :3] = tris[cand_t]
    count = np.full(n, 3)
    for axis in range(3):
        for sign, bound in ((1.0, b_hi[:, axis]), (-1.0, b_lo[:, axis])):
            d = np.float32(sign) * (poly[:, :, axis] - bound[:, None])
            out = np.zeros_like(poly)
            out_count = np.zeros(n, np.int64)
            open_ = np.ones(n, bool)

            def put(mask, v):
                at = rows[mask & (out_count < CORNERS)]
                out[at, out_count[at]] = v[at]
                out_count[at] += 1

            for i in range(CORNERS):
                active = (i < count) & open_
                j = np.where(i + 1 < count, i + 1, 0)
                s, e, ds, de = poly[:, i], poly[rows, j], d[:, i], d[rows, j]
                s_in, e_in = ds <= eps, de <= eps
                crossing = active & (s_in != e_in) & (np.abs(ds - de) > eps)
                lam = ds / np.where(crossing, ds - de, np.float32(1))
                put(crossing, s + lam[:, None] * (e - s))
                put(active & e_in, e)
                open_ &= out_count < CORNERS
            poly, count = out, out_count
    slot = np.arange(CORNERS)[None, :]
    used = slot < count[:, None]
    mean = (poly * used[..., None]).sum(1) / np.maximum(count, 1)[:, None]
    g = np.minimum(np.maximum(mean, b_lo), b_hi)
    nxt = poly[rows[:, None], np.where(slot + 1 < count[:, None], slot + 1, 0)]
    fan = 0.5 * np.linalg.norm(np.cross(poly - g[:, None], nxt - g[:, None]), axis=-1)
    area = (fan * used).sum(1)
    area = np.where(area < eps, 0, area).astype(np.float32)
    return count, poly, numpy_point_on_triangle(g, tris[cand_t]), area


def numpy_point_on_triangle(g, tri):
    """Weights of g's foot on each triangle's plane, negatives dropped, renormalised (flat
    triangles are not singled out here)."""
    a, e0, e1 = tri[:, 0], tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]
    n = np.cross(e0, e1)
    nn = np.maximum((n * n).sum(-1), np.float32(1e-30))
    q = g - a
    wc = (np.cross(e0, q) * n).sum(-1) / nn
    wb = (np.cross(q, e1) * n).sum(-1) / nn
    w = np.maximum(np.stack([1 - wb - wc, wb, wc], -1), 0)
    w /= w.sum(-1, keepdims=True)
    return np.einsum("pk,pkd->pd", w, tri)


def numba_clipper():
    """The per-pair clip compiled by numba, over the pairs in parallel chunks; None when
    numba is not installed."""
    try:
        import numba
    except ImportError:
        return None
    numba.set_num_threads(THREADS)
    njit, prange = numba.njit, numba.prange

    @njit(inline="always")
    def clip_plane(src, ns, dst, axis, sign, bound, eps):
        nd = 0
        for i in range(ns):
            j = i + 1 if i + 1 < ns else 0
            ds = sign * (src[i, axis] - bound)
            de = sign * (src[j, axis] - bound)
            s_in, e_in = ds <= eps, de <= eps
            if s_in != e_in and abs(ds - de) > eps:
                lam = ds / (ds - de)
                if nd < 9:
                    for k in range(3):
                        dst[nd, k] = src[i, k] + lam * (src[j, k] - src[i, k])
                    nd += 1
            if e_in and nd < 9:
                for k in range(3):
                    dst[nd, k] = src[j, k]
                nd += 1
            if nd >= 9:
                break
        return nd

    @njit(parallel=True, fastmath=False)
    def run(lo, hi, tris, cand_a, cand_t, eps, count, polygon, centroid, area):
        n = len(cand_a)
        chunk = 4096
        for c in prange((n + chunk - 1) // chunk):
            a_buf = np.empty((9, 3), np.float32)
            b_buf = np.empty((9, 3), np.float32)
            for p in range(c * chunk, min(n, (c + 1) * chunk)):
                b, t = cand_a[p], cand_t[p]
                for v in range(3):
                    for k in range(3):
                        a_buf[v, k] = tris[t, v, k]
                m = 3
                for axis in range(3):
                    m = clip_plane(a_buf, m, b_buf, axis, np.float32(1), hi[b, axis], eps)
                    if m == 0:
                        break
                    m = clip_plane(b_buf, m, a_buf, axis, np.float32(-1), lo[b, axis], eps)
                    if m == 0:
                        break
                count[p] = m
                if m == 0:
                    continue
                g = np.zeros(3, np.float32)
                for v in range(m):
                    for k in range(3):
                        polygon[p, v, k] = a_buf[v, k]
                        g[k] += a_buf[v, k]
                for k in range(3):
                    g[k] = min(max(g[k] / m, lo[b, k]), hi[b, k])
                total = np.float32(0)
                for v in range(m):
                    w = v + 1 if v + 1 < m else 0
                    ux, uy, uz = a_buf[v, 0] - g[0], a_buf[v, 1] - g[1], a_buf[v, 2] - g[2]
                    vx, vy, vz = a_buf[w, 0] - g[0], a_buf[w, 1] - g[1], a_buf[w, 2] - g[2]
                    cx, cy, cz = uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx
                    total += np.float32(0.5) * np.sqrt(cx * cx + cy * cy + cz * cz)
                area[p] = total if total >= eps else np.float32(0)
                # The point on the triangle: weights of g's foot, negatives dropped.
                ax, ay, az = tris[t, 0, 0], tris[t, 0, 1], tris[t, 0, 2]
                e0 = (tris[t, 1, 0] - ax, tris[t, 1, 1] - ay, tris[t, 1, 2] - az)
                e1 = (tris[t, 2, 0] - ax, tris[t, 2, 1] - ay, tris[t, 2, 2] - az)
                q = (g[0] - ax, g[1] - ay, g[2] - az)
                d00 = e0[0] * e0[0] + e0[1] * e0[1] + e0[2] * e0[2]
                d01 = e0[0] * e1[0] + e0[1] * e1[1] + e0[2] * e1[2]
                d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]
                d20 = q[0] * e0[0] + q[1] * e0[1] + q[2] * e0[2]
                d21 = q[0] * e1[0] + q[1] * e1[1] + q[2] * e1[2]
                den = d00 * d11 - d01 * d01
                wb = (d11 * d20 - d01 * d21) / den if den > 0 else np.float32(0)
                wc = (d00 * d21 - d01 * d20) / den if den > 0 else np.float32(0)
                wa = max(np.float32(1) - wb - wc, np.float32(0))
                wb, wc = max(wb, np.float32(0)), max(wc, np.float32(0))
                s = wa + wb + wc
                for k in range(3):
                    centroid[p, k] = (wa * tris[t, 0, k] + wb * tris[t, 1, k] + wc * tris[t, 2, k]) / s

    def clip(lo, hi, tris, cand_a, cand_t, eps):
        n = len(cand_a)
        count = np.zeros(n, np.int32)
        polygon = np.zeros((n, CORNERS, 3), np.float32)
        centroid = np.zeros((n, 3), np.float32)
        area = np.zeros(n, np.float32)
        run(lo, hi, tris, cand_a, cand_t, np.float32(eps), count, polygon, centroid, area)
        return count, polygon, centroid, area

    return clip


# --- Measuring -------------------------------------------------------------------------------


def best_seconds(run, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def memory_bandwidth():
    """Bytes per second of a 256 MiB torch copy (read plus write) on the pinned cores."""
    src = torch.ones(64 * 2**20)
    dst = torch.empty_like(src)
    seconds = best_seconds(lambda: dst.copy_(src), repeat=5)
    return 2 * src.numel() * 4 / seconds


def bytes_per_pair(mode):
    """Bytes the kernel moves per pair: the two indices, the box and the triangle read, every
    result written once (all nine polygon rows with mode 2, zeros past the corners)."""
    read = 2 * 8 + 2 * 12 + 9 * 4
    written = 1 + 4 + 12 + 4 + 2 * 8 + (CORNERS * 12 if mode == 2 else 0)
    return read + written


def device_code_usage():
    """'REG:.. STACK:..' of the kernel in a CUDA-flavour build, or why it is not shown."""
    build = os.environ.get("POLYVANE_CUDA_BUILD", str(Path(__file__).resolve().parent.parent / "build" / "cuda"))
    libraries = glob.glob(os.path.join(build, "quarn_gpu.*.so"))
    if not libraries:
        return f"no CUDA-flavour build in {build}"
    try:
        import nvidia.cu13

        tool = str(Path(nvidia.cu13.__path__[0]) / "bin" / "cuobjdump")
    except ImportError:
        tool = "cuobjdump"
    try:
        listing = subprocess.run([tool, "-res-usage", libraries[0]], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        return f"cuobjdump failed: {error}"
    lines = listing.splitlines()
    for k, line in enumerate(lines):
        if "sat_clip_polygon_kernel" in line and k + 1 < len(lines):
            return " ".join(lines[k + 1].split()[:5])
    return "kernel not found in the build"


def workload(name, lo, hi, tris, cand_a, cand_t, numba_clip, bandwidth):
    """Every clipper on the pairs, in rounds (each clipper once per round, so that a busy
    spell of the machine slows all of them alike); each rate is the best round's."""
    args = (torch.from_numpy(lo), torch.from_numpy(hi), torch.from_numpy(tris),
            torch.from_numpy(cand_a.astype(np.int64)), torch.from_numpy(cand_t.astype(np.int64)))
    eps = ARGS.eps
    n = len(cand_a)
    result = ours(*args, eps)
    hits = int(result[0].sum())
    mean_corners = float(result[1].sum()) / n
    print(f"\n{name}: {n:,} pairs, {hits:,} non-empty, {mean_corners:.2f} corners per pair on average")
    our_area = result[4].numpy()
    sub = min(n, ARGS.numpy_pairs)
    np_args = (lo, hi, tris, cand_a[:sub], cand_t[:sub], np.float32(eps))
    full = (lo, hi, tris, cand_a, cand_t, eps)

    runs = {"ours, mode 2": (lambda: ours(*args, eps, 2), n), "ours, mode 0": (lambda: ours(*args, eps, 0), n),
            f"NumPy (first {sub:,} pairs)": (lambda: numpy_clip(*np_args), sub)}
    notes = {"ours, mode 2": f"{bytes_per_pair(2):.0f} B/pair",
             "ours, mode 0": f"{bytes_per_pair(0):.0f} B/pair",
             f"NumPy (first {sub:,} pairs)": "largest area difference "
             f"{np.abs(numpy_clip(*np_args)[3] - our_area[:sub]).max():.1e}"}
    if numba_clip is not None:
        notes["numba"] = f"largest area difference {np.abs(numba_clip(*full)[3] - our_area).max():.1e}"
        runs["numba"] = (lambda: numba_clip(*full), n)
    best = {label: float("inf") for label in runs}
    for _ in range(ARGS.rounds):
        for label, (run, _) in runs.items():
            start = time.perf_counter()
            run()
            best[label] = min(best[label], time.perf_counter() - start)
    rates = {label: runs[label][1] / best[label] for label in runs}
    for mode in (2, 0):
        label = f"ours, mode {mode}"
        notes[label] += f", {rates[label] * bytes_per_pair(mode) / bandwidth:.1%} of bandwidth"
    if numba_clip is None:
        rates["numba"], notes["numba"] = float("nan"), "not installed"
    base = rates["ours, mode 2"]
    for label, rate in rates.items():
        print(f"  {label:28} {rate:12.3e} pairs/s  ours/this {base / rate:6.2f}   {notes[label]}")
    return rates


def main():
    print(f"pinned to CPUs {sorted(os.sched_getaffinity(0))}, torch {torch.__version__} with "
          f"{torch.get_num_threads()} threads, eps {ARGS.eps}")
    bandwidth = memory_bandwidth()
    print(f"memory bandwidth (torch copy, two cores): {bandwidth / 1e9:.1f} GB/s")
    print(f"device code of sat_clip_polygon_kernel: {device_code_usage()}")
    vertices, faces = torus_knot(MESH_TRIANGLES)
    tris = np.ascontiguousarray(vertices[faces])
    lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
    numba_clip = numba_clipper()
    box_min, box_max, cand_a, cand_t = grid_pairs(tris, lo, hi, ARGS.grid)
    workload(f"grid {ARGS.grid}^3", box_min, box_max, tris, cand_a, cand_t, numba_clip, bandwidth)
    box_min, box_max, cand_a, cand_t = random_box_pairs(tris, lo, hi, ARGS.boxes)
    workload(f"{ARGS.boxes:,} random boxes", box_min, box_max, tris, cand_a, cand_t, numba_clip, bandwidth)


if __name__ == "__main__":
    main()
