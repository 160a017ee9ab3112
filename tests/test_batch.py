"""polyvane.MeshBatch: many meshes in one launch per query kind. Its answers are each mesh's
own answers, bit for bit, faces as rows of each mesh's own faces, in the packed order of the
query rows: for meshes of unequal sizes, one face and none, query rows in mesh order or
shuffled, packed or as lists; gradients per mesh are the mesh's own; moved vertices are
followed; indices outside the batch are refused."""

import numpy as np
import pytest
import torch

import polyvane
from polyvane.demo.torus_knot import torus_knot

F32 = torch.float32


def words(tensor):
    return tensor.contiguous().view(torch.int32)


def assert_same(got, want):
    for name, a, b in zip(got._fields, got, want):
        if a is not None:
            assert torch.equal(words(a) if a.is_floating_point() else a,
                               words(b) if b.is_floating_point() else b), name


@pytest.fixture(scope="module")
def meshes():
    """A knot, a larger one far away, a mesh without faces, one triangle, a small soup."""
    rng = np.random.default_rng(0)
    out = []
    for kind in ("knot", "big knot", "empty", "one", "soup"):
        if kind == "knot":
            v, f = torus_knot(600)
        elif kind == "big knot":
            v, f = torus_knot(4000)
            v = 3 * v + 10
        elif kind == "empty":
            v, f = rng.normal(size=(5, 3)), np.zeros((0, 3), int)
        elif kind == "one":
            v, f = np.eye(3), np.array([[0, 1, 2]])
        else:
            v, f = rng.normal(size=(90, 3)), np.arange(90).reshape(-1, 3)
        out.append(polyvane.Mesh(torch.tensor(v, dtype=F32), torch.tensor(f)))
    return out


def per_mesh_rows(meshes, rng, n=60):
    """Query points [n_k, 3] per mesh, near its surface and far from it."""
    rows = []
    for mesh in meshes:
        v = mesh.vertices.numpy() if mesh.num_vertices else np.zeros((1, 3))
        lo, hi = v.min(0), v.max(0)
        rows.append(torch.tensor(np.concatenate([
            v[rng.integers(0, len(v), n // 2)] + rng.normal(0, 0.05, (n // 2, 3)),
            rng.uniform(lo - 1, hi + 1, (n - n // 2, 3))]), dtype=F32))
    return rows


def concat(results):
    return type(results[0])(*(torch.cat(fields) for fields in zip(*results)))


@pytest.mark.parametrize("form", ["lists", "packed in mesh order", "packed and shuffled"])
def test_batch_answers_are_each_meshes_own(meshes, form):
    rng = np.random.default_rng(1)
    batch = polyvane.MeshBatch(meshes)
    points = per_mesh_rows(meshes, rng)
    origins = per_mesh_rows(meshes, rng)
    directions = [torch.tensor(rng.normal(size=o.shape), dtype=F32) for o in origins]
    t_min = [torch.tensor(rng.uniform(0, 0.5, len(o)), dtype=F32) for o in origins]
    low = per_mesh_rows(meshes, rng)
    high = [lo + 0.4 for lo in low]
    nearest = concat([m.closest_points(p) for m, p in zip(meshes, points)])
    hits = concat([m.ray_hits(o, d, t_min=t) for m, o, d, t in zip(meshes, origins, directions, t_min)])
    pairs = [m.box_overlaps(lo, hi) for m, lo, hi in zip(meshes, low, high)]
    first_box = np.cumsum([0] + [len(lo) for lo in low])
    want_pairs = sorted((int(b) + first_box[k], int(f)) for k, p in enumerate(pairs) for b, f in zip(p.box, p.face))
    want_box_hit = torch.cat([p.box_hit for p in pairs])

    if form == "lists":
        got = (batch.closest_points(points), batch.ray_hits(origins, directions, t_min=t_min),
               batch.box_overlaps(low, high))
        order = torch.arange(len(nearest.distance))
    else:
        index = torch.repeat_interleave(torch.arange(len(meshes)), torch.tensor([len(p) for p in points]))
        order = torch.randperm(len(index)) if form == "packed and shuffled" else torch.arange(len(index))
        cat = lambda rows: torch.cat(rows)[order]  # noqa: E731
        got = (batch.closest_points(cat(points), index[order]),
               batch.ray_hits(cat(origins), cat(directions), index[order], t_min=cat(t_min)),
               batch.box_overlaps(cat(low), cat(high), index[order]))
    assert_same(got[0], type(nearest)(*(field[order] for field in nearest)))
    assert_same(got[1], type(hits)(*(field[order] for field in hits)))
    boxes = got[2]
    assert torch.equal(boxes.box_hit, want_box_hit[order])
    assert sorted(zip(order[boxes.box.long()].tolist(), boxes.face.tolist())) == want_pairs


def test_from_packed_is_the_list_of_its_meshes(meshes):
    rng = np.random.default_rng(2)
    vertices = torch.cat([m.vertices for m in meshes])
    faces = torch.cat([m.faces for m in meshes])
    packed = polyvane.MeshBatch.from_packed(vertices, faces, [m.num_vertices for m in meshes],
                                            [m.num_faces for m in meshes])
    assert packed.face_counts.tolist() == [m.num_faces for m in meshes]
    points = per_mesh_rows(meshes, rng)
    assert_same(packed.closest_points(points), polyvane.MeshBatch(meshes).closest_points(points))


def test_distance_gradients_per_mesh_are_the_meshes_own(meshes):
    rng = np.random.default_rng(3)
    points = per_mesh_rows(meshes, rng)
    sources = [m.vertices.clone().requires_grad_() for m in meshes]
    alone = [s.detach().clone().requires_grad_() for s in sources]
    batch = polyvane.MeshBatch([polyvane.Mesh(s, m.faces) for s, m in zip(sources, meshes)])
    batch_points = [p.double().requires_grad_() for p in points]
    result = batch.closest_points(batch_points)
    assert result.distance.dtype == torch.float64
    result.distance.square().sum().backward()
    for k, (a, m, p) in enumerate(zip(alone, meshes, points)):
        own_points = p.double().requires_grad_()
        polyvane.Mesh(a, m.faces).closest_points(own_points).distance.square().sum().backward()
        assert torch.equal(sources[k].grad, a.grad), k
        assert torch.equal(batch_points[k].grad, own_points.grad), k


def test_moved_vertices_are_followed(meshes):
    rng = np.random.default_rng(4)
    batch = polyvane.MeshBatch([polyvane.Mesh(m.vertices, m.faces) for m in meshes]).build()
    moved = [m.vertices * torch.tensor([2.0, 1.0, 0.5]) + 0.1 for m in meshes]
    assert batch.update_vertices(torch.cat(moved), rebuild=False) == [False] * len(meshes)
    points = per_mesh_rows(batch.meshes, rng)
    brute = concat([polyvane.Mesh(v, m.faces).closest_points(p, brute_force=True)
                    for v, m, p in zip(moved, meshes, points)])
    assert torch.equal(batch.closest_points(points).distance, brute.distance)
    batch.update_vertices([m.vertices for m in meshes])
    assert_same(batch.closest_points(points), concat([m.closest_points(p) for m, p in zip(meshes, points)]))


@pytest.mark.parametrize("call, message", [
    (lambda b: b.closest_points(torch.zeros(2, 3), torch.tensor([0, 5])), "mesh_index must name meshes of the batch, 0 to 4, got 5"),
    (lambda b: b.closest_points(torch.zeros(2, 3), torch.tensor([-1, 0])), "got -1"),
    (lambda b: b.closest_points(torch.zeros(2, 3), torch.tensor([0])), "one per row of points"),
    (lambda b: b.closest_points(torch.zeros(2, 3), torch.tensor([0.0, 1.0])), "mesh_index must be integers"),
    (lambda b: b.closest_points([torch.zeros(2, 3)]), "a list of 5 tensors"),
    (lambda b: b.closest_points(torch.zeros(2, 3)), "a list of 5 tensors"),
    (lambda b: b.ray_hits([torch.zeros(1, 3)] * 5, [torch.zeros(2, 3)] * 5), "directions must have the shape"),
    (lambda b: b.update_vertices(torch.zeros(3, 3)), "must have the batch's"),
    (lambda b: b.update_vertices([m.vertices.tolist() for m in b.meshes[:-1]] + [[[0.0, 0.0, 0.0]]]),
     "must have each mesh's rows"),
    (lambda b: b.update_vertices([m.vertices[:, :2] for m in b.meshes]), r"vertices\[0\] must have shape"),
])
def test_bad_queries_are_refused(meshes, call, message):
    with pytest.raises(ValueError, match=message):
        call(polyvane.MeshBatch(meshes))
