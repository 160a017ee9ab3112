"""Generalised winding numbers (polyvane.Mesh.winding_number, contains): the exact sum of
every face's solid angle against a float64 reference on small meshes, closed, nested,
open, flipped, duplicated and degenerate; the fast dipole approximation against the exact
sum within its documented bound, at several beta, scales and offsets; containment by
winding number against parity on closed meshes and on meshes with holes."""

import math

import numpy as np
import pytest
import torch

import polyvane
from polyvane import _queries

from layer_meshes import knot
from test_crossings import _icosphere

F32 = torch.float32


def reference_winding(points, vertices, faces):
    """Sum of the faces' solid angles over 4 pi in float64, by Van Oosterom and Strackee's
    formula: [P]."""
    p = np.asarray(points, np.float64)[:, None, None, :]
    corners = np.asarray(vertices, np.float64)[np.asarray(faces)][None] - p  # [P, F, 3, 3]
    a, b, c = corners[:, :, 0], corners[:, :, 1], corners[:, :, 2]
    la, lb, lc = (np.linalg.norm(x, axis=-1) for x in (a, b, c))
    num = np.einsum("pfk,pfk->pf", a, np.cross(b, c))
    den = la * lb * lc + np.einsum("pfk,pfk->pf", a, b) * lc + np.einsum("pfk,pfk->pf", a, c) * lb \
        + np.einsum("pfk,pfk->pf", b, c) * la
    return (2 * np.arctan2(num, den)).sum(1) / (4 * math.pi)


def sphere(radius=1.0, centre=(0, 0, 0), subdivisions=3):
    v, f = _icosphere(subdivisions)
    return v * radius + np.asarray(centre, np.float64), f


def surface_distance(points, vertices, faces):
    """A lower bound of each point's distance to the faces: to their corners' nearest, less
    the longest edge (enough to keep test points clear of the surface)."""
    corners = np.asarray(vertices, np.float64)
    edge = max(np.linalg.norm(corners[faces[:, i]] - corners[faces[:, (i + 1) % 3]], axis=1).max() for i in range(3))
    nearest = np.min(np.linalg.norm(np.asarray(points)[:, None] - corners[None], axis=-1), axis=1)
    return nearest - edge


def meshes():
    v1, f1 = sphere(1.0, (0, 0, 0))
    v2, f2 = sphere(0.8, (0.9, 0, 0))
    hemisphere = f1[(v1[f1].mean(1)[:, 2] > 0)]
    rng = np.random.default_rng(0)
    flipped = f1.copy()
    flip = rng.random(len(f1)) < 0.1
    flipped[flip] = flipped[flip][:, ::-1]
    doubled = np.concatenate([f1, f1[rng.random(len(f1)) < 0.1]])
    degenerate = np.concatenate([f1, [[0, 0, 1], [2, 2, 2], [3, 4, 3]]])
    kv, kf = knot(800)
    return {
        "sphere": (v1, f1),
        "two overlapping spheres": (np.concatenate([v1, v2]), np.concatenate([f1, f2 + len(v1)])),
        "hemisphere (open)": (v1, hemisphere),
        "sphere, 10 % of faces flipped": (v1, flipped),
        "sphere, 10 % of faces twice": (v1, doubled),
        "sphere with degenerate faces": (v1, degenerate),
        "knot": (kv.astype(np.float64), kf),
    }


MESHES = meshes()


def probe_points(vertices, count, seed):
    rng = np.random.default_rng(seed)
    lo, hi = vertices.min(0), vertices.max(0)
    return rng.uniform(lo - 0.5 * (hi - lo), hi + 0.5 * (hi - lo), (count, 3))


@pytest.mark.parametrize("name", MESHES)
def test_exact_winding_numbers_equal_the_float64_sum(name):
    vertices, faces = MESHES[name]
    mesh = polyvane.Mesh(vertices, faces, leaf_size=4)
    points = probe_points(vertices, 400, len(name))
    points = points[surface_distance(points, vertices, faces) > 0.02]
    # float32 points: the kernel's float32 sum, within its rounding of the float64 sum at the
    # same (rounded) points; float64 points: a float64 sum.
    points32 = points.astype(np.float32).astype(np.float64)
    got = mesh.winding_number(torch.tensor(points32, dtype=F32), exact=True)
    np.testing.assert_allclose(got.double().numpy(), reference_winding(points32, vertices, faces), atol=2e-5)
    expected = reference_winding(points, vertices, faces)
    got = mesh.winding_number(points, exact=True)
    assert got.dtype == torch.float64
    np.testing.assert_allclose(got.numpy(), expected, rtol=0, atol=1e-12)
    if name == "two overlapping spheres":
        assert set(np.round(expected).astype(int)) == {0, 1, 2}


@pytest.mark.parametrize("beta", [1.5, 2.0, 3.0])
@pytest.mark.parametrize("name", MESHES)
def test_the_fast_winding_number_is_within_its_bound_of_the_exact_one(name, beta):
    """Anywhere, the surface included: |fast - exact| stays within the documented bound,
    which shrinks as beta grows."""
    vertices, faces = MESHES[name]
    mesh = polyvane.Mesh(vertices, faces, leaf_size=4)
    points = torch.tensor(np.concatenate([probe_points(vertices, 1500, 3), vertices[faces[:200]].mean(1)]),
                          dtype=F32)
    exact = mesh.winding_number(points, exact=True)
    fast = mesh.winding_number(points, beta=beta)
    assert float((fast - exact).abs().max()) <= BOUND[beta]


BOUND = {1.5: 0.12, 2.0: 0.06, 3.0: 0.02}  # the documented bounds


def test_winding_numbers_at_any_scale_and_offset():
    """The knot scaled by 1e-3 to 1e3 and moved by up to 1e4 of its own size: the exact sum
    against float64 on the float32 vertices, and the fast one within its bound."""
    vertices, faces = MESHES["knot"]
    rng = np.random.default_rng(8)
    for scale, offset in ((1e-3, 0.0), (1e-3, 10.0), (1.0, 1e4), (1e3, -2e3)):
        moved = (vertices * scale + offset).astype(np.float32).astype(np.float64)
        mesh = polyvane.Mesh(moved, faces)
        points = probe_points(moved, 300, 5)
        points = points[surface_distance(points, moved, faces) > 0.02 * scale]
        points32 = points.astype(np.float32).astype(np.float64)
        expected = reference_winding(points32, moved, faces)
        exact = mesh.winding_number(torch.tensor(points32, dtype=F32), exact=True).double().numpy()
        np.testing.assert_allclose(exact, expected, atol=2e-4 if offset / scale > 1e3 else 2e-5)
        # float64 points get the float64 sum, whatever the offset.
        np.testing.assert_allclose(mesh.winding_number(points32, exact=True).numpy(), expected, rtol=0, atol=1e-10)
        fast = mesh.winding_number(points32).double().numpy()
        assert np.abs(fast - exact).max() <= BOUND[2.0]
        assert set(np.round(expected)) <= {0.0, 1.0}


def test_far_points_and_points_on_the_surface():
    vertices, faces = MESHES["sphere"]
    mesh = polyvane.Mesh(vertices, faces)
    far = np.array([[1e3, 0, 0], [0, -1e6, 3], [5, 5, 5]])
    assert np.abs(mesh.winding_number(far).numpy()).max() < 1e-6
    for dtype in (F32, torch.float64):
        np.testing.assert_allclose(mesh.winding_number(torch.tensor(far, dtype=dtype), exact=True).numpy(),
                                   reference_winding(far, vertices, faces), atol=1e-7)
    # On a face, an edge or a corner: near one side's value or between them, never NaN.
    on = np.concatenate([vertices[faces[:50]].mean(1), vertices[:50], vertices[faces[:50, :2]].mean(1)])
    # float32 points are rounded off most edges; float64 ones on an edge may take half a
    # turn from each of its faces.
    for exact, dtype, reach in ((False, F32, 0.2), (True, F32, 0.2), (True, torch.float64, 0.6)):
        w = mesh.winding_number(torch.tensor(on, dtype=dtype), exact=exact)
        assert bool(torch.isfinite(w).all()) and float(w.min()) > -reach and float(w.max()) < 1 + reach


def test_points_of_any_shape_and_empty_and_non_finite_meshes():
    vertices, faces = MESHES["sphere"]
    mesh = polyvane.Mesh(vertices, faces)
    grid = torch.zeros(2, 3, 3, dtype=torch.float64)
    assert mesh.winding_number(grid).shape == (2, 3) and bool((mesh.winding_number(grid) > 0.99).all())
    empty = polyvane.Mesh(torch.zeros(0, 3), torch.zeros(0, 3, dtype=torch.int32))
    assert empty.winding_number(torch.zeros(4, 3)).tolist() == [0.0] * 4
    assert not empty.contains(torch.zeros(4, 3)).any()
    with_nan = np.concatenate([vertices, [[np.nan, 0, 0]]])
    nan_face = np.concatenate([faces, [[len(vertices), 0, 1]]])
    holding_nan = polyvane.Mesh(with_nan, nan_face)
    for points in (grid, grid.float()):  # the float64 sum and the kernel's
        np.testing.assert_allclose(holding_nan.winding_number(points, exact=True).numpy(),
                                   mesh.winding_number(points, exact=True).numpy(), atol=1e-6)
        assert torch.isnan(mesh.winding_number(points.new_tensor([[math.nan, 0, 0]]), exact=True)).all()
    assert float((holding_nan.winding_number(grid) - 1).abs().max()) <= BOUND[2.0]
    assert torch.isnan(mesh.winding_number([[math.nan, 0, 0]])).all()
    with pytest.raises(ValueError, match="beta must be a finite number of at least 1, got 0.5"):
        mesh.winding_number(grid, beta=0.5)
    with pytest.raises(RuntimeError, match="beta must be a finite number of at least 1"):
        _queries.winding_number(*mesh.hierarchy, mesh.winding_nodes, torch.zeros(1, 3), math.inf, False)
    with pytest.raises(RuntimeError, match=r"winding_nodes must have as many rows as nodes"):
        _queries.winding_number(*mesh.hierarchy, mesh.winding_nodes[1:].contiguous(), torch.zeros(1, 3), 2.0, False)


def holed(vertices, faces, share, seed):
    """The mesh with `share` of its faces removed, in a few patches (whole neighbourhoods
    of random faces)."""
    rng = np.random.default_rng(seed)
    centres = vertices[faces].mean(1)
    picks = centres[rng.integers(0, len(faces), 12)]
    reach = np.sort(np.linalg.norm(centres[:, None] - picks[None], axis=-1).min(1))[int(share * len(faces))]
    keep = np.linalg.norm(centres[:, None] - picks[None], axis=-1).min(1) > reach
    return faces[keep]


def test_containment_by_winding_number_survives_holes_where_parity_does_not():
    vertices, faces = MESHES["sphere"]
    closed = polyvane.Mesh(vertices, faces)
    open_mesh = polyvane.Mesh(vertices, holed(vertices, faces, 0.05, 1))
    points = probe_points(vertices, 4000, 11)
    points = points[surface_distance(points, vertices, faces) > 0.03]
    truth = closed.contains(points, method="parity")
    assert torch.equal(closed.contains(points), truth) and 100 < int(truth.sum()) < len(points) - 100
    assert torch.equal(open_mesh.contains(points), truth)
    # One parity ray per point leaves through a hole now and then.
    assert int((open_mesh.contains(points, method="parity") != truth).sum()) > 0


def closed_manifolds():
    """Closed manifold meshes with shared vertices: a box (sharp convex edges and corners), a
    thick ring (a concave inner wall, edges and corners of both kinds) and the knot."""
    import trimesh

    box = trimesh.creation.box()
    ring = trimesh.creation.annulus(r_min=0.5, r_max=1.0, height=0.5, sections=12)
    kv, kf = knot(800)
    return {"box": (box.vertices, box.faces), "ring": (ring.vertices, ring.faces),
            "knot": (kv.astype(np.float64), kf)}


@pytest.mark.parametrize("name", ["box", "ring", "knot"])
def test_the_pseudonormal_side_is_the_exact_one_on_closed_manifolds(name):
    """Points around the corners, where the nearest point lies on a corner or an edge as
    often as on a face, and points all around: inside by pseudonormal equals inside by the
    exact winding number, through the hierarchy and by brute force."""
    vertices, faces = closed_manifolds()[name]
    rng = np.random.default_rng(5)
    extent = float(np.ptp(vertices, axis=0).max())
    near = vertices[rng.integers(len(vertices), size=3000)] + rng.normal(scale=0.05 * extent, size=(3000, 3))
    points = torch.tensor(np.concatenate([near, probe_points(vertices, 1000, 3)]))
    mesh = polyvane.Mesh(vertices, faces)
    truth = mesh.winding_number(points, exact=True) >= 0.5
    nearest = mesh.closest_points(points)
    clear = nearest.distance > 1e-5 * extent
    zeros = (nearest.barycentric == 0).sum(-1)
    assert int((zeros == 1).sum()) > 100 and int((zeros == 2).sum()) > 100 and 100 < int(truth.sum())
    for brute_force in (False, True):
        inside = mesh.contains(points, method="pseudonormal", brute_force=brute_force)
        assert torch.equal(inside[clear], truth[clear])
    signed = mesh.signed_distance(points, sign="pseudonormal")
    assert torch.equal(signed.inside, mesh.contains(points, method="pseudonormal"))
    assert torch.equal(signed.distance.abs(), nearest.distance)


def test_signed_distance_has_the_nearest_points_with_the_side_and_gradients():
    vertices, faces = MESHES["knot"]
    mesh = polyvane.Mesh(torch.tensor(vertices, requires_grad=True), faces)
    points = torch.tensor(probe_points(vertices, 500, 2), requires_grad=True)
    signed = mesh.signed_distance(points)
    nearest = mesh.closest_points(points)
    assert signed.distance.dtype == torch.float64
    assert torch.equal(signed.distance.abs(), nearest.distance) and torch.equal(signed.face, nearest.face)
    assert torch.equal(signed.point, nearest.point) and torch.equal(signed.barycentric, nearest.barycentric)
    assert torch.equal(signed.inside, mesh.contains(points)) and torch.equal(signed.inside, signed.distance < 0)
    parity = mesh.signed_distance(points, sign="parity")
    assert torch.equal(parity.inside, signed.inside)  # a closed mesh: both right
    # The gradient with respect to the points: the unit vector away from the surface,
    # pointing outward inside too (the sign is held constant).
    signed.distance.sum().backward()
    step = 1e-6
    moved = points.detach() + step * points.grad
    gained = mesh.signed_distance(moved).distance - signed.distance.detach()
    np.testing.assert_allclose(gained.detach().numpy(), step * np.ones(len(points)), rtol=1e-3)
    assert mesh._grad_vertices.grad is not None and float(mesh._grad_vertices.grad.abs().sum()) > 0
    with pytest.raises(ValueError, match="sign must be 'winding', 'parity' or 'pseudonormal', got 'normals'"):
        mesh.signed_distance(points, sign="normals")
