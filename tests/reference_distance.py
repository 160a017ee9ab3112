"""Nearest points of triangles in float64, by a route of its own: the nearest point is the
nearer of the foot on the plane (when it falls inside a triangle that spans a plane) and
the nearest points of the three edges. Every argument broadcasts over leading axes."""

import numpy as np


def _dot(x, y):
    return np.sum(x * y, axis=-1)


def segment_nearest(p, v, w):
    """Nearest point of segment v-w to p and its fraction along v -> w."""
    e = w - v
    ee = _dot(e, e)
    with np.errstate(invalid="ignore", divide="ignore"):
        t = np.where(ee > 0, _dot(p - v, e) / np.where(ee > 0, ee, 1), 0.0)
    t = np.clip(t, 0.0, 1.0)
    return v + t[..., None] * e, t


@np.errstate(invalid="ignore", divide="ignore")
def triangle_nearest(p, a, b, c):
    """(distance, nearest point, weights) of p to triangle (a, b, c), all float64."""
    p, a, b, c = (np.asarray(x, np.float64) for x in (p, a, b, c))
    p, a, b, c = np.broadcast_arrays(p, a, b, c)
    e0, e1 = b - a, c - a
    n = np.cross(e0, e1)
    nn = _dot(n, n)
    d = p - a
    safe = np.where(nn > 0, nn, 1.0)
    wb = _dot(np.cross(d, e1), n) / safe
    wc = _dot(np.cross(e0, d), n) / safe
    wa = 1.0 - wb - wc
    inside = (nn > 0) & (wa >= 0) & (wb >= 0) & (wc >= 0)

    candidates, weights = [], []
    for (v, w), slots in (((a, b), (0, 1)), ((b, c), (1, 2)), ((c, a), (2, 0))):
        q, t = segment_nearest(p, v, w)
        wt = np.zeros(q.shape)
        wt[..., slots[0]] = 1.0 - t
        wt[..., slots[1]] = t
        candidates.append(q)
        weights.append(wt)
    face = a + wb[..., None] * e0 + wc[..., None] * e1
    candidates.append(np.where(inside[..., None], face, np.inf))
    weights.append(np.stack([wa, wb, wc], axis=-1))

    q = np.stack(candidates)  # [4, ..., 3]
    dist = np.sqrt(_dot(q - p, q - p))
    pick = np.argmin(dist, axis=0)
    take = lambda x: np.take_along_axis(x, pick[None, ..., None], axis=0)[0]
    return np.take_along_axis(dist, pick[None], axis=0)[0], take(q), take(np.stack(weights))


def mesh_distances(points, vertices, faces):
    """Distance from every point to every face, float64 [P, F]."""
    corners = np.asarray(vertices, np.float64)[np.asarray(faces)]
    p = np.asarray(points, np.float64)[:, None, :]
    dist, _, _ = triangle_nearest(p, corners[None, :, 0], corners[None, :, 1], corners[None, :, 2])
    return dist
