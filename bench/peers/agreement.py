"""Do two libraries give the same answers, and where they do not, why.

Answers are compared query by query. Each disagreement is then re-examined in float64
against the triangles the two libraries named, which tells a rounding-level tie (a ray
through a shared edge, a point equally near two triangles) from a real difference."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

# A ray whose float64 barycentric coordinates on a triangle come within this of an edge
# passes the edge closer than float32 inside tests can resolve.
EDGE_GRAZE = 1e-5


@dataclass
class Verdict:
    compared: int
    summary: str
    ok: bool
    details: list[str] = field(default_factory=list)


def _ray_bary(origins, dirs, tri):
    """Float64 (t, smallest barycentric coordinate) of each ray on the plane of its triangle."""
    o, d = origins.astype(np.float64), dirs.astype(np.float64)
    v0, v1, v2 = (tri[:, k].astype(np.float64) for k in range(3))
    e1, e2 = v1 - v0, v2 - v0
    h = np.cross(d, e2)
    det = np.einsum("ij,ij->i", e1, h)
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = 1.0 / det
        s = o - v0
        u = np.einsum("ij,ij->i", s, h) * inv
        q = np.cross(s, e1)
        v = np.einsum("ij,ij->i", d, q) * inv
        t = np.einsum("ij,ij->i", e2, q) * inv
    return t, np.minimum(np.minimum(u, v), 1.0 - u - v)


def point_triangle_distance(points, tri):
    """Exact float64 distance from each point to its triangle (closest-feature regions)."""
    p = points.astype(np.float64)
    a, b, c = (tri[:, k].astype(np.float64) for k in range(3))
    ab, ac, ap = b - a, c - a, p - a
    dot = lambda x, y: np.einsum("ij,ij->i", x, y)  # noqa: E731
    # The nearest point is the nearest of: the plane projection if inside, else the edges.
    n = np.cross(ab, ac)
    nn = dot(n, n)
    with np.errstate(divide="ignore", invalid="ignore"):
        proj = p - (dot(ap, n) / nn)[:, None] * n
        c1 = dot(np.cross(b - a, proj - a), n)
        c2 = dot(np.cross(c - b, proj - b), n)
        c3 = dot(np.cross(a - c, proj - c), n)
    inside = (c1 >= 0) & (c2 >= 0) & (c3 >= 0) & (nn > 0)
    best = np.where(inside, np.linalg.norm(p - proj, axis=1), np.inf)
    for s, e in ((a, b), (b, c), (c, a)):
        se = e - s
        with np.errstate(divide="ignore", invalid="ignore"):
            k = np.clip(dot(p - s, se) / dot(se, se), 0.0, 1.0)
        k = np.nan_to_num(k)
        best = np.minimum(best, np.linalg.norm(p - (s + k[:, None] * se), axis=1))
    return best


def compare_rays(ours, peer, origins, dirs, vertices, faces, scale):
    """Hit flags, hit distances and faces of `peer` against `ours`, on the same rays."""
    n = len(origins)
    t_tol = 1e-5 * scale
    tri_of = lambda f: vertices[faces[np.maximum(f, 0)]]  # noqa: E731
    flag = np.flatnonzero(ours.hit != peer.hit)
    both = np.flatnonzero(ours.hit & peer.hit)
    dt = np.abs(ours.t[both].astype(np.float64) - peer.t[both].astype(np.float64))
    far = both[dt > t_tol]
    face_diff = both[(ours.face[both] != peer.face[both]) & (dt <= t_tol)]

    details = []
    unexplained = 0
    if len(flag):
        # Whoever hit: how close to an edge of the triangle it hit did the ray pass?
        hitter = np.where(ours.hit[flag], ours.face[flag], peer.face[flag])
        _, margin = _ray_bary(origins[flag], dirs[flag], tri_of(hitter))
        graze = np.abs(margin) < EDGE_GRAZE
        unexplained += int((~graze).sum())
        details.append(f"{len(flag)} hit flags differ: {int(graze.sum())} rays pass within {EDGE_GRAZE:g} "
                       f"(barycentric) of an edge or vertex of the only triangle hit, where the two float32 "
                       f"inside tests round differently" + (f"; {int((~graze).sum())} do not" if (~graze).any() else ""))
    if len(far):
        # Both hit, at different depths: one went through an edge of a nearer layer.
        _, m_ours = _ray_bary(origins[far], dirs[far], tri_of(ours.face[far]))
        _, m_peer = _ray_bary(origins[far], dirs[far], tri_of(peer.face[far]))
        graze = (np.abs(m_ours) < EDGE_GRAZE) | (np.abs(m_peer) < EDGE_GRAZE)
        unexplained += int((~graze).sum())
        details.append(f"{len(far)} hits at different distances (> {t_tol:.1e}): {int(graze.sum())} through an "
                       f"edge of the nearer triangle, which one library counts and the other does not"
                       + (f"; {int((~graze).sum())} unexplained" if (~graze).any() else ""))
    if len(face_diff):
        details.append(f"{len(face_diff)} equal distances on different faces: rays through an edge or vertex "
                       f"shared by the two faces (a tie either answer settles correctly)")
    max_dt = float(dt.max()) if len(dt) else 0.0
    agree = n - len(flag)
    summary = (f"hit flags {agree}/{n} equal ({100.0 * agree / max(n, 1):.3f} %), "
               f"max |dt| {max_dt:.2e} over {len(both)} common hits")
    return Verdict(compared=n, summary=summary, ok=unexplained == 0, details=details)


def compare_closest(ours, peer, points, vertices, faces, scale, ours_label, peer_label, inexact_by_design=()):
    """Distances (and faces) of `peer` against `ours`, on the same points.

    inexact_by_design names the sides (by label) whose rule is known not to give the exact
    distance to the triangle it reports; such cases are explained, not failures."""
    n = len(points)
    d_tol = 2e-6 * scale + 1e-5 * np.abs(ours.dist.astype(np.float64))
    dd = np.abs(ours.dist.astype(np.float64) - peer.dist.astype(np.float64))
    off = np.flatnonzero(dd > d_tol)
    face_diff = np.flatnonzero((ours.face != peer.face) & (dd <= d_tol))
    details = []
    unexplained = 0
    if len(off):
        # Re-measure exactly: is each library's distance the true distance to the triangle
        # it named, and is that triangle the nearest of the two?
        tri_ours = vertices[faces[np.maximum(ours.face[off], 0)]]
        tri_peer = vertices[faces[np.maximum(peer.face[off], 0)]]
        exact_ours = point_triangle_distance(points[off], tri_ours)
        exact_peer = point_triangle_distance(points[off], tri_peer)
        true = np.minimum(exact_ours, exact_peer)
        for who, got, exact in ((ours_label, ours.dist[off], exact_ours), (peer_label, peer.dist[off], exact_peer)):
            wrong = np.abs(got - true) > d_tol[off]
            if not wrong.any():
                continue
            unexact = wrong & (np.abs(got - exact) > d_tol[off])
            farther = wrong & ~unexact
            if unexact.any():
                known = who in inexact_by_design
                details.append(f"{who}: {int(unexact.sum())} distances are not the exact distance to the "
                               f"triangle it reports (largest excess {float((got - exact)[unexact].max()):.2e})"
                               + (": its edge rule, by design" if known else ""))
                if not known:
                    unexplained += int(unexact.sum())
            if farther.any():
                details.append(f"{who}: {int(farther.sum())} times the exact distance to a farther triangle "
                               f"than the other library found (largest excess {float((got - true)[farther].max()):.2e})")
                unexplained += int(farther.sum())
    if len(face_diff):
        details.append(f"{len(face_diff)} equal distances on different faces: points nearest to an edge or "
                       f"vertex shared by both faces (a tie)")
    agree = n - len(off)
    summary = (f"distances {agree}/{n} within {2e-6 * scale:.1e} + 1e-5 d ({100.0 * agree / max(n, 1):.3f} %), "
               f"max |dd| {float(dd.max()) if n else 0.0:.2e}")
    return Verdict(compared=n, summary=summary, ok=unexplained == 0, details=details)
