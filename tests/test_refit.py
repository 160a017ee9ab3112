"""Mesh.update_vertices: the hierarchy and its traversal layout refitted to moved vertices.
A refit of unmoved vertices is the build, bit for bit; after any deformation every box is
the exact bounds of its subtree's new corners, and every query answers exactly as brute
force over the new vertices does (the conftest rerun holds the refitted walks to the
stored-order walks as well); the automatic rebuild keeps the tree under rigid motions and
drops it when the vertices are scattered; gradients follow the new vertices."""

import math

import numpy as np
import pytest
import torch

import arbor_gpu
import polyvane
from polyvane import _queries
from polyvane.demo.torus_knot import torus_knot
from polyvane.refit import REBUILD_RATIO, tree_cost

from test_walk_order import point_set, ray_set

F32 = torch.float32


def words(tensor):
    return tensor.contiguous().view(torch.int32)


@pytest.fixture(scope="module")
def knot():
    vertices, faces = torus_knot(3000)
    return torch.tensor(vertices, dtype=F32), torch.tensor(faces, dtype=torch.int32)


def twisted(v, turns=0.5):
    """A twist about z by `turns` full turns over the mesh's height."""
    z = v[:, 2]
    angle = 2 * math.pi * turns * (z - z.min()) / (z.max() - z.min())
    c, s = torch.cos(angle), torch.sin(angle)
    return torch.stack([c * v[:, 0] - s * v[:, 1], s * v[:, 0] + c * v[:, 1], z], 1)


def collapsed(v, faces):
    """Every fifth face's corners moved onto its first corner, as a simulation's crushed
    elements: points and needles among ordinary triangles."""
    out = v.clone()
    crushed = faces[::5].long()
    out[crushed[:, 1]] = out[crushed[:, 0]]
    out[crushed[:, 2]] = out[crushed[:, 0]]
    return out


DEFORMATIONS = {
    "jitter 1%": lambda v, f, g: v + 0.01 * torch.randn(v.shape, generator=g),
    "jitter 30%": lambda v, f, g: v + 0.3 * torch.randn(v.shape, generator=g),
    "stretch x 50": lambda v, f, g: v * torch.tensor([50.0, 1.0, 0.02]),
    "twist": lambda v, f, g: twisted(v),
    "collapse": lambda v, f, g: collapsed(v, f),
    "shuffled": lambda v, f, g: v[torch.randperm(len(v), generator=g)],
}


def subtree_bounds(nodes, triangles):
    """Each node's box recomputed from its subtree's triangle rows (a subtree covers a run of
    consecutive rows), as float32 [N, 6]."""
    w = words(nodes)
    corners = triangles[:, :9].reshape(-1, 3, 3)
    low, high = corners.amin(1), corners.amax(1)
    boxes = torch.empty(nodes.shape[0], 6)

    def visit(row):
        begin, end = int(w[row, 6]), int(w[row, 7])
        if begin < 0:
            first, last = ~begin, ~end
        else:
            first, _ = visit(begin)
            _, last = visit(begin + 1)
        boxes[row, :3] = low[first:last].amin(0) if last > first else 1e30
        boxes[row, 3:] = high[first:last].amax(0) if last > first else -1e30
        return first, last

    visit(0)
    return boxes


def test_a_refit_of_unmoved_vertices_is_the_build(knot):
    vertices, faces = knot
    mesh = polyvane.Mesh(vertices, faces).build()
    nodes, triangles = (words(t).clone() for t in mesh.hierarchy)
    layout = words(mesh.traversal_layout).clone()
    assert mesh.update_vertices(vertices.double()) is False
    assert torch.equal(words(mesh.hierarchy[0]), nodes)
    assert torch.equal(words(mesh.hierarchy[1]), triangles)
    assert torch.equal(words(mesh.traversal_layout), layout)


@pytest.mark.parametrize("deformation", sorted(DEFORMATIONS))
def test_refitted_queries_equal_brute_force_on_the_new_vertices(knot, deformation):
    vertices, faces = knot
    g = torch.Generator().manual_seed(1)
    moved = DEFORMATIONS[deformation](vertices, faces, g)
    mesh = polyvane.Mesh(vertices, faces).build()
    mesh.update_vertices(moved, rebuild=False)
    nodes, triangles = mesh.hierarchy
    # Every box the exact bounds of its subtree's new corners; the layout's slots its rows'.
    assert torch.equal(nodes[:, :6], subtree_bounds(nodes, triangles))
    order = words(triangles)[:, 9].long()
    assert torch.equal(triangles[:, :9], moved[faces[order].long()].reshape(-1, 9))

    rng = np.random.default_rng(2)
    v64, f64 = moved.double().numpy(), faces.long().numpy()
    points = point_set(rng, v64, 300)
    near, brute = mesh.closest_points(points), mesh.closest_points(points, brute_force=True)
    assert torch.equal(near.distance, brute.distance)
    origins, directions = ray_set(rng, v64, f64, 300)
    hits, brute_hits = mesh.ray_hits(origins, directions), mesh.ray_hits(origins, directions, brute_force=True)
    assert torch.equal(hits.t, brute_hits.t) and torch.equal(hits.hit, brute_hits.hit)
    low = torch.tensor(points[:200].numpy() - 0.05, dtype=F32)
    pairs, brute_pairs = mesh.box_overlaps(low, low + 0.1), mesh.box_overlaps(low, low + 0.1, brute_force=True)
    assert sorted(zip(pairs.box.tolist(), pairs.face.tolist())) == sorted(
        zip(brute_pairs.box.tolist(), brute_pairs.face.tolist()))
    assert torch.equal(mesh.hit_counts(origins, directions), mesh.hit_counts(origins, directions, brute_force=True))
    # The winding number's dipoles are derived again from the refitted tree (the exact sums
    # run in another row order than a fresh build's).
    fresh = polyvane.Mesh(moved, faces)
    assert torch.allclose(mesh.winding_number(points, exact=True), fresh.winding_number(points, exact=True),
                          atol=1e-5)
    assert (mesh.winding_number(points) - fresh.winding_number(points)).abs().max() < 0.1


@pytest.mark.parametrize("deformation, rebuilt", [
    ("rigid motion and scale", False), ("stretch x 50", False), ("jitter 1%", False), ("twist", True),
    ("shuffled", True),
])
def test_the_tree_is_rebuilt_only_when_refitting_has_made_it_much_worse(knot, deformation, rebuilt):
    vertices, faces = knot
    g = torch.Generator().manual_seed(3)
    if deformation == "rigid motion and scale":
        c, s = math.cos(0.7), math.sin(0.7)
        moved = 3.0 * vertices @ torch.tensor([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]) + 100.0
    else:
        moved = DEFORMATIONS[deformation](vertices, faces, g)
    mesh = polyvane.Mesh(vertices, faces).build()
    built_cost = tree_cost(mesh.hierarchy[0])
    nodes, triangles = (t.clone() for t in mesh.hierarchy)
    row_faces = mesh.faces[words(triangles)[:, 9].long()]
    _queries.refit_bvh(nodes, triangles, moved, row_faces, *_queries.refit_plan(nodes, triangles))
    assert bool(tree_cost(nodes) > REBUILD_RATIO * built_cost) == rebuilt
    assert mesh.update_vertices(moved) is rebuilt
    assert (mesh._hierarchy is None) is rebuilt
    brute = polyvane.Mesh(moved, faces).closest_points(vertices, brute_force=True)
    assert torch.equal(mesh.closest_points(vertices).distance, brute.distance)
    # The choice can be forced either way.
    mesh.build()
    assert mesh.update_vertices(vertices, rebuild=True) is True and mesh._hierarchy is None
    mesh.build()
    assert mesh.update_vertices(moved, rebuild=False) is False and mesh._hierarchy is not None


def test_errors_leave_the_mesh_as_it_was(knot):
    vertices, faces = knot
    mesh = polyvane.Mesh(vertices, faces)
    points = vertices[:50] + 0.01
    before = mesh.closest_points(points).distance
    for bad, message in [(vertices[:-1], "must have the mesh's"), (vertices[:, :2], r"shape \[V, 3\]"),
                         (torch.ones(len(vertices), 3, dtype=torch.bool), "real numbers"), ("x", "tensor")]:
        with pytest.raises(ValueError, match=message):
            mesh.update_vertices(bad)
    with pytest.raises(ValueError, match="rebuild must be None, True or False"):
        mesh.update_vertices(vertices, rebuild="always")
    with pytest.raises(ValueError):
        mesh.closest_points(torch.ones(4, 2))  # a failed query on the way
    assert torch.equal(mesh.closest_points(points).distance, before)
    mesh.update_vertices(vertices * 2)
    assert torch.equal(mesh.closest_points(points * 2).distance, 2 * before)


def test_a_layout_derived_after_a_refit_is_refitted_by_its_own_slots(knot):
    # The layout's shape follows the boxes it was derived from: one derived from refitted
    # nodes has other slots than one derived at the build.
    vertices, faces = knot
    mesh = polyvane.Mesh(vertices, faces)
    mesh.box_overlaps(vertices[:1], vertices[:1])  # the hierarchy alone
    mesh.update_vertices(twisted(vertices, 0.3), rebuild=False)
    mesh.traversal_layout  # noqa: B018 (derived now, from the refitted nodes)
    moved = twisted(vertices, -0.2) * 2
    mesh.update_vertices(moved, rebuild=False)
    points = moved[::5] * 1.05
    assert torch.equal(mesh.closest_points(points).distance,
                       mesh.closest_points(points, brute_force=True).distance)


def test_a_mesh_never_walked_takes_the_new_vertices_at_its_first_build(knot):
    vertices, faces = knot
    mesh = polyvane.Mesh(vertices, faces)
    assert mesh.update_vertices(vertices + 1) is False
    assert torch.equal(words(mesh.hierarchy[0]), words(arbor_gpu.build_bvh(vertices + 1, faces, 8)[0]))


def test_meshes_without_faces_and_of_one_face_refit():
    empty = polyvane.Mesh(torch.rand(4, 3), torch.zeros(0, 3, dtype=torch.int32)).build()
    empty.update_vertices(torch.rand(4, 3))
    assert empty.closest_points(torch.zeros(1, 3)).distance.item() == np.float32(1e15)
    far = float(np.float32(1e30))
    assert empty.hierarchy[0][0, :6].tolist() == [far] * 3 + [-far] * 3
    one = polyvane.Mesh(torch.eye(3), torch.tensor([[0, 1, 2]])).build()
    one.update_vertices(2 * torch.eye(3))
    assert one.hierarchy[0][0, :6].tolist() == [0, 0, 0, 2, 2, 2]
    assert one.ray_hits([[0.5, 0.5, 5.0]], [[0.0, 0.0, -1.0]]).face.tolist() == [0]


def test_distance_gradients_follow_the_vertices_across_refits(knot):
    vertices, faces = knot
    points = vertices[::7] * 1.1
    mesh = polyvane.Mesh(vertices, faces).build()
    for step in range(3):
        moved = (vertices * (1 + 0.1 * step)).requires_grad_()
        mesh.update_vertices(moved, rebuild=False)
        mesh.closest_points(points).distance.sum().backward()
        fresh = moved.detach().clone().requires_grad_()
        polyvane.Mesh(fresh, faces).closest_points(points, brute_force=True).distance.sum().backward()
        assert torch.allclose(moved.grad, fresh.grad, atol=1e-6)
