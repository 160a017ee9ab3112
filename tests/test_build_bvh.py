"""build_bvh: layout, numbering and links of the hierarchy, exact agreement with a sequential
NumPy build, the invariants every query relies on, and the refusal of bad arguments."""

import numpy as np
import pytest
import torch

import arbor_gpu
from reference_bvh import build_reference

FAR = np.float32(1e30)


def build(vertices, faces, max_leaf_size):
    nodes, tris = arbor_gpu.build_bvh(torch.as_tensor(vertices), torch.as_tensor(faces), max_leaf_size)
    return nodes.numpy(), tris.numpy()


def words(nodes):
    """range_begin, range_end, skip of every node, read by bit pattern."""
    return nodes.view(np.int32)[:, 6:9]


def node_count(n, max_leaf_size):
    return 1 if n <= max_leaf_size else 1 + node_count(n // 2, max_leaf_size) + node_count(n - n // 2, max_leaf_size)


def walk(nodes):
    """Rows in the order of a walk that accepts every box, and the triangle rows it visits."""
    rows, tri_rows, row = [], [], 0
    while row != -1:
        assert len(rows) < len(nodes), "the walk does not end"
        rows.append(row)
        begin, end, skip = (int(w) for w in words(nodes)[row])
        if begin >= 0:
            row = begin
        else:
            tri_rows.extend(range(~begin, ~end))
            row = skip
    return rows, tri_rows


def mesh(num_faces, kind="random", seed=0):
    """A random mesh of one kind: float32 vertices [V, 3], int32 faces [F, 3]."""
    rng = np.random.default_rng(seed)
    num_vertices = max(3, num_faces // 2)
    if kind == "grid":  # many equal keys and equal spreads
        vertices = rng.integers(0, 3, (num_vertices, 3)).astype(np.float32)
    elif kind == "signed_zero":
        vertices = rng.choice(np.array([-0.0, 0.0, 1.0], np.float32), (num_vertices, 3))
    elif kind == "nan":
        vertices = rng.random((num_vertices, 3), dtype=np.float32)
        vertices[rng.random((num_vertices, 3)) < 0.2] = np.nan
    elif kind == "nonfinite":
        vertices = rng.choice(np.array([np.nan, np.inf, -np.inf, 1.0, 2.0], np.float32), (num_vertices, 3))
    elif kind == "zero":
        vertices = np.zeros((num_vertices, 3), np.float32)
    else:
        vertices = (rng.standard_normal((num_vertices, 3)) * 10).astype(np.float32)
    faces = rng.integers(0, num_vertices, (num_faces, 3)).astype(np.int32)
    if kind == "degenerate":  # zero-area triangles: repeated corners
        faces[::2, 1] = faces[::2, 0]
        faces[::3, 2] = faces[::3, 0]
    return vertices, faces


def check_invariants(nodes, tris, vertices, faces, max_leaf_size):
    num_faces = len(faces)
    begin, end, skip = words(nodes).T
    assert len(nodes) == node_count(num_faces, max_leaf_size)
    # Triangle rows are the mesh's triangles, each face once.
    index = tris.view(np.int32)[:, 9]
    assert np.array_equal(np.sort(index), np.arange(num_faces))
    assert np.array_equal(tris[:, :9].view(np.int32), vertices[faces[index]].reshape(-1, 9).view(np.int32))
    # Children follow their parent; pre-order lists each node once.
    internal = begin >= 0
    assert np.all(begin[internal] > np.flatnonzero(internal)) and np.all(end[internal] == begin[internal] + 2)
    preorder, stack = [], [0]
    while stack:
        row = stack.pop()
        preorder.append(row)
        if begin[row] >= 0:
            stack.extend([begin[row] + 1, begin[row]])
    assert sorted(preorder) == list(range(len(nodes)))
    # Leaves in pre-order cover the triangle rows once, in increasing order.
    leaves = [r for r in preorder if begin[r] < 0]
    spans = [(~begin[r], ~end[r]) for r in leaves]
    assert [a for a, _ in spans] == [0] + [b for _, b in spans[:-1]] and spans[-1][1] == num_faces
    if num_faces:
        assert len(nodes) == 2 * len(leaves) - 1
        assert all(1 <= b - a <= max_leaf_size for a, b in spans)
    # Skip is the first row after the subtree in pre-order; boxes are exact.
    position = {row: i for i, row in enumerate(preorder)}
    span = {}  # row -> (pre-order position after its subtree, its first and end triangle rows)
    for row in reversed(preorder):
        if begin[row] < 0:
            span[row] = (position[row] + 1, ~begin[row], ~end[row])
        else:
            span[row] = (span[begin[row] + 1][0], span[begin[row]][1], span[begin[row] + 1][2])
    corners = tris[:, :9].reshape(-1, 3)
    for row, (after, a, b) in span.items():
        assert skip[row] == (preorder[after] if after < len(preorder) else -1)
        points = corners[3 * a:3 * b]
        assert np.array_equal(nodes[row, :3], np.nanmin(np.vstack([points, [FAR] * 3]), axis=0)), row
        assert np.array_equal(nodes[row, 3:6], np.nanmax(np.vstack([points, [-FAR] * 3]), axis=0)), row
    assert walk(nodes) == (preorder, list(range(num_faces)))


def test_five_triangles_give_the_five_node_tree():
    vertices, faces = mesh(5)
    nodes, tris = build(vertices, faces, 2)
    assert words(nodes).tolist() == [[1, 3, -1], [-1, -3, 2], [3, 5, -1], [-3, -4, 4], [-4, -6, -1]]
    check_invariants(nodes, tris, vertices, faces, 2)


def test_eight_triangles_give_the_complete_tree_and_its_walk():
    vertices, faces = mesh(8)
    nodes, _ = build(vertices, faces, 1)
    assert len(nodes) == 15
    assert walk(nodes) == ([0, 1, 3, 5, 6, 4, 7, 8, 2, 9, 11, 12, 10, 13, 14], list(range(8)))
    assert len(build(vertices, faces, 2)[0]) == 7


@pytest.mark.parametrize("num_faces,max_leaf_size", [(0, 1), (0, 4), (3, 3), (5, 8)])
def test_small_mesh_is_one_leaf_in_face_order(num_faces, max_leaf_size):
    vertices, faces = mesh(num_faces)
    nodes, tris = build(vertices, faces, max_leaf_size)
    assert words(nodes).tolist() == [[-1, ~num_faces, -1]]
    assert tris.shape == (num_faces, 10)
    assert np.array_equal(tris.view(np.int32)[:, 9], np.arange(num_faces))
    if num_faces == 0:
        assert nodes[0, :6].tolist() == [FAR] * 3 + [-FAR] * 3
    else:
        assert np.array_equal(nodes[0, :3], vertices[faces].reshape(-1, 3).min(0))
        assert np.array_equal(nodes[0, 3:6], vertices[faces].reshape(-1, 3).max(0))


def test_empty_mesh_without_vertices():
    nodes, tris = build(np.zeros((0, 3), np.float32), np.zeros((0, 3), np.int32), 1)
    assert nodes.shape == (1, 9) and tris.shape == (0, 10)
    assert nodes.view(np.int32)[0, 6:].tolist() == [-1, -1, -1]


def point_triangles(centroids):
    """Degenerate triangles whose three corners (and so centroid) are the given points."""
    vertices = np.asarray(centroids, np.float32)
    return vertices, np.repeat(np.arange(len(vertices), dtype=np.int32)[:, None], 3, axis=1)


@pytest.mark.parametrize(
    "centroids,rows",
    [
        ([[1, 0, 0], [0, 5, 0]], [0, 1]),  # y spreads most
        ([[0, 1, 0], [1, 0, 0]], [0, 1]),  # x and y spread alike: x decides
        ([[0, 1, 0], [0, 0, 1]], [1, 0]),  # y and z spread alike: y decides
        ([[0, 0, 0]] * 2, [0, 1]),  # nothing spreads: x, equal keys keep their order
        ([[0, np.nan, 0], [1, 0, 0]], [0, 1]),  # a NaN spread never wins
        ([[np.nan, 0, 0], [0, 0, 0]], [1, 0]),  # nor loses x; a NaN key sorts last
    ],
)
def test_split_axis_and_key_order(centroids, rows):
    vertices, faces = point_triangles(centroids)
    nodes, tris = build(vertices, faces, 1)
    assert tris.view(np.int32)[:, 9].tolist() == rows
    assert words(nodes)[:, 2].tolist()[:3] == [-1, 2, -1]


CASES = [(n, leaf, kind) for n, leaf in [(1, 1), (2, 1), (3, 1), (17, 2), (100, 1), (300, 4), (1000, 3)]
         for kind in ["random", "grid"]]
CASES += [(200, 2, kind) for kind in ["signed_zero", "nan", "nonfinite", "zero", "degenerate"]]
CASES += [(40000, 16, "random"), (40000, 16, "grid")]  # large enough for the parallel build


@pytest.mark.parametrize("num_faces,max_leaf_size,kind", CASES)
def test_matches_sequential_reference_bit_for_bit(num_faces, max_leaf_size, kind):
    vertices, faces = mesh(num_faces, kind, seed=num_faces)
    nodes, tris = build(vertices, faces, max_leaf_size)
    ref_nodes, ref_tris = build_reference(vertices, faces, max_leaf_size)
    assert np.array_equal(nodes.view(np.int32), ref_nodes.view(np.int32))
    assert np.array_equal(tris.view(np.int32), ref_tris.view(np.int32))
    if num_faces <= 1000:
        check_invariants(nodes, tris, vertices, faces, max_leaf_size)


@pytest.mark.parametrize("max_leaf_size", [1, 5])
def test_threads_do_not_change_the_result(max_leaf_size):
    vertices, faces = mesh(150000, "grid", seed=3)
    threads = torch.get_num_threads()
    try:
        torch.set_num_threads(1)
        alone = build(vertices, faces, max_leaf_size)
        torch.set_num_threads(max(4, threads))
        shared = build(vertices, faces, max_leaf_size)
    finally:
        torch.set_num_threads(threads)
    for a, b in zip(alone, shared):
        assert np.array_equal(a.view(np.int32), b.view(np.int32))
    nodes, tris = shared
    assert walk(nodes)[1] == list(range(len(faces)))
    assert len(nodes) == node_count(len(faces), max_leaf_size)


def test_strided_inputs_read_like_contiguous_ones():
    vertices, faces = mesh(300)
    v = torch.as_tensor(vertices).t().contiguous().t()
    f = torch.as_tensor(np.repeat(faces, 2, axis=0))[::2]
    assert not v.is_contiguous() and not f.is_contiguous()
    v_before, f_before = v.clone(), f.clone()
    for a, b in zip(arbor_gpu.build_bvh(v, f, 3), build(vertices, faces, 3)):
        assert np.array_equal(a.numpy().view(np.int32), b.view(np.int32))
    assert torch.equal(v, v_before) and torch.equal(f, f_before)


@pytest.mark.skipif(not torch.cuda.is_available(), reason="needs a GPU")
def test_results_follow_the_vertices_device():
    vertices, faces = mesh(50)
    nodes, tris = arbor_gpu.build_bvh(torch.as_tensor(vertices).cuda(), torch.as_tensor(faces), 2)
    assert nodes.is_cuda and tris.is_cuda
    host = build(vertices, faces, 2)
    assert np.array_equal(nodes.cpu().numpy().view(np.int32), host[0].view(np.int32))


def test_results_on_host_for_host_vertices():
    nodes, tris = arbor_gpu.build_bvh(*(torch.as_tensor(a) for a in mesh(10)), 2)
    assert nodes.device.type == tris.device.type == "cpu"
    assert nodes.dtype == tris.dtype == torch.float32 and nodes.is_contiguous() and tris.is_contiguous()


V = torch.zeros(4, 3)
F = torch.tensor([[0, 1, 2], [1, 2, 3]], dtype=torch.int32)


@pytest.mark.parametrize(
    "vertices,faces,max_leaf_size,message",
    [
        (V.double(), torch.tensor(0, dtype=torch.int32), 1, "^Dimension specified as 0"),  # faces' size first
        (V.double(), F, 1, "expected scalar type Float but found Double"),
        (V, F.long(), 1, "expected scalar type Int but found Long"),
        (V.int(), F.long(), 0, "expected scalar type Float but found Int"),  # vertices first
        (V, F.long(), 0, "expected scalar type Int"),  # the library's errors before ours
        (V[:, :2], F, 1, r"^vertices must have shape \[n, 3\], got \[4, 2\]"),
        (torch.zeros(12), F, 1, r"^vertices must have shape \[n, 3\], got \[12\]"),
        (torch.tensor(0.0), F, 1, r"^vertices must have shape"),
        (V, F[:, :2], 1, r"^faces must have shape \[n, 3\], got \[2, 2\]"),
        (V, F.reshape(-1), 1, r"^faces must have shape \[n, 3\], got \[6\]"),
        (V, torch.zeros(1, 3, dtype=torch.int32).expand(2**31, 3), 1, r"^faces has 2147483648 rows"),
        (V, torch.zeros(1, 3, dtype=torch.int32).expand(2**31 // 3 + 1, 3), 1, r"^faces has 715827883 rows"),
        (V, F, 0, r"^max_leaf_size must be at least 1, got 0"),
        (V, F[:0], -1, r"^max_leaf_size must be at least 1, got -1"),
        (V, torch.tensor([[0, 1, 2], [1, 4, 3]], dtype=torch.int32), 1,
         r"^faces must index vertices in \[0, 4\), got 4 in face 1"),
        (V, torch.tensor([[0, 1, 2], [1, 2, -1]], dtype=torch.int32), 1, r"^faces must index .* got -1 in face 1"),
        (V[:0], F, 1, r"^faces must index vertices in \[0, 0\), got 0 in face 0"),
    ],
)
def test_bad_arguments_are_refused(vertices, faces, max_leaf_size, message):
    # RuntimeError, or the library's IndexError for a size it cannot give
    with pytest.raises((RuntimeError, IndexError), match=message):
        arbor_gpu.build_bvh(vertices, faces, max_leaf_size)


@pytest.mark.parametrize(
    "args,kwargs",
    [((V, F), {}), ((V, F, 2.0), {}), ((V, F, 2**31), {}), ((V, F.numpy(), 2), {}),
     ((), {"vertices": V, "faces": F, "max_leaf_size": 2}), ((V, F), {"max_leaf_size": 2})],
)
def test_calls_take_three_positional_arguments(args, kwargs):
    with pytest.raises(TypeError):
        arbor_gpu.build_bvh(*args, **kwargs)
    assert len(arbor_gpu.build_bvh(V, F, 2)) == 2
