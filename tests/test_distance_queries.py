"""point_mesh_udf (brute force) and bvh_udf (BVH walk): nearest points against a float64
reference in every region of a triangle, on small, degenerate and needle triangles; ties; empty
meshes and point sets; argument checks; agreement of the two queries on random meshes; and
the shipped walks returning exactly what the plain walks return."""

import numpy as np
import pytest
import torch

import arbor_gpu
import quarn_gpu
from reference_distance import mesh_distances, triangle_nearest

SQRT_1E30 = float(np.sqrt(np.float32(1e30)))
FIXED_WEIGHTS = [0.33, 0.33, 0.34]


def t(array, dtype=torch.float32):
    return torch.as_tensor(np.asarray(array), dtype=dtype)


def brute(vertices, faces, points):
    return [r.numpy() for r in quarn_gpu.point_mesh_udf(t(vertices), t(faces, torch.int32), t(points))]


def hierarchy(vertices, faces, max_leaf_size=4):
    return arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), max_leaf_size)


def through_bvh(vertices, faces, points, max_leaf_size=4):
    nodes, tris = hierarchy(vertices, faces, max_leaf_size)
    return [r.numpy() for r in arbor_gpu.bvh_udf(nodes, tris, t(points))]


QUERIES = {"brute": brute, "bvh": through_bvh}


# --- One triangle, one point: every region, against the float64 reference ------------------


def region_points(tri):
    """A point over the face, beyond each edge and beyond each vertex, each off the plane."""
    a, b, c = tri
    centre = tri.mean(0)
    n = np.cross(b - a, c - a)
    n = n / np.linalg.norm(n)
    size = np.linalg.norm(tri - centre, axis=1).max()
    out = {"face": centre + 0.3 * size * n}
    for name, (v, w) in {"edge ab": (a, b), "edge bc": (b, c), "edge ca": (c, a)}.items():
        mid = (v + w) / 2
        away = mid - centre - np.dot(mid - centre, w - v) / np.dot(w - v, w - v) * (w - v)
        out[name] = mid + 0.5 * away + 0.1 * size * n
    for name, v in {"vertex a": a, "vertex b": b, "vertex c": c}.items():
        out[name] = v + 0.4 * (v - centre) - 0.2 * size * n
    return out


ACUTE = np.array([[0.0, 0.0, 0.0], [1.0, 0.1, 0.0], [0.3, 0.9, 0.2]])
OBTUSE = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [3.0, 1.0, 0.0]])
ROTATION = np.linalg.qr(np.random.default_rng(7).standard_normal((3, 3)))[0]

SHAPES = {
    "acute": ACUTE,
    "obtuse": OBTUSE,
    "rotated": OBTUSE @ ROTATION + [0.2, -0.1, 0.3],
    "tiny 1e-4 at the origin": ACUTE * 1e-4,
    "tiny 1e-4 at 0.5": ACUTE * 1e-4 + 0.5,
    "tiny obtuse 1e-4 at 0.5": (OBTUSE @ ROTATION) * 1e-4 + 0.5,
    "thin 1e-3": np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.4, 1e-3, 0.0]]) @ ROTATION,
    # Legs from 1e-18 to 1e15 (whose points lie within the 1e15 that counts): the squared
    # cross product alone would leave float range.
    "acute 1e-18": ACUTE * 1e-18,
    "rotated 3e-12 at 1e-11": (OBTUSE @ ROTATION) * 3e-12 + 1e-11,
    "rotated 7e9": (OBTUSE @ ROTATION) * 7e9,
    "acute 1e15": ACUTE * 1e15,
    "thin rotated 1e15": np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.4, 1e-3, 0.0]]) @ ROTATION * 1e15,
}
CASES = [(f"{shape}, {region}", tri, p) for shape, tri in SHAPES.items() for region, p in region_points(tri).items()]
CASES += [
    # Beyond both b->c and a->b of a triangle obtuse at b, nearest on a->b: the first negative
    # weight alone would measure to edge b->c.
    ("obtuse, beyond two lines, nearest on ab", OBTUSE, [0.5, -1.0, 0.3]),
    ("obtuse, beyond two lines, nearest at b", OBTUSE, [1.2, -1.0, -0.3]),
    ("obtuse, beyond two lines, nearest on bc", OBTUSE, [2.5, -0.5, 0.3]),
    ("repeated vertex a = b, beside", [[0, 0, 0], [0, 0, 0], [1, 1, 0]], [0.7, 0.1, 0.4]),
    ("repeated vertex a = b, beyond a", [[0, 0, 0], [0, 0, 0], [1, 1, 0]], [-0.5, -0.2, 0.1]),
    ("repeated vertex b = c, beyond c", [[0, 0, 0], [1, 2, 0], [1, 2, 0]], [1.5, 2.5, -1.0]),
    ("one point three times", [[1, 2, 3]] * 3, [0.5, 0.5, 0.5]),
    ("collinear, beside the middle", [[0, 0, 0], [1, 1, 1], [3, 3, 3]], [2, 1, 1]),
    ("collinear, beyond the end", [[0, 0, 0], [1, 1, 1], [3, 3, 3]], [4, 3, 5]),
    ("collinear, middle vertex last", [[0, 0, 0], [3, 3, 3], [1, 1, 1]], [0.5, 1, 0]),
    ("nearly collinear in float32", [[0.1, 0.2, 0.3], [0.2, 0.4, 0.6], [0.7, 1.4, 2.1]], [0.5, 0.5, 1.5]),
    ("tiny collinear 1e-4 at 0.5", np.array([[0, 0, 0], [1, 2, 0], [3, 6, 0]]) * 1e-4 + 0.5, [0.5003, 0.5001, 0.5]),
]


# Triangles whose squared lengths are denormal: exact with IEEE arithmetic only (the GPU
# flushes denormals to zero).
DENORMAL_TRIANGLES = ("acute 1e-18",)


@pytest.mark.parametrize("query", sorted(QUERIES))
@pytest.mark.parametrize(
    "name,tri,point",
    [
        pytest.param(*c, id=c[0], marks=[pytest.mark.ieee_exact] if c[0].startswith(DENORMAL_TRIANGLES) else [])
        for c in CASES
    ],
)
def test_nearest_point_of_one_triangle(query, name, tri, point):
    tri = np.asarray(tri, np.float32)
    point = np.asarray(point, np.float32)
    dist, face, closest, bary = (r[0] for r in QUERIES[query](tri, [[0, 1, 2]], point[None]))
    ref_dist, ref_closest, _ = triangle_nearest(point, *tri)
    tol = 1e-6 * max(np.abs(tri).max(), np.abs(point).max())
    assert face == 0
    assert abs(dist - ref_dist) <= tol and ref_dist > 0
    assert np.linalg.norm(closest - ref_closest) <= tol
    assert np.linalg.norm(bary.astype(np.float64) @ tri - closest) <= tol
    assert abs(bary.sum() - 1) <= 1e-6 and bary.min() >= -1e-6


@pytest.mark.parametrize("query", sorted(QUERIES))
@pytest.mark.parametrize(
    "legs, point, distance",
    [
        # Right triangles in z = 0 with the point over the face, where the distance is exact
        # in float32: legs of 3e12 and 4e-13 put the squared area out of float range.
        (3e12, [1e12, 1e12, -2.0], 2.0),
        (1e18, [2e17, 3e17, 1e12], 1e12),
        (4e-13, [1e-13, 5e-14, -3e-16], 3e-16),
        (1e-18, [2e-19, 3e-19, 5e-19], 5e-19),
        (1e-18, [-1e-18, 5e-19, 0.0], 1e-18),  # beyond edge c->a
        (1e18, [-1e14, 5e17, 0.0], 1e14),  # beyond edge c->a
    ],
)
def test_distances_over_the_face_are_exact_at_any_scale(query, legs, point, distance):
    tri = np.array([[0, 0, 0], [legs, 0, 0], [0, legs, 0]], np.float32)
    dist, face, closest, bary = (r[0] for r in QUERIES[query](tri, [[0, 1, 2]], np.array([point], np.float32)))
    assert face == 0 and abs(dist - distance) <= 1e-6 * distance
    ref_dist, ref_closest, ref_bary = triangle_nearest(np.float32(point), *tri)
    assert np.linalg.norm(closest - ref_closest) <= 1e-6 * legs and np.abs(bary - ref_bary).max() <= 1e-6


def triangles_far_from_the_origin(rng, count, offset):
    """Triangles of size about 1 at `offset`, each with a float32 point `on` it of weights
    (1/4, 1/4, 1/2): vertices and point on the grid of sixteenths (the ulp at 1e6), b
    placed as 4 on - a - 2 c."""
    on = offset + rng.integers(-16, 17, (count, 3)) / 16
    a = on + rng.integers(-24, 25, (count, 3)) / 16
    c = on + rng.integers(-24, 25, (count, 3)) / 16
    b = 4 * on - a - 2 * c
    corners = np.stack([a, b, c], 1)
    flat = np.linalg.norm(np.cross(b - a, c - a), axis=1) < 0.1
    corners, on = corners[~flat], on[~flat]
    assert np.array_equal(corners.astype(np.float32), corners)
    return corners.astype(np.float32), on.astype(np.float32)


@pytest.mark.parametrize("query", sorted(QUERIES))
def test_points_on_and_near_triangles_far_from_the_origin(query):
    rng = np.random.default_rng(12)
    corners, on = triangles_far_from_the_origin(rng, 60, 1e6)
    for k in range(len(corners)):
        tri = corners[k]
        near = on[k] + rng.normal(0, 0.3, (20, 3)).astype(np.float32)
        points = np.concatenate([on[k : k + 1], near])
        dist, face, closest, bary = QUERIES[query](tri, [[0, 1, 2]], points)
        assert dist[0] <= 1e-6, "a point on the triangle"
        ref_dist, ref_closest, _ = triangle_nearest(points, *tri)
        assert np.abs(dist - ref_dist).max() <= 1e-6
        assert np.abs(closest - ref_closest).max() <= 0.0625  # the ulp of the coordinates


@pytest.mark.parametrize(
    "scale, offset",
    # At 1e-18 the squared lengths are denormal, which the GPU flushes to zero.
    [pytest.param(1e-18, 0.0, marks=pytest.mark.ieee_exact), (1e-9, 1e-8), (1e9, 0.0), (1e14, -1e15), (1.0, 1e6)],
)
@pytest.mark.parametrize("max_leaf_size", [1, 4])
def test_bvh_equals_brute_force_bit_for_bit_at_any_scale_and_offset(scale, offset, max_leaf_size):
    # The walk prunes by box distances, which no triangle inside the box may undercut, at
    # every scale: then it returns exactly what brute force over the rows returns.
    vertices, faces, points = random_soup(3, 300)
    vertices, points = (x.astype(np.float64) * scale + offset for x in (vertices, points))
    vertices, points = vertices.astype(np.float32), points.astype(np.float32)
    nodes, tris = hierarchy(vertices, faces, max_leaf_size)
    got = [r.numpy() for r in arbor_gpu.bvh_udf(nodes, tris, t(points))]
    rows = tris.numpy()[:, :9].reshape(-1, 3)
    dist, row, closest, bary = brute(rows, np.arange(len(rows)).reshape(-1, 3), points)
    assert np.array_equal(got[0], dist) and np.array_equal(got[1], tris.numpy()[:, 9].view(np.int32)[row])
    assert np.array_equal(got[2], closest) and np.array_equal(got[3], bary)
    ref = mesh_distances(points, vertices, faces).min(1)
    assert np.abs(dist - ref).max() <= 1e-6 * scale


# --- Needles: nearly collinear triangles, whose normal is mostly rounding ---------------------


def distance_bound(tri, distance):
    """The documented accuracy of a distance: 1e-6 of the triangle's longest edge plus the
    distance."""
    longest = max(np.linalg.norm(tri[k] - tri[k - 1]) for k in range(3))
    return 1e-6 * (longest + distance)


@pytest.mark.parametrize("query", sorted(QUERIES))
def test_points_on_the_corners_of_a_needle_are_on_it(query):
    # Its normal, the cross product of two nearly parallel edges, is rounding in direction:
    # the height over that plane puts b 0.24 away.
    tri = np.array([[0, 0, 0], [3, 1, 2], [1.5, 0.5, 1.0000001]], np.float32)
    dist, face, closest, _ = QUERIES[query](tri, [[0, 1, 2]], tri)
    assert np.all(face == 0) and dist.max() <= distance_bound(tri.astype(np.float64), 0.0)
    assert np.abs(closest - tri).max() <= 1e-6


def random_needles(rng, count):
    """float32 triangles with c within 1e-8 to 1e-2 of the line through a and b (beside
    the segment, beyond either end, or over a), the corners in random order."""
    a, b = rng.normal(0, 1, (2, count, 3))
    along = rng.uniform(-0.5, 1.5, (count, 1))
    off = rng.normal(0, 1, (count, 3)) * 10.0 ** rng.uniform(-8, -2, (count, 1))
    corners = np.stack([a, b, a + along * (b - a) + off], 1)
    order = rng.permuted(np.tile(np.arange(3), (count, 1)), axis=1)
    return np.take_along_axis(corners, order[..., None], axis=1).astype(np.float32)


def points_at(rng, tri):
    """The corners, points on the triangle, and points near it in every direction."""
    on = rng.dirichlet([1, 1, 1], 6) @ tri.astype(np.float64)
    near = on + rng.normal(0, 1, on.shape) * 10.0 ** rng.uniform(-6, 0, (len(on), 1))
    return np.concatenate([tri, on, near]).astype(np.float32)


@pytest.mark.parametrize("query", sorted(QUERIES))
def test_needle_distances_are_those_of_their_closest_points(query):
    # Over the face of a needle, the distance is measured to the nearest point itself.
    rng = np.random.default_rng(21)
    for tri in random_needles(rng, 400):
        tri64 = tri.astype(np.float64)
        points = points_at(rng, tri)
        dist, face, closest, bary = QUERIES[query](tri, [[0, 1, 2]], points)
        ref, _, _ = triangle_nearest(points, *tri)
        bound = distance_bound(tri64, ref)
        assert np.all(face == 0)
        assert np.all(np.abs(dist - ref) <= bound), tri.tolist()
        # closest lies on the triangle and at dist from the point, up to its own rounding.
        rounding = np.spacing(np.abs(closest).max(1)) * 2
        to_closest = np.linalg.norm(points - closest.astype(np.float64), axis=1)
        assert np.all(np.abs(dist - to_closest) <= bound + rounding)
        assert np.all(triangle_nearest(closest, *tri)[0] <= bound + rounding)


# --- Ties, empty inputs, no triangle near enough ---------------------------------------------


def test_brute_force_reports_the_lowest_of_equal_faces():
    # Rows 1 and 2 are one triangle; row 0 meets it at the origin only.
    vertices = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]]
    faces = [[0, 3, 4], [0, 1, 2], [0, 1, 2]]
    points = [[0.2, 0.2, -1.0], [0.0, 0.0, 1.0]]
    dist, face, _, _ = brute(vertices, faces, points)
    assert face.tolist() == [1, 0] and dist.tolist() == [1, 1]
    dist, face, _, _ = brute(vertices, faces[::-1], points)
    assert face.tolist() == [0, 0] and dist.tolist() == [1, 1]


def integer_mesh(num_faces, seed):
    """Vertices on a small integer grid, duplicated faces: many exactly equal distances."""
    rng = np.random.default_rng(seed)
    vertices = rng.integers(0, 4, (num_faces // 2, 3)).astype(np.float32)
    faces = rng.integers(0, len(vertices), (num_faces, 3)).astype(np.int32)
    faces[1::7] = faces[::7][: len(faces[1::7])]
    points = rng.integers(-2, 12, (3000, 3)).astype(np.float32) / 2
    return vertices, faces, points


@pytest.mark.parametrize("seed", range(3))
def test_bvh_reports_the_first_of_equal_rows_in_walk_order(seed):
    # The leaves list the triangle rows in increasing order, so the first in walk order is
    # the lowest row: brute force over the rows themselves must pick the same one.
    vertices, faces, points = integer_mesh(400, seed)
    nodes, tris = hierarchy(vertices, faces, 3)
    dist, face, closest, bary = (r.numpy() for r in arbor_gpu.bvh_udf(nodes, tris, t(points)))
    rows = tris.numpy()[:, :9].reshape(-1, 3)
    by_row = brute(rows, np.arange(len(rows)).reshape(-1, 3), points)
    assert np.array_equal(dist, by_row[0])
    assert np.array_equal(face, tris.numpy()[:, 9].view(np.int32)[by_row[1]])
    assert np.array_equal(closest, by_row[2]) and np.array_equal(bary, by_row[3])


def test_empty_point_sets_give_empty_results():
    vertices, faces = ACUTE.astype(np.float32), [[0, 1, 2]]
    for query in QUERIES.values():
        assert [r.shape for r in query(vertices, faces, np.zeros((0, 3)))] == [(0,), (0,), (0, 3), (0, 3)]


def test_no_face_near_enough():
    # An empty mesh, and points 1e16 away (squared distance above 1e30): brute force reports
    # face -1 and zeros, bvh_udf face 0, the point itself and the weights against face 0.
    points = np.array([[0.5, 0.5, 1.0], [1e16, -2e16, 1e16], [0.0, -3e16, 1e16]], np.float32)
    dist, face, closest, bary = brute(np.zeros((0, 3)), np.zeros((0, 3)), points)
    assert np.all(dist == np.float32(SQRT_1E30)) and np.all(face == -1) and not closest.any() and not bary.any()
    dist, face, closest, bary = through_bvh(np.zeros((0, 3)), np.zeros((0, 3)), points)
    assert np.all(dist == np.float32(SQRT_1E30)) and np.all(face == 0)
    assert np.array_equal(closest, points) and np.allclose(bary, FIXED_WEIGHTS)

    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [5, 5, 5], [6, 5, 5], [5, 6, 7]], np.float32)
    faces = [[3, 4, 5], [0, 1, 2]]
    dist, face, closest, bary = brute(vertices, faces, points[1:])
    assert np.all(face == -1) and not closest.any() and not bary.any()
    dist, face, closest, bary = through_bvh(vertices, faces, points[1:], 1)
    assert np.all(face == 0) and np.array_equal(closest, points[1:])
    assert np.array_equal(dist, np.full(2, SQRT_1E30, np.float32))
    # The weights are those of the point's foot on the plane of face 0 (vertices 3, 4, 5).
    a, b, c = vertices[3:].astype(np.float64)
    normal = np.cross(b - a, c - a)
    to_foot = bary.astype(np.float64) @ vertices[3:] - points[1:]
    sines = np.linalg.norm(np.cross(to_foot, normal), axis=1) / np.linalg.norm(to_foot, axis=1) / np.linalg.norm(normal)
    assert sines.max() < 1e-5


def test_faces_naming_rows_outside_the_vertices_are_passed_over():
    vertices, faces, points = integer_mesh(60, 3)
    bad = faces.copy()
    bad[::4, 1] = np.resize([-1, len(vertices), 2**31 - 1, -(2**31)], len(bad[::4]))
    keep = np.flatnonzero((bad >= 0).all(1) & (bad < len(vertices)).all(1))
    assert len(keep) < len(bad)
    dist, face, closest, bary = brute(vertices, bad, points)
    ref = brute(vertices, bad[keep], points)
    assert np.array_equal(dist, ref[0]) and np.array_equal(face, keep[ref[1]])
    assert np.array_equal(closest, ref[2]) and np.array_equal(bary, ref[3])


# --- The two queries agree, on the float64 reference, on random meshes -----------------------


def random_soup(seed, num_faces=600):
    rng = np.random.default_rng(seed)
    centres = rng.random((num_faces, 1, 3))
    vertices = (centres + rng.normal(0, 0.05, (num_faces, 3, 3))).reshape(-1, 3).astype(np.float32)
    faces = np.arange(3 * num_faces, dtype=np.int32).reshape(-1, 3)
    points = (rng.random((400, 3)) * 1.6 - 0.3).astype(np.float32)
    return vertices, faces, points


def sphere(seed):
    import trimesh

    rng = np.random.default_rng(seed)
    mesh = trimesh.creation.icosphere(subdivisions=3)
    vertices = (mesh.vertices * (1 + 0.2 * rng.random((len(mesh.vertices), 1)))).astype(np.float32)
    points = np.concatenate([vertices[:200] * 1.01, rng.normal(0, 1.5, (200, 3))]).astype(np.float32)
    return vertices, mesh.faces.astype(np.int32), points


@pytest.mark.parametrize("make,seed", [(random_soup, 0), (random_soup, 1), (sphere, 2)])
def test_bvh_and_brute_force_agree_and_closest_lies_on_the_face(make, seed):
    vertices, faces, points = make(seed)
    ref = mesh_distances(points, vertices, faces).min(1)
    corners = vertices.astype(np.float64)[faces]
    tol = 1e-6 * np.abs(vertices).max()
    for dist, face, closest, bary in (brute(vertices, faces, points), through_bvh(vertices, faces, points, 8)):
        assert np.abs(dist - ref).max() <= tol
        tri = corners[face]
        on_face, _, _ = triangle_nearest(closest.astype(np.float64), tri[:, 0], tri[:, 1], tri[:, 2])
        assert on_face.max() <= tol
        assert np.abs(np.linalg.norm(closest - points, axis=1) - dist).max() <= tol
        assert np.abs(np.einsum("pk,pkd->pd", bary, tri) - closest).max() <= tol


# --- The shipped walks return what the plain walks return ------------------------------------


def tube(seed):
    """A closed surface: many boxes overlap little, so the walks differ the most."""
    rng = np.random.default_rng(seed)
    u, v = np.meshgrid(np.linspace(0, 2 * np.pi, 60, endpoint=False), np.linspace(0, 2 * np.pi, 24, endpoint=False), indexing="ij")
    r = 0.3 + 0.05 * np.sin(5 * u)
    vertices = np.stack([(1 + r * np.cos(v)) * np.cos(u), (1 + r * np.cos(v)) * np.sin(u), r * np.sin(v)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(60), np.arange(24), indexing="ij")
    a, b, c, d = i * 24 + j, (i + 1) % 60 * 24 + j, (i + 1) % 60 * 24 + (j + 1) % 24, i * 24 + (j + 1) % 24
    faces = np.concatenate([np.stack([a, b, c], -1), np.stack([a, c, d], -1)]).reshape(-1, 3)
    points = np.concatenate([vertices[::3] + rng.normal(0, 0.02, vertices[::3].shape), rng.normal(0, 2, (500, 3))])
    return vertices.astype(np.float32), faces.astype(np.int32), points.astype(np.float32)


def bits(results):
    return [r.numpy().view(np.int32) for r in results]


MESHES = {
    "integer 0": lambda: integer_mesh(300, 0),
    "integer 1": lambda: integer_mesh(300, 1),
    "soup": lambda: random_soup(2),
    "tube": lambda: tube(3),
}


@pytest.mark.parametrize("mesh", sorted(MESHES))
@pytest.mark.parametrize("max_leaf_size", [1, 4])
def test_shipped_walks_return_exactly_the_plain_walks(mesh, max_leaf_size):
    variants = pytest.importorskip("polyvane._test_support", reason="CPU flavour only").walk_variants
    vertices, faces, points = MESHES[mesh]()
    points = np.concatenate([points, [[np.nan, 0, 0], [3e16, 0, 0]]]).astype(np.float32)
    nodes, tris = hierarchy(vertices, faces, max_leaf_size)
    shipped = bits(arbor_gpu.bvh_udf(nodes, tris, t(points)))
    for seeded, row_weights in [(False, False), (True, False), (False, True), (True, True)]:
        result = variants.bvh_udf_variant(nodes, tris, t(points), seeded, False, row_weights, True)
        for got, want in zip(shipped, bits(result[:4])):
            assert np.array_equal(got, want), (seeded, row_weights)
        counts = result[4].numpy()
        if row_weights:  # the second walk runs only where no triangle was accepted
            assert not counts[:-2, 2:].any() and counts[-1, 2] > 0
    plain = variants.bvh_udf_variant(nodes, tris, t(points), False, False, False, True)[4].numpy()
    ours = variants.bvh_udf_variant(nodes, tris, t(points), False, True, True, True)[4].numpy()
    if mesh == "tube":
        assert ours[:, :2].sum() < plain[:, :2].sum() / 3


def test_malformed_hierarchies_end_and_stay_in_bounds():
    rng = np.random.default_rng(5)
    points = t(rng.normal(0, 1, (300, 3)))
    tris = t(rng.normal(0, 1, (20, 10)))
    corners = tris.numpy()[:, :9].reshape(1, -1, 3, 3)
    per_triangle = triangle_nearest(points.numpy()[:, None], *np.moveaxis(corners, 2, 0))[0]
    overshooting_leaf = np.array([[0] * 6 + [~0, ~1000, -1]], np.int32)  # rows past the end
    for nodes in (
        rng.integers(-40, 40, (30, 9)).astype(np.int32),
        np.array([[0] * 6 + [0, 2, 0]] * 3, np.int32),
        overshooting_leaf,
    ):
        nodes[:, :3] = np.float32(-np.inf).view(np.int32)  # boxes that hold every point
        nodes[:, 3:6] = np.float32(np.inf).view(np.int32)
        dist = arbor_gpu.bvh_udf(torch.from_numpy(nodes.view(np.float32)), tris, points)[0].numpy()
        # Whichever rows the walk reached, each answer is the fill or a distance to one of them.
        from_a_row = np.isclose(dist[:, None], per_triangle, rtol=1e-5, atol=1e-6).any(axis=1)
        assert np.all(from_a_row | (dist == np.float32(1e15)))
    # The leaf that runs past the last row is cut at it: the nearest of all rows.
    np.testing.assert_allclose(dist, per_triangle.min(axis=1), rtol=1e-5, atol=1e-6)


def leaves_that_all_hold_every_row(num_leaves, rng):
    """A malformed hierarchy: a chain of leaves with boxes holding everything, each naming
    all triangle rows, num_leaves of them (a valid one names each row in one leaf only)."""
    tris = np.zeros((num_leaves, 10), np.float32)
    tris[:, :9] = rng.normal(0, 1, (num_leaves, 9))
    tris[:, 9] = np.arange(num_leaves, dtype=np.int32).view(np.float32)
    nodes = np.zeros((num_leaves, 9), np.float32)
    nodes[:, :3], nodes[:, 3:6] = -np.inf, np.inf
    words = np.stack([np.full(num_leaves, ~0), np.full(num_leaves, ~num_leaves), np.arange(1, num_leaves + 1)], 1)
    words[-1, 2] = -1
    nodes[:, 6:] = words.astype(np.int32).view(np.float32)
    return torch.from_numpy(nodes), torch.from_numpy(tris)


def test_a_walk_does_no_more_work_than_a_valid_one_could():
    # A valid walk takes at most a step per node and visits at most each row once; here the
    # leaves name 2048 x 2048 rows in all.
    variants = pytest.importorskip("polyvane._test_support", reason="CPU flavour only").walk_variants
    rng = np.random.default_rng(8)
    nodes, tris = leaves_that_all_hold_every_row(2048, rng)
    points = t(rng.normal(0, 1, (4, 3)))
    budget = len(nodes) + len(tris)
    for seeded, nearest_first in [(False, False), (True, False), (False, True)]:
        counts = variants.bvh_udf_variant(nodes, tris, points, seeded, nearest_first, False, True)[4].numpy()
        first_walk_rows, search_rows = counts[:, 1], counts[:, 3]
        # The seeding descent reads the rows of one leaf.
        assert np.all(first_walk_rows <= budget + (len(tris) if seeded else 0)) and np.all(search_rows <= budget)
    # The first leaf alone lists every row, so the answers are those of brute force over
    # the rows.
    rows = tris.numpy()[:, :9].reshape(-1, 3)
    expected = brute(rows, np.arange(len(rows)).reshape(-1, 3), points.numpy())
    for got, want in zip(arbor_gpu.bvh_udf(nodes, tris, points), expected):
        assert np.array_equal(got.numpy(), want)


# --- Argument checks ------------------------------------------------------------------------


# Two rows each, so that a strided view is not contiguous.
def good_mesh_args():
    return [t(ACUTE), t([[0, 1, 2], [2, 1, 0]], torch.int32), t([[0.2, 0.2, 1.0], [1, 1, 1]])]


def good_bvh_args():
    nodes, tris = hierarchy(ACUTE, [[0, 1, 2], [2, 1, 0]], 1)
    return [nodes, tris, t([[0.2, 0.2, 1.0], [1, 1, 1]])]


def meta(x):
    return torch.empty(x.shape, dtype=x.dtype, device="meta")


def strided(x):
    return torch.cat([x, x], 1)[:, : x.shape[1]]


def widened(x, width):
    return torch.zeros((x.shape[0], width), dtype=x.dtype)


MESH_CHECKS = [  # (changes by argument position, message the call starts with)
    ({0: meta}, "vertices must be a CUDA tensor"),
    ({0: strided, 1: meta}, "vertices must be contiguous"),
    ({0: lambda x: x.double(), 1: meta}, "faces must be a CUDA tensor"),
    ({1: strided}, "faces must be contiguous"),
    ({2: meta}, "points must be a CUDA tensor"),
    ({2: strided}, "points must be contiguous"),
    ({0: lambda x: x.double(), 1: lambda x: x.long()}, "vertices must be float32"),
    ({1: lambda x: x.long(), 2: lambda x: x.double()}, "faces must be int32, got Long"),
    ({1: lambda x: x.float()}, "faces must be int32, got Float"),
    ({2: lambda x: x.double()}, "points must be float32"),
    ({0: lambda x: widened(x, 2)}, "vertices must have shape [n, 3], got [3, 2]"),
    ({1: lambda x: widened(x, 4)}, "faces must have shape [n, 3], got [2, 4]"),
    ({2: lambda x: x.reshape(-1)}, "points must have shape [n, 3], got [6]"),
]
BVH_CHECKS = [
    ({0: meta, 1: meta}, "nodes must be a CUDA tensor"),
    ({0: strided}, "nodes must be contiguous"),
    ({1: meta}, "triangles must be a CUDA tensor"),
    ({1: strided, 2: meta}, "triangles must be contiguous"),
    ({2: meta}, "points must be a CUDA tensor"),
    ({2: strided}, "points must be contiguous"),
    ({0: lambda x: x.double(), 2: lambda x: widened(x, 2)}, "nodes must be float32"),
    ({1: lambda x: x.view(torch.int32)}, "triangles must be float32"),
    ({2: lambda x: x.half()}, "points must be float32"),
    ({0: lambda x: widened(x, 8)}, "nodes must have shape [n, 9], got [3, 8]"),
    ({1: lambda x: widened(x, 9)}, "triangles must have shape [n, 10], got [2, 9]"),
    ({2: lambda x: widened(x, 4)}, "points must have shape [n, 3], got [2, 4]"),
]


@pytest.mark.parametrize(
    "function,make_args,changes,message",
    [(quarn_gpu.point_mesh_udf, good_mesh_args, c, m) for c, m in MESH_CHECKS]
    + [(arbor_gpu.bvh_udf, good_bvh_args, c, m) for c, m in BVH_CHECKS],
    ids=[m for _, m in MESH_CHECKS] + ["bvh: " + m for _, m in BVH_CHECKS],
)
def test_bad_arguments_are_refused_in_order(function, make_args, changes, message):
    args = make_args()
    for position, change in changes.items():
        args[position] = change(args[position])
    with pytest.raises(RuntimeError) as error:
        function(*args)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize("function,make_args,position", [(quarn_gpu.point_mesh_udf, good_mesh_args, 1), (quarn_gpu.point_mesh_udf, good_mesh_args, 2), (arbor_gpu.bvh_udf, good_bvh_args, 2)])
def test_tensor_without_dimensions_fails_on_its_size(function, make_args, position):
    args = make_args()
    args[position] = args[position].reshape(-1)[0]
    with pytest.raises(IndexError):
        function(*args)
