"""Every crossing along rays and segments (polyvane.Mesh.all_hits, hit_counts, any_hit,
segment_crossings, contains): the hierarchy's walks against brute force as sets and bit for
bit, both against exact rational references on lattice meshes, where rays and segments run
through shared vertices and edges; parity exact on closed meshes at any scale and offset;
complete lists beyond the first allocation, in sorted order; the window (t_min) and the
documented way to continue a ray past a hit."""

import math
from fractions import Fraction

import numpy as np
import pytest
import torch

import polyvane
from polyvane import _queries

from layer_meshes import knot
from test_segment_query import BOX, FLAT, exact_crossings, in_box, lattice_point, lattice_segments, planes_of
from test_walk_order import MESHES, caterpillar, ray_set

F32 = torch.float32
I32 = torch.int32
UNIT = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]  # the unit right triangle in z = 0
INF = torch.tensor(math.inf)


def soup_mesh(triangles):
    """A Mesh whose faces are the given triangles, each with corners of its own."""
    corners = np.asarray(triangles, dtype=np.float64).reshape(-1, 3)
    return polyvane.Mesh(corners, np.arange(len(corners)).reshape(-1, 3), leaf_size=2)


def hit_set(hits):
    return sorted(zip(hits.ray.tolist(), hits.face.tolist(), hits.t.tolist()))


def assert_same(a, b):
    for x, y in zip(a, b):
        assert x.dtype == y.dtype and torch.equal(x, y)


def assert_sorted(row, t, face):
    key = list(zip(row.tolist(), t.tolist(), face.tolist()))
    assert key == sorted(key)


def crossing_meshes():
    """Meshes with the cases a walk can get wrong: a soup, an integer grid whose faces repeat
    (ties at equal t), a tube, the lattice box and sheet, and a closed knot."""
    rng = np.random.default_rng(7)
    meshes = {}
    for name, (make, size) in MESHES.items():
        vertices, faces = make(rng, size)
        meshes[name] = (vertices, faces)
    for name, triangles in (("lattice box", BOX), ("lattice sheet", FLAT)):
        corners = np.asarray(triangles, dtype=np.float64).reshape(-1, 3)
        meshes[name] = corners, np.arange(len(corners)).reshape(-1, 3)
    meshes["knot"] = knot(600)
    return meshes


MESH_CASES = crossing_meshes()


@pytest.mark.parametrize("name", MESH_CASES)
def test_the_hierarchy_finds_what_brute_force_finds(name):
    """All hits, counts, any hit and segment crossings through the hierarchy equal brute
    force over every face exactly (same hits, t, weights, fractions, in the same order), on
    rays through vertices, along axes with zero components, grazing and at random."""
    vertices, faces = MESH_CASES[name]
    mesh = polyvane.Mesh(vertices, faces, leaf_size=3)
    rng = np.random.default_rng(len(name))
    rays_o, rays_d = ray_set(rng, np.asarray(vertices, np.float64), np.asarray(faces))
    for t_min, max_t in ((0.0, math.inf), (0.3, 1.7)):
        window = dict(t_min=t_min, max_t=max_t)
        hits = mesh.all_hits(rays_o, rays_d, **window)
        assert_same(hits, mesh.all_hits(rays_o, rays_d, brute_force=True, **window))
        assert_sorted(hits.ray, hits.t, hits.face)
        assert len(hits.ray) > 100 and bool((hits.t >= t_min).all() & (hits.t < max_t).all())
        counts = mesh.hit_counts(rays_o, rays_d, **window)
        assert torch.equal(counts, torch.bincount(hits.ray, minlength=len(rays_o)).to(I32))
        assert torch.equal(counts, mesh.hit_counts(rays_o, rays_d, brute_force=True, **window))
        assert torch.equal(mesh.any_hit(rays_o, rays_d, **window), counts > 0)
        assert torch.equal(mesh.any_hit(rays_o, rays_d, brute_force=True, **window), counts > 0)
    segments = torch.stack([rays_o, rays_o + rays_d], 1)
    crossings = mesh.segment_crossings(segments)
    assert_same(crossings, mesh.segment_crossings(segments, brute_force=True))
    assert_sorted(crossings.segment, crossings.fraction, crossings.face)


def knot_rays(seed, count):
    """The knot of MESH_CASES as a Mesh, and `count` random rays from around it."""
    rng = np.random.default_rng(seed)
    rays_o = torch.tensor(rng.uniform(-2, 2, (count, 3)), dtype=F32)
    rays_d = torch.tensor(rng.normal(0, 1, (count, 3)), dtype=F32)
    return polyvane.Mesh(*MESH_CASES["knot"]), rays_o, rays_d


def test_hit_points_and_weights_lie_on_the_ray_and_the_face():
    mesh, rays_o, rays_d = knot_rays(seed=1, count=500)
    hits = mesh.all_hits(rays_o, rays_d)
    corners = mesh.vertices[mesh.faces[hits.face].long()]
    torch.testing.assert_close(hits.point, rays_o[hits.ray] + hits.t[:, None] * rays_d[hits.ray])
    torch.testing.assert_close((hits.barycentric[:, :, None] * corners).sum(1), hits.point, atol=1e-5, rtol=0)
    torch.testing.assert_close(hits.barycentric.sum(1), torch.ones(len(hits.ray)))
    assert bool((hits.barycentric >= -1e-6).all())
    # The nearest of a ray's hits is where the nearest-hit query's lies.
    nearest = mesh.ray_hits(rays_o, rays_d)
    first = torch.ones(len(hits.ray), dtype=torch.bool)
    first[1:] = hits.ray[1:] != hits.ray[:-1]
    torch.testing.assert_close(hits.t[first], nearest.t[hits.ray[first]], rtol=1e-5, atol=1e-6)
    assert torch.equal(torch.unique(hits.ray), torch.nonzero(nearest.hit)[:, 0])


def lattice_rays(rng, count, through):
    """Rays with origins in eighths around the lattice box [0, 4]^2 x [0, 2], each aimed
    exactly at a vertex, an inner edge or a cell diagonal of a face (the top, bottom or a
    side), so that it runs through the point where faces meet: (origin, target) Fractions."""
    rays = []
    while len(rays) < count:
        o = [Fraction(int(m), 8) for m in rng.integers(-8, 40, 3)]
        o[2] = Fraction(int(rng.integers(-8, 24)), 8)
        x, y = lattice_point(rng, through, 4)
        face = rng.integers(3)
        target = [x, y, Fraction(2 * int(rng.integers(2)))] if face < 2 else [x, Fraction(4 * int(rng.integers(2))), y / 2]
        if target != o:
            rays.append((o, target))
    return rays


def exact_inside(p):
    return 0 < p[0] < 4 and 0 < p[1] < 4 and 0 < p[2] < 2


def on_surface(p):
    return all(0 <= p[k] <= (4, 4, 2)[k] for k in range(3)) and not exact_inside(p)


@pytest.mark.parametrize("through", ["vertex", "edge", "diagonal"])
def test_rays_through_shared_vertices_and_edges_cross_the_closed_box_once_each_time(through):
    """Against exact crossings: each time a ray through a vertex or edge of the closed
    lattice box goes in or out, exactly one face reports it, at the exact t; where it only
    touches the box the count is even; parity says exactly whether the origin is inside."""
    rng = np.random.default_rng(len(through))
    # Not from the surface, nor along a face's plane (running on the surface, where going in
    # or out is not a point's property).
    rays = [(o, q) for o, q in lattice_rays(rng, 300, through)
            if not on_surface(o) and not any(o[k] == q[k] and o[k] in (0, (4, 4, 2)[k]) for k in range(3))]
    planes = planes_of(BOX)
    mesh = soup_mesh(BOX)
    length = 1024  # directions are at least 1/8 long: every crossing lies within this many
    expected = [exact_crossings((o, [a + length * (b - a) for a, b in zip(o, q)]), planes) for o, q in rays]
    rays_o = torch.tensor([[float(c) for c in o] for o, _ in rays], dtype=F32)
    rays_d = torch.tensor([[float(b - a) for a, b in zip(o, q)] for o, q in rays], dtype=F32)
    hits = mesh.all_hits(rays_o, rays_d)
    assert_same(hits, mesh.all_hits(rays_o, rays_d, brute_force=True))
    by_ray = {}
    for r, f, t in hit_set(hits):
        by_ray.setdefault(r, []).append((f, t))
    step = Fraction(1, 2**20)
    for r, ((o, q), exact) in enumerate(zip(rays, expected)):
        reported = by_ray.get(r, [])
        segment = (o, [a + length * (b - a) for a, b in zip(o, q)])
        for f, rows in exact.items():
            mine = [t for face, t in reported if face in rows]
            crosses = in_box(segment, f - step) != in_box(segment, f + step)
            assert len(mine) == 1 if crosses else len(mine) % 2 == 0, (o, q, f, rows, reported)
            assert mine == pytest.approx([float(f * length)] * len(mine), rel=1e-6)
        assert len(reported) == sum(sum(face in rows for face, _ in reported) for rows in exact.values())
    counts = mesh.hit_counts(rays_o, rays_d)
    assert [c % 2 == 1 for c in counts.tolist()] == [exact_inside(o) for o, _ in rays]


@pytest.mark.parametrize("scale", [2.0**-20, 2.0**-7, 1.0, 2.0**9, 2.0**20])
@pytest.mark.parametrize("offset", [0, 99_999, -12_345])
def test_parity_is_exact_on_the_closed_box_at_any_scale_and_offset(scale, offset):
    """The box and rays through its vertices and edges, scaled by powers of two and moved
    by whole lattice steps (every coordinate stays exact in float32): every origin's hit
    count is odd exactly when it lies inside, and contains agrees."""
    rng = np.random.default_rng(abs(offset) % 97 + int(math.log2(scale)) + 40)
    feature = ["vertex", "edge", "diagonal"][offset % 3]
    rays = [(o, q) for o, q in lattice_rays(rng, 300, feature) if not on_surface(o)]
    corners = (np.asarray(BOX, np.float64).reshape(-1, 3) + offset) * scale
    mesh = polyvane.Mesh(corners, np.arange(len(corners)).reshape(-1, 3))
    origins = np.array([[float(c) for c in o] for o, _ in rays])
    rays_o = torch.tensor((origins + offset) * scale, dtype=F32)
    rays_d = torch.tensor(np.array([[float(b - a) for a, b in zip(o, q)] for o, q in rays]) * scale, dtype=F32)
    assert torch.equal(rays_o.double(), torch.tensor((origins + offset) * scale))  # exact in float32
    inside = torch.tensor([exact_inside(o) for o, _ in rays])
    assert 20 < int(inside.sum()) < len(rays) - 20
    assert torch.equal(mesh.hit_counts(rays_o, rays_d) % 2 == 1, inside)
    assert torch.equal(mesh.contains(rays_o, method="parity"), inside)
    assert torch.equal(mesh.contains(rays_o, method="parity", brute_force=True), inside)


def test_contains_on_a_sphere_and_points_of_any_shape():
    sphere = polyvane.Mesh(*_icosphere(4))
    rng = np.random.default_rng(5)
    points = rng.normal(0, 1, (3000, 3))
    radius = np.linalg.norm(points, axis=1)
    points = points[(radius < 0.98) | (radius > 1.01)]  # clear of the faces, which cut inside the sphere
    expected = torch.tensor(np.linalg.norm(points, axis=1) < 1)
    empty = polyvane.Mesh(torch.zeros(0, 3), torch.zeros(0, 3, dtype=I32))
    for method in ("parity", "winding"):
        assert torch.equal(sphere.contains(points, method=method), expected)
        assert torch.equal(sphere.contains(torch.tensor(points[:60]).reshape(3, 20, 3), method=method),
                           expected[:60].reshape(3, 20))
        assert not sphere.contains([[math.nan, 0, 0]], method=method).any()
        assert torch.equal(empty.contains(torch.zeros(4, 3), method=method), torch.zeros(4, dtype=torch.bool))


def _icosphere(subdivisions):
    """A closed sphere of radius 1 with vertices on it, NumPy only."""
    t = (1 + 5**0.5) / 2
    v = [[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t], [0, -1, -t], [0, 1, -t],
         [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]]
    f = [[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4], [11, 10, 2],
         [10, 7, 6], [7, 1, 8], [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8], [3, 8, 9], [4, 9, 5], [2, 4, 11],
         [6, 2, 10], [8, 6, 7], [9, 8, 1]]
    vertices = [np.array(p, np.float64) / np.linalg.norm(p) for p in v]
    for _ in range(subdivisions):
        middle, faces = {}, []
        for a, b, c in f:
            ab, bc, ca = (middle.setdefault(tuple(sorted(e)), len(vertices) + len(middle)) for e in ((a, b), (b, c), (c, a)))
            faces += [[a, ab, ca], [b, bc, ab], [c, ca, bc], [ab, bc, ca]]
        for (i, j), k in sorted(middle.items(), key=lambda item: item[1]):
            m = vertices[i] + vertices[j]
            vertices.append(m / np.linalg.norm(m))
        f = faces
    return np.array(vertices), np.array(f)


@pytest.mark.parametrize("mesh_name, feature", [("flat", "vertex"), ("flat", "edge"), ("box", "vertex"),
                                                ("box", "diagonal"), ("box", "grazing")])
def test_segment_crossings_through_the_hierarchy_against_exact_crossings(mesh_name, feature):
    """The lattice segments of the brute-force query's exact test: through the hierarchy,
    the same crossings, bit for bit, so exactly one face per crossing of the surface."""
    triangles = FLAT if mesh_name == "flat" else BOX
    segments = lattice_segments(np.random.default_rng(3 * len(feature)), mesh_name, feature)
    planes = planes_of(triangles)
    keep = [s for s in segments if 1 not in exact_crossings(s, planes)]
    mesh = soup_mesh(triangles)
    flat = torch.tensor([[[float(c) for c in end] for end in s] for s in keep], dtype=F32)
    found = mesh.segment_crossings(flat)
    assert_same(found, mesh.segment_crossings(flat, brute_force=True))
    step = Fraction(1, 2**20)
    for k, s in enumerate(keep):
        mine = found.face[found.segment == k].tolist()
        for f, rows in exact_crossings(s, planes).items():
            count = sum(face in rows for face in mine)
            crosses = mesh_name == "flat" or in_box(s, f - step) != in_box(s, f + step)
            assert count == 1 if crosses else count % 2 == 0, (s, f, rows, mine)


def test_mesh_mesh_crossings_from_edges_equal_brute_force():
    vertices, faces = knot(2000)
    other = polyvane.Mesh(vertices * np.float32(1.1) + np.float32(0.05), faces)
    edges = np.unique(np.sort(np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), 1), axis=0)
    segments = torch.tensor(vertices[edges])
    found = other.segment_crossings(segments)
    assert len(found.segment) > 50
    assert_same(found, other.segment_crossings(segments, brute_force=True))


def stacked_squares(count):
    """`count` unit squares (two triangles each) in the planes z = 0 .. count - 1."""
    square = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 0, 0], [1, 1, 0], [0, 1, 0]], np.float64)
    corners = square[None] + np.arange(count)[:, None, None] * [0, 0, 1]
    return polyvane.Mesh(corners.reshape(-1, 3), np.arange(6 * count).reshape(-1, 3))


def test_every_hit_is_listed_beyond_the_first_allocation():
    """80 rays through 150 stacked squares: 12,000 hits, more than the first run's slots
    (four a ray and 8,192 more); and as many crossings of 80 segments the same way."""
    mesh = stacked_squares(150)
    rng = np.random.default_rng(2)
    xy = rng.uniform(0.05, 0.95, (80, 2))
    rays_o = torch.tensor(np.c_[xy, np.full(80, -1.0)], dtype=F32)
    rays_d = torch.tensor(np.tile([0.0, 0.0, 1.0], (80, 1)), dtype=F32)
    hits = mesh.all_hits(rays_o, rays_d)
    assert len(hits.ray) == 80 * 150 > 4 * 80 + 8192
    assert_same(hits, mesh.all_hits(rays_o, rays_d, brute_force=True))
    assert_sorted(hits.ray, hits.t, hits.face)
    torch.testing.assert_close(hits.t.reshape(80, 150), torch.arange(1.0, 151.0).expand(80, 150))
    assert torch.equal(mesh.hit_counts(rays_o, rays_d), torch.full((80,), 150, dtype=I32))
    segments = torch.stack([rays_o, rays_o + 200 * rays_d], 1)
    found = mesh.segment_crossings(segments)
    assert len(found.segment) == 80 * 150 > 12 * 80 + 8192
    assert_same(found, mesh.segment_crossings(segments, brute_force=True))


def unit_box():
    """The unit cube as 12 triangles."""
    v = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], np.float64)
    f = [[0, 1, 3], [0, 3, 2], [4, 6, 7], [4, 7, 5], [0, 4, 5], [0, 5, 1], [2, 3, 7], [2, 7, 6],
         [0, 2, 6], [0, 6, 4], [1, 5, 7], [1, 7, 3]]
    return v, np.array(f)


def test_a_ray_continued_past_its_hit_does_not_hit_the_same_face_again():
    """A ray from inside the unit cube leaves it once. Continued from the same origin with
    t_min just above the reported t (the documented way), no query finds that face again."""
    mesh = polyvane.Mesh(*unit_box())
    o = torch.tensor([[0.34276384, 0.30412078, 0.4170222]])
    d = torch.tensor([[0.68130076, 0.87545687, 0.51042235]])
    first = mesh.ray_hits(o, d)
    assert bool(first.hit[0])
    beyond = torch.nextafter(first.t, INF)
    for brute_force in (False, True):
        assert not mesh.ray_hits(o, d, t_min=beyond, brute_force=brute_force).hit.any()
        assert mesh.hit_counts(o, d, t_min=beyond, brute_force=brute_force).tolist() == [0]
        assert not mesh.any_hit(o, d, t_min=beyond, brute_force=brute_force).any()
        assert len(mesh.all_hits(o, d, t_min=beyond, brute_force=brute_force).ray) == 0
    hits = mesh.all_hits(o, d)
    assert hits.face.tolist() == [int(first.face[0])] and torch.equal(hits.t, first.t)


def test_rays_continued_hit_after_hit_meet_the_faces_that_all_hits_lists():
    """Each ray of the knot continued past each of its nearest hits (t_min per ray, from the
    nearest-hit query's own t) meets, in order, the faces all_hits lists for it, at the
    same t within rounding (the two tests differ in their arithmetic, not in what they hit
    away from edges). all_hits continued from its own t steps through its own list."""
    mesh, rays_o, rays_d = knot_rays(seed=4, count=300)
    hits = mesh.all_hits(rays_o, rays_d)
    assert len(hits.ray) > 50
    walked, t_min = [], torch.zeros(300)
    for _ in range(40):
        nearest = mesh.ray_hits(rays_o, rays_d, t_min=t_min)
        if not nearest.hit.any():
            break
        rows = torch.nonzero(nearest.hit)[:, 0]
        walked += list(zip(rows.tolist(), nearest.face[rows].tolist(), nearest.t[rows].tolist()))
        t_min = torch.where(nearest.hit, torch.nextafter(nearest.t, INF), INF)
    walked.sort(key=lambda hit: (hit[0], hit[2]))
    assert [hit[:2] for hit in walked] == list(zip(hits.ray.tolist(), hits.face.tolist()))
    assert [hit[2] for hit in walked] == pytest.approx(hits.t.tolist(), rel=1e-5, abs=1e-6)
    # Counted from just past each of all_hits' own hits: exactly the hits that follow.
    beyond = torch.nextafter(hits.t, INF)
    counts = mesh.hit_counts(rays_o[hits.ray], rays_d[hits.ray], t_min=beyond)
    first = torch.searchsorted(hits.ray, hits.ray, right=True)
    assert torch.equal(counts.long(), first - torch.arange(len(hits.ray)) - 1)


# (origin, direction, nearest hit?, crossing?) for the unit triangle in z = 0. On its
# boundary the watertight test gives a lone face the edges and corners it would own within
# a closed surface: as seen along the ray, its bottom and right edges (y = 0 and the
# hypotenuse, and the corner between them), from either side and in either orientation.
PLANE_CASES = {
    "in the plane, through the face": ([-1, 0.25, 0], [1, 0, 0], False, False),
    "from a point of the face, away": ([0.25, 0.25, 0], [0, 0, 1], False, False),
    "from a point of the face, through": ([0.25, 0.25, 0], [0, 0, -1], False, False),
    "from 1e-9 above, within the self-hit rule": ([0.25, 0.25, 1e-9], [0, 0, -1], False, False),
    "from 1e-9 above, a short direction": ([0.25, 0.25, 1e-9], [0, 0, -1e-3], True, True),
    "square through the middle": ([0.25, 0.25, 1], [0, 0, -1], True, True),
    "through the hypotenuse": ([0.5, 0.5, 1], [0, 0, -1], True, True),
    "through the edge y = 0": ([0.5, 0, 1], [0, 0, -1], True, True),
    "through the edge x = 0": ([0, 0.5, 1], [0, 0, -1], True, False),
    "through the corner (1, 0)": ([1, 0, 1], [0, 0, -1], True, True),
    "through the corner (0, 0)": ([0, 0, 1], [0, 0, -1], True, False),
    "through the corner (0, 1), from below": ([0, 1, -1], [0, 0, 1], True, False),
}


@pytest.mark.parametrize("case", PLANE_CASES)
def test_rays_in_the_plane_on_the_surface_and_through_a_lone_faces_boundary(case):
    """The nearest-hit query counts a face's edges and corners as its own; the crossing
    queries' watertight test gives a lone face's boundary to one side only (on a closed
    surface, every point belongs to exactly one face as seen along the ray), and a ray in
    the plane of a face or starting on it meets it in neither."""
    origin, direction, nearest, crossing = PLANE_CASES[case]
    mesh = polyvane.Mesh(UNIT, [[0, 1, 2]])
    o, d = torch.tensor([origin], dtype=F32), torch.tensor([direction], dtype=F32)
    assert bool(mesh.ray_hits(o, d).hit[0]) == nearest
    assert len(mesh.all_hits(o, d).ray) == int(crossing)
    assert mesh.hit_counts(o, d).tolist() == [int(crossing)]
    assert mesh.any_hit(o, d).tolist() == [crossing]
    flipped = polyvane.Mesh(UNIT, [[0, 2, 1]])  # the other orientation: the same answers
    assert mesh.hit_counts(o, d).tolist() == flipped.hit_counts(o, d).tolist()


def chain_layout(levels):
    """A wide layout no hierarchy of build_bvh gives: a chain of `levels` nodes, each with
    the next as one child and an empty node as another, all their boxes unbounded, so that
    every walk keeps one empty node pending per level."""
    rows = np.zeros((levels + 1, 32), np.float32)
    words = rows.view(np.int32)
    rows[:, :12], rows[:, 12:24] = -np.inf, np.inf
    words[:, 24:28], words[:, 28:] = -1, 0
    words[:levels - 1, 24] = np.arange(1, levels)
    words[:levels, 25] = levels  # the empty node
    rows[levels, :12], rows[levels, 12:24] = np.inf, -np.inf
    return torch.from_numpy(rows)


def test_a_layout_too_deep_for_the_stack_counts_in_full_and_refuses_to_list():
    """A layout that fills the crossing walks' stack (200 levels of two inner children):
    counts and any hit end in the hierarchy's stored-order walk with the full answer; lists
    raise rather than come back short. A build_bvh hierarchy's layout never gets there."""
    nodes, triangles = caterpillar(200, False)
    layout = chain_layout(200)
    xy = np.random.default_rng(0).uniform(0.02, 0.45, (50, 2))
    rays_o = torch.tensor(np.c_[xy, np.full(50, -5.0)], dtype=F32)
    rays_d = torch.tensor(np.tile([0.0, 0.0, 1.0], (50, 1)), dtype=F32)
    window = (torch.zeros(1), math.inf)
    counts = _queries.wide_ray_hit_count(layout, nodes, triangles, rays_o, rays_d, *window, False)
    assert torch.equal(counts, torch.full((50,), 201, dtype=I32))
    assert _queries.wide_ray_any_hit(layout, nodes, triangles, rays_o, rays_d, *window, False).all()
    with pytest.raises(RuntimeError, match="wide_ray_hits: the walks of 50 rays were cut short"):
        _queries.wide_ray_hits(layout, nodes, triangles, rays_o, rays_d, *window, False)
    segments = torch.stack([rays_o, rays_o + 300 * rays_d], 1)
    with pytest.raises(RuntimeError, match="wide_segment_crossings: the walks of 50 segments were cut short"):
        _queries.wide_segment_crossings(layout, nodes, triangles, segments, 0.0, False)
    # The caterpillar's own layout has one inner child a node: its walk never fills the stack.
    derived = _queries.derive_wide_bvh(nodes, triangles)
    assert len(_queries.wide_ray_hits(derived, nodes, triangles, rays_o, rays_d, *window, False)[0]) == 50 * 201


def test_arguments_are_checked():
    mesh = polyvane.Mesh(UNIT, [[0, 1, 2]])
    o, d = torch.zeros(4, 3), torch.ones(4, 3)
    with pytest.raises(ValueError, match=r"t_min must be a real number or have the rays' shape \[4\], got \[3\]"):
        mesh.all_hits(o, d, t_min=torch.zeros(3))
    with pytest.raises(ValueError, match="directions must have the shape of origins"):
        mesh.hit_counts(o, d[:2])
    with pytest.raises(ValueError, match="max_t must be a real number"):
        mesh.any_hit(o, d, max_t="far")
    with pytest.raises(ValueError, match="method must be 'winding', 'parity' or 'pseudonormal', got 'rays'"):
        mesh.contains(o, method="rays")
    layout, (nodes, triangles) = mesh.traversal_layout, mesh.hierarchy
    for query in (_queries.wide_ray_hits, _queries.wide_ray_hit_count, _queries.wide_ray_any_hit,
                  _queries.wide_ray_intersect):
        with pytest.raises(RuntimeError, match=r"t_min must have shape \[1\] or \[4\] \(one per ray\), got \[2\]"):
            query(layout, nodes, triangles, o, d, torch.zeros(2), 1.0, False)
        with pytest.raises(RuntimeError, match="t_min must be float32"):
            query(layout, nodes, triangles, o, d, torch.zeros(1, dtype=torch.float64), 1.0, False)


def test_no_rays_no_faces_and_nan_windows():
    empty = polyvane.Mesh(torch.zeros(0, 3), torch.zeros(0, 3, dtype=I32))
    o, d = torch.zeros(5, 3), torch.ones(5, 3)
    assert len(empty.all_hits(o, d).ray) == 0 and empty.hit_counts(o, d).tolist() == [0] * 5
    assert len(empty.segment_crossings(torch.zeros(3, 2, 3)).segment) == 0
    mesh = polyvane.Mesh(UNIT, [[0, 1, 2]])
    none = mesh.all_hits(torch.zeros(0, 3), torch.zeros(0, 3))
    assert [tuple(f.shape) for f in none] == [(0,), (0,), (0,), (0, 3), (0, 3)]
    assert [f.dtype for f in none] == [torch.int64, I32, F32, F32, F32]
    above = torch.tensor([[0.25, 0.25, 1.0]] * 2), torch.tensor([[0.0, 0.0, -1.0]] * 2)
    assert mesh.hit_counts(*above, t_min=torch.tensor([math.nan, 0.0])).tolist() == [0, 1]
    assert mesh.hit_counts(*above, max_t=math.nan).tolist() == [0, 0]
    assert mesh.hit_counts(*above, t_min=-math.inf).tolist() == [1, 1]
    assert mesh.hit_counts(torch.zeros(1, 3), torch.tensor([[math.nan, 0, 1]])).tolist() == [0]


def test_the_raw_functions_return_hits_in_no_fixed_order_with_face_rows():
    mesh, rays_o, rays_d = knot_rays(seed=9, count=200)
    ray, face, t, u, v = _queries.wide_ray_hits(*mesh._walked(), rays_o, rays_d, torch.zeros(1), math.inf, False)
    assert [x.dtype for x in (ray, face, t, u, v)] == [torch.int64, I32, F32, F32, F32]
    hits = mesh.all_hits(rays_o, rays_d)
    assert sorted(zip(ray.tolist(), face.tolist(), t.tolist())) == hit_set(hits)
