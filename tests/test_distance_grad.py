"""The distance's gradient with respect to the query points and the mesh's vertices: against
central differences of an independent float64 distance on configurations where the nearest
point is unique (faces, edges and corners alike), by torch.autograd.gradcheck of the float64
path, and by fitting points to a mesh and a mesh to points."""

import numpy as np
import pytest
import torch

import polyvane
from layer_meshes import knot, points_around
from reference_distance import triangle_nearest

STEP = 1e-6


def reference_nearest(points, vertices, faces):
    """float64 distances [P, F] and nearest points [P, F, 3] of every point to every face;
    `faces` [F, 3] for all points alike, or [P, K, 3] for K faces per point."""
    faces = np.asarray(faces)
    corners = np.asarray(vertices, np.float64)[faces if faces.ndim == 3 else faces[None]]
    p = np.asarray(points, np.float64)[:, None, :]
    dist, nearest, _ = triangle_nearest(p, corners[..., 0, :], corners[..., 1, :], corners[..., 2, :])
    return dist, nearest


def reference_distance(points, vertices, faces):
    return reference_nearest(points, vertices, faces)[0].min(1)


def unique_nearest(points, vertices, faces, margin=1e-3):
    """Rows of points off the mesh whose nearest point is one point: every face within
    `margin` of the nearest one meets it there (a shared edge or corner), and no other comes
    that close, so the distance is smooth around them at the scale of the differences."""
    dist, nearest = reference_nearest(points, vertices, faces)
    best = dist.argmin(1)
    rows = np.arange(len(points))
    near = dist < dist[rows, best][:, None] + margin
    same_point = np.linalg.norm(nearest - nearest[rows, best][:, None], axis=-1) < 1e-9
    return (dist[rows, best] > margin) & np.all(~near | same_point, axis=1)


def soup(rng, count=12):
    """`count` separate triangles of random shape around random centres."""
    centres = rng.uniform(-1, 1, (count, 1, 3))
    vertices = (centres + rng.normal(0, 0.3, (count, 3, 3))).reshape(-1, 3)
    return vertices, np.arange(3 * count).reshape(-1, 3)


def central_differences(loss, x, coordinates):
    """d loss / d x at the flat `coordinates` of x (float64 NumPy), by central differences."""
    grad = np.zeros(x.size)
    for k in coordinates:
        step = np.zeros(x.size)
        step[k] = STEP
        grad[k] = (loss(x + step.reshape(x.shape)) - loss(x - step.reshape(x.shape))) / (2 * STEP)
    return grad.reshape(x.shape)


def autograd_of_weighted_distance(points, vertices, faces, weights, dtype):
    p = torch.tensor(points, dtype=dtype, requires_grad=True)
    v = torch.tensor(vertices, dtype=dtype, requires_grad=True)
    distance = polyvane.Mesh(v, faces).closest_points(p).distance
    assert distance.dtype == dtype
    (distance * torch.as_tensor(weights, dtype=dtype)).sum().backward()
    return p.grad.double().numpy(), v.grad.double().numpy()


def knot_mesh(rng):
    vertices, faces = knot(400)
    return vertices.astype(np.float64) * 1.7 + 0.1, faces


MESHES = {"soup": soup, "knot": knot_mesh}


@pytest.fixture(scope="module", params=list(MESHES))
def differenced(request):
    """A mesh, points with a unique nearest point, weights of their distances in a loss, and
    that loss's central differences for the points and for a set of vertex coordinates:
    all of the soup's, and on the knot those of corners nearest the points (the others
    have zero gradient) and of a sample of the rest."""
    rng = np.random.default_rng(3)
    vertices, faces = MESHES[request.param](rng)
    points = points_around(vertices, 400, seed=4).astype(np.float64)
    points = points[unique_nearest(points, vertices, faces)][:60]
    assert len(points) >= 40
    weights = rng.uniform(0.5, 2, len(points))
    # Steps of 1e-6 cannot bring a face that is 1e-3 farther nearest: each point's distance
    # is the minimum over the faces within that margin.
    dist = reference_nearest(points, vertices, faces)[0]
    near = [np.flatnonzero(row < row.min() + 1e-3) for row in dist]
    width = max(map(len, near))
    candidates = faces[np.stack([np.resize(rows, width) for rows in near])]
    loss_of_points = lambda p: weights @ reference_distance(p, vertices, candidates)
    loss_of_vertices = lambda v: weights @ reference_distance(points, v, candidates)
    if request.param == "soup":
        coordinates = np.arange(vertices.size)
    else:
        touched = np.unique(faces[dist.argmin(1)])
        sample = np.concatenate([touched[:20], rng.choice(len(vertices), 10, replace=False)])
        coordinates = (3 * sample[:, None] + np.arange(3)).ravel()
    return (vertices, faces, points, weights, central_differences(loss_of_points, points, range(points.size)),
            coordinates, central_differences(loss_of_vertices, vertices, coordinates))


@pytest.mark.parametrize("dtype, tolerance", [(torch.float64, 2e-6), (torch.float32, 3e-5)])
def test_gradients_match_central_differences_of_a_float64_distance(differenced, dtype, tolerance):
    vertices, faces, points, weights, expected_points, coordinates, expected_vertices = differenced
    grad_points, grad_vertices = autograd_of_weighted_distance(points, vertices, faces, weights, dtype)
    rows = np.unravel_index(coordinates, vertices.shape)
    np.testing.assert_allclose(grad_points, expected_points, rtol=0, atol=tolerance)
    np.testing.assert_allclose(grad_vertices[rows], expected_vertices[rows], rtol=0, atol=tolerance)
    assert np.abs(expected_vertices[rows]).max() > 0.5  # the sample holds corners that matter


def test_gradcheck_of_the_float64_path():
    rng = np.random.default_rng(5)
    vertices, faces = soup(rng, 6)
    points = points_around(vertices, 200, seed=6).astype(np.float64)
    points = points[unique_nearest(points, vertices, faces)][:15]
    faces = torch.tensor(faces)

    def distance(p, v):
        return polyvane.Mesh(v, faces).closest_points(p).distance

    inputs = (torch.tensor(points, requires_grad=True), torch.tensor(vertices, requires_grad=True))
    assert torch.autograd.gradcheck(distance, inputs, eps=STEP, atol=1e-6, rtol=1e-5)


def test_the_float64_distance_is_float64_accurate():
    vertices, faces = knot(1000)
    vertices = vertices.astype(np.float64) * np.pi + 1 / 3  # coordinates float32 cannot hold
    points = points_around(vertices, 300, seed=7).astype(np.float64) + 1e-3 / 7
    points = points[unique_nearest(points, vertices, faces)]
    expected = reference_distance(points, vertices, faces)
    mesh = polyvane.Mesh(torch.tensor(vertices), faces)
    refined = mesh.closest_points(torch.tensor(points))
    assert refined.distance.dtype == refined.point.dtype == torch.float64
    plain = polyvane.Mesh(torch.tensor(vertices, dtype=torch.float32), faces).closest_points(
        torch.tensor(points, dtype=torch.float32))
    assert torch.equal(refined.face, plain.face)
    float32_error = np.abs(plain.distance.double().numpy() - expected).max()
    assert np.abs(refined.distance.numpy() - expected).max() < 1e-11 * np.abs(vertices).max()
    assert float32_error > 1e3 * np.abs(refined.distance.numpy() - expected).max()


def test_points_on_the_mesh_and_an_empty_mesh_get_zero_gradients():
    vertices = torch.tensor([[0.0, 0, 0], [1, 0, 0], [0, 1, 0]], requires_grad=True)
    points = torch.tensor([[0.25, 0.25, 0.0], [0.0, 0.0, 0.0], [0.5, 0.5, 2.0]], requires_grad=True)
    polyvane.Mesh(vertices, [[0, 1, 2]]).closest_points(points).distance.sum().backward()
    assert torch.equal(points.grad[:2], torch.zeros(2, 3))
    torch.testing.assert_close(points.grad[2], torch.tensor([0.0, 0, 1]))
    assert torch.isfinite(vertices.grad).all()

    empty_points = torch.ones(2, 3, requires_grad=True)
    empty = polyvane.Mesh(torch.zeros(0, 3, requires_grad=True), torch.zeros(0, 3, dtype=torch.int64))
    for brute_force in (False, True):
        empty.closest_points(empty_points, brute_force=brute_force).distance.sum().backward()
        assert torch.equal(empty_points.grad, torch.zeros(2, 3))


def test_fitting_points_onto_a_mesh():
    mesh = polyvane.Mesh(*knot(2000))
    points = torch.tensor(points_around(mesh.vertices.numpy(), 256, seed=8), requires_grad=True)
    start = mesh.closest_points(points).distance.mean().item()
    # Each step moves a point half way to its nearest point: d -> d / 2.
    optimizer = torch.optim.SGD([points], lr=0.5)
    for _ in range(20):
        optimizer.zero_grad()
        (mesh.closest_points(points).distance.square().sum() / 2).backward()
        optimizer.step()
    assert mesh.closest_points(points).distance.max().item() < 1e-4 * start


def test_fitting_a_mesh_to_points():
    vertices, faces = knot(1000)
    shift = torch.tensor([0.2, -0.1, 0.15])
    targets = torch.tensor(vertices[::3]) + shift  # points on the moved knot
    offset = torch.zeros(3, requires_grad=True)
    optimizer = torch.optim.Adam([offset], lr=0.01)
    for _ in range(80):
        optimizer.zero_grad()
        mesh = polyvane.Mesh(torch.tensor(vertices) + offset, faces)  # a new hierarchy each step
        mesh.closest_points(targets).distance.square().mean().backward()
        optimizer.step()
    torch.testing.assert_close(offset.detach(), shift, rtol=0, atol=5e-3)
