"""triangle_aabb_intersect (brute force) and bvh_aabb_intersect (BVH walk): which boxes
overlap which triangles. Decisions against an exact rational reference on coordinates
where float32 rounding cannot flip them; the two queries equal pair for pair on random
meshes and boxes; every pair returned beyond the first buffers' capacity; launch shapes
beyond CUDA's grid limits on y and z; malformed inputs; argument checks in order.

Pairs come in no fixed order, so they are compared as sorted (box, face) lists."""

import os
from fractions import Fraction

import numpy as np
import pytest
import torch

import arbor_gpu
import quarn_gpu
from test_distance_queries import meta, strided, widened


def t(array, dtype=torch.float32):
    return torch.as_tensor(np.asarray(array), dtype=dtype)


def sorted_pairs(boxes, faces):
    pairs = np.stack([boxes.numpy(), faces.numpy()], 1).astype(np.int64)
    return pairs[np.lexsort((pairs[:, 1], pairs[:, 0]))]


def brute(vertices, faces, lo, hi):
    hit, boxes, tris = quarn_gpu.triangle_aabb_intersect(t(vertices), t(faces, torch.int32), t(lo), t(hi))
    return hit.numpy(), sorted_pairs(boxes, tris)


def through_bvh(vertices, faces, lo, hi, max_leaf_size=4):
    nodes, triangles = arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), max_leaf_size)
    hit, boxes, tris = arbor_gpu.bvh_aabb_intersect(nodes, triangles, t(lo), t(hi))
    return hit.numpy(), sorted_pairs(boxes, tris)


QUERIES = {"brute": brute, "bvh": through_bvh, "bvh, leaf 1": lambda *a: through_bvh(*a, 1)}


def check_flags(hit, pairs, num_boxes):
    assert hit.dtype == np.bool_ and hit.shape == (num_boxes,)
    assert np.array_equal(hit, np.isin(np.arange(num_boxes), pairs[:, 0])), "a flag is not 'has a pair'"
    assert len(np.unique(pairs, axis=0)) == len(pairs), "a pair came twice"


# --- The exact reference: the triangle clipped by the box's six closed half-spaces ---------


def clip(polygon, axis, bound, sign):
    """The part of a convex polygon (a point list, possibly degenerate) where
    sign * (p[axis] - bound) >= 0, in rational arithmetic."""
    out = []
    for p, q in zip(polygon, polygon[1:] + polygon[:1]):
        dp, dq = sign * (p[axis] - bound), sign * (q[axis] - bound)
        if dp >= 0:
            out.append(p)
        if dp * dq < 0:
            s = dp / (dp - dq)
            out.append(tuple(a + s * (b - a) for a, b in zip(p, q)))
    return out


def overlaps_exactly(triangle, lo, hi):
    polygon = [tuple(Fraction(float(c)) for c in v) for v in triangle]
    for axis in range(3):
        polygon = clip(polygon, axis, Fraction(float(lo[axis])), 1)
        polygon = clip(polygon, axis, Fraction(float(hi[axis])), -1)
    return bool(polygon)


def reference_pairs(vertices, faces, lo, hi):
    corners = np.asarray(vertices)[np.asarray(faces)]
    pairs = [(b, f) for b in range(len(lo)) for f in range(len(corners))
             if overlaps_exactly(corners[f], lo[b], hi[b])]
    return np.array(pairs, np.int64).reshape(-1, 2)


# --- Touching, grazing and degenerate cases on the box [0, 1]^3 ------------------------------

UNIT_LO, UNIT_HI = [0.0, 0.0, 0.0], [1.0, 1.0, 1.0]
CASES = [  # (name, triangle, box min, box max, overlaps)
    ("in the top face's plane", [[-1, -1, 1], [3, -1, 1], [-1, 3, 1]], UNIT_LO, UNIT_HI, True),
    ("just above the top face", [[-1, -1, 1.25], [3, -1, 1.25], [-1, 3, 1.25]], UNIT_LO, UNIT_HI, False),
    ("a vertex at a corner", [[1, 1, 1], [2, 1, 1.5], [1.5, 2, 2]], UNIT_LO, UNIT_HI, True),
    ("along an edge of the box", [[0, 0, 1], [1, 0, 1], [0.5, -1, 2]], UNIT_LO, UNIT_HI, True),
    ("an edge crossing a box edge", [[-0.5, 1.5, 0.5], [1.5, -0.5, 0.5], [2, 2, 0.5]], UNIT_LO, UNIT_HI, True),
    ("beside a box edge, bounding boxes overlap", [[0.5, 2, 0], [2, 0.5, 0], [2, 2, 0]], UNIT_LO, UNIT_HI, False),
    ("beyond a corner, only the plane separates", [[7.25, -2, -2], [-2, 7.25, -2], [-2, -2, 7.25]], UNIT_LO, UNIT_HI, False),
    ("through a corner's plane, touching it", [[7, -2, -2], [-2, 7, -2], [-2, -2, 7]], UNIT_LO, UNIT_HI, True),
    ("through the middle, every vertex outside", [[-2, -2, 0.5], [4, -2, 0.5], [0.5, 4, 0.5]], UNIT_LO, UNIT_HI, True),
    ("slanted through, every vertex outside", [[-1, 0.5, -1], [2, 0.5, -1], [0.5, 0.5, 3]], UNIT_LO, UNIT_HI, True),
    ("collinear, crossing the box", [[-1, -1, -1], [0.5, 0.5, 0.5], [2, 2, 2]], UNIT_LO, UNIT_HI, True),
    ("collinear, middle vertex last", [[-1, -1, -1], [2, 2, 2], [0.5, 0.5, 0.5]], UNIT_LO, UNIT_HI, True),
    ("collinear, beside a box edge", [[0.25, 1.25, 0.5], [1.25, 0.25, 0.5], [0.75, 0.75, 0.5]], [0, 0, 0], [0.5, 0.5, 1], False),
    ("collinear, touching a box edge", [[0, 1, 0.5], [1, 0, 0.5], [0.75, 0.25, 0.5]], [0, 0, 0], [0.5, 0.5, 1], True),
    ("one point inside", [[0.5, 0.5, 0.5]] * 3, UNIT_LO, UNIT_HI, True),
    ("one point on a face", [[1, 0.5, 0.5]] * 3, UNIT_LO, UNIT_HI, True),
    ("one point outside", [[1.25, 0.5, 0.5]] * 3, UNIT_LO, UNIT_HI, False),
    ("a point box on the triangle", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.25, 0.25, 0], [0.25, 0.25, 0], True),
    ("a point box on its edge", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.5, 0.5, 0], [0.5, 0.5, 0], True),
    ("a point box just off its edge", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.5, 0.625, 0], [0.5, 0.625, 0], False),
    ("a point box above it", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.25, 0.25, 0.25], [0.25, 0.25, 0.25], False),
    ("a flat box in its plane", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.75, 0.75, 0], [2, 2, 0], False),
    ("a flat box in its plane, touching", [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.5, 0.5, 0], [2, 2, 0], True),
    ("a box around a tiny triangle", [[0.5, 0.5, 0.5], [0.5, 0.5625, 0.5], [0.5625, 0.5, 0.5]], UNIT_LO, UNIT_HI, True),
]


@pytest.mark.parametrize("query", sorted(QUERIES))
@pytest.mark.parametrize("name,triangle,lo,hi,expected", CASES, ids=[c[0] for c in CASES])
def test_touching_grazing_and_degenerate_cases(query, name, triangle, lo, hi, expected):
    assert overlaps_exactly(triangle, lo, hi) == expected, "the case itself"
    # Vertex order and a shift by a power of two change nothing.
    for corners in (triangle, triangle[::-1], [triangle[1], triangle[2], triangle[0]]):
        shift = np.float32(4.0)
        hit, pairs = QUERIES[query](np.asarray(corners) + shift, [[0, 1, 2]], [np.asarray(lo) + shift], [np.asarray(hi) + shift])
        assert hit.tolist() == [expected] and pairs.tolist() == ([[0, 0]] if expected else [])


def dyadic_cases(seed, num_faces=40, num_boxes=60):
    """Vertices and box corners on a grid of quarters within [-2, 2]: every product and sum
    the tests form is exact in float32, so the float32 decision is the exact one. Many
    triangles are degenerate and many boxes flat or points, so touching is common."""
    rng = np.random.default_rng(seed)
    vertices = rng.integers(-8, 9, (3 * num_faces, 3)) / 4
    vertices[: 3 * num_faces // 4] = np.round(vertices[: 3 * num_faces // 4])  # coarser: more ties
    faces = rng.integers(0, len(vertices), (num_faces, 3))
    faces[::5, 2] = faces[::5, 1]  # segments and points
    lo = rng.integers(-8, 6, (num_boxes, 3)) / 4
    hi = lo + rng.integers(0, 7, (num_boxes, 3)) / 4 * (rng.random((num_boxes, 3)) > 0.15)
    return vertices, faces, lo, hi


@pytest.mark.parametrize("seed", range(3))
def test_random_dyadic_cases_match_the_exact_reference(seed):
    vertices, faces, lo, hi = dyadic_cases(seed)
    ref = reference_pairs(vertices, faces, lo, hi)
    assert 0.05 < len(ref) / (len(faces) * len(lo)) < 0.6, "too few or too many overlaps to tell"
    for name, query in QUERIES.items():
        hit, pairs = query(vertices, faces, lo, hi)
        check_flags(hit, pairs, len(lo))
        assert np.array_equal(pairs, ref), name


# --- Boxes with infinite bounds: half-spaces, slabs, the whole space --------------------------

INF = float("inf")
UNBOUNDED = {  # name: {(corner, axis): bound}, corner 0 the minimum and 1 the maximum
    "below on x": {(0, 0): -INF},
    "above on y": {(1, 1): INF},
    "a slab in z": {(0, 2): -INF, (1, 2): INF},
    "an octant": {(0, 0): -INF, (0, 1): -INF, (1, 2): INF},
    "a half-space": {(0, 0): -INF, (0, 1): -INF, (0, 2): -INF, (1, 1): INF, (1, 2): INF},
    "the whole space": {(c, a): (2 * c - 1) * INF for c in range(2) for a in range(3)},
    "x at -inf alone": {(0, 0): -INF, (1, 0): -INF},
    "y at +inf alone": {(0, 1): INF, (1, 1): INF},
    "minimum x at +inf": {(0, 0): INF},
    "maximum z at -inf": {(1, 2): -INF},
    "from +inf to -inf": {(0, 1): INF, (1, 1): -INF},
}


def reference_unbounded(vertices, faces, lo, hi):
    """An axis from +inf or to -inf holds no finite point; otherwise an infinite bound is cut
    to +-64, beyond every vertex (within [-2, 2]), which changes no overlap."""
    empty = (lo == INF).any(1) | (hi == -INF).any(1)
    pairs = reference_pairs(vertices, faces, np.clip(lo, -64, 64), np.clip(hi, -64, 64))
    return pairs[~empty[pairs[:, 0]]]


@pytest.mark.parametrize("query", sorted(QUERIES))
@pytest.mark.parametrize("bounds", UNBOUNDED.values(), ids=UNBOUNDED.keys())
def test_boxes_with_infinite_bounds_overlap_exactly(query, bounds):
    vertices, faces, lo, hi = dyadic_cases(4)
    lo, hi = lo[:20].copy(), hi[:20].copy()
    for (corner, axis), bound in bounds.items():
        (lo, hi)[corner][:, axis] = bound
    ref = reference_unbounded(vertices, faces, lo, hi)
    hit, pairs = QUERIES[query](vertices, faces, lo, hi)
    check_flags(hit, pairs, len(lo))
    assert np.array_equal(pairs, ref)


@pytest.mark.parametrize("query", sorted(QUERIES))
def test_a_half_space_holds_only_the_faces_in_it(query):
    # Face 0 lies at x >= 0.5, face 1 at x <= -0.5; the box is x <= 0.
    vertices = [[0.5, 0, 0], [1, 0, 0], [1, 1, 0], [-1, 0, 0], [-0.5, 0, 0], [-0.5, 1, 0]]
    hit, pairs = QUERIES[query](vertices, [[0, 1, 2], [3, 4, 5]], [[-INF, -1, -1]], [[0, 2, 2]])
    assert hit.tolist() == [True] and pairs.tolist() == [[0, 1]]


# --- The two queries agree on random meshes and boxes of every size --------------------------


def quantised(vertices):
    """To 1/256 within [0, 1]: both plane normals are then exact and equal, so rounding
    cannot make the two queries decide a pair differently."""
    lo, hi = vertices.min(0), vertices.max(0)
    return np.round((vertices - lo) / (hi - lo).max() * 256) / 256


def random_soup(rng, count=2000):
    centres = rng.random((count, 1, 3))
    soup = centres + rng.normal(0, 0.03, (count, 3, 3)) * rng.choice([0.1, 1, 3], (count, 1, 1))
    return quantised(soup.reshape(-1, 3)), np.arange(3 * count).reshape(-1, 3)


def large_soup(rng):
    """More faces than one block of the brute force's threads covers (256 threads of 32
    faces each), ending within a thread's run."""
    return random_soup(rng, 2 * 8192 + 1000)


def bumpy_sphere(rng):
    import trimesh

    sphere = trimesh.creation.icosphere(subdivisions=3)
    return quantised(sphere.vertices * rng.uniform(0.8, 1.2, (len(sphere.vertices), 1))), sphere.faces


def random_boxes(rng, count):
    centres = rng.uniform(-0.1, 1.1, (count, 3))
    half = rng.choice([0.0, 1e-3, 0.01, 0.05, 0.2, 0.6], (count, 1)) * rng.uniform(0, 1, (count, 3))
    lo, hi = np.round((centres - half) * 256) / 256, np.round((centres + half) * 256) / 256
    lo[0], hi[0] = -0.5, 1.5  # one box around the whole mesh
    return lo, hi


@pytest.mark.parametrize("make", [random_soup, large_soup, bumpy_sphere])
@pytest.mark.parametrize("max_leaf_size", [1, 4, 16])
def test_bvh_and_brute_force_agree_pair_for_pair(make, max_leaf_size):
    rng = np.random.default_rng(max_leaf_size)
    vertices, faces = make(rng)
    lo, hi = random_boxes(rng, 300)
    hit, pairs = brute(vertices, faces, lo, hi)
    check_flags(hit, pairs, len(lo))
    assert 0.2 < hit.mean() < 0.9 and len(pairs) > 20 * len(lo), "too few pairs to tell"
    assert np.array_equal(pairs[pairs[:, 0] == 0, 1], np.arange(len(faces))), "the box around the mesh"
    bvh_hit, bvh_pairs = through_bvh(vertices, faces, lo, hi, max_leaf_size)
    assert np.array_equal(bvh_hit, hit) and np.array_equal(bvh_pairs, pairs)


# --- Every pair, beyond the first buffers' capacity ------------------------------------------


@pytest.mark.parametrize("query", sorted(QUERIES))
@pytest.mark.parametrize("num_faces,num_boxes", [(150, 1), (3000, 4)])
def test_pairs_beyond_the_first_capacity_are_all_returned(query, num_faces, num_boxes):
    # Room for 100 pairs per box at first; every box here overlaps every face but the last.
    rng = np.random.default_rng(num_faces)
    vertices = rng.uniform(0, 1, (3 * num_faces, 3))
    vertices[-3:] += 5
    faces = np.arange(3 * num_faces).reshape(-1, 3)
    lo, hi = np.zeros((num_boxes + 1, 3)), np.ones((num_boxes + 1, 3))
    lo[-1], hi[-1] = 2, 3  # and one box overlaps nothing
    hit, pairs = QUERIES[query](vertices, faces, lo, hi)
    expected = np.array([(b, f) for b in range(num_boxes) for f in range(num_faces - 1)])
    assert hit.tolist() == [True] * num_boxes + [False]
    assert np.array_equal(pairs, expected)


@pytest.mark.skipif(not os.environ.get("POLYVANE_LONG_TESTS"), reason="minutes of CPU: set POLYVANE_LONG_TESTS=1")
def test_more_pairs_than_an_int32_list_holds_are_refused_with_their_count():
    # 129 boxes around 2^24 faces that are all one point: 2,164,260,864 pairs, more than
    # 2^31 - 1, counted without wrapping and refused once counted.
    faces = torch.zeros((2**24, 3), dtype=torch.int32)
    lo = torch.full((129, 3), -1.0)
    with pytest.raises(RuntimeError, match="found 2164260864 overlapping pairs, more than the 2147483647 that "
                                           "one call can return; fewer boxes per call will do"):
        quarn_gpu.triangle_aabb_intersect(torch.zeros((1, 3)), faces, lo, lo + 2)


def test_the_pair_lists_are_int32_views_of_their_buffers():
    vertices, faces, lo, hi = dyadic_cases(0)
    for result in (quarn_gpu.triangle_aabb_intersect(t(vertices), t(faces, torch.int32), t(lo), t(hi)),
                   arbor_gpu.bvh_aabb_intersect(*arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), 4), t(lo), t(hi))):
        assert isinstance(result, list) and len(result) == 3
        assert [r.dtype for r in result] == [torch.bool, torch.int32, torch.int32]
        assert result[1].shape == result[2].shape and result[1].storage_offset() == 0


# --- Empty inputs, launch shapes, faces and hierarchies that are not what they should be -----


def test_no_boxes_or_no_faces_give_empty_pair_lists():
    vertices, faces, lo, hi = dyadic_cases(1)
    for query in QUERIES.values():
        hit, pairs = query(vertices, faces, np.zeros((0, 3)), np.zeros((0, 3)))
        assert hit.shape == (0,) and pairs.shape == (0, 2)
        hit, pairs = query(np.zeros((0, 3)), np.zeros((0, 3)), lo, hi)
        assert hit.tolist() == [False] * len(lo) and pairs.shape == (0, 2)


def test_more_boxes_than_a_grid_dimension_holds():
    # 70,000 boxes: beyond the 65,535 blocks that a grid's y (or z) dimension takes.
    vertices, faces = [[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]]
    lo = np.zeros((70_000, 3))
    lo[:, 0] = np.arange(70_000) % 7 * 0.25
    hit, pairs = brute(vertices, faces, lo, lo + 0.125)
    expected = np.flatnonzero(lo[:, 0] <= 1)
    assert np.array_equal(np.flatnonzero(hit), expected) and np.array_equal(pairs[:, 0], expected)


def test_more_faces_than_256_times_a_grid_dimension():
    # 16,776,961 faces: one more than 256 threads times the 65,535 blocks of a grid's y
    # dimension. All but the last are a point outside the box.
    num_faces = 256 * 65_535 + 1
    faces = torch.zeros((num_faces, 3), dtype=torch.int32)
    faces[-1] = torch.tensor([1, 2, 3], dtype=torch.int32)
    vertices = t([[5, 5, 5], [0, 0, 0], [1, 0, 0], [0, 1, 0]])
    hit, boxes, tris = quarn_gpu.triangle_aabb_intersect(vertices, faces, t([[0.25, 0.25, -1]]), t([[1, 1, 1]]))
    assert hit.tolist() == [True] and boxes.tolist() == [0] and tris.tolist() == [num_faces - 1]


def test_faces_naming_rows_outside_the_vertices_are_passed_over():
    vertices, faces, lo, hi = dyadic_cases(2)
    bad = faces.copy()
    bad[::3, 1] = np.resize([-1, len(vertices), 2**31 - 1, -(2**31)], len(bad[::3]))
    keep = np.flatnonzero((bad >= 0).all(1) & (bad < len(vertices)).all(1))
    hit, pairs = brute(vertices, bad, lo, hi)
    ref_hit, ref_pairs = brute(vertices, bad[keep], lo, hi)
    ref_pairs[:, 1] = keep[ref_pairs[:, 1]]
    assert len(ref_pairs) and np.array_equal(hit, ref_hit) and np.array_equal(pairs, ref_pairs)


def test_malformed_hierarchies_end_and_stay_in_bounds():
    rng = np.random.default_rng(5)
    lo = t(rng.normal(0, 1, (300, 3)))
    tris = rng.normal(0, 1, (20, 10)).astype(np.float32)
    tris[:, 9] = np.arange(20, dtype=np.int32).view(np.float32)
    for nodes in (rng.integers(-40, 40, (30, 9)).astype(np.int32), np.array([[0] * 6 + [0, 2, 0]] * 3, np.int32)):
        nodes[:, :3] = np.float32(-np.inf).view(np.int32)  # boxes that overlap every box
        nodes[:, 3:6] = np.float32(np.inf).view(np.int32)
        hit, boxes, faces = arbor_gpu.bvh_aabb_intersect(torch.from_numpy(nodes.view(np.float32)), t(tris), lo, lo + 1)
        assert hit.shape == (300,) and boxes.shape == faces.shape
        assert faces.numel() == 0 or (faces.min() >= 0 and faces.max() < 20)


def test_the_benchmarks_counting_walk_is_the_shipped_walk():
    walk_stats = pytest.importorskip("polyvane._walk_stats", reason="built with POLYVANE_WALK_STATS=ON only")
    vertices, faces = random_soup(np.random.default_rng(4))
    lo, hi = (t(a) for a in random_boxes(np.random.default_rng(5), 500))
    nodes, triangles = arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), 4)
    hit, boxes, _ = arbor_gpu.bvh_aabb_intersect(nodes, triangles, lo, hi)
    counted_hit, nodes_tested, triangles_tested, count = walk_stats.box_walk_stats(nodes, triangles, lo, hi)
    assert torch.equal(counted_hit, hit) and count.item() == len(boxes)
    assert (nodes_tested >= 1).all() and (triangles_tested >= torch.bincount(boxes, minlength=500)).all()


# --- Argument checks, in order -----------------------------------------------------------


def as_double(x):
    return x.double()


# Two rows each, so that a strided view is not contiguous.
def good_mesh_args():
    return [t([[0, 0, 0], [1, 0, 0], [0, 1, 0]]), t([[0, 1, 2], [2, 1, 0]], torch.int32),
            t([[0, 0, 0], [1, 1, 1]]), t([[1, 1, 1], [2, 2, 2]])]


def good_bvh_args():
    mesh = good_mesh_args()
    return list(arbor_gpu.build_bvh(mesh[0], mesh[1], 1)) + mesh[2:]


MESH_CHECKS = [  # (changes by argument position, error, message the call starts with)
    ({0: meta}, RuntimeError, "vertices must be a CUDA tensor"),
    ({0: strided, 1: meta}, RuntimeError, "vertices must be contiguous"),
    ({0: as_double, 1: meta}, RuntimeError, "faces must be a CUDA tensor"),
    ({1: strided}, RuntimeError, "faces must be contiguous"),
    ({2: meta}, RuntimeError, "aabb_min must be a CUDA tensor"),
    ({2: strided}, RuntimeError, "aabb_min must be contiguous"),
    ({3: meta, 0: as_double}, RuntimeError, "aabb_max must be a CUDA tensor"),
    ({3: strided}, RuntimeError, "aabb_max must be contiguous"),
    ({0: as_double, 1: lambda x: x.long()}, RuntimeError, "vertices must be float32"),
    ({1: lambda x: x.long(), 2: as_double}, RuntimeError, "faces must be int32, got Long"),
    ({1: lambda x: x.float()}, RuntimeError, "faces must be int32, got Float"),
    ({2: as_double, 3: as_double}, RuntimeError, "aabb_min must be float32"),
    ({3: lambda x: x.half(), 0: lambda x: widened(x, 2)}, RuntimeError, "aabb_max must be float32"),
    ({2: lambda x: x[0, 0], 0: lambda x: widened(x, 2)}, IndexError, "Dimension specified as 0"),
    ({0: lambda x: widened(x, 2)}, RuntimeError, "vertices must have shape [n, 3], got [3, 2]"),
    ({1: lambda x: widened(x, 4)}, RuntimeError, "faces must have shape [n, 3], got [2, 4]"),
    ({2: lambda x: x.reshape(-1)}, RuntimeError, "aabb_min must have shape [n, 3], got [6]"),
    ({3: lambda x: widened(x, 4)}, RuntimeError, "aabb_max must have shape [n, 3], got [2, 4]"),
    ({3: lambda x: x[:1]}, RuntimeError, "aabb_max must have at least as many rows as aabb_min (2), got 1"),
]
BVH_CHECKS = [
    ({0: meta, 1: meta}, RuntimeError, "nodes must be a CUDA tensor"),
    ({0: strided}, RuntimeError, "nodes must be contiguous"),
    ({1: meta, 0: as_double}, RuntimeError, "triangles must be a CUDA tensor"),
    ({1: strided, 2: meta}, RuntimeError, "triangles must be contiguous"),
    ({2: meta}, RuntimeError, "query_min must be a CUDA tensor"),
    ({2: strided}, RuntimeError, "query_min must be contiguous"),
    ({3: meta, 2: as_double}, RuntimeError, "query_max must be a CUDA tensor"),
    ({3: strided}, RuntimeError, "query_max must be contiguous"),
    # The row count of query_min is read after the element types, before any shape.
    ({2: lambda x: x[0, 0], 0: lambda x: widened(x, 8)}, IndexError, "Dimension specified as 0"),
    ({0: as_double, 2: lambda x: widened(x, 2)}, RuntimeError, "nodes must be float32"),
    ({1: lambda x: x.view(torch.int32)}, RuntimeError, "triangles must be float32"),
    ({2: as_double, 3: as_double}, RuntimeError, "query_min must be float32"),
    ({3: lambda x: x.half()}, RuntimeError, "query_max must be float32"),
    ({0: lambda x: widened(x, 8), 2: lambda x: widened(x, 4)}, RuntimeError, "nodes must have shape [n, 9], got [3, 8]"),
    ({1: lambda x: widened(x, 9)}, RuntimeError, "triangles must have shape [n, 10], got [2, 9]"),
    ({2: lambda x: widened(x, 4)}, RuntimeError, "query_min must have shape [n, 3], got [2, 4]"),
    ({3: lambda x: x.reshape(-1)}, RuntimeError, "query_max must have shape [n, 3], got [6]"),
    ({3: lambda x: x[:1]}, RuntimeError, "query_max must have at least as many rows as query_min (2), got 1"),
]


@pytest.mark.parametrize(
    "function,make_args,changes,error,message",
    [(quarn_gpu.triangle_aabb_intersect, good_mesh_args, *case) for case in MESH_CHECKS]
    + [(arbor_gpu.bvh_aabb_intersect, good_bvh_args, *case) for case in BVH_CHECKS],
    ids=[c[2] for c in MESH_CHECKS] + ["bvh: " + c[2] for c in BVH_CHECKS],
)
def test_bad_arguments_are_refused_in_order(function, make_args, changes, error, message):
    args = make_args()
    for position, change in changes.items():
        args[position] = change(args[position])
    with pytest.raises(error) as raised:
        function(*args)
    assert str(raised.value).startswith(message)
