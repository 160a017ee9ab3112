"""The two nearest-hit ray queries: brute force over every face (quarn_gpu.ray_mesh_intersect)
and the walk of a built hierarchy (arbor_gpu.bvh_ray_intersect). Boundary cases use
coordinates that make the ray-triangle arithmetic exact, so inclusive edges, the 1e-8
threshold and the exclusive max_t are tested exactly; random meshes cross-check both
queries against each other and against a float64 reference that solves o + t d = v0 + u e1
+ v e2 directly."""

import math
import re

import numpy as np
import pytest
import torch

import arbor_gpu
import quarn_gpu

F32 = torch.float32


def mesh(vertices, faces):
    return torch.tensor(vertices, dtype=F32), torch.tensor(faces, dtype=torch.int32).reshape(-1, 3)


def rays(origins, directions):
    return torch.tensor(origins, dtype=F32).reshape(-1, 3), torch.tensor(directions, dtype=F32).reshape(-1, 3)


def brute_force(vertices, faces, rays_o, rays_d, max_t):
    return quarn_gpu.ray_mesh_intersect(vertices, faces, rays_o, rays_d, max_t)


def through_bvh(vertices, faces, rays_o, rays_d, max_t, leaf_size=2):
    nodes, triangles = arbor_gpu.build_bvh(vertices, faces, leaf_size)
    return arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, max_t)


QUERIES = pytest.mark.parametrize("query", [brute_force, through_bvh], ids=["brute", "bvh"])


def hierarchy_of_one_leaf(soup, face_index):
    """A valid hierarchy by hand: one leaf over the triangle rows of `soup` ([T, 3, 3]) in
    the order given, so that the walk tests them in exactly that order."""
    soup = np.asarray(soup, dtype=np.float32).reshape(-1, 9)
    triangles = np.zeros((len(soup), 10), dtype=np.float32)
    triangles[:, :9] = soup
    triangles.view(np.int32)[:, 9] = face_index
    nodes = np.zeros((1, 9), dtype=np.float32)
    if len(soup):
        nodes[0, :3], nodes[0, 3:6] = soup.reshape(-1, 3).min(0), soup.reshape(-1, 3).max(0)
    else:
        nodes[0, :6] = [1e30] * 3 + [-1e30] * 3  # the inverted box of an empty hierarchy
    nodes.view(np.int32)[0, 6:] = [~0, ~len(soup), -1]
    return torch.from_numpy(nodes), torch.from_numpy(triangles)


def check_misses(result, max_t):
    hit, hit_t, face_idx = result[:3]
    assert not hit.any()
    assert torch.equal(hit_t, torch.full_like(hit_t, max_t))
    assert torch.all(face_idx == -1)
    for untouched in result[3:5] if len(result) == 5 else ():  # brute force: zero rows stay
        assert torch.all(untouched == 0)


# The unit right triangle in z = 0: a ray from (x - a, y - b, +-1) along (a, b, -+1) meets
# the plane at (x, y) at t = 1 with u = x and v = y exactly, and the slab test of its box
# (flat in z) is exact too.
UNIT = ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]])
INSIDE = [(0, 0), (1, 0), (0, 1), (0.5, 0), (0, 0.5), (0.5, 0.5), (0.25, 0.75), (0.25, 0.25)]
OUTSIDE = [(0.5 + 2**-20, 0.5), (-(2**-20), 0.5), (0.5, -(2**-20)), (1 + 2**-20, 0), (2, 2)]


@QUERIES
@pytest.mark.parametrize("side", [1, -1], ids=["front", "back"])
def test_edges_and_vertices_count_as_inside_from_either_side(query, side):
    a, b = 0.25, 0.125
    targets = INSIDE + OUTSIDE
    rays_o, rays_d = rays([(x - a, y - b, side) for x, y in targets], [(a, b, -side)] * len(targets))
    result = query(*mesh(*UNIT), rays_o, rays_d, 10.0)
    assert type(result) is list and len(result) == (5 if query is brute_force else 4)
    hit, hit_t, face_idx, hit_point = result[:4]
    inside = len(INSIDE)
    assert hit.tolist() == [True] * inside + [False] * len(OUTSIDE)
    assert hit_t[:inside].tolist() == [1.0] * inside and face_idx[:inside].tolist() == [0] * inside
    assert hit_point[:inside].tolist() == [[x, y, 0.0] for x, y in INSIDE]
    if query is brute_force:
        assert result[4][:inside].tolist() == [list(p) for p in INSIDE]
    check_misses([r[inside:] for r in result], 10.0)


@QUERIES
@pytest.mark.parametrize(
    "start, face, t",
    [
        (0.0, 1, 1.0),  # on the plane of face 0: t = 0 is no hit, the face behind is
        (1e-9, 1, 1.0),
        (1e-8, 1, 1.0),  # t = 1e-8 exactly is still no hit
        (2e-8, 0, np.float32(2e-8)),
        (1.0, 0, 1.0),
    ],
)
def test_hits_at_distance_1e8_or_less_are_not_hits(query, start, face, t):
    two_planes = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, -1], [1, 0, -1], [0, 1, -1]]
    vertices, faces = mesh(two_planes, [[0, 1, 2], [3, 4, 5]])
    hit, hit_t, face_idx = query(vertices, faces, *rays([0.25, 0.25, start], [0, 0, -1]), 10.0)[:3]
    assert hit.tolist() == [True] and face_idx.tolist() == [face] and hit_t.tolist() == [np.float32(t)]


@QUERIES
@pytest.mark.parametrize(
    "max_t, hits",
    [
        (1.0, False),  # a hit at exactly max_t is not taken
        (float(np.nextafter(np.float32(1), np.float32(2))), True),
        (1e-8, False),
        (0.0, False),
        (-0.5, False),  # a miss's -1 is no distance
        (math.inf, True),
        (5, True),  # an int converts to float
    ],
)
def test_max_t_is_an_exclusive_bound_and_the_distance_of_a_miss(query, max_t, hits):
    rays_o, rays_d = rays([[0.25, 0.25, 1], [2, 2, 1]], [[0, 0, -1]] * 2)
    result = query(*mesh(*UNIT), rays_o, rays_d, max_t)
    check_misses([r[1:] for r in result], max_t)  # the second ray misses the triangle
    if hits:
        assert result[0][0] and result[1][0] == 1.0 and result[2][0] == 0
    else:
        check_misses([r[:1] for r in result], max_t)


@QUERIES
@pytest.mark.parametrize("axis", [0, 1, 2])
@pytest.mark.parametrize("zero", [0.0, -0.0])
def test_zero_and_negative_zero_direction_components(query, axis, zero):
    # The unit triangle and a ray down onto it, with the axes rotated so that the plane is
    # perpendicular to `axis` and the two zero components lie along the other two.
    order = [(axis + 1) % 3, (axis + 2) % 3, axis]
    place = lambda p: [p[order.index(k)] for k in range(3)]  # noqa: E731
    vertices, faces = mesh([place(p) for p in UNIT[0]], UNIT[1])
    rays_o, rays_d = rays([place((0.25, 0.5, 1))] * 2, [place((zero, zero, -1)), [zero] * 3])
    hit, hit_t, face_idx, hit_point = query(vertices, faces, rays_o, rays_d, 10.0)[:4]
    assert hit.tolist() == [True, False]  # a zero direction hits nothing
    assert hit_t.tolist() == [1.0, 10.0] and face_idx.tolist() == [0, -1]
    assert hit_point[0].tolist() == place((0.25, 0.5, 0.0))


@QUERIES
def test_t_is_in_units_of_the_direction(query):
    rays_o, rays_d = rays([[0.25, 0.25, 1]] * 2, [[0, 0, -1], [0, 0, -2]])
    hit, hit_t, _, hit_point = query(*mesh(*UNIT), rays_o, rays_d, 10.0)[:4]
    assert hit.all() and hit_t.tolist() == [1.0, 0.5]
    assert torch.equal(hit_point[0], hit_point[1])


# Corners whose products round: a needle of a deformed knot.
NEEDLE = [[-0.6159133911132812, -1.0755194425582886, -0.008435276336967945],
          [-0.5318405628204346, -1.1230014562606812, 0.045459456741809845],
          [-0.5318405628204346, -1.1230014562606812, 0.045459456741809845]]


@QUERIES
@pytest.mark.parametrize(
    "vertices, origin, direction, hits",
    [
        # Slivers 2**-26 and 2**-27 wide: det is their width, far above 1e-8 of the sizes.
        ([[0, 0, 0], [1, 0, 0], [0, 2**-26, 0]], [0, 2**-28, 1], [0.25, 0, -1], True),
        ([[0, 0, 0], [1, 0, 0], [0, 2**-27, 0]], [0, 2**-29, 1], [0.25, 0, -1], True),
        ([[0, 0, 0], [1, 0, 0], [2, 0, 0]], [0.5, 0, 1], [0, 0, -1], False),  # no area
        (UNIT[0], [-1, 0.25, 0], [1, 0, 0], False),  # along the plane
        (UNIT[0], [-1, 0.25, 1], [1, 0, 0], False),  # parallel to it
        # A needle (two equal corners) met along an axis through its first corner: det is 0
        # only while no product is fused with its equal, which a GPU compiler would do.
        (NEEDLE, [NEEDLE[0][0], -14.40475845336914, NEEDLE[0][2]], [0, 1, 0], False),
    ],
)
def test_parallel_rays_and_flat_triangles_are_misses_and_slivers_hits(query, vertices, origin, direction, hits):
    hit, hit_t = query(*mesh(vertices, [[0, 1, 2]]), *rays(origin, direction), 10.0)[:2]
    assert hit.tolist() == [hits] and hit_t.tolist() == [1.0 if hits else 10.0]


# Lengths of the scene (vertices, origins) scaled by 2**k and directions by 2**j: every step
# of the ray-triangle test scales exactly, so no decision may change and t scales by 2**(k-j).
# The pairs keep every t of these scenes well above the 1e-8 of the distance rule, and det
# (of degree 2 in the scene's lengths and 1 in the direction's) a normal float.
SCALINGS = [(-30, -30), (30, 30), (-20, 0), (20, 0), (0, -20), (0, 20), (-30, -20), (30, 20)]


@QUERIES
@pytest.mark.parametrize("k, j", [(0, 0)] + SCALINGS)
@pytest.mark.parametrize("slope, hits", [(2**-26, True), (2**-27, False)])
def test_a_ray_is_parallel_by_its_slope_to_the_plane_whatever_the_units(query, k, j, slope, hits):
    # A ray from (-1, 0.25, 1.5 slope) along (1, 0, -slope) meets the unit triangle's plane
    # at (0.5, 0.25), t = 1.5: det is slope times the product of the sizes, just above and
    # just below 1e-8 of it.
    scale, stretch = 2.0**k, 2.0**j
    vertices = np.array(UNIT[0], dtype=np.float64) * scale
    rays_o, rays_d = rays(np.array([-1, 0.25, 1.5 * slope]) * scale, np.array([1, 0, -slope]) * stretch)
    hit, hit_t, face_idx = query(*mesh(vertices, UNIT[1]), rays_o, rays_d, math.inf)[:3]
    assert hit.tolist() == [hits] and face_idx.tolist() == [0 if hits else -1]
    assert hit_t.tolist() == [1.5 * scale / stretch if hits else math.inf]


@QUERIES
@pytest.mark.parametrize("k, j", SCALINGS)
def test_scaling_a_scene_by_powers_of_two_changes_no_hit(query, k, j):
    # Origins on a sphere around the mesh, so that no hit comes near t = 1e-8 at any scaling.
    rng = np.random.default_rng(11)
    vertices, faces = random_soup(rng, 300)
    rays_o = rng.normal(0, 1, (1500, 3))
    rays_o *= 4 / np.linalg.norm(rays_o, axis=1, keepdims=True)
    rays_d = (rng.uniform(-1.4, 1.4, (1500, 3)) - rays_o) * rng.uniform(0.2, 3, (1500, 1))
    scale, stretch = 2.0**k, 2.0**j
    as_f32 = lambda a: torch.tensor(a, dtype=F32)  # noqa: E731
    base = query(as_f32(vertices), as_f32(faces).int(), as_f32(rays_o), as_f32(rays_d), math.inf)
    scaled = query(as_f32(vertices) * scale, as_f32(faces).int(), as_f32(rays_o) * scale,
                         as_f32(rays_d) * stretch, math.inf)
    assert base[0].float().mean() > 0.3, "too few hits to compare"
    assert torch.equal(scaled[0], base[0]) and torch.equal(scaled[2], base[2])
    hits = base[0]
    assert torch.equal(scaled[1][hits], base[1][hits] * (scale / stretch))
    assert torch.equal(scaled[3][hits], base[3][hits] * scale)
    assert all(torch.equal(a, b) for a, b in zip(scaled[4:], base[4:]))  # uv, from brute force


def line_to_segment_distance(o, d, a, b):
    """Distance in float64 between the lines o + t d (rows) and the segment a-b."""
    e = b - a
    w = o - a
    dd, ee, de = np.sum(d * d, -1), e @ e, d @ e
    wd, we = np.sum(w * d, -1), w @ e
    denominator = dd * ee - de * de
    s = np.clip(np.where(denominator > 0, (dd * we - de * wd) / np.where(denominator > 0, denominator, 1), 0), 0, 1)
    t = (s * de - wd) / dd  # the nearest point of the line to a + s e, for the clipped s
    return np.linalg.norm(w + t[:, None] * d - s[:, None] * e, axis=-1)


@QUERIES
@pytest.mark.parametrize("distance", [1e4, 1e5])
def test_far_origins_grazing_the_plane_decide_as_the_exact_ray(query, distance):
    # Rays from `distance` away, at angles of 0.1 to 20 degrees to the plane of a unit-sized
    # triangle, aimed at points in its plane in and around it. Wherever the exact ray (of the
    # float32 origin and direction) passes farther than the rounding of the origin's
    # coordinates from every edge, the hit is decided as the exact ray decides it.
    rng = np.random.default_rng(int(distance))
    tri = np.array([[0.1, -0.2, 0.3], [1.1, 0.1, 0.2], [0.3, 0.8, 0.5]])
    e1, e2 = tri[1] - tri[0], tri[2] - tri[0]
    normal = np.cross(e1, e2)
    normal /= np.linalg.norm(normal)
    n = 20000
    weights = rng.uniform(-0.25, 1, (n, 2))
    targets = tri[0] + weights[:, :1] * e1 + weights[:, 1:] * e2
    along = rng.normal(0, 1, (n, 3))
    along -= (along @ normal)[:, None] * normal
    along /= np.linalg.norm(along, axis=1, keepdims=True)
    slope = np.radians(rng.uniform(0.1, 20, (n, 1))) * rng.choice([-1, 1], (n, 1))
    directions = np.cos(slope) * along + np.sin(slope) * normal
    origins = targets - distance * directions
    rays_o, rays_d = rays(origins, directions)
    o, d = rays_o.numpy().astype(np.float64), rays_d.numpy().astype(np.float64)
    tri = tri.astype(np.float32).astype(np.float64)
    solution = np.linalg.solve(np.stack(np.broadcast_arrays(-d, e1, e2), -1), (o - tri[0])[..., None])[..., 0]
    t, u, v = solution.T
    inside = (u >= 0) & (v >= 0) & (u + v <= 1) & (t > 0)
    margin = np.min([line_to_segment_distance(o, d, tri[i], tri[(i + 1) % 3]) for i in range(3)], axis=0)
    clear = margin > 8 * 2.0**-24 * np.linalg.norm(o - tri[0], axis=1)
    assert clear.sum() > 5000 and inside[clear].sum() > 200

    hit = query(*mesh(tri, [[0, 1, 2]]), rays_o, rays_d, math.inf)[0].numpy()
    wrong = np.flatnonzero(clear & (hit != inside))
    assert not len(wrong), f"{len(wrong)} rays decided unlike the exact ray, first {wrong[:5]}"


# --- The walk finds every hit that brute force finds ------------------------------------------


def check_walk_finds_every_hit(vertices, faces, rays_o, rays_d, leaf_sizes=(1, 8)):
    """BVH and brute force report the same hits at the same distances (the nearest of equal
    hits may differ: their face orders differ); returns the brute-force hit flags."""
    vertices, faces = torch.as_tensor(vertices, dtype=F32), torch.as_tensor(faces, dtype=torch.int32)
    rays_o, rays_d = torch.as_tensor(rays_o, dtype=F32), torch.as_tensor(rays_d, dtype=F32)
    hit, hit_t = brute_force(vertices, faces, rays_o, rays_d, math.inf)[:2]
    for leaf_size in leaf_sizes:
        walked, walked_t = through_bvh(vertices, faces, rays_o, rays_d, math.inf, leaf_size)[:2]
        missed = (hit & ~walked).nonzero().flatten()
        assert not len(missed), f"leaf size {leaf_size}: {len(missed)} hits missed, first {missed[:5].tolist()}"
        assert torch.equal(walked, hit) and torch.equal(walked_t, hit_t)
    return hit


def box_surface(size):
    """The surface of the box [0, size] in unit squares, two triangles each."""
    quads = []
    for axis in range(3):
        a, b = (axis + 1) % 3, (axis + 2) % 3
        for side in (0, size[axis]):
            for i in range(size[a]):
                for j in range(size[b]):
                    for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                        corner = [0, 0, 0]
                        corner[axis], corner[a], corner[b] = side, i + di, j + dj
                        quads.append(corner)
    vertices, rows = np.unique(np.array(quads, dtype=np.float32), axis=0, return_inverse=True)
    rows = rows.reshape(-1, 4)
    return vertices, np.ascontiguousarray(np.concatenate([rows[:, [0, 1, 2]], rows[:, [0, 2, 3]]]), dtype=np.int32)


@pytest.mark.parametrize("size", [(1, 1, 1), (3, 2, 2)])
@pytest.mark.parametrize("length", [1e-7, 1e-3, 1.0, 1e7])
def test_axis_rays_through_every_vertex_and_edge_of_a_grid_mesh(size, length):
    # Along each axis, both ways, through every point of a half-unit lattice across the box
    # (vertices, edge midpoints, square centres, and lines beside the box): such rays lie in
    # the face planes of many boxes of the hierarchy, their zero components +0 or -0.
    vertices, faces = box_surface(size)
    rays_o, rays_d = [], []
    for axis in range(3):
        a, b = (axis + 1) % 3, (axis + 2) % 3
        for i in np.arange(-1, 2 * size[a] + 2) / 2:
            for j in np.arange(-1, 2 * size[b] + 2) / 2:
                for sign, zero in ((1, 0.0), (-1, -0.0)):
                    origin, direction = [0.0] * 3, [zero] * 3
                    origin[a], origin[b], origin[axis] = i, j, -1.0 if sign > 0 else size[axis] + 1.0
                    direction[axis] = sign * length
                    rays_o.append(origin)
                    rays_d.append(direction)
    hit = check_walk_finds_every_hit(vertices, faces, np.array(rays_o), np.array(rays_d))
    assert hit.sum() >= 2 * sum((2 * size[(k + 1) % 3] + 1) * (2 * size[(k + 2) % 3] + 1) for k in range(3))


@pytest.mark.parametrize("length", [1e-7, 1e-5, 1.0, 1e5, 1e7])
def test_rays_of_any_length_find_the_same_hits(length):
    rng = np.random.default_rng(4)
    vertices, faces = random_soup(rng, 200)
    rays_o = rng.normal(0, 2, (1000, 3))
    rays_d = rng.uniform(-1.2, 1.2, (1000, 3)) - rays_o
    rays_d *= length / np.linalg.norm(rays_d, axis=1, keepdims=True)
    assert check_walk_finds_every_hit(vertices, faces, rays_o, rays_d).float().mean() > 0.3


# The unit square at height z, two triangles.
def square(z=0.0):
    return [[0, 0, z], [1, 0, z], [1, 1, z], [0, 1, z]], [[0, 1, 2], [0, 2, 3]]


@pytest.mark.parametrize(
    "origin, direction",
    [
        ([1, 0.25, 0], [0, 0, 1]),  # in the box's face plane x = 1
        ([0.25, 1, 0], [0, 0, 2]),  # in its face plane y = 1
        ([0.95, 0.3, 0], [0, 0, 1e-7]),  # short direction components
        ([0.96, 0.5, 0], [1e-9, -1e-9, 1e-7]),
        ([0, 0, 0], [0, 0, 1e-30]),  # through a corner, slowly
        ([1, 1, 2], [-0.0, -0.0, -1e-3]),
    ],
)
def test_rays_along_box_faces_or_with_short_directions_are_not_culled(origin, direction):
    vertices, faces = square(1.0)
    assert check_walk_finds_every_hit(vertices, faces, [origin], [direction], leaf_sizes=(1, 8)).all()


def test_rays_aimed_at_box_corners_find_the_same_hits():
    # Every vertex is a corner of the boxes of the leaves that hold its triangles.
    rng = np.random.default_rng(9)
    vertices, faces = box_surface((3, 2, 2))
    targets = vertices[rng.integers(0, len(vertices), 600)].astype(np.float64)
    rays_o = rng.normal(1.5, 4, (600, 3))
    hit = check_walk_finds_every_hit(vertices, faces, rays_o, targets - rays_o)
    assert hit.float().mean() > 0.5


@pytest.mark.parametrize("faces", [[[0, 1, 2], [0, 1, 2]], [[0, 2, 1], [0, 1, 2]], [[3, 4, 5], [0, 1, 2]]])
def test_brute_force_ties_go_to_the_lowest_face_row(faces):
    vertices, faces = mesh([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 0], [2, 0, 0], [0, 2, 0]], faces)
    hit, hit_t, face_idx = brute_force(vertices, faces, *rays([0.25, 0.25, 1], [0, 0, -1]), 10.0)[:3]
    assert hit.tolist() == [True] and hit_t.tolist() == [1.0] and face_idx.tolist() == [0]


def test_bvh_ties_go_to_the_first_triangle_in_walk_order():
    tri = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
    nodes, triangles = hierarchy_of_one_leaf([tri, tri[::-1], tri], [5, 3, 4])
    hit, hit_t, face_idx, _ = arbor_gpu.bvh_ray_intersect(nodes, triangles, *rays([0.25, 0.25, 1], [0, 0, -1]), 10.0)
    assert hit.tolist() == [True] and hit_t.tolist() == [1.0] and face_idx.tolist() == [5]


@pytest.mark.parametrize("leaf_size", [1, 3, 8])
def test_grid_shared_edges_and_vertices_hit_with_ties_broken_by_each_query_order(leaf_size):
    # A shuffled 8 x 8 grid of unit squares in z = 0, two triangles each, and rays aimed
    # exactly at its vertices, edge midpoints and inner points: every ray hits at t = 1,
    # the brute force reports the lowest face row containing the target, the BVH the face
    # whose triangle row comes first.
    n = 8
    corners = np.array([(i, j, 0) for j in range(n + 1) for i in range(n + 1)], dtype=np.float32)
    corner = np.arange((n + 1) ** 2).reshape(n + 1, n + 1)[:n, :n].ravel()  # lower left of each square
    lower_right, upper_right, upper_left = corner + 1, corner + n + 2, corner + n + 1
    faces = np.concatenate([np.c_[corner, lower_right, upper_right], np.c_[corner, upper_right, upper_left]])
    faces = faces.astype(np.int32)
    faces = faces[np.random.default_rng(7).permutation(len(faces))]
    targets = np.array([(x / 4, y / 4) for x in range(4 * n + 1) for y in range(4 * n + 1)], dtype=np.float32)
    a, b = 0.25, 0.125
    rays_o = torch.tensor(np.c_[targets - [a, b], np.ones(len(targets))], dtype=F32)
    rays_d = torch.tensor([[a, b, -1]] * len(targets), dtype=F32)
    vertices, faces_t = torch.from_numpy(corners), torch.from_numpy(faces)

    reference = ReferenceHits(corners[faces].astype(np.float64), rays_o.numpy(), rays_d.numpy())
    containing = reference.inside & (reference.bary_margin > -1e-9)  # exact up to the solver's rounding
    assert containing.any(1).all() and np.allclose(reference.t[containing], 1)
    nodes, triangles = arbor_gpu.build_bvh(vertices, faces_t, leaf_size)
    row_of_face = np.argsort(triangles.numpy().view(np.int32)[:, 9])
    first_in_walk = np.where(containing, row_of_face[None, :], len(faces)).argmin(1)
    for result, expected_face in [
        (brute_force(vertices, faces_t, rays_o, rays_d, 10.0), containing.argmax(1)),
        (arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, 10.0), first_in_walk),
    ]:
        hit, hit_t, face_idx, hit_point = result[:4]
        assert hit.all() and torch.all(hit_t == 1)
        np.testing.assert_array_equal(face_idx.numpy(), expected_face)
        np.testing.assert_array_equal(hit_point.numpy()[:, :2], targets)


@QUERIES
def test_an_empty_mesh_is_missed_by_every_ray(query):
    rays_o, rays_d = rays([[0, 0, 1], [0.2, 0.2, -1]], [[0, 0, -1], [0, 0, 1]])
    check_misses(query(torch.zeros(0, 3), torch.zeros(0, 3, dtype=torch.int32), rays_o, rays_d, 3.0), 3.0)


def test_an_empty_hierarchy_made_by_hand_is_missed_by_every_ray():
    nodes, triangles = hierarchy_of_one_leaf(np.zeros((0, 3, 3)), [])
    rays_o, rays_d = rays([[0, 0, 0], [1e30, -1e30, 0]], [[0, 0, 1], [-1, 1, 0]])
    check_misses(arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, math.inf), math.inf)


@QUERIES
def test_an_empty_ray_set_gives_empty_results(query):
    result = query(*mesh(*UNIT), torch.zeros(0, 3), torch.zeros(0, 3), 1.0)
    assert type(result) is list
    shapes = [(0,), (0,), (0,), (0, 3), (0, 2)][: len(result)]
    assert [tuple(r.shape) for r in result] == shapes
    assert [r.dtype for r in result] == [torch.bool, F32, torch.int32, F32, F32][: len(result)]


@pytest.mark.parametrize(
    "call",
    [
        lambda v, f, o, d: quarn_gpu.ray_mesh_intersect(v, f, o, d, max_t=1.0),
        lambda v, f, o, d: arbor_gpu.bvh_ray_intersect(*arbor_gpu.build_bvh(v, f, 1), o, d, max_t=1.0),
    ],
    ids=["brute", "bvh"],
)
def test_keyword_arguments_are_refused(call):
    with pytest.raises(TypeError):
        call(*mesh(*UNIT), *rays([0, 0, 1], [0, 0, -1]))


@pytest.mark.parametrize("bad", [[0, 1, 3], [-1, 1, 2], [0, 2**31 - 1, 2], [0, 1, -(2**31)]])
def test_brute_force_passes_over_faces_naming_rows_outside_the_vertices(bad):
    vertices, faces = mesh(UNIT[0], [bad, [0, 1, 2]])
    hit, _, face_idx = brute_force(vertices, faces, *rays([0.25, 0.25, 1], [0, 0, -1]), 10.0)[:3]
    assert hit.tolist() == [True] and face_idx.tolist() == [1]


@pytest.mark.parametrize(
    "words, face",
    [
        ([~1, ~2, 0], 1),  # a leaf whose skip leads back to itself
        ([~0, ~1000, -1], 1),  # a leaf over rows the triangles tensor does not have
        ([~5, ~9, -1], -1),  # only such rows
        ([5, 7, -1], -1),  # children beyond the last node
        ([0, 2, 0], -1),  # a node that is its own child
    ],
)
def test_a_malformed_hierarchy_ends_the_walk(words, face):
    # One node over two triangles, the second one nearer: the walk stays inside both tensors.
    soup = [[[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 0, 0.5], [1, 0, 0.5], [0, 1, 0.5]]]
    nodes, triangles = hierarchy_of_one_leaf(soup, [0, 1])
    nodes.view(torch.int32)[0, 6:] = torch.tensor(words, dtype=torch.int32)
    hit, _, face_idx, _ = arbor_gpu.bvh_ray_intersect(nodes, triangles, *rays([0.25, 0.25, 1], [0, 0, -1]), 10.0)
    assert face_idx.tolist() == [face]


# Argument checks: (argument, replacement, error, message start). The device check is met
# by tensors on the kernels' device only, so a meta tensor stands for one elsewhere.
def meta(*shape, dtype=F32):
    return torch.empty(shape, dtype=dtype, device="meta")


def strided(*shape, dtype=F32):
    return torch.zeros(*shape[:-1], 2 * shape[-1], dtype=dtype)[..., ::2]


SHARED_RAY_CASES = [
    ({"rays_o": meta(2, 3)}, RuntimeError, "rays_o must be a CUDA tensor"),
    ({"rays_o": strided(2, 3)}, RuntimeError, "rays_o must be contiguous"),
    ({"rays_d": meta(2, 3)}, RuntimeError, "rays_d must be a CUDA tensor"),
    ({"rays_d": strided(2, 3)}, RuntimeError, "rays_d must be contiguous"),
    ({"rays_o": torch.zeros(2, 3, dtype=torch.float64)}, RuntimeError, "rays_o must be float32"),
    ({"rays_d": torch.zeros(2, 3, dtype=torch.float16)}, RuntimeError, "rays_d must be float32"),
    ({"rays_o": torch.tensor(0.0)}, IndexError, "Dimension specified as 0 but tensor has no dimensions"),
    ({"rays_o": torch.zeros(2, 2)}, RuntimeError, "rays_o must have shape [n, 3]"),
    ({"rays_d": torch.zeros(6)}, RuntimeError, "rays_d must have shape [n, 3]"),
    ({"rays_d": torch.zeros(1, 3)}, RuntimeError, "rays_d must have at least as many rows as rays_o (2), got 1"),
]

MESH_CASES = [
    ({"vertices": meta(3, 3)}, RuntimeError, "vertices must be a CUDA tensor"),
    ({"vertices": strided(3, 3)}, RuntimeError, "vertices must be contiguous"),
    ({"faces": meta(1, 3, dtype=torch.int32)}, RuntimeError, "faces must be a CUDA tensor"),
    ({"faces": strided(1, 3, dtype=torch.int32)}, RuntimeError, "faces must be contiguous"),
    ({"vertices": torch.zeros(3, 3, dtype=torch.float64)}, RuntimeError, "vertices must be float32"),
    ({"faces": torch.zeros(1, 3, dtype=torch.int64)}, RuntimeError, "faces must be int32, got Long"),
    ({"faces": torch.zeros(1, 3)}, RuntimeError, "faces must be int32, got Float"),
    # Every device and layout check comes before the first element-type check.
    ({"vertices": torch.zeros(3, 3, dtype=torch.float64), "rays_d": strided(2, 3)}, RuntimeError,
     "rays_d must be contiguous"),
    ({"faces": torch.zeros(1, 3, dtype=torch.int64), "rays_o": meta(2, 3)}, RuntimeError,
     "rays_o must be a CUDA tensor"),
    ({"faces": torch.tensor(0, dtype=torch.int32)}, IndexError, "Dimension specified as 0"),
    ({"vertices": torch.zeros(3, 2)}, RuntimeError, "vertices must have shape [n, 3], got [3, 2]"),
    ({"vertices": torch.tensor(0.0)}, RuntimeError, "vertices must have shape [n, 3]"),
    ({"faces": torch.zeros(1, 4, dtype=torch.int32)}, RuntimeError, "faces must have shape [n, 3]"),
    ({"vertices": torch.zeros(3, 2), "rays_d": torch.zeros(1, 3)}, RuntimeError, "vertices must have shape"),
] + SHARED_RAY_CASES

BVH_CASES = [
    ({"nodes": meta(1, 9)}, RuntimeError, "nodes must be a CUDA tensor"),
    ({"nodes": strided(1, 9)}, RuntimeError, "nodes must be contiguous"),
    ({"triangles": meta(1, 10)}, RuntimeError, "triangles must be a CUDA tensor"),
    ({"triangles": strided(1, 10)}, RuntimeError, "triangles must be contiguous"),
    ({"nodes": torch.zeros(1, 9, dtype=torch.float64), "rays_d": meta(2, 3)}, RuntimeError,
     "rays_d must be a CUDA tensor"),
    # The row count of rays_o is read after the element types, before any shape.
    ({"nodes": torch.zeros(1, 8), "rays_o": torch.tensor(0.0)}, IndexError, "Dimension specified as 0"),
    ({"nodes": torch.zeros(1, 9, dtype=torch.float64), "rays_o": torch.tensor(0.0)}, RuntimeError,
     "nodes must be float32"),
    ({"nodes": torch.zeros(1, 9, dtype=torch.float64)}, RuntimeError, "nodes must be float32"),
    ({"triangles": torch.zeros(1, 10, dtype=torch.int32)}, RuntimeError, "triangles must be float32"),
    ({"nodes": torch.zeros(1, 8)}, RuntimeError, "nodes must have shape [n, 9], got [1, 8]"),
    ({"triangles": torch.zeros(1, 9)}, RuntimeError, "triangles must have shape [n, 10]"),
    ({"triangles": torch.zeros(10)}, RuntimeError, "triangles must have shape [n, 10]"),
    ({"nodes": torch.zeros(2, 9, dtype=torch.float64), "triangles": torch.zeros(1, 9)}, RuntimeError,
     "nodes must be float32"),
] + SHARED_RAY_CASES


def check_refused(function, arguments, changes, error, message):
    arguments = {**arguments, **changes}
    with pytest.raises(error, match="^" + re.escape(message)):
        function(*arguments.values(), 1.0)


@pytest.mark.parametrize("changes, error, message", MESH_CASES)
def test_brute_force_argument_checks(changes, error, message):
    vertices, faces = mesh(*UNIT)
    rays_o, rays_d = rays([[0, 0, 1]] * 2, [[0, 0, -1]] * 2)
    arguments = dict(vertices=vertices, faces=faces, rays_o=rays_o, rays_d=rays_d)
    check_refused(quarn_gpu.ray_mesh_intersect, arguments, changes, error, message)


@pytest.mark.parametrize("changes, error, message", BVH_CASES)
def test_bvh_argument_checks(changes, error, message):
    nodes, triangles = hierarchy_of_one_leaf([UNIT[0]], [0])
    rays_o, rays_d = rays([[0, 0, 1]] * 2, [[0, 0, -1]] * 2)
    arguments = dict(nodes=nodes, triangles=triangles, rays_o=rays_o, rays_d=rays_d)
    check_refused(arbor_gpu.bvh_ray_intersect, arguments, changes, error, message)


class ReferenceHits:
    """Every (ray, triangle) pair in float64, by solving [-d, e1, e2] (t, u, v) = o - v0:
    t, the barycentric weights and how far inside the triangle the hit lies."""

    def __init__(self, soup, rays_o, rays_d):
        v0, e1, e2 = soup[:, 0], soup[:, 1] - soup[:, 0], soup[:, 2] - soup[:, 0]
        o, d = rays_o.astype(np.float64)[:, None], rays_d.astype(np.float64)[:, None]
        system = np.stack(np.broadcast_arrays(-d, e1[None], e2[None]), axis=-1)
        det = np.linalg.det(system)
        solvable = np.abs(det) > 1e-12
        solution = np.full(det.shape + (3,), np.nan)
        rhs = np.broadcast_to(o - v0[None], det.shape + (3,))
        solution[solvable] = np.linalg.solve(system[solvable], rhs[solvable][..., None])[..., 0]
        self.t, self.u, self.v = np.moveaxis(solution, -1, 0)
        self.bary_margin = np.minimum(np.minimum(self.u, self.v), 1 - self.u - self.v)
        # How squarely the ray meets the plane: the float32 weights lose accuracy as it grazes.
        normal = np.cross(e1, e2)
        self.cosine = np.abs(det) / (np.linalg.norm(d, axis=-1) * np.linalg.norm(normal, axis=-1)[None] + 1e-300)
        self.inside = solvable


def reference_nearest(ref, max_t, tol=1e-4):
    """Per ray: (hit, t, face, u, v, ray_is_clear, face_is_clear). A pair is a clear hit or a
    clear miss only when float32 rounding cannot flip it (the margin widens as the ray
    grazes the plane); rays with an unclear pair are left out of the comparison, and a face
    only counts when the nearest hit is clearly nearer than the next."""
    with np.errstate(invalid="ignore", divide="ignore"):
        margin = tol / np.maximum(ref.cosine, 1e-6)
        t_margin = tol * np.maximum(np.abs(ref.t), 1.0)
        clear_hit = ref.inside & (ref.bary_margin > margin) & (ref.t > tol) & (ref.t < max_t - t_margin)
        clear_miss = ~ref.inside | (ref.bary_margin < -margin) | (ref.t < -tol) | (ref.t > max_t + t_margin)
    ray_is_clear = (clear_hit | clear_miss).all(1)
    t_hits = np.where(clear_hit, ref.t, np.inf)
    face = t_hits.argmin(1)
    rows = np.arange(len(face))
    best = t_hits[rows, face]
    second = np.partition(t_hits, 1, axis=1)[:, 1]
    with np.errstate(invalid="ignore"):  # inf - inf where a ray hits nothing
        face_is_clear = ray_is_clear & (second - best > tol * np.maximum(best, 1.0))
    hit = np.isfinite(best)
    return hit, best, np.where(hit, face, -1), ref.u[rows, face], ref.v[rows, face], ray_is_clear, face_is_clear


def random_soup(rng, count):
    centres = rng.uniform(-1, 1, (count, 1, 3))
    return (centres + rng.normal(0, 0.15, (count, 3, 3))).reshape(-1, 3), np.arange(3 * count).reshape(-1, 3)


def bumpy_sphere(rng, _):
    import trimesh

    sphere = trimesh.creation.icosphere(subdivisions=2)
    vertices = sphere.vertices * rng.uniform(0.85, 1.15, (len(sphere.vertices), 1))
    return vertices, sphere.faces


@pytest.mark.parametrize(
    "make_mesh, count, inner_rays, leaf_size, max_t",
    [
        (random_soup, 300, False, 4, 10.0),
        (random_soup, 200, False, 1, 1.5),  # max_t cuts off some hits
        (bumpy_sphere, None, False, 8, math.inf),
        (bumpy_sphere, None, True, 2, 10.0),  # origins inside the closed surface
    ],
)
def test_random_meshes_agree_with_each_other_and_a_float64_reference(make_mesh, count, inner_rays, leaf_size, max_t):
    rng = np.random.default_rng(count or 1)
    vertices, faces = make_mesh(rng, count)
    vertices, faces = torch.tensor(vertices, dtype=F32), torch.tensor(faces, dtype=torch.int32)
    n = 1500
    if inner_rays:
        rays_o = rng.uniform(-0.3, 0.3, (n, 3))
        rays_d = rng.normal(0, 1, (n, 3))
    else:
        rays_o = rng.normal(0, 1, (n, 3)) * 2.5
        rays_d = rng.uniform(-1.4, 1.4, (n, 3)) - rays_o  # at the mesh or just past it
        rays_d *= rng.uniform(0.2, 3, (n, 1))  # any length
    rays_o, rays_d = torch.tensor(rays_o, dtype=F32), torch.tensor(rays_d, dtype=F32)

    brute = brute_force(vertices, faces, rays_o, rays_d, max_t)
    bvh = through_bvh(vertices, faces, rays_o, rays_d, max_t, leaf_size)
    ref = ReferenceHits(vertices.numpy()[faces.numpy()].astype(np.float64), rays_o.numpy(), rays_d.numpy())
    hit, t, face, u, v, ray_is_clear, face_is_clear = reference_nearest(ref, np.float32(max_t))
    assert ray_is_clear.mean() > 0.9 and 0.2 < hit[ray_is_clear].mean(), "too few rays to compare"

    clear = torch.from_numpy(ray_is_clear)
    for name, result in [("brute", brute), ("bvh", bvh)]:
        got_hit, got_t, got_face, got_point = (r.numpy() for r in result[:4])
        np.testing.assert_array_equal(got_hit[ray_is_clear], hit[ray_is_clear], err_msg=name)
        both = ray_is_clear & hit
        np.testing.assert_allclose(got_t[both], t[both], rtol=1e-4, atol=1e-5, err_msg=name)
        np.testing.assert_array_equal(got_face[face_is_clear], face[face_is_clear], err_msg=name)
        expected_point = rays_o.numpy()[both] + got_t[both, None] * rays_d.numpy()[both]
        np.testing.assert_allclose(got_point[both], expected_point, rtol=1e-5, atol=1e-5, err_msg=name)
        assert np.all(got_t[~got_hit] == np.float32(max_t)) and np.all(got_face[~got_hit] == -1), name
    np.testing.assert_allclose(brute[4].numpy()[face_is_clear & hit], np.c_[u, v][face_is_clear & hit], atol=1e-4)

    # The two float32 queries share the ray-triangle test: wherever the answer is clear they
    # find the same hits at the same distance to float rounding.
    assert torch.equal(brute[0][clear], bvh[0][clear])
    torch.testing.assert_close(brute[1][clear], bvh[1][clear], rtol=1e-6, atol=0)
    same_face = torch.from_numpy(face_is_clear)
    assert torch.equal(brute[2][same_face], bvh[2][same_face])


def test_the_benchmarks_counting_walk_is_the_shipped_walk():
    walk_stats = pytest.importorskip("polyvane._walk_stats", reason="built with POLYVANE_WALK_STATS=ON only")
    rng = np.random.default_rng(3)
    vertices, faces = (torch.tensor(a) for a in random_soup(rng, 500))
    nodes, triangles = arbor_gpu.build_bvh(vertices.float(), faces.int(), 4)
    rays_o = torch.tensor(rng.normal(0, 2, (2000, 3)), dtype=F32)
    rays_d = torch.tensor(rng.normal(0, 1, (2000, 3)), dtype=F32)
    _, hit_t, face_idx, _ = arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, 20.0)
    counted_t, counted_face, boxes, tested = walk_stats.ray_walk_stats(nodes, triangles, rays_o, rays_d, 20.0)
    assert torch.equal(counted_t, hit_t) and torch.equal(counted_face, face_idx)
    assert torch.all(boxes >= 1) and torch.all(boxes <= len(nodes)) and torch.all(tested <= len(triangles))
