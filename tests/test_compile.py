"""The modules' functions as torch operators: torch.library.opcheck of each, and functions
that use polyvane.Mesh, compiled whole (fullgraph=True, so any graph break fails), giving
the eager results and gradients. The backend is aot_eager: it traces through the fake
implementations and the autograd graph as every backend does, without generating code."""

import math

import pytest
import torch

import polyvane
from layer_meshes import knot, points_around
from polyvane import ops

VERTICES, FACES = (torch.tensor(a) for a in knot(400))
POINTS = torch.tensor(points_around(VERTICES.numpy(), 64, seed=2))
MESH = polyvane.Mesh(VERTICES, FACES, leaf_size=4).build()
DEVICE = MESH.device


def compiled(function):
    torch._dynamo.reset()
    return torch.compile(function, fullgraph=True, backend="aot_eager")


def on_device(t):
    return t.to(DEVICE)


OPERATORS = {
    "bvh_udf": (ops.bvh_udf, lambda p: (*MESH.hierarchy, p)),
    "point_mesh_udf": (ops.point_mesh_udf, lambda p: (MESH.vertices, MESH.faces, p)),
    "bvh_ray_intersect": (ops.bvh_ray_intersect, lambda p: (*MESH.hierarchy, p, -p, 2.0)),
    "ray_mesh_intersect": (ops.ray_mesh_intersect, lambda p: (MESH.vertices, MESH.faces, p, -p, math.inf)),
}


@pytest.mark.parametrize("name", OPERATORS)
def test_operators_pass_opcheck(name):
    op, arguments = OPERATORS[name]
    torch.library.opcheck(op, arguments(on_device(POINTS)))


def test_the_build_passes_opcheck_and_compiles_with_its_data_dependent_node_count():
    arguments = (MESH.vertices, MESH.faces, 4)
    # The nodes' integer words are NaNs as floats, which the generic comparison of eager
    # and traced results cannot match; they are compared bit for bit below.
    torch.library.opcheck(ops.build_bvh, arguments,
                          test_utils=("test_schema", "test_autograd_registration", "test_faketensor"))
    nodes, triangles = compiled(ops.build_bvh)(*arguments)
    for traced, eager in zip((nodes, triangles), MESH.hierarchy):
        assert torch.equal(traced.view(torch.int32), eager.view(torch.int32))


def queries(mesh, points, max_t):
    closest = mesh.closest_points(points)
    brute = mesh.closest_points(points, brute_force=True)
    hits = mesh.ray_hits(points, -points, max_t=max_t)
    brute_hits = mesh.ray_hits(points, -points, max_t=max_t, brute_force=True)
    return (*closest, *brute, *hits, *brute_hits, closest.distance * 2 + hits.t.clamp(max=1))


@pytest.mark.parametrize("lead", [(64,), (8, 8)])
def test_compiled_queries_equal_eager(lead):
    points = on_device(POINTS).reshape(*lead, 3)
    for got, expected in zip(compiled(queries)(MESH, points, 2.5), queries(MESH, points, 2.5)):
        assert torch.equal(got, expected)


def crossing_queries(mesh, points):
    hits = mesh.all_hits(points, -points, t_min=0.1)
    counts = mesh.hit_counts(points, -points, max_t=2.0)
    occluded = mesh.any_hit(points, points)
    inside = mesh.contains(points, method="parity")
    winding = mesh.winding_number(points)
    signed = mesh.signed_distance(points)
    pseudonormal = mesh.signed_distance(points, sign="pseudonormal")
    crossings = mesh.segment_crossings(torch.stack([points, -points], 1))
    continued = mesh.ray_hits(points, -points, t_min=torch.full(points.shape[:1], 0.5))
    return (*hits, counts, occluded, inside, *crossings, *continued, winding, *signed, *pseudonormal,
            hits.t.sum() + counts.sum() + signed.distance.sum())


def test_compiled_crossing_queries_equal_eager():
    points = on_device(POINTS)
    eager = crossing_queries(MESH, points)
    assert len(eager[0]) > 0 and len(eager[9]) > 0
    for got, expected in zip(compiled(crossing_queries)(MESH, points), eager):
        assert torch.equal(got, expected)


def test_compiled_gradients_equal_eager():
    def loss(points, vertices):
        return polyvane.Mesh(vertices, FACES).closest_points(points).distance.square().sum()

    def gradients(function, dtype):
        points = on_device(POINTS).to(dtype).clone().requires_grad_()
        vertices = on_device(VERTICES).to(dtype).clone().requires_grad_()
        value = function(points, vertices)
        value.backward()
        assert points.grad.abs().sum() > 0 and vertices.grad.abs().sum() > 0
        return value, points.grad, vertices.grad

    for dtype in (torch.float32, torch.float64):
        for got, expected in zip(gradients(compiled(loss), dtype), gradients(loss, dtype)):
            torch.testing.assert_close(got, expected, rtol=1e-6, atol=1e-6)


def test_the_kernel_device_carries_the_compilers_constant_mark():
    # The mark is set by hand so that importing polyvane does not import the compiler; it
    # must stay what torch.compiler.assume_constant_result would set.
    from polyvane.device import kernel_device

    marked = torch.compiler.assume_constant_result(lambda: None)
    assert vars(marked) and all(getattr(kernel_device, k, None) == v for k, v in vars(marked).items())
