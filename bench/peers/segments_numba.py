"""A numba brute force of our segment query's design, in float32: every segment against
every triangle, the box pre-test, the two-sided ray-triangle test on the unit direction and
the window up to 1e-6 beyond B; segments in parallel (prange), each with 16 result slots of
its own (crossings past 16 are counted, not kept)."""

import numba
import numpy as np

# numba's own thread pool: its TBB layer refuses the TBB that open3d brings along.
numba.config.THREADING_LAYER = "workqueue"

THREADS = 2
SLOTS = 16
F = np.float32


@numba.njit(parallel=True, fastmath=False, cache=True)
def _crossings(seg, tri, bmin, bmax, eps, out_tri, out_frac, counts):
    num_tris = tri.shape[0]
    for s in numba.prange(seg.shape[0]):
        ax, ay, az = seg[s, 0, 0], seg[s, 0, 1], seg[s, 0, 2]
        bx, by, bz = seg[s, 1, 0], seg[s, 1, 1], seg[s, 1, 2]
        dx, dy, dz = bx - ax, by - ay, bz - az
        length = np.sqrt(dx * dx + dy * dy + dz * dz)
        if length <= eps:
            continue
        inv_len = F(1) / length
        ux, uy, uz = dx * inv_len, dy * inv_len, dz * inv_len
        lox, loy, loz = min(ax, bx), min(ay, by), min(az, bz)
        hix, hiy, hiz = max(ax, bx), max(ay, by), max(az, bz)
        n = 0
        for j in range(num_tris):
            if not (bmin[j, 0] <= hix and bmax[j, 0] >= lox and bmin[j, 1] <= hiy and bmax[j, 1] >= loy
                    and bmin[j, 2] <= hiz and bmax[j, 2] >= loz):
                continue
            v0x, v0y, v0z = tri[j, 0, 0], tri[j, 0, 1], tri[j, 0, 2]
            e1x, e1y, e1z = tri[j, 1, 0] - v0x, tri[j, 1, 1] - v0y, tri[j, 1, 2] - v0z
            e2x, e2y, e2z = tri[j, 2, 0] - v0x, tri[j, 2, 1] - v0y, tri[j, 2, 2] - v0z
            hx, hy, hz = uy * e2z - uz * e2y, uz * e2x - ux * e2z, ux * e2y - uy * e2x
            det = e1x * hx + e1y * hy + e1z * hz
            if abs(det) < F(1e-8):
                continue
            inv = F(1) / det
            sx, sy, sz = ax - v0x, ay - v0y, az - v0z
            u = (sx * hx + sy * hy + sz * hz) * inv
            if u < F(0) or u > F(1):
                continue
            qx, qy, qz = sy * e1z - sz * e1y, sz * e1x - sx * e1z, sx * e1y - sy * e1x
            v = (ux * qx + uy * qy + uz * qz) * inv
            if v < F(0) or u + v > F(1):
                continue
            t = (e2x * qx + e2y * qy + e2z * qz) * inv
            if t > F(1e-8) and t <= length + F(1e-6):
                if n < SLOTS:
                    out_tri[s, n] = j
                    out_frac[s, n] = t * inv_len
                n += 1
        counts[s] = n


class NumbaSegments:
    name = "numba"
    label = "numba brute force (same design)"
    distribution = "numba"
    threads = f"numba.set_num_threads({THREADS}), prange over segments"

    def prepare(self, vertices, faces, segments):
        numba.set_num_threads(THREADS)
        tri = np.ascontiguousarray(vertices[faces], dtype=np.float32)
        bmin, bmax = tri.min(axis=1), tri.max(axis=1)
        seg = np.ascontiguousarray(segments, dtype=np.float32)
        out_tri = np.empty((len(seg), SLOTS), np.int64)
        out_frac = np.empty((len(seg), SLOTS), np.float32)
        counts = np.zeros(len(seg), np.int64)
        _crossings(seg[:1], tri[:1], bmin[:1], bmax[:1], F(0), out_tri, out_frac, counts)  # compiles

        def run():
            _crossings(seg, tri, bmin, bmax, F(0), out_tri, out_frac, counts)
            return counts

        def collect(out):
            kept = np.minimum(out, SLOTS)
            rows = np.repeat(np.arange(len(seg)), kept)
            cols = np.concatenate([np.arange(k) for k in kept]) if len(kept) else np.zeros(0, np.int64)
            return rows.astype(np.int64), out_tri[rows, cols]

        return run, collect


def make():
    return NumbaSegments()
