"""Segment-triangle crossings (quarn_gpu.segment_tri_intersect): every pair whose crossing
lies from A to 1e-6 beyond B, all of them however many, at any scale. Boundary cases use
coordinates that keep the arithmetic exact or far from the thresholds; random soups are
checked pair by pair against a float64 reference and, segment by segment, against the
nearest hit of the brute-force ray query."""

import re
from fractions import Fraction

import numpy as np
import pytest
import torch

import quarn_gpu
from test_ray_queries import ReferenceHits

F32 = torch.float32
UNIT = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]  # the unit right triangle in z = 0


def boxes_of(tri_verts):
    return tri_verts.amin(1).contiguous(), tri_verts.amax(1).contiguous()


def crossings(segments, triangles, eps=0.0, boxes=None):
    """The result as a sorted list of (segment, triangle, fraction), after checking the
    three tensors' kinds."""
    seg_verts = torch.as_tensor(np.asarray(segments, dtype=np.float32).reshape(-1, 2, 3))
    tri_verts = torch.as_tensor(np.asarray(triangles, dtype=np.float32).reshape(-1, 3, 3))
    result = quarn_gpu.segment_tri_intersect(seg_verts, tri_verts, *(boxes or boxes_of(tri_verts)), eps)
    assert type(result) is list and [r.dtype for r in result] == [torch.int64, torch.int64, F32]
    assert len({len(r) for r in result}) == 1
    return sorted(zip(*(r.tolist() for r in result)))


def pairs(found):
    return [(s, t) for s, t, _ in found]


@pytest.mark.parametrize("num_segs, num_tris", [(0, 1), (2, 0), (0, 0)])
def test_no_segments_or_no_triangles_give_three_empty_results(num_segs, num_tris):
    segments = [[[0.25, 0.25, 1], [0.25, 0.25, -1]]] * num_segs
    assert crossings(np.zeros((0, 2, 3)) if not num_segs else segments, [UNIT] * num_tris) == []


# The plane z = 2x + 2y - 1 through the point (0.25, 0.25, 0), with a box from z = -1 to 1:
# crossings a little beyond B still lie in the box of a segment along z, so the window
# beyond B decides them, not the box pre-test (which rejects them for the flat triangle).
TILTED = [[0, 0, -1], [1, 0, 1], [0, 1, 1]]
BEYOND = 2.0**-21  # 4.8e-7 beyond B: inside the 1e-6 window
PAST = 2.0**-19  # 1.9e-6 beyond B: outside it
# One segment against one triangle: (triangle, A, B, eps, crossing fraction or None).
SINGLE_CASES = {
    "through the middle": (UNIT, [0.25, 0.25, 1], [0.25, 0.25, -1], 0.0, 0.5),
    "ending on it": (UNIT, [0.25, 0.25, 1], [0.25, 0.25, 0], 0.0, 1.0),
    "ending just before the flat one": (UNIT, [0.25, 0.25, 1], [0.25, 0.25, BEYOND], 0.0, None),
    "ending just before it": (TILTED, [0.25, 0.25, 1], [0.25, 0.25, BEYOND], 0.0, 1 / (1 - BEYOND)),
    "ending just past it": (TILTED, [0.25, 0.25, 1], [0.25, 0.25, -BEYOND], 0.0, 1 / (1 + BEYOND)),
    "ending past the window": (TILTED, [0.25, 0.25, 1], [0.25, 0.25, PAST], 0.0, None),
    # The window is an absolute length: a segment 2^-10 long still reaches 2^-11 of itself.
    "short, ending just before it": (TILTED, [0.25, 0.25, 2**-10 + BEYOND], [0.25, 0.25, BEYOND], 0.0, 1 + 2**-11),
    "short, ending past the window": (TILTED, [0.25, 0.25, 2**-10 + PAST], [0.25, 0.25, PAST], 0.0, None),
    "starting on it": (TILTED, [0.25, 0.25, 0], [0.25, 0.25, -1], 0.0, None),
    "starting on the flat one": (UNIT, [0.25, 0.25, 0], [0.25, 0.25, -1], 0.0, None),
    "starting behind it": (UNIT, [0.25, 0.25, -0.5], [0.25, 0.25, -1], 0.0, None),
    "beside it": (UNIT, [0.75, 0.75, 1], [0.75, 0.75, -1], 0.0, None),
    "in its plane": (UNIT, [-1, 0.25, 0], [2, 0.25, 0], 0.0, None),
    "parallel to it": (UNIT, [-1, 0.25, 0.5], [2, 0.25, 0.5], 0.0, None),
    "as long as eps": (UNIT, [0.25, 0.25, 1], [0.25, 0.25, -1], 2.0, None),
    "just longer than eps": (UNIT, [0.25, 0.25, 1], [0.25, 0.25, -1], 1.9999, 0.5),
    "eps as an int": (UNIT, [0.25, 0.25, 1], [0.25, 0.25, -1], 1, 0.5),
    # No length and a negative eps: the block goes on with a direction that is no number.
    "of no length on it, eps negative": (TILTED, [0.25, 0.25, 0], [0.25, 0.25, 0], -1.0, None),
    "of no length, eps zero": (TILTED, [0.25, 0.25, 0], [0.25, 0.25, 0], 0.0, None),
}


@pytest.mark.parametrize("triangle, a, b, eps, frac", SINGLE_CASES.values(), ids=SINGLE_CASES.keys())
def test_one_segment_against_one_triangle(triangle, a, b, eps, frac):
    found = crossings([[a, b]], [triangle], eps)
    if frac is None:
        assert found == []
    else:
        assert pairs(found) == [(0, 0)]
        assert found[0][2] == pytest.approx(frac, abs=2e-7)


def test_duplicate_triangle_rows_are_reported_once_each():
    found = crossings([[[0.25, 0.25, 1], [0.25, 0.25, -1]]], [UNIT, UNIT[::-1], np.add(UNIT, [0, 0, 0.5]), UNIT])
    assert pairs(found) == [(0, 0), (0, 1), (0, 2), (0, 3)]
    assert [f for _, _, f in found] == [0.5, 0.5, 0.25, 0.5]


@pytest.mark.parametrize(
    "box_min, box_max, found",
    [
        ([0, 0, 0], [1, 1, 0], True),  # the triangle's own box, flat in z
        ([0, 0, -1], [0.25, 0.25, 0], True),  # touching the segment's box at one corner
        ([0.3, 0, 0], [1, 1, 0], False),  # beside the segment, though it crosses the triangle
        ([0, 0, 1.5], [1, 1, 2], False),
        ([float("nan"), 0, 0], [1, 1, 0], False),  # a NaN corner rejects
        ([0, 0, 0], [1, float("nan"), 0], False),
    ],
)
def test_the_supplied_box_decides_before_the_triangle(box_min, box_max, found):
    boxes = torch.tensor([box_min], dtype=F32), torch.tensor([box_max], dtype=F32)
    result = crossings([[[0.25, 0.25, 1], [0.25, 0.25, -1]]], [UNIT], boxes=boxes)
    assert pairs(result) == ([(0, 0)] if found else [])


def grid_face(origin, u, v, nu, nv):
    """nu x nv unit squares from `origin` along the unit axes u and v, each split by a
    diagonal that turns from cell to cell (so that four triangles meet at some vertices and
    eight at others), counter-clockwise about u x v."""
    o, u, v = (np.array(w) for w in (origin, u, v))
    found = []
    for i in range(nu):
        for j in range(nv):
            p = [o + (i + di) * u + (j + dj) * v for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1))]
            halves = ((0, 1, 2), (0, 2, 3)) if (i + j) % 2 == 0 else ((0, 1, 3), (1, 2, 3))
            found += [tuple(p[k] for k in half) for half in halves]
    return found


X, Y, Z = (1, 0, 0), (0, 1, 0), (0, 0, 1)
FLAT = grid_face((0, 0, 0), X, Y, 6, 6)  # open: its inner edges and vertices are shared
# The closed surface of the box [0, 4] x [0, 4] x [0, 2], every face turned outwards.
BOX = (grid_face((0, 0, 2), X, Y, 4, 4) + grid_face((0, 0, 0), Y, X, 4, 4) + grid_face((0, 0, 0), Z, Y, 2, 4)
       + grid_face((4, 0, 0), Y, Z, 4, 2) + grid_face((0, 0, 0), X, Z, 4, 2) + grid_face((0, 4, 0), Z, X, 2, 4))


def lattice_point(rng, feature, n):
    """(x, y), in eighths, on an inner vertex, edge or diagonal of an n x n grid_face."""
    i, j = rng.integers(1 if feature == "vertex" else 0, n, 2)
    k = Fraction(int(rng.integers(1, 8)), 8)
    if feature == "vertex":
        return Fraction(int(i)), Fraction(int(j))
    if feature == "edge":  # on an inner grid line
        line, along = int(rng.integers(1, n)), i + k
        return (along, Fraction(line)) if rng.integers(2) else (Fraction(line), along)
    return (i + k, j + k) if (i + j) % 2 == 0 else (i + 1 - k, j + k)  # the cell's diagonal


def eighths(rng, size):
    return [Fraction(int(m), 8) * (1 if rng.integers(2) else -1) for m in rng.integers(1, 9, size)]


def lattice_segments(rng, mesh, feature, count=150):
    """Oblique segments with ends in 64ths through a point P on a lattice feature: of the
    flat grid, or of the box's top (coming from above, so through its inside), or of the
    box's top edge y = 0 from outside (touching the box there only)."""
    segments = []
    for _ in range(count):
        d = eighths(rng, 3)
        if feature == "grazing":
            p = [Fraction(int(rng.integers(1, 32)), 8), Fraction(0), Fraction(2)]
            d[2] = abs(d[2]) * (1 if d[1] > 0 else -1)  # y and z of one sign: outside both ways
        else:
            p = list(lattice_point(rng, feature, 6 if mesh == "flat" else 4)) + [Fraction(0 if mesh == "flat" else 2)]
            if mesh == "box":
                d[2] = -abs(d[2])
        a, b = (Fraction(int(m), 8) for m in rng.integers(1, 25, 2))
        segments.append(([p[k] - a * d[k] for k in range(3)], [p[k] + b * d[k] for k in range(3)]))
    return segments


def in_box(segment, f):
    """Whether the point a fraction f of the way along the segment lies in the closed box."""
    a, b = segment
    return all(0 <= p + f * (q - p) <= h for p, q, h in zip(a, b, (4, 4, 2)))


def planes_of(triangles):
    """{(axis, offset): [(row, corners in the plane's other two axes)]}, in Fractions, for
    triangles in planes of constant x, y or z."""
    planes = {}
    for row, tri in enumerate(triangles):
        corners = [[Fraction(float(c)) for c in vertex] for vertex in tri]
        axis = next(k for k in range(3) if corners[0][k] == corners[1][k] == corners[2][k])
        flat = [[c[k] for k in range(3) if k != axis] for c in corners]
        planes.setdefault((axis, corners[0][axis]), []).append((row, flat))
    return planes


def exact_crossings(segment, planes):
    """Where the segment (exact ends A, B) meets the closed triangles, in exact arithmetic:
    {fraction of the way from A to B: set of the rows of the triangles holding that point}."""
    a, b = segment
    d = [q - p for p, q in zip(a, b)]
    found = {}
    for (axis, offset), in_plane in planes.items():
        if d[axis] == 0:
            continue  # along the plane: it crosses the plane's faces nowhere, or everywhere
        f = (offset - a[axis]) / d[axis]
        if not 0 < f <= 1:
            continue
        x, y = (a[k] + f * d[k] for k in range(3) if k != axis)
        for row, corners in in_plane:
            sides = [(q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
                     for p, q in zip(corners, corners[1:] + corners[:1])]
            if all(s >= 0 for s in sides) or all(s <= 0 for s in sides):
                found.setdefault(f, set()).add(row)
    return found


@pytest.mark.parametrize("mesh, feature", [("flat", "vertex"), ("flat", "edge"), ("flat", "diagonal"),
                                           ("box", "vertex"), ("box", "edge"), ("box", "diagonal"),
                                           ("box", "grazing")])
def test_segments_through_shared_edges_and_vertices_against_exact_crossings(mesh, feature):
    """A crossing of the surface through shared edges and vertices is reported by exactly
    one of the triangles that meet there, at the exact fraction; a segment that only
    touches the box (along its top edge, from outside) gets an even count there."""
    triangles = FLAT if mesh == "flat" else BOX
    segments = lattice_segments(np.random.default_rng(len(mesh) * 10 + len(feature)), mesh, feature)
    planes = planes_of(triangles)
    expected = [exact_crossings(s, planes) for s in segments]
    keep = [k for k, e in enumerate(expected) if 1 not in e]  # no end on the surface
    found = crossings([[[float(c) for c in end] for end in segments[k]] for k in keep], triangles)
    assert len(keep) > 100 and sum(len(expected[k]) for k in keep) > 120
    by_row = {}
    for s, t, frac in found:
        by_row.setdefault(keep[s], []).append((t, frac))
    step = Fraction(1, 2**20)  # far less than the gap between two crossings of one segment
    for k in keep:
        reported = by_row.get(k, [])
        for f, rows in expected[k].items():
            mine = [frac for t, frac in reported if t in rows]
            if mesh == "flat" or in_box(segments[k], f - step) != in_box(segments[k], f + step):
                assert len(mine) == 1, (segments[k], f, rows, reported)
            else:
                assert len(mine) % 2 == 0, (segments[k], f, rows, reported)
            assert mine == pytest.approx([float(f)] * len(mine), abs=1e-6)
        assert len(reported) == sum(sum(t in rows for t, _ in reported) for rows in expected[k].values()), \
            "a pair where the segment meets no triangle"


def stacked_planes(count):
    """`count` copies of the unit triangle at heights 1 .. count (exact floats)."""
    return np.array(UNIT, dtype=np.float32)[None] + np.c_[np.zeros((count, 2)), np.arange(1, count + 1)][:, None]


@pytest.mark.parametrize("num_segs", [1, 3])
def test_every_crossing_is_returned_beyond_the_first_allocation(num_segs):
    # 12 S + 8192 pairs fit the first buffers; each segment here crosses 5000 triangles.
    count = 5000
    triangles = stacked_planes(count)
    segments = [[[0.25, 0.25, 0.5], [0.25, 0.25, count + 0.5]]] * num_segs
    found = crossings(segments, triangles)
    assert num_segs * count > 12 * num_segs + 8192 or num_segs == 1
    assert pairs(found) == [(s, t) for s in range(num_segs) for t in range(count)]
    np.testing.assert_allclose([f for _, _, f in found], np.tile((np.arange(count) + 0.5) / count, num_segs),
                               rtol=1e-6)


def test_one_segment_can_cross_more_triangles_than_the_first_allocation_holds():
    triangles = stacked_planes(8192 + 12 + 1)
    found = crossings([[[0.25, 0.25, 0.5], [0.25, 0.25, len(triangles) + 0.5]]], triangles)
    assert pairs(found) == [(0, t) for t in range(len(triangles))]


def random_soup(rng, count, spread=0.3):
    return rng.uniform(0, 1, (count, 1, 3)) + rng.normal(0, spread, (count, 3, 3))


def random_segments(rng, count):
    a = rng.uniform(-0.2, 1.2, (count, 3))
    return np.stack([a, a + rng.normal(0, 0.6, (count, 3))], axis=1)


def reference_crossings(segments, soup, tol=1e-4):
    """Per (segment, triangle): whether it clearly crosses, clearly does not, and the
    fraction, in float64. Pairs near an edge of the triangle (the margin widening as the
    segment grazes it), near an end of the segment or too close to parallel are neither."""
    ref = ReferenceHits(soup, segments[:, 0], segments[:, 1] - segments[:, 0])
    with np.errstate(invalid="ignore", divide="ignore"):
        margin = tol / np.maximum(ref.cosine, 1e-6)
        clear_hit = ref.inside & (ref.bary_margin > margin) & (ref.t > tol) & (ref.t < 1 - tol)
        clear_miss = ~ref.inside | (ref.bary_margin < -margin) | (ref.t < -tol) | (ref.t > 1 + tol)
    return clear_hit, clear_miss, ref.t


def test_random_soups_agree_pair_by_pair_with_a_float64_reference():
    rng = np.random.default_rng(12)
    soup, segments = random_soup(rng, 700), random_segments(rng, 300)
    found = crossings(segments, soup)
    got = np.zeros((len(segments), len(soup)), dtype=int)
    frac = np.full(got.shape, np.nan)
    for s, t, f in found:
        got[s, t] += 1
        frac[s, t] = f
    clear_hit, clear_miss, ref_frac = reference_crossings(segments.astype(np.float32).astype(np.float64),
                                                          soup.astype(np.float32).astype(np.float64))
    assert clear_hit.sum() > 500 and (clear_hit | clear_miss).mean() > 0.999
    assert got.max() <= 1, "a pair reported twice"
    np.testing.assert_array_equal(got[clear_hit], 1)
    np.testing.assert_array_equal(got[clear_miss], 0)
    np.testing.assert_allclose(frac[clear_hit], ref_frac[clear_hit], rtol=1e-4, atol=1e-5)


def test_the_nearest_crossing_of_each_segment_is_the_ray_querys_nearest_hit():
    rng = np.random.default_rng(5)
    soup, segments = random_soup(rng, 400), random_segments(rng, 200)
    soup, segments = soup.astype(np.float32), segments.astype(np.float32)
    found = crossings(segments, soup)
    vertices = torch.from_numpy(soup.reshape(-1, 3))
    faces = torch.arange(3 * len(soup), dtype=torch.int32).reshape(-1, 3)
    rays_o = torch.from_numpy(np.ascontiguousarray(segments[:, 0]))
    rays_d = torch.from_numpy(np.ascontiguousarray(segments[:, 1] - segments[:, 0]))
    # Hits up to the segment's end, in units of B - A: the fraction.
    hit, hit_t, face_idx = (r.numpy() for r in quarn_gpu.ray_mesh_intersect(vertices, faces, rays_o, rays_d, 1.0)[:3])

    clear_hit, clear_miss, ref_frac = reference_crossings(segments.astype(np.float64), soup.astype(np.float64))
    by_segment = {}
    for s, t, f in found:
        by_segment.setdefault(s, []).append((f, t))
    compared = 0
    for s in range(len(segments)):
        if not (clear_hit[s] | clear_miss[s]).all():
            continue  # a pair rounding can flip
        ordered = np.sort(ref_frac[s][clear_hit[s]])
        if len(ordered) > 1 and ordered[1] - ordered[0] < 1e-4:
            continue  # two crossings too close to tell which is nearer
        nearest = min(by_segment.get(s, [(None, -1)]))
        assert hit[s] == (nearest[1] >= 0)
        if hit[s]:
            # The two tests round differently, by up to a few 1e-7 of the segment where it
            # meets the triangle at a grazing angle: near A more than 1e-5 of the fraction.
            assert face_idx[s] == nearest[1] and hit_t[s] == pytest.approx(nearest[0], rel=1e-5, abs=1e-6)
        compared += 1
    assert compared > 0.9 * len(segments) and hit.sum() > 50


def scale_scene():
    """Triangles about a unit across in the unit cube and segments right through it whose
    ends lie two units outside: nothing is crossed near either end, so the absolute
    thresholds near A (1e-8) and beyond B (1e-6) decide nothing at any of the scales."""
    rng = np.random.default_rng(20)
    soup = random_soup(rng, 300, spread=0.25)
    centre = rng.uniform(0, 1, (200, 3))
    way = rng.normal(0, 1, (200, 3))
    way *= 3 / np.linalg.norm(way, axis=1, keepdims=True)
    # Exact in float32 at every power-of-two scale, so only thresholds can tell scales apart.
    return (np.stack([centre + way, centre - way], axis=1).astype(np.float32), soup.astype(np.float32))


@pytest.mark.parametrize("exponent", [-20, -15, -10, -5, 5, 10, 15, 20])
def test_the_same_scene_at_any_scale_gives_the_same_crossings(exponent):
    segments, soup = scale_scene()
    expected = crossings(segments, soup)
    assert len(expected) > 500
    scale = np.float32(2.0**exponent)
    found = crossings(segments * scale, soup * scale)
    assert pairs(found) == pairs(expected)
    np.testing.assert_allclose([f for _, _, f in found], [f for _, _, f in expected], rtol=1e-6)


# Argument checks: (changes, error, message start). A meta tensor stands for one on another
# device than the kernels'.
def meta(*shape):
    return torch.empty(shape, dtype=F32, device="meta")


def strided(*shape):
    return torch.zeros(*shape[:-1], 2 * shape[-1])[..., ::2]


ARGUMENT_CASES = [
    ({"seg_verts": meta(1, 2, 3)}, RuntimeError, "seg_verts must be a CUDA tensor"),
    ({"seg_verts": strided(1, 2, 3)}, RuntimeError, "seg_verts must be contiguous"),
    ({"tri_verts": meta(1, 3, 3)}, RuntimeError, "tri_verts must be a CUDA tensor"),
    ({"tri_verts": strided(1, 3, 3)}, RuntimeError, "tri_verts must be contiguous"),
    ({"tri_aabb_min": meta(1, 3)}, RuntimeError, "tri_aabb_min must be a CUDA tensor"),
    ({"tri_aabb_min": strided(1, 3)}, RuntimeError, "tri_aabb_min must be contiguous"),
    ({"tri_aabb_max": meta(1, 3)}, RuntimeError, "tri_aabb_max must be a CUDA tensor"),
    ({"tri_aabb_max": strided(1, 3)}, RuntimeError, "tri_aabb_max must be contiguous"),
    ({"seg_verts": torch.zeros(1, 2, 3, dtype=torch.float64)}, RuntimeError, "seg_verts must be float32"),
    ({"tri_verts": torch.zeros(1, 3, 3, dtype=torch.float16)}, RuntimeError, "tri_verts must be float32"),
    ({"tri_aabb_min": torch.zeros(1, 3, dtype=torch.int32)}, RuntimeError, "tri_aabb_min must be float32"),
    ({"tri_aabb_max": torch.zeros(1, 3, dtype=torch.float64)}, RuntimeError, "tri_aabb_max must be float32"),
    # Every device and layout check comes before the first element-type check.
    ({"seg_verts": torch.zeros(1, 2, 3, dtype=torch.float64), "tri_aabb_max": strided(1, 3)}, RuntimeError,
     "tri_aabb_max must be contiguous"),
    ({"seg_verts": torch.tensor(0.0)}, IndexError, "Dimension specified as 0 but tensor has no dimensions"),
    ({"tri_verts": torch.tensor(0.0)}, IndexError, "Dimension specified as 0 but tensor has no dimensions"),
    # Then the shapes that the kernel's reads rely on.
    ({"seg_verts": torch.zeros(1, 6)}, RuntimeError, "seg_verts must have shape [S, 2, 3], got [1, 6]"),
    ({"seg_verts": torch.zeros(1, 3, 2)}, RuntimeError, "seg_verts must have shape [S, 2, 3]"),
    ({"tri_verts": torch.zeros(1, 9)}, RuntimeError, "tri_verts must have shape [T, 3, 3], got [1, 9]"),
    ({"tri_verts": torch.zeros(1, 3, 3, 1)}, RuntimeError, "tri_verts must have shape [T, 3, 3]"),
    ({"tri_aabb_min": torch.zeros(0, 3)}, RuntimeError,
     "tri_aabb_min must have shape [T, 3], T the rows of tri_verts, got [0, 3]"),
    ({"tri_aabb_max": torch.zeros(1, 2)}, RuntimeError, "tri_aabb_max must have shape [T, 3]"),
    ({"tri_aabb_max": torch.zeros(3)}, RuntimeError, "tri_aabb_max must have shape [T, 3]"),
]


@pytest.mark.parametrize("changes, error, message", ARGUMENT_CASES)
def test_argument_checks(changes, error, message):
    arguments = dict(seg_verts=torch.zeros(1, 2, 3), tri_verts=torch.zeros(1, 3, 3),
                     tri_aabb_min=torch.zeros(1, 3), tri_aabb_max=torch.zeros(1, 3))
    arguments.update(changes)
    with pytest.raises(error, match="^" + re.escape(message)):
        quarn_gpu.segment_tri_intersect(*arguments.values(), 0.0)


def test_triangles_beyond_32_bit_row_offsets_are_refused():
    # 9 T floats must stay addressable by int32; the tensor is reserved, never touched.
    tri_verts = torch.empty(2**31 // 9 + 1, 3, 3)
    with pytest.raises(RuntimeError, match="^tri_verts has 238609295 rows, more than 32-bit row offsets"):
        quarn_gpu.segment_tri_intersect(torch.zeros(0, 2, 3), tri_verts, torch.zeros(1, 3), torch.zeros(1, 3), 0.0)


def test_keyword_arguments_are_refused():
    with pytest.raises(TypeError):
        quarn_gpu.segment_tri_intersect(torch.zeros(1, 2, 3), torch.zeros(1, 3, 3), torch.zeros(1, 3),
                                        torch.zeros(1, 3), eps=0.0)
