"""polyvane.Mesh: whatever kind of input it takes, its queries give the raw functions'
results, named and shaped like the query; what it cannot take is one ValueError naming the
argument and the shape expected; inputs already as the kernels read them are not copied."""

import math
import re
import subprocess
import sys

import numpy as np
import pytest
import torch

import arbor_gpu
import quarn_gpu
import polyvane
from layer_meshes import integer_grid, knot, points_around
from polyvane import _queries
from polyvane.device import kernel_device

DEVICE = kernel_device()
GRID_V, GRID_F = integer_grid()
KNOT_V, KNOT_F = knot()
KNOT_POINTS = points_around(KNOT_V, 300)


def on_device(array, dtype):
    return torch.as_tensor(np.asarray(array)).to(DEVICE, dtype)


def run_python(script, *options):
    """Runs `script` in a fresh interpreter, outside the source tree so that it imports the
    installed package."""
    subprocess.run([sys.executable, *options, "-c", script], check=True, cwd="/")


# --- Inputs of every kind ------------------------------------------------------------------

VERTEX_KINDS = {
    "float32 tensor": lambda v: torch.tensor(v, dtype=torch.float32),
    "float64 tensor": lambda v: torch.tensor(v, dtype=torch.float64),
    "float16 tensor": lambda v: torch.tensor(v, dtype=torch.float16),
    "int64 tensor": lambda v: torch.tensor(v),
    "uint8 tensor": lambda v: torch.tensor(v, dtype=torch.uint8),
    "strided tensor": lambda v: torch.tensor(v, dtype=torch.float32).T.contiguous().T,
    "numpy float64": lambda v: v.astype(np.float64),
    "numpy int32": lambda v: v.astype(np.int32),
    "nested lists": lambda v: v.tolist(),
}
FACE_KINDS = {
    "int64 tensor": lambda f: torch.tensor(f),
    "int16 tensor": lambda f: torch.tensor(f, dtype=torch.int16),
    "numpy uint32": lambda f: f.astype(np.uint32),
    "nested lists": lambda f: f.tolist(),
}


@pytest.mark.parametrize("vertex_kind", VERTEX_KINDS)
@pytest.mark.parametrize("face_kind", FACE_KINDS)
def test_every_kind_of_input_makes_the_same_mesh(vertex_kind, face_kind):
    mesh = polyvane.Mesh(VERTEX_KINDS[vertex_kind](GRID_V), FACE_KINDS[face_kind](GRID_F))
    assert mesh.vertices.dtype == torch.float32 and mesh.vertices.is_contiguous()
    assert mesh.faces.dtype == torch.int32 and mesh.faces.is_contiguous()
    assert mesh.vertices.device == mesh.faces.device == DEVICE
    assert torch.equal(mesh.vertices.cpu(), torch.tensor(GRID_V, dtype=torch.float32))
    assert torch.equal(mesh.faces.cpu(), torch.tensor(GRID_F, dtype=torch.int32))


@pytest.mark.parametrize("kind", ["numpy float64", "nested lists", "float16 tensor", "strided tensor"])
def test_query_inputs_of_every_kind_give_the_float32_results(kind):
    mesh = polyvane.Mesh(GRID_V, GRID_F)
    points = np.array([[0.5, 0.5, 2], [-1, 2, 0], [3, 3, -1], [2, 1, 1]])
    direction = np.array([[0, 0, -1], [1, 0, 0], [0, 0, 1], [0, 1, 0]])
    expected = mesh.closest_points(torch.tensor(points, dtype=torch.float32))
    got = mesh.closest_points(VERTEX_KINDS[kind](points))
    assert got.distance.dtype == got.point.dtype == (torch.float64 if "float64" in kind else torch.float32)
    assert torch.equal(got.face, expected.face)
    assert torch.allclose(got.distance.float(), expected.distance)
    assert torch.equal(mesh.ray_hits(VERTEX_KINDS[kind](points), VERTEX_KINDS[kind](direction)).t,
                       mesh.ray_hits(points.astype(np.float32), direction.astype(np.float32)).t)


def test_a_trimesh_mesh_or_scene_is_taken_whole():
    trimesh = pytest.importorskip("trimesh")
    moved = trimesh.Trimesh(GRID_V + [0, 0, 5], GRID_F, process=False)
    plain = trimesh.Trimesh(GRID_V, GRID_F, process=False)
    assert torch.equal(polyvane.Mesh(plain).vertices, polyvane.Mesh(GRID_V, GRID_F).vertices)
    # trimesh's float64 vertices leave float32 queries float32.
    assert polyvane.Mesh(plain).closest_points([[0.5, 0.5, 2.0]]).distance.dtype == torch.float32
    scene = polyvane.Mesh(trimesh.Scene([plain, moved]))
    assert scene.num_faces == 2 * len(GRID_F)
    assert scene.vertices[:, 2].max().item() == GRID_V[:, 2].max() + 5


def test_trimesh_is_not_imported_unless_given():
    script = ("import sys, torch, polyvane; "
              "m = polyvane.Mesh([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]]); "
              "m.closest_points([[0, 0, 1]]); m.ray_hits([[0, 0, 1]], [[0, 0, -1]]); "
              "assert 'trimesh' not in sys.modules, 'trimesh was imported'")
    run_python(script)


@pytest.mark.parametrize("writeable", [True, False])
def test_numpy_arrays_are_shared_unless_read_only(writeable):
    vertices, faces, points = GRID_V.astype(np.float32), GRID_F.astype(np.int32), KNOT_POINTS.astype(np.float32)
    expected = polyvane.Mesh(vertices, faces).closest_points(points)
    for array in (vertices, faces, points):
        array.flags.writeable = writeable
    mesh = polyvane.Mesh(vertices, faces)
    # torch cannot keep an array read-only, so those are copied; writable ones are shared.
    shared = writeable and DEVICE.type == "cpu"
    assert np.shares_memory(mesh.vertices.cpu().numpy(), vertices) == shared
    assert np.shares_memory(mesh.faces.cpu().numpy(), faces) == shared
    for field, want in zip(mesh.closest_points(points), expected):
        assert torch.equal(field, want)


def test_read_only_arrays_of_a_trimesh_primitive_give_no_warning():
    pytest.importorskip("trimesh")
    # torch warns once per process, so a fresh one sees it whatever ran before.
    script = ("import numpy, torch, trimesh, polyvane; box = trimesh.primitives.Box(); "
              "assert not box.vertices.flags.writeable; mesh = polyvane.Mesh(box); "
              "points = numpy.array([[0, 0, 1.0], [0, -2.0, 0]]); points.flags.writeable = False; "
              "assert mesh.closest_points(points).distance.tolist() == [0.5, 1.5]; "
              "assert mesh.ray_hits(points, -points).t.tolist() == [0.5, 0.75]")
    run_python(script, "-W", "error::UserWarning")


# --- Where the mesh lives ------------------------------------------------------------------


def test_a_cuda_build_takes_the_current_cuda_device_at_each_call(monkeypatch):
    # The CUDA flavour's answer, reached here by its two inputs: the modules' device type
    # and torch's current device, which the caller may change between calls.
    import polyvane.conversions
    import polyvane.device

    monkeypatch.setattr(quarn_gpu, "kernel_device_type", "cuda")
    monkeypatch.setattr(torch.cuda, "is_available", lambda: True)
    for current in (1, 0, 2):
        monkeypatch.setattr(torch.cuda, "current_device", lambda current=current: current)
        kernel = polyvane.device.kernel_device()
        assert kernel == torch.device("cuda", current)
        assert polyvane.conversions.kernel_device_of(None, kernel) == kernel
        assert polyvane.conversions.kernel_device_of("cuda", kernel) == kernel


# --- The raw functions' results, named and shaped ------------------------------------------


@pytest.fixture(scope="module")
def knot_mesh():
    return polyvane.Mesh(torch.tensor(KNOT_V), torch.tensor(KNOT_F), leaf_size=4)


def test_closest_points_are_the_raw_functions_results(knot_mesh):
    points = torch.tensor(KNOT_POINTS, device=DEVICE)
    nodes, triangles = arbor_gpu.build_bvh(knot_mesh.vertices, knot_mesh.faces, 4)
    for brute_force, raw in [(False, arbor_gpu.bvh_udf(nodes, triangles, points)),
                             (True, quarn_gpu.point_mesh_udf(knot_mesh.vertices, knot_mesh.faces, points))]:
        got = knot_mesh.closest_points(points, brute_force=brute_force)
        assert isinstance(got, polyvane.ClosestPoints)
        for field, expected in zip(got, raw):
            assert torch.equal(field, expected)
    bvh, brute = knot_mesh.closest_points(points), knot_mesh.closest_points(points, brute_force=True)
    torch.testing.assert_close(bvh.distance, brute.distance, rtol=0, atol=1e-6)


@pytest.mark.parametrize("max_t", [None, 2.5, 0])
def test_ray_hits_are_the_raw_functions_results(knot_mesh, max_t):
    origins = torch.tensor(KNOT_POINTS, device=DEVICE)
    directions = torch.tensor(np.random.default_rng(1).normal(size=origins.shape), dtype=torch.float32,
                              device=DEVICE)
    bound = math.inf if max_t is None else max_t
    options = {} if max_t is None else {"max_t": max_t}
    nodes, triangles = knot_mesh.hierarchy
    for brute_force, raw in [
            (False, arbor_gpu.bvh_ray_intersect(nodes, triangles, origins, directions, bound)),
            (True, quarn_gpu.ray_mesh_intersect(knot_mesh.vertices, knot_mesh.faces, origins, directions, bound))]:
        got = knot_mesh.ray_hits(origins, directions, brute_force=brute_force, **options)
        assert isinstance(got, polyvane.RayHits)
        for field, expected in zip(got, raw):
            assert torch.equal(field, expected)
    assert got.hit.any() == (bound > 0)


@pytest.mark.parametrize("lead", [(), (0,), (7,), (2, 5), (2, 1, 3)])
def test_results_take_the_leading_shape_of_the_query(knot_mesh, lead):
    count = math.prod(lead)
    rows = torch.tensor(KNOT_POINTS[:count], device=DEVICE)
    closest = knot_mesh.closest_points(rows.reshape(*lead, 3))
    assert [tuple(f.shape) for f in closest] == [lead, lead, (*lead, 3), (*lead, 3)]
    assert torch.equal(closest.distance.reshape(-1), knot_mesh.closest_points(rows).distance)
    hits = knot_mesh.ray_hits(rows.reshape(*lead, 3), -rows.reshape(*lead, 3))
    assert [tuple(f.shape) for f in hits] == [lead, lead, lead, (*lead, 3)]
    assert torch.equal(hits.t.reshape(-1), knot_mesh.ray_hits(rows, -rows).t)


def test_an_empty_mesh_answers_with_the_raw_fill_values():
    empty = polyvane.Mesh(torch.zeros(0, 3), torch.zeros(0, 3, dtype=torch.int64))
    closest = empty.closest_points([[1.0, 2.0, 3.0]])
    assert closest.face.tolist() == [0] and closest.distance.item() == pytest.approx(1e15, rel=1e-6)
    assert empty.closest_points([[1.0, 2.0, 3.0]], brute_force=True).face.tolist() == [-1]
    assert empty.ray_hits([[0.0, 0, 0]], [[1.0, 0, 0]]).hit.tolist() == [False]


# --- No copy when nothing needs converting -------------------------------------------------


def recorder(seen, name, raw):
    """`raw`, noting where its tensor arguments' data lie."""
    def call(*args):
        seen[name] = [a.data_ptr() for a in args if isinstance(a, torch.Tensor)]
        return raw(*args)
    return call


def test_inputs_the_kernels_can_read_are_read_where_they_lie(monkeypatch):
    vertices, faces = on_device(KNOT_V, torch.float32), on_device(KNOT_F, torch.int32)
    mesh = polyvane.Mesh(vertices, faces)
    assert mesh.vertices.data_ptr() == vertices.data_ptr()
    assert mesh.faces.data_ptr() == faces.data_ptr()
    seen = {}
    for module, name in [(_queries, "wide_closest_point"), (_queries, "wide_ray_intersect"),
                         (quarn_gpu, "point_mesh_udf"), (quarn_gpu, "ray_mesh_intersect")]:
        monkeypatch.setattr(module, name, recorder(seen, name, getattr(module, name)))
    points = on_device(KNOT_POINTS, torch.float32)
    directions = -points
    for brute_force in (False, True):
        mesh.closest_points(points, brute_force=brute_force)
        mesh.ray_hits(points, directions, brute_force=brute_force)
    assert seen["wide_closest_point"][3] == points.data_ptr()
    assert seen["wide_ray_intersect"][3:5] == [points.data_ptr(), directions.data_ptr()]
    assert seen["point_mesh_udf"] == [vertices.data_ptr(), faces.data_ptr(), points.data_ptr()]
    assert seen["ray_mesh_intersect"] == [vertices.data_ptr(), faces.data_ptr(), points.data_ptr(),
                                          directions.data_ptr()]


# --- What the mesh cannot take: one ValueError, naming the argument and the shape ----------

V, F = torch.tensor(GRID_V, dtype=torch.float32), torch.tensor(GRID_F)
OTHER_DEVICE = "cuda" if DEVICE.type == "cpu" else "cpu"
MESH = polyvane.Mesh(V, F)
P = torch.zeros(4, 3)

REFUSED = [
    (lambda: polyvane.Mesh(V[:, :2], F), "vertices must have shape [V, 3], got [25, 2]"),
    (lambda: polyvane.Mesh(V.reshape(-1), F), "vertices must have shape [V, 3], got [75]"),
    (lambda: polyvane.Mesh(V, F[:, :2]), "faces must have shape [F, 3], got [32, 2]"),
    (lambda: polyvane.Mesh(V, F.float()), "faces must hold integers (vertex rows), got torch.float32"),
    (lambda: polyvane.Mesh(V, F + 1), "faces must be rows of the 25 vertices, in [0, 25), got indices from 1 to 25"),
    (lambda: polyvane.Mesh(V, F - 1), "faces must be rows of the 25 vertices, in [0, 25), got indices from -1 to 23"),
    (lambda: polyvane.Mesh(V > 0, F), "vertices must hold real numbers, got torch.bool"),
    (lambda: polyvane.Mesh(V * 1j, F), "vertices must hold real numbers, got torch.complex64"),
    (lambda: polyvane.Mesh(["a", "b", "c"], F), "vertices must be a tensor, an array or nested lists of numbers"),
    (lambda: polyvane.Mesh([[0, 0, 0], [1, 0]], F), "vertices must be a tensor, an array or nested lists of numbers"),
    (lambda: polyvane.Mesh(V, F, leaf_size=0), "leaf_size must be a whole number from 1 to 2**31 - 1, got 0"),
    (lambda: polyvane.Mesh(V, F, leaf_size=2.0), "leaf_size must be a whole number from 1 to 2**31 - 1, got 2.0"),
    (lambda: polyvane.Mesh(V), "faces must be given, unless the first argument is a trimesh.Trimesh"),
    (lambda: polyvane.Mesh(V, F, device=OTHER_DEVICE),
     f"device must be a {DEVICE.type} device in this build of polyvane (its kernels run there), got {OTHER_DEVICE}"),
    (lambda: MESH.closest_points(torch.zeros(4, 2)), "points must have shape [..., 3], got [4, 2]"),
    (lambda: MESH.closest_points(torch.zeros(())), "points must have shape [..., 3], got []"),
    (lambda: MESH.closest_points(P, brute_force=True, exact=True), "unexpected keyword argument 'exact'"),
    (lambda: MESH.ray_hits(torch.zeros(4, 4), P), "origins must have shape [..., 3], got [4, 4]"),
    (lambda: MESH.ray_hits(P, torch.zeros(5, 3)), "directions must have the shape of origins, [4, 3], got [5, 3]"),
    (lambda: MESH.ray_hits(P, torch.zeros(2, 2, 3)), "directions must have the shape of origins, [4, 3], got [2, 2, 3]"),
    (lambda: MESH.ray_hits(P, P, max_t="far"), "max_t must be a real number, got 'far'"),
    (lambda: MESH.ray_hits(P, P, max_t=torch.tensor(1.0)), "max_t must be a real number, got tensor(1.)"),
]


@pytest.mark.parametrize("call, message", REFUSED, ids=[m for _, m in REFUSED])
def test_what_cannot_be_taken_is_one_clear_error(call, message):
    error = TypeError if "keyword" in message else ValueError
    with pytest.raises(error, match=re.escape(message)):
        call()
