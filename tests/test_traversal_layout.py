"""The traversal layout polyvane.Mesh derives from its hierarchy, and the ray and distance
queries that walk it: the layout holds the hierarchy's boxes and triangle rows, and the
queries return, bit for bit, what the documented hierarchy queries return (t, distance,
face, hit point, weights), which brute force confirms: on random meshes, tie-heavy integer
meshes, degenerate and empty meshes, and a hierarchy too deep for the walk's stack."""

import numpy as np
import pytest
import torch

import arbor_gpu
import polyvane
import quarn_gpu
from polyvane import _queries

from test_walk_order import MESHES, assert_same_bits, caterpillar, point_set, ray_set

F32 = torch.float32
I32 = torch.int32
NO_T_MIN = torch.zeros(1)  # the self-hit rule alone


def words(tensor):
    return tensor.view(torch.int32)


def layout_fields(layout):
    """(boxes [W, 6, 4], child [W, 4], count [W, 4]) of a layout tensor."""
    return layout[:, :24].reshape(-1, 6, 4), words(layout)[:, 24:28], words(layout)[:, 28:]


def binary_leaves(nodes, num_triangles):
    """(first row, row count, box [6]) of every leaf the documented walk can reach."""
    w = words(nodes)
    leaves = []
    for row in range(nodes.shape[0]):
        begin, end = int(w[row, 6]), int(w[row, 7])
        if begin < 0:
            leaves.append((~begin, max(min(~end, num_triangles) - ~begin, 0), nodes[row, :6].tolist()))
    return sorted(leaves, key=lambda leaf: (leaf[0], leaf[1]))


def degenerate(rng, _):
    """Needles, points and coincident copies among ordinary triangles."""
    vertices = rng.integers(-4, 5, (60, 3)).astype(np.float64)
    faces = rng.integers(0, 60, (150, 3))
    faces[::5, 1] = faces[::5, 0]  # two corners shared: a needle or a point
    faces[1::7] = faces[::7][: len(faces[1::7])]  # repeated faces
    return vertices, faces


def integer_cubes(rng, _):
    """Unit cubes at integer positions, many touching: equal t and distances everywhere."""
    corners = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], np.float64)
    quads = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]]
    cube = np.array([[q[0], q[1], q[2]] for q in quads] + [[q[0], q[2], q[3]] for q in quads])
    offsets = rng.integers(0, 4, (20, 3))
    vertices = (corners[None] + offsets[:, None]).reshape(-1, 3)
    faces = (cube[None] + 8 * np.arange(20)[:, None, None]).reshape(-1, 3)
    return vertices, faces


CASES = {**MESHES, "degenerate": (degenerate, None), "integer cubes": (integer_cubes, None)}


def mesh_of(case, leaf_size, seed):
    rng = np.random.default_rng(seed)
    make, size = CASES[case]
    vertices, faces = make(rng, size)
    return rng, vertices, faces, polyvane.Mesh(vertices, faces, leaf_size=leaf_size)


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("leaf_size", [1, 4, 8])
def test_the_layout_holds_the_hierarchys_boxes_and_every_leaf_once(case, leaf_size):
    _, _, faces, mesh = mesh_of(case, leaf_size, 1)
    nodes, triangles = mesh.hierarchy
    layout = mesh.traversal_layout
    assert layout.dtype == F32 and layout.shape[1] == 32 and layout.device == mesh.device
    boxes, child, count = layout_fields(layout)
    rows = torch.arange(layout.shape[0])[:, None]
    # Children come after their parent (pre-order), within the layout.
    internal = child >= 0
    assert (child[internal] > rows.expand_as(child)[internal]).all()
    assert (child[internal] < layout.shape[0]).all()
    # Each node but the root is the child of exactly one slot.
    assert sorted(child[internal].tolist()) == list(range(1, layout.shape[0]))
    # The leaf slots are the binary leaves, boxes bit for bit; unused slots are inverted.
    empty = (child == -1) & (count == 0) & torch.isinf(boxes[:, 0]) & (boxes[:, 0] > 0)
    leaf = ~internal & ~empty
    got = sorted(zip((~child[leaf]).tolist(), count[leaf].tolist(),
                     [tuple(np.float32(b).view(np.int32)) for b in boxes.permute(0, 2, 1)[leaf].numpy()]))
    want = [(first, n, tuple(np.float32(box).view(np.int32))) for first, n, box in
            binary_leaves(nodes, triangles.shape[0])]
    if nodes.shape[0] > 1:  # a single-leaf hierarchy keeps its root leaf as the one slot
        assert got == want
    assert sum(n for _, n, _ in got) == len(faces)


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("leaf_size", [1, 4, 8, 19])  # 19: leaves of more than two groups
def test_queries_through_the_layout_return_the_documented_queries_bits(case, leaf_size):
    rng, vertices, faces, mesh = mesh_of(case, leaf_size, leaf_size)
    nodes, triangles = mesh.hierarchy
    rays_o, rays_d = ray_set(rng, vertices, faces, n=900)
    for max_t in (np.inf, 3.0):
        documented = arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, max_t)
        assert_same_bits(mesh.ray_hits(rays_o, rays_d, max_t=max_t), documented, f"rays, max_t {max_t}")
        # Brute force within rounding: through a shared vertex, the hierarchy's boxes can leave
        # out a triangle that brute force hits an ulp nearer than the one both find.
        brute = quarn_gpu.ray_mesh_intersect(mesh.vertices, mesh.faces, rays_o, rays_d, max_t)
        assert torch.equal(documented[0], brute[0])
        assert torch.allclose(documented[1], brute[1], rtol=1e-6, atol=0)
    points = point_set(rng, vertices, n=500)
    documented = arbor_gpu.bvh_udf(nodes, triangles, points)
    through_layout = mesh.closest_points(points)
    assert_same_bits(through_layout, documented, "distances")
    brute = quarn_gpu.point_mesh_udf(mesh.vertices, mesh.faces, points)
    assert_same_bits(through_layout[:1], brute[:1], "distances against brute force")


def test_an_empty_mesh_and_a_single_triangle():
    empty = polyvane.Mesh(torch.zeros(0, 3), torch.zeros(0, 3, dtype=I32))
    nodes, triangles = empty.hierarchy
    rays_o, rays_d = torch.zeros(5, 3), torch.ones(5, 3)
    assert_same_bits(empty.ray_hits(rays_o, rays_d), arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d,
                                                                                  np.inf), "empty mesh rays")
    assert_same_bits(empty.closest_points(rays_o), arbor_gpu.bvh_udf(nodes, triangles, rays_o), "empty distances")
    one = polyvane.Mesh(torch.tensor([[0.0, 0, 0], [1, 0, 0], [0, 1, 0]]), torch.tensor([[0, 1, 2]]))
    assert one.traversal_layout.shape == (1, 32)
    hits = one.ray_hits(torch.tensor([[0.25, 0.25, 1.0]]), torch.tensor([[0.0, 0, -1]]))
    assert hits.hit.tolist() == [True] and hits.t.tolist() == [1.0] and hits.face.tolist() == [0]


def test_the_layout_is_derived_once_and_by_build():
    vertices, faces = MESHES["tube"][0](np.random.default_rng(0), None)
    mesh = polyvane.Mesh(vertices, faces)
    assert mesh._layout is None
    assert mesh.build() is mesh and mesh._layout is not None
    layout = mesh.traversal_layout
    mesh.ray_hits(torch.zeros(3, 3), torch.ones(3, 3))
    mesh.closest_points(torch.zeros(3, 3))
    assert mesh.traversal_layout is layout


@pytest.mark.parametrize("coplanar", [False, True], ids=["stacked", "coplanar"])
def test_a_walk_that_fills_its_stack_gives_the_documented_answer(coplanar):
    """A spine of 200 levels: rays from below enter the spine before its leaves, so each
    wide node leaves its leaves pending, more than the stack holds."""
    levels = 200
    nodes, triangles = caterpillar(levels, coplanar)
    layout = _queries.derive_wide_bvh(nodes, triangles)
    rng = np.random.default_rng(levels)
    xy = rng.uniform(0.02, 0.45, (100, 2))
    for sign in (1, -1):
        rays_o = torch.tensor(np.c_[xy, np.full(100, 0.5 * levels + sign * (levels + 5))], dtype=F32)
        rays_d = torch.tensor(np.tile([0, 0, -sign], (100, 1)), dtype=F32)
        got = _queries.wide_ray_intersect(layout, nodes, triangles, rays_o, rays_d, NO_T_MIN, np.inf, False)
        assert got[0].all()
        assert_same_bits(got, arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, np.inf),
                         f"rays, sign {sign}")
    points = torch.tensor(np.c_[xy, rng.uniform(-5, levels + 5, 100)], dtype=F32)
    assert_same_bits(_queries.wide_closest_point(layout, nodes, triangles, points),
                     arbor_gpu.bvh_udf(nodes, triangles, points), "distances")


@pytest.mark.parametrize("leaf_size", [1, 3, 8, 19])
def test_rays_from_far_away_give_the_documented_bits(leaf_size):
    """Triangles a thousandth of a unit wide, rays from a thousand units away: the ray test
    measures such a hit again from near the triangle, and the walk's grouped test of a
    leaf's triangles must leave those to it. The leaf sizes end groups early, at their end
    and after several."""
    rng = np.random.default_rng(leaf_size)
    count = 301  # the last rows fall in a group at the tensor's end
    centres = rng.uniform(-1, 1, (count, 1, 3))
    vertices = (centres + rng.normal(0, 1e-3, (count, 3, 3))).reshape(-1, 3)
    mesh = polyvane.Mesh(vertices, np.arange(3 * count).reshape(-1, 3), leaf_size=leaf_size)
    nodes, triangles = mesh.hierarchy
    targets = vertices.reshape(count, 3, 3)[rng.integers(0, count, 2000)].mean(1)
    rays_o = targets + 1000 * rng.normal(0, 1, (2000, 3))
    rays_o, rays_d = torch.tensor(rays_o, dtype=F32), torch.tensor(targets - rays_o, dtype=F32)
    documented = arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, np.inf)
    assert documented[0].sum() > 1000
    assert_same_bits(mesh.ray_hits(rays_o, rays_d), documented, "rays from afar")


def test_a_hierarchy_that_build_bvh_does_not_make_is_refused():
    triangles = torch.zeros(4, 10)
    cycle = np.array([[0] * 6 + [0, 2, 0]] * 3, np.int32)  # every node its own child
    shared = np.array([[0] * 6 + [1, 3, -1], [0] * 6 + [1, 3, -1], [0] * 6 + [~0, ~1, -1]], np.int32)
    outside = np.array([[0] * 6 + [5, 7, -1]], np.int32)
    for rows in (cycle, shared, outside):
        with pytest.raises(RuntimeError, match="nodes row .* not a hierarchy from build_bvh"):
            _queries.derive_wide_bvh(torch.from_numpy(rows.view(np.float32)), triangles)


def test_any_layout_tensor_ends_and_stays_in_bounds():
    """Random words in place of a derived layout: the walks end, reading no row outside."""
    rng = np.random.default_rng(3)
    vertices, faces = MESHES["soup"][0](rng, 50)
    nodes, triangles = arbor_gpu.build_bvh(torch.tensor(vertices, dtype=F32), torch.tensor(faces, dtype=I32), 4)
    rows = rng.integers(-60, 60, (30, 32)).astype(np.int32)
    rows[:, :12] = np.float32(-np.inf).view(np.int32)  # boxes that every query enters
    rows[:, 12:24] = np.float32(np.inf).view(np.int32)
    layout = torch.from_numpy(rows.view(np.float32))
    rays_o, rays_d = torch.tensor(rng.normal(0, 1, (200, 3)), dtype=F32), torch.tensor(rng.normal(0, 1, (200, 3)),
                                                                                         dtype=F32)
    hits = _queries.wide_ray_intersect(layout, nodes, triangles, rays_o, rays_d, NO_T_MIN, np.inf, False)
    assert hits[0].shape == (200,)
    assert _queries.wide_closest_point(layout, nodes, triangles, rays_o)[0].shape == (200,)


@pytest.mark.parametrize("layout, message", [
    (torch.zeros(2, 32, dtype=torch.float64), "layout must be float32"),
    (torch.zeros(2, 31), r"layout must have shape \[n, 32\]"),
    (torch.zeros(32, 2).t(), "layout must be contiguous"),
])
def test_layout_arguments_are_checked(layout, message):
    nodes, triangles = arbor_gpu.build_bvh(torch.zeros(3, 3), torch.tensor([[0, 1, 2]], dtype=I32), 1)
    with pytest.raises(RuntimeError, match=message):
        _queries.wide_ray_intersect(layout, nodes, triangles, torch.zeros(1, 3), torch.ones(1, 3), NO_T_MIN, 1.0,
                                    False)
    with pytest.raises(RuntimeError, match=message):
        _queries.wide_closest_point(layout, nodes, triangles, torch.zeros(1, 3))
