"""The nearest-first walks return, bit for bit, what the stored-order walks return: on random
meshes at leaf sizes 1, 4 and 8, on meshes full of ties (repeated and coplanar triangles,
rays along grid lines), with grazing rays, and on a hierarchy too deep for the walk's stack. The stored-order
walks are kept in the test-only variants module for exactly this comparison; tests/conftest.py
makes the same comparison for every BVH query of the whole suite."""

import numpy as np
import pytest
import torch

import arbor_gpu

variants = pytest.importorskip("polyvane._test_support", reason="CPU flavour only").walk_variants

F32 = torch.float32


def bits(results):
    return [r.numpy().view(np.uint8 if r.dtype == torch.bool else np.int32) for r in results]


def assert_same_bits(got, want, label):
    for k, (a, b) in enumerate(zip(bits(got), bits(want))):
        assert np.array_equal(a, b), f"{label}: result {k} differs in {np.count_nonzero(a != b)} entries"


def soup(rng, count):
    centres = rng.uniform(-1, 1, (count, 1, 3))
    return (centres + rng.normal(0, 0.2, (count, 3, 3))).reshape(-1, 3), np.arange(3 * count).reshape(-1, 3)


def grid(rng, side):
    """An integer grid in z = 0, every face repeated at a shuffled row: equal t everywhere."""
    i, j = np.meshgrid(np.arange(side + 1), np.arange(side + 1), indexing="ij")
    vertices = np.stack([i, j, np.zeros_like(i)], -1).reshape(-1, 3).astype(np.float64)
    a = (i[:-1, :-1] * (side + 1) + j[:-1, :-1]).ravel()
    faces = np.concatenate([np.stack([a, a + side + 1, a + side + 2], -1), np.stack([a, a + side + 2, a + 1], -1)])
    faces = np.concatenate([faces, faces[:, ::-1]])
    return vertices, faces[rng.permutation(len(faces))]


def tube(rng, _):
    u, v = np.meshgrid(np.linspace(0, 2 * np.pi, 40, endpoint=False), np.linspace(0, 2 * np.pi, 16, endpoint=False),
                       indexing="ij")
    r = 0.3 + 0.05 * np.sin(5 * u) * rng.uniform(0.5, 1.5)
    vertices = np.stack([(1 + r * np.cos(v)) * np.cos(u), (1 + r * np.cos(v)) * np.sin(u), r * np.sin(v)], -1)
    i, j = np.meshgrid(np.arange(40), np.arange(16), indexing="ij")
    a, b, c, d = i * 16 + j, (i + 1) % 40 * 16 + j, (i + 1) % 40 * 16 + (j + 1) % 16, i * 16 + (j + 1) % 16
    faces = np.concatenate([np.stack([a, b, c], -1), np.stack([a, c, d], -1)]).reshape(-1, 3)
    return vertices.reshape(-1, 3), faces


MESHES = {"soup": (soup, 400), "grid with repeats": (grid, 12), "tube": (tube, None)}


def ray_set(rng, vertices, faces, n=1500):
    lo, hi = vertices.min(0), vertices.max(0)
    centre, extent = (lo + hi) / 2, np.linalg.norm(hi - lo)
    origins = centre + rng.normal(0, extent, (n, 3))
    dirs = centre + rng.uniform(-0.6, 0.6, (n, 3)) * (hi - lo) - origins
    # Along the axes through vertices (grid lines and corners: ties and grazes), from
    # inside the box, and with zero components.
    picks = vertices[rng.integers(0, len(vertices), n // 3)]
    axis = np.eye(3)[rng.integers(0, 3, n // 3)] * rng.choice([-1, 1], (n // 3, 1))
    origins = np.concatenate([origins, picks - 3 * extent * axis, rng.uniform(lo, hi, (n // 3, 3))])
    dirs = np.concatenate([dirs, axis, rng.normal(0, 1, (n // 3, 3))])
    # Grazing: at a triangle's centre nearly in its plane, where t is ill-conditioned.
    tri = vertices[faces[rng.integers(0, len(faces), n // 3)]]
    edge, normal = tri[:, 1] - tri[:, 0], np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    # A zero-length edge of a degenerate mesh makes a NaN direction: a ray every walk must miss.
    with np.errstate(invalid="ignore"):
        graze = edge / np.linalg.norm(edge, axis=1, keepdims=True) + normal / (
            np.linalg.norm(normal, axis=1, keepdims=True) + 1e-30) * rng.uniform(-0.05, 0.05, (n // 3, 1))
    origins = np.concatenate([origins, tri.mean(1) - graze * rng.uniform(0.5, 2, (n // 3, 1)) * extent])
    dirs = np.concatenate([dirs, graze])
    return torch.tensor(origins, dtype=F32), torch.tensor(dirs, dtype=F32)


def point_set(rng, vertices, n=800):
    lo, hi = vertices.min(0), vertices.max(0)
    near = vertices[rng.integers(0, len(vertices), n)] + rng.normal(0, 0.01, (n, 3)) * np.linalg.norm(hi - lo)
    inside = rng.uniform(lo - (hi - lo), hi + (hi - lo), (n, 3))
    return torch.tensor(np.concatenate([near, inside, vertices[: n // 4]]), dtype=F32)


def stored_order_rays(nodes, tris, rays_o, rays_d, max_t):
    return variants.bvh_ray_variant(nodes, tris, rays_o, rays_d, max_t, False, False)[:4]


def stored_order_udf(nodes, tris, points):
    return variants.bvh_udf_variant(nodes, tris, points, False, False, False, False)[:4]


@pytest.mark.parametrize("mesh", sorted(MESHES))
@pytest.mark.parametrize("max_leaf_size", [1, 4, 8])
def test_nearest_first_walks_return_the_stored_order_walks_bits(mesh, max_leaf_size):
    rng = np.random.default_rng(max_leaf_size)
    make, size = MESHES[mesh]
    vertices, faces = make(rng, size)
    nodes, tris = arbor_gpu.build_bvh(torch.tensor(vertices, dtype=F32), torch.tensor(faces, dtype=torch.int32),
                                      max_leaf_size)
    rays_o, rays_d = ray_set(rng, vertices, faces)
    for max_t in (np.inf, 3.0):
        shipped = arbor_gpu.bvh_ray_intersect(nodes, tris, rays_o, rays_d, max_t)
        assert_same_bits(shipped, stored_order_rays(nodes, tris, rays_o, rays_d, max_t), "shipped rays")
        nearest_first = variants.bvh_ray_variant(nodes, tris, rays_o, rays_d, max_t, True, False)[:4]
        assert_same_bits(nearest_first, shipped, "nearest-first variant")
    points = point_set(rng, vertices)
    plain = stored_order_udf(nodes, tris, points)
    assert_same_bits(arbor_gpu.bvh_udf(nodes, tris, points), plain, "shipped distances")
    for seeded in (False, True):
        nearest_first = variants.bvh_udf_variant(nodes, tris, points, seeded, True, True, False)[:4]
        assert_same_bits(nearest_first, plain, f"nearest-first distances, seeded {seeded}")


def caterpillar(levels, coplanar):
    """A valid hierarchy deeper than any the builder makes: each internal node's left child
    is a leaf over one triangle and its right child the rest of the spine. Triangles lie
    stacked along z (or all in one plane), so a ray down the axis reaches every box."""
    tris = np.zeros((levels + 1, 10), np.float32)
    z = np.zeros(levels + 1) if coplanar else np.arange(levels + 1, dtype=np.float64)
    corners = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float64)
    tris[:, :9] = (corners[None] + z[:, None, None] * [0, 0, 1]).reshape(-1, 9)
    tris.view(np.int32)[:, 9] = np.arange(levels + 1)[::-1]  # faces in reverse, to tell rows apart
    count = 2 * levels + 1
    nodes = np.zeros((count, 9), np.float32)
    words = nodes.view(np.int32)
    for k in range(levels):
        spine, leaf = 2 * k, 2 * k + 1
        words[spine, 6:] = [leaf, leaf + 2, -1]
        words[leaf, 6:] = [~k, ~(k + 1), leaf + 1]
        nodes[spine, :3], nodes[spine, 3:6] = [0, 0, z[k:].min()], [1, 1, z[k:].max()]
        nodes[leaf, :3], nodes[leaf, 3:6] = [0, 0, z[k]], [1, 1, z[k]]
    words[count - 1, 6:] = [~levels, ~(levels + 1), -1]
    nodes[count - 1, :3], nodes[count - 1, 3:6] = [0, 0, z[levels]], [1, 1, z[levels]]
    return torch.from_numpy(nodes), torch.from_numpy(tris)


@pytest.mark.parametrize("coplanar", [False, True], ids=["stacked", "coplanar"])
@pytest.mark.parametrize("levels", [20, 40])
def test_a_hierarchy_deeper_than_the_stack_gives_the_stored_order_answer(levels, coplanar):
    nodes, tris = caterpillar(levels, coplanar)
    rng = np.random.default_rng(levels)
    xy = rng.uniform(0.02, 0.45, (200, 2))
    for sign in (1, -1):
        rays_o = torch.tensor(np.c_[xy, np.full(200, 0.5 * levels + sign * (levels + 5))], dtype=F32)
        rays_d = torch.tensor(np.tile([0, 0, -sign], (200, 1)), dtype=F32)
        shipped = arbor_gpu.bvh_ray_intersect(nodes, tris, rays_o, rays_d, np.inf)
        assert shipped[0].all()
        assert_same_bits(shipped, stored_order_rays(nodes, tris, rays_o, rays_d, np.inf), f"rays, sign {sign}")
    points = torch.tensor(np.c_[xy, rng.uniform(-5, levels + 5, 200)], dtype=F32)
    for seeded in (False, True):
        nearest_first = variants.bvh_udf_variant(nodes, tris, points, seeded, True, True, False)[:4]
        assert_same_bits(nearest_first, stored_order_udf(nodes, tris, points), "distances")


def test_malformed_hierarchies_end_and_stay_in_bounds():
    rng = np.random.default_rng(5)
    rays_o = torch.tensor(rng.normal(0, 1, (300, 3)), dtype=F32)
    rays_d = torch.tensor(rng.normal(0, 1, (300, 3)), dtype=F32)
    tris = torch.tensor(rng.normal(0, 1, (20, 10)), dtype=F32)
    cycle = np.array([[0] * 6 + [0, 2, 0]] * 3, np.int32)  # every node its own child
    for words in (rng.integers(-40, 40, (30, 9)).astype(np.int32), cycle):
        words[:, :3] = np.float32(-np.inf).view(np.int32)  # boxes that every ray enters
        words[:, 3:6] = np.float32(np.inf).view(np.int32)
        nodes = torch.from_numpy(words.view(np.float32))
        hit, hit_t, face, _ = arbor_gpu.bvh_ray_intersect(nodes, tris, rays_o, rays_d, np.inf)
        assert hit.shape == hit_t.shape == face.shape == (300,)
        points = torch.tensor(rng.normal(0, 1, (300, 3)), dtype=F32)
        dist = variants.bvh_udf_variant(nodes, tris, points, False, True, True, False)[0]
        assert dist.shape == (300,)
