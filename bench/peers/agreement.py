"""Do two libraries give the same answers, and where they do not, why.

Answers are compared query by query. Each disagreement is then re-examined in float64
against the triangles the two libraries named, which tells a rounding-level tie (a ray
through a shared edge, a point equally near two triangles) from a real difference."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

# Rounding of a float32 ray test: a hit point is only known to within a few units in the
# last place of the coordinates involved, that is about this much times |o| + t.
ROUNDING = 1e-6


@dataclass
class Verdict:
    compared: int
    summary: str
    ok: bool
    details: list[str] = field(default_factory=list)


def _ray_plane(origins, dirs, tri):
    """Float64, per ray and its triangle: t where the ray meets the triangle's plane, the
    signed distance within the plane from that point to the nearest edge line (negative
    outside), and |cos| of the angle between the ray and the triangle's normal."""
    o, d = origins.astype(np.float64), dirs.astype(np.float64)
    v = [tri[:, k].astype(np.float64) for k in range(3)]
    normal = np.cross(v[1] - v[0], v[2] - v[0])
    twice_area = np.linalg.norm(normal, axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        t = np.einsum("ij,ij->i", v[0] - o, normal) / np.einsum("ij,ij->i", d, normal)
        point = o + t[:, None] * d
        # Barycentric weight of vertex k times the altitude over the opposite edge is the
        # signed distance to that edge.
        gaps = []
        for k in range(3):
            a, b = v[(k + 1) % 3], v[(k + 2) % 3]
            weight = np.einsum("ij,ij->i", np.cross(b - a, point - a), normal) / twice_area**2
            gaps.append(weight * twice_area / np.linalg.norm(b - a, axis=1))
        cos = np.abs(np.einsum("ij,ij->i", d, normal)) / (np.linalg.norm(d, axis=1) * twice_area)
    return t, np.minimum(np.minimum(gaps[0], gaps[1]), gaps[2]), cos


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
    far = both[dt > t_tol]  # t_tol: rounding at the scale of the scene
    face_diff = both[(ours.face[both] != peer.face[both]) & (dt <= t_tol)]

    details = []
    unexplained = 0
    reach = lambda idx, t: ROUNDING * (np.linalg.norm(origins[idx], axis=1) + np.abs(t))  # noqa: E731
    if len(flag):
        # Whoever hit: how near an edge of the only triangle hit did the ray pass?
        hitter = np.where(ours.hit[flag], ours.face[flag], peer.face[flag])
        t, gap, _ = _ray_plane(origins[flag], dirs[flag], tri_of(hitter))
        graze = np.abs(gap) <= reach(flag, t)
        unexplained += int((~graze).sum())
        details.append(f"{len(flag)} hit flags differ: {int(graze.sum())} rays pass within rounding "
                       f"({ROUNDING:g} (|o| + t)) of an edge of the only triangle hit"
                       + (f"; {int((~graze).sum())} do not" if (~graze).any() else ""))
    if len(far):
        same = ours.face[far] == peer.face[far]
        t_o, gap_o, cos = _ray_plane(origins[far], dirs[far], tri_of(ours.face[far]))
        t_p, gap_p, _ = _ray_plane(origins[far], dirs[far], tri_of(peer.face[far]))
        dt_far = np.abs(ours.t[far].astype(np.float64) - peer.t[far].astype(np.float64))
        # Same triangle: a ray almost in the triangle's plane, where t is ill-conditioned but
        # the hit's offset from the plane is rounding.
        grazing = same & (dt_far * cos <= reach(far, t_o))
        # Different triangles: one library went through an edge of the nearer one.
        edge = ~same & ((np.abs(gap_o) <= reach(far, t_o)) | (np.abs(gap_p) <= reach(far, t_p)))
        other = ~(grazing | edge)
        unexplained += int(other.sum())
        if edge.any():
            details.append(f"{int(edge.sum())} hits on different layers: the ray passes within rounding of an "
                           f"edge of the nearer triangle, which one library's float32 test counts and the other's "
                           f"does not (a test that is not watertight can slip between two triangles sharing an edge)")
        if grazing.any():
            details.append(f"{int(grazing.sum())} hits on the same triangle at different t: rays within "
                           f"{np.degrees(np.arcsin(cos[grazing].max())):.2f} degrees of its plane, where t is "
                           f"ill-conditioned (the offset from the plane is rounding)")
        if other.any():
            details.append(f"{int(other.sum())} hits at different distances, unexplained")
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
