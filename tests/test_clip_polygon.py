"""sat_clip_polygon: the polygon in which a triangle meets a box, its point on the triangle
and its area. Edge cases of the clip rules; every corner kept (up to nine); flatness decided
relative to the triangle's size; the area threshold eps^2 at every scale; the tolerance
inventing nothing (corners on the triangle, within the box grown by eps); zero-extent boxes
and which pairs meet, against an exact clip in fractions and the box test; argument and
index checks; a float64 reference clipper on random pairs; and conservation of area over a
voxel grid covering a mesh."""

from fractions import Fraction

import numpy as np
import pytest
import torch

import arbor_gpu
import quarn_gpu
from reference_distance import triangle_nearest

CORNERS = 9
# The kernel maps a triangle by its nearest point rather than by its weights when the
# squared sine of the angle between its edges from the first vertex is at most this.
FLAT_SIN_SQ = 2.0**-8


def f32(array):
    return torch.as_tensor(np.asarray(array, np.float32).copy())


def i64(array):
    return torch.as_tensor(np.asarray(array, np.int64).copy())


def clip(lo, hi, tris, cand_a, cand_t, eps, mode=2):
    """The seven results as NumPy arrays."""
    args = (f32(lo).reshape(-1, 3), f32(hi).reshape(-1, 3), f32(tris).reshape(-1, 3, 3), i64(cand_a), i64(cand_t))
    return [r.numpy() for r in quarn_gpu.sat_clip_polygon(*args, mode, eps)]


def clip_one(lo, hi, tri, eps, mode=2):
    """Results of one pair as a dict, the polygon cut to its corners."""
    hit, count, polygon, centroid, area, pair_a, pair_t = clip([lo], [hi], [tri], [0], [0], eps, mode)
    out = {"hit": bool(hit[0]), "count": int(count[0]), "centroid": centroid[0], "area": float(area[0])}
    if mode == 2:
        out["corners"] = polygon[0, : count[0]]
        out["unused"] = polygon[0, count[0] :]
    return out


# --- The references -------------------------------------------------------------------------


def reference_corners(lo, hi, tri, eps, number=float):
    """The polygon's corners as lists of `number` (float: float64; Fraction: exact), clipped
    by upper x, lower x, ..., lower z: an edge's crossing, placed on the plane, when one end
    is inside (at most eps beyond), the other not, the inside one not beyond the plane and
    their distances more than eps apart; then the edge's end when inside. No capacity."""
    lo, hi, eps = [number(float(c)) for c in lo], [number(float(c)) for c in hi], number(float(eps))
    polygon = [[number(float(c)) for c in p] for p in tri]
    for axis in range(3):
        for sign, bound in ((1, hi[axis]), (-1, lo[axis])):
            beyond = [sign * (p[axis] - bound) for p in polygon]
            out = []
            for i, (s, ds) in enumerate(zip(polygon, beyond)):
                e, de = polygon[(i + 1) % len(polygon)], beyond[(i + 1) % len(polygon)]
                kept = ds if ds <= eps else de
                if (ds <= eps) != (de <= eps) and kept <= 0 and abs(ds - de) > eps:
                    crossing = [a + ds / (ds - de) * (b - a) for a, b in zip(s, e)]
                    crossing[axis] = bound
                    out.append(crossing)
                if de <= eps:
                    out.append(e)
            polygon = out
            if not polygon:
                return []
    return polygon


def reference_clip(lo, hi, tri, eps):
    """(corners [m, 3], centroid [3], area) in float64: the vertex mean mapped onto the
    triangle; the area as a fan around it, 0 below eps^2."""
    corners = np.array(reference_corners(np.float64(lo), np.float64(hi), np.float64(tri), float(eps)))
    if not len(corners):
        return np.zeros((0, 3)), np.zeros(3), 0.0
    mean = corners.mean(0)
    area = 0.5 * np.linalg.norm(np.cross(corners - mean, np.roll(corners, -1, 0) - mean), axis=1).sum()
    point = reference_point_on_triangle(mean, np.float64(tri))
    return corners, point, (0.0 if area < float(eps) ** 2 else area)


def reference_point_on_triangle(g, tri):
    a, b, c = tri
    e = np.stack([b - a, c - a], 1)
    gram = e.T @ e
    if np.linalg.det(gram) <= FLAT_SIN_SQ * gram[0, 0] * gram[1, 1]:
        return triangle_nearest(g, a, b, c)[1]
    beta, gamma = np.linalg.lstsq(e, g - a, rcond=None)[0]
    w = np.maximum([1.0 - beta - gamma, beta, gamma], 0.0)
    return (w / w.sum()) @ tri


# --- Edge cases -----------------------------------------------------------------------------

UNIT = ([0, 0, 0], [1, 1, 1])
NINE_CORNER_TRIANGLE = [[1.75, 0, -1.75], [-1.75, 1.75, 0], [0, -1.75, 1.75]]
P, Q, R = [0.2, 0.3, 0.4], [0.7, 0.2, 0.5], [0.4, 0.8, 0.6]

# (name, box, triangle, eps, expected); `corners` are the polygon's rows in order.
EDGE_CASES = [
    ("wholly inside", UNIT, [P, Q, R], 1e-6,
     {"count": 3, "corners": [P, Q, R], "area": 0.5 * np.linalg.norm(np.cross(np.subtract(Q, P), np.subtract(R, P))),
      "centroid": np.mean([P, Q, R], 0)}),
    ("lying in the upper z face, eps 0", UNIT, [[0.1, 0.1, 1], [0.9, 0.2, 1], [0.5, 0.8, 1]], 0.0,
     {"count": 3, "corners": [[0.1, 0.1, 1], [0.9, 0.2, 1], [0.5, 0.8, 1]], "area": 0.26, "centroid": [0.5, 1.1 / 3, 1]}),
    ("lying in the lower x face, eps 0.01", UNIT, [[0, 0.1, 0.1], [0, 0.9, 0.2], [0, 0.5, 0.8]], 0.01,
     {"count": 3, "corners": [[0, 0.1, 0.1], [0, 0.9, 0.2], [0, 0.5, 0.8]], "area": 0.26}),
    # The plane lies behind the kept vertex, off the edge to the vertex farther out: no crossing.
    ("a vertex within eps outside, no crossing behind it", UNIT, [[0, 0, 0.5], [1.0625, 0.75, 0.5], [2, 0, 0.5]], 0.125,
     {"count": 3, "corners": [[0, 0, 0.5], [1.0625, 0.75, 0.5], [1, 0, 0.5]], "area": 0.375,
      "centroid": [0.6875, 0.25, 0.5]}),
    ("touching at a corner", UNIT, [[1, 1, 1], [2, 1, 1.5], [1.5, 2, 1]], 0.0,
     {"count": 3, "corners": [[1, 1, 1]] * 3, "area": 0.0, "centroid": [1, 1, 1]}),
    ("touching along a piece of an edge", UNIT, [[1, 0.2, 1], [1, 0.8, 1], [2, 0.5, 2]], 0.0,
     {"count": 4, "area": 0.0, "centroid": [1, 0.5, 1]}),
    ("area below eps squared", UNIT, [[0.5, 0.5, 0.5], [0.51, 0.5, 0.5], [0.5, 0.51, 0.5]], 0.02,
     {"count": 3, "corners": [[0.5, 0.5, 0.5], [0.51, 0.5, 0.5], [0.5, 0.51, 0.5]], "area": 0.0}),
    # Flat triangles keep their polygon; their point is the triangle's nearest to the
    # vertex mean, which lies on it here.
    ("collinear inside, eps 1e-3", UNIT, [[0.25, 0.25, 0.5], [0.5, 0.5, 0.5], [0.75, 0.75, 0.5]], 1e-3,
     {"count": 3, "area": 0.0, "centroid": [0.5, 0.5, 0.5]}),
    ("two equal vertices inside, eps 1e-3", UNIT, [[0.2, 0.4, 0.5], [0.2, 0.4, 0.5], [0.8, 0.4, 0.5]], 1e-3,
     {"count": 3, "area": 0.0, "centroid": [0.4, 0.4, 0.5]}),
    # The plane lies behind the kept vertex on both its edges: nothing but that vertex.
    ("a face rising from a kept vertex", UNIT, [[0.5, 0.5, 1.0009], [0.9, 0.5, 1.00195], [0.5, 0.9, 1.00195]], 1e-3,
     {"count": 1, "corners": [[0.5, 0.5, 1.0009]], "area": 0.0, "centroid": [0.5, 0.5, 1.0009]}),
    # Vertices kept within eps beyond a plane make no dent for a later one to cross four times.
    ("kept vertices make no dent", ([-1] * 3, [1] * 3), [[0, -1.5, -1.5], [-1.4, 1.6, -0.8], [1.2, -1.0, 1.6]], 0.15,
     {"count": 7}),
    # The ninth corner, emitted last by the sixth plane, is kept.
    ("nine corners", ([-1] * 3, [1] * 3), NINE_CORNER_TRIANGLE, 1e-6,
     {"count": 9, "last corner": [-0.75, -0.25, 1]}),
]


@pytest.mark.parametrize("name, box, tri, eps, expected", EDGE_CASES, ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(name, box, tri, eps, expected):
    got = clip_one(*box, tri, eps)
    ref_corners, ref_centroid, ref_area = reference_clip(*box, np.float32(tri), np.float32(eps))
    assert got["hit"] and got["count"] == expected["count"] == len(ref_corners)
    np.testing.assert_allclose(got["corners"], ref_corners, atol=1e-6)
    np.testing.assert_array_equal(got["unused"], 0)
    if "corners" in expected:
        np.testing.assert_allclose(got["corners"], expected["corners"], atol=1e-6)
    if "last corner" in expected:
        np.testing.assert_allclose(got["corners"][-1], expected["last corner"], atol=1e-6)
    np.testing.assert_allclose(got["area"], expected.get("area", ref_area), rtol=1e-5, atol=1e-7)
    np.testing.assert_allclose(got["centroid"], expected.get("centroid", ref_centroid), atol=1e-6)
    np.testing.assert_allclose(got["area"], ref_area, rtol=1e-5, atol=1e-7)
    np.testing.assert_allclose(got["centroid"], ref_centroid, atol=1e-6)


def test_nine_corners_give_the_whole_polygons_area():
    got = clip_one([-1] * 3, [1] * 3, NINE_CORNER_TRIANGLE, 1e-6)
    # The polygon lies in the plane x + y + z = 0; its area from its own corners, exactly.
    corners = got["corners"].astype(np.float64)
    normal = np.ones(3) / np.sqrt(3)
    shoelace = 0.5 * abs(sum(np.cross(corners[j], corners[(j + 1) % 9]) @ normal for j in range(9)))
    assert got["count"] == 9 and shoelace == pytest.approx(5.0338, abs=1e-4)
    assert got["area"] == pytest.approx(shoelace, rel=1e-6)
    np.testing.assert_allclose(got["centroid"], corners.mean(0), atol=1e-6)


def test_a_separated_triangle_gives_the_empty_result_with_its_indices():
    boxes = ([[0, 0, 0], [5, 5, 5]], [[1, 1, 1], [6, 6, 6]])
    tris = [[P, Q, R], [[2, 0, 0], [3, 0, 0], [2, 1, 0]]]
    hit, count, polygon, centroid, area, pair_a, pair_t = clip(*boxes, tris, [1, 0, 1], [0, 1, 1], 1e-6)
    assert not hit.any() and not count.any() and not area.any() and not centroid.any()
    assert polygon.shape == (3, CORNERS, 3) and not polygon.any()
    assert pair_a.tolist() == [1, 0, 1] and pair_t.tolist() == [0, 1, 1]


def test_mode_other_than_two_leaves_out_the_polygon_only():
    rng = np.random.default_rng(3)
    lo, hi, tris, cand_a, cand_t = random_pairs(rng, 50)
    with_polygon = clip(lo, hi, tris, cand_a, cand_t, 1e-3, mode=2)
    for mode in (0, 1, 3, -2):
        without = clip(lo, hi, tris, cand_a, cand_t, 1e-3, mode=mode)
        assert without[2].shape == (0,) and without[2].dtype == np.float32
        for a, b in zip(with_polygon[:2] + with_polygon[3:], without[:2] + without[3:]):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("mode, polygon_shape", [(2, (0, CORNERS, 3)), (1, (0,))])
def test_no_pairs_give_empty_results(mode, polygon_shape):
    results = clip([[0, 0, 0]], [[1, 1, 1]], [[P, Q, R]], [], [], 1e-6, mode)
    shapes = [(0,), (0,), polygon_shape, (0, 3), (0,), (0,), (0,)]
    dtypes = [np.bool_, np.int32, np.float32, np.float32, np.float32, np.int64, np.int64]
    assert [r.shape for r in results] == shapes and [r.dtype for r in results] == dtypes


# --- Scale ----------------------------------------------------------------------------------


def test_a_small_well_shaped_triangle_is_not_taken_for_flat():
    # Edges of 1e-3 at eps 1e-6: its point is the vertex mean, not its first vertex.
    tri = 0.5 + 1e-3 * np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.5, 0.8, 0.1]])
    got = clip_one(*UNIT, tri, 1e-6)
    np.testing.assert_allclose(got["centroid"], np.float32(tri).mean(0), atol=1e-9)


# (legs of a right triangle inside its box, eps, whether its area L^2 / 2 reaches eps^2).
AREA_THRESHOLD_CASES = [(1e-3, 1e-6, True), (1e-3, 1e-3, False), (1.0, 1e-3, True), (1.0, 1.0, False),
                        (1e3, 1.0, True), (1e3, 1e3, False)]


@pytest.mark.parametrize("legs, eps, reported", AREA_THRESHOLD_CASES)
def test_the_area_is_compared_with_eps_squared_at_every_scale(legs, eps, reported):
    tri = legs * np.array([[0.25, 0.25, 0.5], [1.25, 0.25, 0.5], [0.25, 1.25, 0.5]])
    got = clip_one([0] * 3, [2 * legs] * 3, tri, eps)
    assert got["hit"] and got["count"] == 3
    np.testing.assert_allclose(got["corners"], np.float32(tri), rtol=1e-7)
    assert got["area"] == (pytest.approx(legs * legs / 2, rel=1e-6) if reported else 0.0)


@pytest.mark.ieee_exact  # the smallest scales reach denormals, which the GPU flushes to zero
def test_scaling_by_powers_of_two_scales_the_results_and_changes_no_decision():
    rng = np.random.default_rng(11)
    lo, hi, tris, cand_a, cand_t = random_pairs(rng, 300)
    # Exactly flat triangles too: with eps 0 none may give a NaN.
    tris[:3] = [[P, P, Q], [P, Q, np.add(P, np.subtract(Q, P) * 2)], [P, P, P]]
    cand_t[:3] = [0, 1, 2]
    base = clip(lo, hi, tris, cand_a, cand_t, 0.0)
    assert base[0].sum() > 100 and all(np.isfinite(r).all() for r in base)
    for k in (-24, -9, 1, 7, 24):
        s = np.float32(2.0**k)
        hit, count, polygon, centroid, area, _, _ = clip(lo * s, hi * s, tris * s, cand_a, cand_t, 0.0)
        np.testing.assert_array_equal(hit, base[0])
        np.testing.assert_array_equal(count, base[1])
        np.testing.assert_allclose(polygon, base[2] * s, rtol=1e-6, atol=0)
        np.testing.assert_allclose(centroid, base[3] * s, rtol=1e-6, atol=0)
        np.testing.assert_allclose(area, base[4] * s * s, rtol=1e-6, atol=0)


# --- The point of a flat triangle, and of any triangle --------------------------------------

# (name, box, triangle, eps): the point lies on the triangle and within the box grown by eps.
POINT_CASES = [
    ("collinear, first vertex far outside", UNIT, [[-5, 0.5, 0.5], [0.75, 0.5, 0.5], [3, 0.5, 0.5]], 1e-3),
    ("collinear diagonal, first vertex outside", UNIT, [[-1, -1, 0.25], [2, 2, 0.25], [0.5, 0.5, 0.25]], 0.0),
    ("two equal vertices outside", UNIT, [[-3, 0.2, 0.3], [-3, 0.2, 0.3], [0.6, 0.7, 0.4]], 0.0),
    ("a point inside", UNIT, [[0.3, 0.6, 0.9]] * 3, 1e-3),
    # eps beyond 1 (a tolerance in large units): the weights' sum is compared with nothing.
    ("eps 2 in a box of 10, first vertex outside", ([0] * 3, [10] * 3), [[-6, 5, 5], [6, 2, 4], [6, 8, 6]], 2.0),
]


# Cases whose answer rests on exact rounding: a segment cut exactly through box corners
# gives a zero-area polygon whose repeated corners, and so its vertex mean, depend on
# whether each crossing lands exactly on a face plane (with fused multiply-adds the mean
# moves from 0.5 to 0.4167 along the same segment; the point stays on the triangle).
IEEE_ONLY_CASES = {
    "collinear diagonal, first vertex outside": pytest.mark.ieee_exact,
}


@pytest.mark.parametrize(
    "name, box, tri, eps",
    [pytest.param(*case, id=case[0], marks=IEEE_ONLY_CASES.get(case[0], ())) for case in POINT_CASES],
)
def test_the_point_lies_on_the_triangle_within_the_box(name, box, tri, eps):
    got = clip_one(*box, tri, eps)
    assert got["hit"]
    dist, _, _ = triangle_nearest(got["centroid"], *np.float64(tri))
    assert dist < 1e-6
    assert (got["centroid"] >= np.subtract(box[0], eps + 1e-6)).all()
    assert (got["centroid"] <= np.add(box[1], eps + 1e-6)).all()
    _, centroid, area = reference_clip(*box, np.float32(tri), np.float32(eps))
    np.testing.assert_allclose(got["centroid"], centroid, atol=1e-5)
    np.testing.assert_allclose(got["area"], area, atol=1e-6)


# --- Against the float64 reference ----------------------------------------------------------


def random_pairs(rng, n, num_boxes=40, num_tris=60):
    """Boxes, triangles around them of a few times their size, and n pairs: half of a
    triangle and the box it was made around (mostly meeting, often in many corners), half
    at random (mostly apart)."""
    centre = rng.uniform(-1, 1, (num_boxes, 3))
    half = rng.uniform(0.05, 0.6, (num_boxes, 3))
    anchor = rng.integers(0, num_boxes, num_tris)
    tris = centre[anchor, None, :] + half[anchor, None, :] * rng.uniform(-3, 3, (num_tris, 3, 3))
    cand_t = rng.integers(0, num_tris, n)
    cand_a = np.where(np.arange(n) % 2 == 0, anchor[cand_t], rng.integers(0, num_boxes, n))
    return np.float32(centre - half), np.float32(centre + half), np.float32(tris), cand_a, cand_t


def triangle_area(tri):
    t = np.float64(tri)
    return 0.5 * np.linalg.norm(np.cross(t[..., 1, :] - t[..., 0, :], t[..., 2, :] - t[..., 0, :]), axis=-1)


def assert_within_the_triangle_and_the_grown_box(tri, lo, hi, eps, corners, centroid, area, err_msg=""):
    """Corners and centroid on the triangle and within the box grown by eps; the area no
    more than the triangle's: what the tolerance may never exceed."""
    for point in (*corners, centroid):
        assert triangle_nearest(point, *np.float64(tri))[0] < 1e-6, err_msg
        assert (point >= np.float64(lo) - eps - 1e-6).all() and (point <= np.float64(hi) + eps + 1e-6).all(), err_msg
    assert area <= triangle_area(tri) * (1 + 1e-6), err_msg


@pytest.mark.parametrize("eps", [0.0, 1e-3, 0.05])
def test_random_pairs_agree_with_the_float64_reference(eps):
    rng = np.random.default_rng(int(eps * 1e4) + 5)
    lo, hi, tris, cand_a, cand_t = random_pairs(rng, 400)
    hit, count, polygon, centroid, area, pair_a, pair_t = clip(lo, hi, tris, cand_a, cand_t, eps)
    assert (pair_a == cand_a).all() and (pair_t == cand_t).all()
    assert 100 < hit.sum() < 300 and (count >= 5).sum() > 20
    for i in range(len(cand_a)):
        a, t = cand_a[i], cand_t[i]
        corners, ref_centroid, ref_area = reference_clip(lo[a], hi[a], tris[t], np.float32(eps))
        assert count[i] == len(corners) and hit[i] == (len(corners) > 0), i
        np.testing.assert_allclose(polygon[i, : count[i]], corners, atol=2e-6, err_msg=str(i))
        assert not polygon[i, count[i] :].any()
        np.testing.assert_allclose(area[i], ref_area, rtol=2e-5, atol=1e-6, err_msg=str(i))
        np.testing.assert_allclose(centroid[i], ref_centroid, atol=2e-6, err_msg=str(i))
        if hit[i]:
            assert_within_the_triangle_and_the_grown_box(
                tris[t], lo[a], hi[a], eps, polygon[i, : count[i]], centroid[i], area[i], str(i))


# --- The tolerance invents nothing ----------------------------------------------------------


def rising_faces(rng, n, eps):
    """n faces at one face plane of the unit box (a random one each), each with a vertex
    beyond the plane by at most eps and the other two rising away from it by just more than
    eps: the plane lies behind the kept vertex on both its edges."""
    kept = np.concatenate([rng.uniform(0.3, 0.7, (n, 1, 2)), rng.uniform(0.05, 1.0, (n, 1, 1)) * eps], -1)
    angle = rng.uniform(0, 2 * np.pi, (n, 2)) + [0, np.pi / 2]
    step = rng.uniform(0.2, 0.3, (n, 2, 1)) * np.stack([np.cos(angle), np.sin(angle)], -1)
    rise = kept[:, :, 2:] + rng.uniform(1.02, 1.5, (n, 2, 1)) * eps
    local = np.concatenate([kept, np.concatenate([kept[:, :, :2] + step, rise], -1)], 1)  # (u, v, beyond)
    faces = np.empty_like(local)
    axis, upper = rng.integers(0, 3, n), rng.integers(0, 2, n).astype(bool)
    for k in range(n):
        u, v = [d for d in range(3) if d != axis[k]]
        faces[k][:, [u, v]] = local[k][:, :2]
        faces[k][:, axis[k]] = 1 + local[k][:, 2] if upper[k] else -local[k][:, 2]
    return np.float32(faces)


@pytest.mark.parametrize("eps", [1e-3, 0.02])
def test_faces_rising_from_a_plane_keep_their_corners_on_the_face(eps):
    faces = rising_faces(np.random.default_rng(int(eps * 1e4)), 500, eps)
    n = len(faces)
    hit, count, polygon, centroid, area, _, _ = clip(np.zeros((1, 3)), np.ones((1, 3)), faces, np.zeros(n), np.arange(n), eps)
    assert hit.all()
    for t in range(n):
        assert_within_the_triangle_and_the_grown_box(
            faces[t], UNIT[0], UNIT[1], eps, polygon[t, : count[t]], centroid[t], area[t], str(t))
        corners, ref_centroid, ref_area = reference_clip(*UNIT, faces[t], np.float32(eps))
        assert count[t] == len(corners), t
        np.testing.assert_allclose(polygon[t, : count[t]], corners, atol=1e-6, err_msg=str(t))
        np.testing.assert_allclose(area[t], ref_area, atol=1e-7, err_msg=str(t))


# --- Zero-extent boxes, and which pairs meet -----------------------------------------------


def exact_corners(lo, hi, tri):
    """The corners of the exact clip (eps 0, in fractions) as float64 [m, 3]."""
    return np.float64([[float(c) for c in p] for p in reference_corners(lo, hi, tri, 0, Fraction)]).reshape(-1, 3)


def assert_same_points(got, exact, atol=2e-6):
    """Each corner near one of the other polygon's and back: touching contacts repeat their
    corners, and rounding decides how often."""
    distance = np.linalg.norm(np.float64(got)[:, None] - exact[None], axis=-1)
    assert distance.min(1).max() <= atol and distance.min(0).max() <= atol, (got, exact)


@pytest.mark.parametrize("axis", [0, 1, 2])
def test_a_triangle_through_a_zero_extent_box_meets_it_in_a_segment(axis):
    # Against the box y = 1, 1 <= x <= 2, 0.25 <= z <= 1.25, its y axis turned to `axis`.
    turn = np.roll([0, 1, 2], axis - 1)
    tri = np.float64([[1.375, -0.875, 0.875], [0.0, 1.625, 0.125], [2.875, 0.875, 2.0]])[:, turn]
    lo, hi = np.float64([1.0, 1.0, 0.25])[turn], np.float64([2.0, 1.0, 1.25])[turn]
    got = clip_one(lo, hi, tri, 0.0)
    exact = exact_corners(lo, hi, tri)
    assert got["hit"] and np.linalg.norm(exact[:, None] - exact[None], axis=-1).max() > 0.8
    assert_same_points(got["corners"], exact)
    assert got["area"] < 1e-6  # zero up to the rounding of the repeated corners


# Boxes with corners and faces on a grid of 1/4 (so that the box test is exact on faces of
# 1/8), flat on no axis, one, two or all three.
BOX_SHAPES = {"solid": [1, 1, 1], "flat in x": [0, 1, 1], "flat in y": [1, 0, 1], "flat in z": [1, 1, 0],
              "a segment": [0, 0, 1], "a point": [0, 0, 0]}


@pytest.mark.parametrize("shape", BOX_SHAPES, ids=list(BOX_SHAPES))
def test_pairs_meet_as_the_box_test_and_the_exact_clip_say(shape):
    rng = np.random.default_rng(len(shape))
    lo = rng.integers(-2, 2, (4, 3)) / 4.0
    hi = lo + BOX_SHAPES[shape] * rng.integers(1, 6, (4, 3)) / 4.0
    tris = np.float32(rng.integers(-12, 12, (400, 3, 3)) / 8.0)
    vertices, faces = f32(tris.reshape(-1, 3)), torch.arange(3 * len(tris), dtype=torch.int32).reshape(-1, 3)
    _, pair_box, pair_tri = quarn_gpu.triangle_aabb_intersect(vertices, faces, f32(lo), f32(hi))
    cand_a, cand_t = np.repeat(np.arange(len(lo)), len(tris)), np.tile(np.arange(len(tris)), len(lo))
    hit, count, polygon, _, _, _, _ = clip(lo, hi, tris, cand_a, cand_t, 0.0)
    meeting = set(zip(pair_box.tolist(), pair_tri.tolist()))
    assert len(meeting) >= {"a point": 3, "a segment": 50}.get(shape, 200)
    for i in range(len(cand_a)):
        exact = exact_corners(lo[cand_a[i]], hi[cand_a[i]], tris[cand_t[i]])
        assert (len(exact) > 0) == ((cand_a[i], cand_t[i]) in meeting), i
        if hit[i]:
            assert len(exact) > 0, i
            assert_same_points(polygon[i, : count[i]], exact)
        else:
            # Only a contact in a single point, an edge through an edge of the box, rests
            # on the rounding of the crossings that lead to it.
            assert len(exact) == 0 or np.ptp(exact, axis=0).max() == 0, i


# --- Conservation of area over a voxel grid -------------------------------------------------


def voxel_grid(lo, hi, cells):
    """Boxes of a cells^3 grid over [lo, hi], as (min [B, 3], max [B, 3]), x fastest."""
    edges = [np.linspace(lo[d], hi[d], cells + 1, dtype=np.float32) for d in range(3)]
    iz, iy, ix = np.meshgrid(*(np.arange(cells),) * 3, indexing="ij")
    index = np.stack([ix, iy, iz], -1).reshape(-1, 3)
    box_min = np.stack([edges[d][index[:, d]] for d in range(3)], -1)
    box_max = np.stack([edges[d][index[:, d] + 1] for d in range(3)], -1)
    return box_min, box_max, edges


def bounding_box_pairs(tris, edges, cells):
    """Every (voxel, triangle) pair whose closed boxes overlap: a superset of the meeting ones."""
    cand_a, cand_t = [], []
    for t, tri in enumerate(tris):
        first = [max(np.searchsorted(edges[d], tri[:, d].min(), "right") - 2, 0) for d in range(3)]
        last = [min(np.searchsorted(edges[d], tri[:, d].max(), "left"), cells - 1) for d in range(3)]
        ix, iy, iz = np.meshgrid(*(np.arange(first[d], last[d] + 1) for d in range(3)), indexing="ij")
        boxes = (ix + cells * (iy + cells * iz)).ravel()
        cand_a.append(boxes)
        cand_t.append(np.full(len(boxes), t))
    return np.concatenate(cand_a), np.concatenate(cand_t)


def general_position_mesh():
    """A closed, bumpy sphere whose vertices lie on no grid plane in particular."""
    rng = np.random.default_rng(21)
    u, v = np.meshgrid(np.linspace(0, np.pi, 12)[1:-1], np.linspace(0, 2 * np.pi, 24, endpoint=False), indexing="ij")
    ring = np.stack([np.sin(u) * np.cos(v), np.sin(u) * np.sin(v), np.cos(u)], -1).reshape(-1, 3)
    vertices = np.concatenate([ring, [[0, 0, 1], [0, 0, -1]]]) * rng.uniform(0.8, 1.0, (len(ring) + 2, 1))
    vertices = np.float32(vertices + rng.uniform(-0.01, 0.01, vertices.shape) + 0.013)
    faces = []
    rows, cols = 10, 24
    for r in range(rows - 1):
        for c in range(cols):
            a, b = r * cols + c, r * cols + (c + 1) % cols
            faces += [[a, a + cols, b], [b, a + cols, b + cols]]
    north, south = rows * cols, rows * cols + 1
    faces += [[north, c, (c + 1) % cols] for c in range(cols)]
    faces += [[south, (rows - 1) * cols + (c + 1) % cols, (rows - 1) * cols + c] for c in range(cols)]
    return vertices, np.array(faces)


def box_query_pairs(vertices, faces, box_min, box_max):
    """The (voxel, face) pairs that the BVH's box query finds overlapping."""
    nodes, triangles = arbor_gpu.build_bvh(f32(vertices), torch.as_tensor(faces, dtype=torch.int32), 4)
    _, pair_box, pair_tri = arbor_gpu.bvh_aabb_intersect(nodes, triangles, f32(box_min), f32(box_max))
    return pair_box.long().numpy(), pair_tri.long().numpy()


@pytest.mark.parametrize("pairs_from", ["bounding boxes", "box query"])
def test_areas_over_a_voxel_grid_add_up_to_each_triangles_area(pairs_from):
    vertices, faces = general_position_mesh()
    tris = vertices[faces]
    cells = 7
    box_min, box_max, edges = voxel_grid(vertices.min(0) - 0.05, vertices.max(0) + 0.05, cells)
    if pairs_from == "box query":
        cand_a, cand_t = box_query_pairs(vertices, faces, box_min, box_max)
    else:
        cand_a, cand_t = bounding_box_pairs(tris, edges, cells)
    hit, _, _, _, area, _, pair_t = clip(box_min, box_max, tris, cand_a, cand_t, 0.0, mode=0)
    assert hit.sum() > len(tris) * 1.5
    per_triangle = np.bincount(pair_t, weights=area.astype(np.float64), minlength=len(tris))
    t64 = tris.astype(np.float64)
    exact = 0.5 * np.linalg.norm(np.cross(t64[:, 1] - t64[:, 0], t64[:, 2] - t64[:, 0]), axis=1)
    np.testing.assert_allclose(per_triangle, exact, rtol=1e-5)
    assert per_triangle.sum() == pytest.approx(exact.sum(), rel=1e-6)


def test_the_box_query_finds_every_pair_that_meets():
    # The clip of the bounding-box candidates meets in no pair the box query leaves out.
    vertices, faces = general_position_mesh()
    tris = vertices[faces]
    box_min, box_max, edges = voxel_grid(vertices.min(0) - 0.05, vertices.max(0) + 0.05, 7)
    cand_a, cand_t = bounding_box_pairs(tris, edges, 7)
    hit = clip(box_min, box_max, tris, cand_a, cand_t, 0.0, mode=0)[0]
    meeting = set(zip(cand_a[hit].tolist(), cand_t[hit].tolist()))
    assert meeting <= set(zip(*(p.tolist() for p in box_query_pairs(vertices, faces, box_min, box_max))))


# --- Argument checks ------------------------------------------------------------------------


def good_args():
    return {"aabbs_min": torch.zeros(2, 3), "aabbs_max": torch.ones(2, 3), "tris_verts": torch.rand(3, 3, 3),
            "cand_a": torch.tensor([0, 1]), "cand_t": torch.tensor([2, 0])}


def call(args, mode=2, eps=1e-6):
    return quarn_gpu.sat_clip_polygon(*args.values(), mode, eps)


# (changes to the good arguments, the message the call raises). The documented checks come
# first: layout of every tensor in order, then the element types in order.
BAD_ARGUMENTS = [
    ({"aabbs_max": torch.ones(3, 2).t()}, "aabbs_max must be contiguous"),
    ({"cand_t": torch.tensor([[2, 0], [1, 1]]).t()}, "cand_t must be contiguous"),
    ({"cand_t": torch.tensor([[2, 0], [1, 1]]).t(), "aabbs_min": torch.zeros(2, 3, dtype=torch.float64)},
     "cand_t must be contiguous"),
    ({"aabbs_min": torch.zeros(2, 3, dtype=torch.float64)}, "aabbs_min must be float32"),
    ({"tris_verts": torch.rand(3, 3, 3, dtype=torch.float64), "cand_a": torch.tensor([0, 1], dtype=torch.int32)},
     "tris_verts must be float32"),
    ({"cand_a": torch.tensor([0, 1], dtype=torch.int32)}, "cand_a must be int64"),
    ({"cand_t": torch.tensor([2, 0], dtype=torch.int32)}, "cand_t must be int64"),
    ({"aabbs_min": torch.zeros(2, 4)}, "aabbs_min must have shape [n, 3]"),
    ({"aabbs_max": torch.ones(6)}, "aabbs_max must have shape [n, 3]"),
    ({"aabbs_max": torch.ones(1, 3)}, "aabbs_max must have as many rows as aabbs_min (2), got 1"),
    ({"tris_verts": torch.rand(3, 9)}, "tris_verts must have shape [T, 3, 3]"),
    ({"tris_verts": torch.rand(3, 3, 2)}, "tris_verts must have shape [T, 3, 3]"),
    ({"cand_a": torch.tensor([[0, 1]])}, "cand_a must have shape [n]"),
    ({"cand_t": torch.tensor(0)}, "cand_t must have shape [n]"),
    ({"cand_t": torch.tensor([2])}, "cand_t must have at least as many rows as cand_a (2), got 1"),
]


@pytest.mark.parametrize("changes, message", BAD_ARGUMENTS, ids=[m for _, m in BAD_ARGUMENTS])
def test_bad_arguments_are_refused(changes, message):
    with pytest.raises(RuntimeError) as raised:
        call({**good_args(), **changes})
    assert str(raised.value).startswith(message)


def test_more_triangle_indices_than_pairs_are_allowed_and_unread():
    args = good_args()
    args["cand_t"] = torch.tensor([2, 0, 99])
    assert call(args)[6].tolist() == [2, 0]


def test_mode_must_fit_32_bits():
    with pytest.raises(TypeError):
        call(good_args(), mode=2**31)


def test_indices_outside_the_inputs_give_the_empty_result_with_their_copies():
    lo, hi = np.float32([[0, 0, 0], [0, 0, 0]]), np.float32([[1, 1, 1], [1, 1, 1]])
    tris = np.float32([[P, Q, R]])
    cand_a = [0, -1, 2, 2**40, 0, 0, 1, 0]
    cand_t = [0, 0, 0, 0, -1, 1, 0, -(2**62)]
    hit, count, polygon, centroid, area, pair_a, pair_t = clip(lo, hi, tris, cand_a, cand_t, 1e-6)
    assert hit.tolist() == [True, False, False, False, False, False, True, False]
    inside = np.array(hit)
    assert not count[~inside].any() and not polygon[~inside].any()
    assert not centroid[~inside].any() and not area[~inside].any()
    assert pair_a.tolist() == cand_a and pair_t.tolist() == cand_t
