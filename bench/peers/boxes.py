"""The peers of the box queries, each on the same float32 inputs as ours and each finishing
with an exact test where it gives only candidates:

- Open3D: VoxelGrid.create_from_triangle_mesh_within_bounds (voxel flags only, the grid);
- Warp (CPU device): mesh_query_aabb candidates, then the separating-axis test in a kernel;
- numba, triangle-major voxeliser: for each triangle the voxels of its bounding box, each
  tested exactly (the grid; the baseline a user writes);
- numba, brute force: every box against every triangle (pair tests per second).

Each peer offers run() (timed) and collect(what run returned) -> BoxAnswers (untimed). The
exact tests here are the same float32 steps as ours (plane normal e0 x e1), so pairs agree
except where a peer's own arithmetic differs (Open3D decides in float64)."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np


@dataclass
class BoxAnswers:
    hit: np.ndarray  # bool [B]
    pairs: np.ndarray | None  # int64 [P, 2] (box, face), sorted; None when a peer gives flags only


def sorted_pairs(boxes, faces):
    pairs = np.stack([np.asarray(boxes), np.asarray(faces)], 1).astype(np.int64)
    return pairs[np.lexsort((pairs[:, 1], pairs[:, 0]))]


# --- Open3D ----------------------------------------------------------------------------------


def open3d_voxels(vertices, faces, grid, threads):
    """(run, collect) of Open3D's voxeliser over `grid` (a box_workloads.VoxelGrid)."""
    import open3d as o3d

    mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(vertices.astype(np.float64)),
                                     o3d.utility.Vector3iVector(faces.astype(np.int32)))
    low = np.asarray(grid.origin, np.float64)
    high = low + grid.n * grid.size

    def run():
        return o3d.geometry.VoxelGrid.create_from_triangle_mesh_within_bounds(mesh, grid.size, low, high)

    def collect(voxel_grid):
        ijk = np.array([v.grid_index for v in voxel_grid.get_voxels()], np.int64).reshape(-1, 3)
        ijk = ijk[(ijk >= 0).all(1) & (ijk < grid.n).all(1)]
        hit = np.zeros(grid.n ** 3, bool)
        hit[(ijk[:, 0] * grid.n + ijk[:, 1]) * grid.n + ijk[:, 2]] = True
        return BoxAnswers(hit, None)

    return run, collect


# --- Warp ------------------------------------------------------------------------------------

_warp = None


def _warp_kernels():
    """Warp's module and its kernel, defined on first use (Warp compiles and caches it)."""
    global _warp
    if _warp is not None:
        return _warp
    import warp as wp

    wp.config.quiet = True
    wp.init()

    @wp.func
    def beyond(p0: float, p1: float, p2: float, r: float):
        return (p0 > r and p1 > r and p2 > r) or (p0 < -r and p1 < -r and p2 < -r)

    @wp.func
    def edge_separates(e: wp.vec3, a0: wp.vec3, a1: wp.vec3, a2: wp.vec3, h: wp.vec3):
        r = h[1] * wp.abs(e[2]) + h[2] * wp.abs(e[1])
        if beyond(e[2] * a0[1] - e[1] * a0[2], e[2] * a1[1] - e[1] * a1[2], e[2] * a2[1] - e[1] * a2[2], r):
            return True
        r = h[0] * wp.abs(e[2]) + h[2] * wp.abs(e[0])
        if beyond(e[0] * a0[2] - e[2] * a0[0], e[0] * a1[2] - e[2] * a1[0], e[0] * a2[2] - e[2] * a2[0], r):
            return True
        r = h[0] * wp.abs(e[1]) + h[1] * wp.abs(e[0])
        return beyond(e[1] * a0[0] - e[0] * a0[1], e[1] * a1[0] - e[0] * a1[1], e[1] * a2[0] - e[0] * a2[1], r)

    @wp.func
    def sat(p: wp.vec3, q: wp.vec3, s: wp.vec3, c: wp.vec3, h: wp.vec3):
        a0, a1, a2 = p - c, q - c, s - c
        for k in range(3):
            if beyond(a0[k], a1[k], a2[k], h[k]):
                return False
        e0, e1, e2 = a1 - a0, a2 - a1, a0 - a2
        if edge_separates(e0, a0, a1, a2, h) or edge_separates(e1, a0, a1, a2, h) or edge_separates(e2, a0, a1, a2, h):
            return False
        n = wp.cross(e0, e1)
        r = h[0] * wp.abs(n[0]) + h[1] * wp.abs(n[1]) + h[2] * wp.abs(n[2])
        return not (wp.abs(wp.dot(n, a0)) > r)

    @wp.kernel
    def overlaps(mesh: wp.uint64, points: wp.array(dtype=wp.vec3), indices: wp.array(dtype=int),
                 lo: wp.array(dtype=wp.vec3), hi: wp.array(dtype=wp.vec3), hit: wp.array(dtype=wp.int32),
                 counter: wp.array(dtype=wp.int32), pair_box: wp.array(dtype=wp.int32),
                 pair_face: wp.array(dtype=wp.int32)):
        b = wp.tid()
        c = (lo[b] + hi[b]) * 0.5
        h = (hi[b] - lo[b]) * 0.5
        query = wp.mesh_query_aabb(mesh, lo[b], hi[b])
        face = int(0)
        while wp.mesh_query_aabb_next(query, face):
            if sat(points[indices[3 * face]], points[indices[3 * face + 1]], points[indices[3 * face + 2]], c, h):
                hit[b] = 1
                slot = wp.atomic_add(counter, 0, 1)
                if slot < pair_box.shape[0]:
                    pair_box[slot] = b
                    pair_face[slot] = face

    _warp = (wp, overlaps)
    return _warp


def warp_boxes(vertices, faces, lo, hi, capacity):
    """(run, collect) of Warp's candidates and the exact test; pair buffers of `capacity`
    (run again with exactly the count when that was too few)."""
    wp, kernel = _warp_kernels()
    points = wp.array(vertices, dtype=wp.vec3, device="cpu")
    indices = wp.array(faces.reshape(-1), dtype=wp.int32, device="cpu")
    mesh = wp.Mesh(points=points, indices=indices)
    wlo, whi = wp.array(lo, dtype=wp.vec3, device="cpu"), wp.array(hi, dtype=wp.vec3, device="cpu")
    n = len(lo)

    def launch(room):
        hit = wp.zeros(n, dtype=wp.int32, device="cpu")
        counter = wp.zeros(1, dtype=wp.int32, device="cpu")
        pair_box, pair_face = (wp.empty(room, dtype=wp.int32, device="cpu") for _ in range(2))
        wp.launch(kernel, dim=n, inputs=[mesh.id, points, indices, wlo, whi, hit, counter, pair_box, pair_face],
                  device="cpu")
        wp.synchronize_device("cpu")
        return hit, int(counter.numpy()[0]), pair_box, pair_face

    def run():
        out = launch(capacity)
        return out if out[1] <= capacity else launch(out[1])

    def collect(out):
        hit, count, pair_box, pair_face = out
        return BoxAnswers(hit.numpy().astype(bool), sorted_pairs(pair_box.numpy()[:count], pair_face.numpy()[:count]))

    launch(1)  # compile (cached on disk), untimed
    return run, collect


# --- numba -----------------------------------------------------------------------------------

_numba = None


def _numba_kernels():
    global _numba
    if _numba is not None:
        return _numba
    import numba
    from numba import njit, prange

    f32 = np.float32

    @njit(inline="always")
    def beyond(p0, p1, p2, r):
        return (p0 > r and p1 > r and p2 > r) or (p0 < -r and p1 < -r and p2 < -r)

    @njit(inline="always")
    def edge_separates(ex, ey, ez, x0, y0, z0, x1, y1, z1, x2, y2, z2, hx, hy, hz):
        r = hy * abs(ez) + hz * abs(ey)
        if beyond(ez * y0 - ey * z0, ez * y1 - ey * z1, ez * y2 - ey * z2, r):
            return True
        r = hx * abs(ez) + hz * abs(ex)
        if beyond(ex * z0 - ez * x0, ex * z1 - ez * x1, ex * z2 - ez * x2, r):
            return True
        r = hx * abs(ey) + hy * abs(ex)
        return beyond(ey * x0 - ex * y0, ey * x1 - ex * y1, ey * x2 - ex * y2, r)

    @njit(inline="always")
    def sat(soup, t, lo, hi, b):
        """The separating-axis test in float32 scalars, step for step as ours: triangle t
        of soup [F, 3, 3], box b of lo and hi [B, 3]."""
        half = f32(0.5)
        cx, cy, cz = (lo[b, 0] + hi[b, 0]) * half, (lo[b, 1] + hi[b, 1]) * half, (lo[b, 2] + hi[b, 2]) * half
        hx, hy, hz = (hi[b, 0] - lo[b, 0]) * half, (hi[b, 1] - lo[b, 1]) * half, (hi[b, 2] - lo[b, 2]) * half
        x0, x1, x2 = soup[t, 0, 0] - cx, soup[t, 1, 0] - cx, soup[t, 2, 0] - cx
        if beyond(x0, x1, x2, hx):
            return False
        y0, y1, y2 = soup[t, 0, 1] - cy, soup[t, 1, 1] - cy, soup[t, 2, 1] - cy
        if beyond(y0, y1, y2, hy):
            return False
        z0, z1, z2 = soup[t, 0, 2] - cz, soup[t, 1, 2] - cz, soup[t, 2, 2] - cz
        if beyond(z0, z1, z2, hz):
            return False
        e0x, e0y, e0z = x1 - x0, y1 - y0, z1 - z0
        e1x, e1y, e1z = x2 - x1, y2 - y1, z2 - z1
        if (edge_separates(e0x, e0y, e0z, x0, y0, z0, x1, y1, z1, x2, y2, z2, hx, hy, hz)
                or edge_separates(e1x, e1y, e1z, x0, y0, z0, x1, y1, z1, x2, y2, z2, hx, hy, hz)
                or edge_separates(x0 - x2, y0 - y2, z0 - z2, x0, y0, z0, x1, y1, z1, x2, y2, z2, hx, hy, hz)):
            return False
        nx = e0y * e1z - e0z * e1y
        ny = e0z * e1x - e0x * e1z
        nz = e0x * e1y - e0y * e1x
        r = hx * abs(nx) + hy * abs(ny) + hz * abs(nz)
        return not (abs(nx * x0 + ny * y0 + nz * z0) > r)

    @njit(parallel=True)
    def candidate_ranges(soup, origin, size, n):
        """Per triangle the voxel index range of its bounding box, widened by a thousandth
        of a voxel on every side so that voxels it only touches, and any that rounding of
        the float32 corners might add, are candidates too (the exact test decides them),
        and the number of voxels in it."""
        ranges = np.empty((len(soup), 6), np.int64)
        counts = np.empty(len(soup), np.int64)
        for t in prange(len(soup)):
            count = 1
            for k in range(3):
                low = min(soup[t, 0, k], soup[t, 1, k], soup[t, 2, k])
                high = max(soup[t, 0, k], soup[t, 1, k], soup[t, 2, k])
                i0 = max(0, int(math.floor((low - origin[k]) / size - 1e-3)))
                i1 = min(n - 1, int(math.floor((high - origin[k]) / size + 1e-3)))
                ranges[t, k], ranges[t, 3 + k] = i0, i1
                count *= max(0, i1 - i0 + 1)
            counts[t] = count
        return ranges, counts

    @njit(parallel=True)
    def triangle_major(soup, lo, hi, n, ranges, offsets, pair_box):
        """Each triangle tests the voxels of its range; slot offsets[t] + j holds the voxel
        row of candidate j, or -1 when it does not overlap."""
        for t in prange(len(soup)):
            slot = offsets[t]
            for i in range(ranges[t, 0], ranges[t, 3] + 1):
                for j in range(ranges[t, 1], ranges[t, 4] + 1):
                    for k in range(ranges[t, 2], ranges[t, 5] + 1):
                        row = (i * n + j) * n + k
                        pair_box[slot] = row if sat(soup, t, lo, hi, row) else -1
                        slot += 1

    @njit(parallel=True)
    def brute_force(soup, lo, hi, counts):
        for b in prange(len(lo)):
            found = 0
            for t in range(len(soup)):
                if sat(soup, t, lo, hi, b):
                    found += 1
            counts[b] = found

    _numba = (numba, candidate_ranges, triangle_major, brute_force)
    return _numba


def numba_voxeliser(vertices, faces, grid, threads):
    """(run, collect) of the triangle-major voxeliser over `grid`."""
    numba, candidate_ranges, triangle_major, _ = _numba_kernels()
    numba.set_num_threads(threads)
    soup = np.ascontiguousarray(vertices[faces], np.float32)
    origin = np.asarray(grid.origin, np.float64)

    def run():
        ranges, counts = candidate_ranges(soup, origin, grid.size, grid.n)
        offsets = np.concatenate([[0], np.cumsum(counts)[:-1]])
        pair_box = np.empty(int(counts.sum()), np.int64)
        triangle_major(soup, grid.lo, grid.hi, grid.n, ranges, offsets, pair_box)
        face = np.repeat(np.arange(len(soup)), counts)
        keep = pair_box >= 0
        return pair_box[keep], face[keep]

    def collect(out):
        boxes, face = out
        hit = np.zeros(len(grid.lo), bool)
        hit[boxes] = True
        return BoxAnswers(hit, sorted_pairs(boxes, face))

    # Compile on a few triangles, untimed.
    ranges, counts = candidate_ranges(soup[:4], origin, grid.size, grid.n)
    triangle_major(soup[:4], grid.lo, grid.hi, grid.n, ranges, np.concatenate([[0], np.cumsum(counts)[:-1]]),
                   np.empty(int(counts.sum()), np.int64))
    return run, collect


def numba_brute_force(vertices, faces, lo, hi, threads):
    """(run, count per box) of every box against every triangle; run() returns the counts."""
    numba, _, _, brute_force = _numba_kernels()
    numba.set_num_threads(threads)
    soup = np.ascontiguousarray(vertices[faces], np.float32)
    counts = np.zeros(len(lo), np.int64)
    brute_force(soup[:4], lo[:1], hi[:1], counts[:1])  # compile, untimed

    def run():
        brute_force(soup, lo, hi, counts)
        return counts

    return run
