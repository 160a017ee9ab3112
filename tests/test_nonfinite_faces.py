"""A face with a corner that is not finite (a NaN or an infinite coordinate) meets nothing,
in every query, brute force and hierarchy alike: every query answers on a mesh with such
faces exactly as on the mesh without them, and the hierarchy built over both kinds answers
for every finite face as brute force does.

The damaged faces are copies of finite faces with some coordinates replaced, so each lies
where a real answer is: a query that let one through would find it."""

import numpy as np
import pytest
import torch

import arbor_gpu
import quarn_gpu

NAN, INF = float("nan"), float("inf")
# (corner, axis) pairs replaced in a damaged copy: one coordinate, a whole corner, one
# coordinate of each corner, and all nine.
DAMAGE = [[(0, 0)], [(1, 2)], [(2, 1)], [(1, 0), (1, 1), (1, 2)], [(0, 2), (1, 0), (2, 1)],
          [(c, a) for c in range(3) for a in range(3)]]


def t(array, dtype=torch.float32):
    return torch.as_tensor(np.asarray(array), dtype=dtype)


rng = np.random.default_rng(11)
# Dyadic triangles within [-2, 2]: the two box queries' plane normals are exact on them.
FINITE = rng.integers(-8, 9, (60, 3, 3)) / 4


def damaged_mesh(value, seed=0):
    """The finite triangles and damaged copies of some (coordinates replaced by `value`, in
    the last third by NaN, inf and -inf mixed), shuffled: vertices, faces and the rows of the
    finite faces, in order."""
    rng = np.random.default_rng(seed)
    copies = []
    for k in range(3 * len(DAMAGE)):
        tri = FINITE[(7 * k) % len(FINITE)].copy()
        for corner, axis in DAMAGE[k % len(DAMAGE)]:
            tri[corner, axis] = value if k < 2 * len(DAMAGE) else rng.choice([NAN, INF, -INF])
        copies.append(tri)
    soup = np.concatenate([FINITE, copies])[rng.permutation(len(FINITE) + len(copies))]
    finite_rows = np.flatnonzero(np.isfinite(soup).all((1, 2)))
    assert len(finite_rows) == len(FINITE)
    return soup.reshape(-1, 3), np.arange(3 * len(soup)).reshape(-1, 3), finite_rows


def sorted_rows(rows):
    rows = np.asarray(rows).reshape(len(rows), -1)
    return rows[np.lexsort(rows.T[::-1])] if len(rows) else rows


# --- The queries, each giving comparable arrays with faces named by their row in `faces` ---

# Boxes within, around and across the mesh, the last one unbounded on every axis.
BOX_LO = np.array([[-1, -1, -1], [0, 0, 0], [-2.5, -2.5, -2.5], [0.5, -2, -0.25], [-1.5, 0.25, 1], [-INF, -1, -INF]])
BOX_HI = np.array([[1, 1, 1], [0.5, 0.25, 1], [2.5, 2.5, 2.5], [1, 2, 0.25], [-0.5, 0.75, 1.75], [0.5, INF, INF]])
# Points near the corners (which damaged copies share with their finite faces) and around.
POINTS = np.concatenate([FINITE.reshape(-1, 3) + rng.normal(0, 0.1, (180, 3)), rng.uniform(-2.5, 2.5, (100, 3))])
RAYS_O = rng.uniform(-2.5, 2.5, (300, 3))
RAYS_D = np.concatenate([rng.normal(0, 1, (200, 3)), np.eye(3)[rng.integers(0, 3, 100)]])
SEGMENTS = np.stack([RAYS_O, RAYS_O + 3 * RAYS_D], 1)


def box_pairs(hit, boxes, faces):
    return {"hit": hit.numpy(), "pairs": sorted_rows(np.stack([boxes.numpy(), faces.numpy()], 1))}


def brute_boxes(vertices, faces):
    return box_pairs(*quarn_gpu.triangle_aabb_intersect(t(vertices), t(faces, torch.int32), t(BOX_LO), t(BOX_HI)))


def bvh_boxes(vertices, faces, leaf):
    nodes, tris = arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), leaf)
    return box_pairs(*arbor_gpu.bvh_aabb_intersect(nodes, tris, t(BOX_LO), t(BOX_HI)))


def brute_rays(vertices, faces):
    hit, hit_t, face, point, _ = quarn_gpu.ray_mesh_intersect(t(vertices), t(faces, torch.int32), t(RAYS_O), t(RAYS_D), INF)
    return {"hit": hit.numpy(), "t": hit_t.numpy(), "face": face.numpy(), "point": point.numpy()}


def bvh_rays(vertices, faces, leaf):
    nodes, tris = arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), leaf)
    hit, hit_t, face, point = arbor_gpu.bvh_ray_intersect(nodes, tris, t(RAYS_O), t(RAYS_D), INF)
    return {"hit": hit.numpy(), "t": hit_t.numpy(), "face": face.numpy(), "point": point.numpy()}


def brute_udf(vertices, faces):
    dist, face, closest, _ = quarn_gpu.point_mesh_udf(t(vertices), t(faces, torch.int32), t(POINTS))
    return {"dist": dist.numpy(), "face": face.numpy(), "closest": closest.numpy()}


def bvh_udf(vertices, faces, leaf):
    nodes, tris = arbor_gpu.build_bvh(t(vertices), t(faces, torch.int32), leaf)
    dist, face, closest, _ = arbor_gpu.bvh_udf(nodes, tris, t(POINTS))
    return {"dist": dist.numpy(), "face": face.numpy(), "closest": closest.numpy()}


def segments(vertices, faces):
    soup = t(np.asarray(vertices)[np.asarray(faces)])
    # Boxes that pass every pair, so that the crossing test alone decides.
    everywhere = torch.full((len(soup), 3), INF)
    seg, tri, frac = quarn_gpu.segment_tri_intersect(t(SEGMENTS), soup, -everywhere, everywhere, 0.0)
    return {"pairs": sorted_rows(np.stack([seg.numpy(), tri.numpy(), frac.numpy().view(np.int32)], 1))}


def clip(vertices, faces):
    """Every (box, face) candidate; the rows of those with any result that is not zero."""
    soup = t(np.asarray(vertices)[np.asarray(faces)])
    box, face = (x.reshape(-1).contiguous() for x in torch.meshgrid(
        torch.arange(len(BOX_LO)), torch.arange(len(soup)), indexing="ij"))
    hit, count, polygon, centroid, area, _, _ = quarn_gpu.sat_clip_polygon(t(BOX_LO), t(BOX_HI), soup, box, face, 2, 0.0)
    results = [x.numpy().reshape(len(box), -1).view(np.int32) for x in (hit.int(), count, area, centroid, polygon)]
    rows = np.concatenate([box.numpy()[:, None], face.numpy()[:, None]] + results, 1)
    return {"pairs": sorted_rows(rows[(rows[:, 2:] != 0).any(1)])}


QUERIES = [brute_boxes, brute_rays, brute_udf, segments, clip]
HIERARCHY_QUERIES = [(bvh_boxes, brute_boxes), (bvh_rays, brute_rays), (bvh_udf, brute_udf)]


def faces_named(answer):
    """The faces an answer names: column 1 of its pairs, or its faces but misses (-1)."""
    return answer["pairs"][:, 1] if "pairs" in answer else answer["face"][answer["face"] >= 0]


def renamed(answer, rows):
    """The answer with every face f named rows[f] instead."""
    out = dict(answer)
    if "pairs" in out:
        out["pairs"] = out["pairs"].copy()
        out["pairs"][:, 1] = rows[out["pairs"][:, 1]]
        out["pairs"] = sorted_rows(out["pairs"])
    else:
        out["face"] = np.where(out["face"] >= 0, rows[out["face"]], -1).astype(out["face"].dtype)
    return out


def assert_same(got, want, keys):
    for key in keys:
        a, b = np.asarray(got[key]), np.asarray(want[key])
        assert a.shape == b.shape and np.array_equal(a.view(np.uint8), b.view(np.uint8)), key


@pytest.mark.parametrize("value", [NAN, INF, -INF], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("query", QUERIES, ids=lambda q: q.__name__)
def test_faces_with_a_corner_not_finite_meet_nothing(query, value):
    vertices, faces, finite_rows = damaged_mesh(value)
    got = query(vertices, faces)
    assert_same(got, renamed(query(vertices, faces[finite_rows]), finite_rows), got)
    assert len(np.unique(faces_named(got))) > 20, "too few faces found to tell"


@pytest.mark.parametrize("leaf", [1, 4])
@pytest.mark.parametrize("value", [NAN, INF, -INF], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("through_bvh,brute", HIERARCHY_QUERIES, ids=[q[0].__name__ for q in HIERARCHY_QUERIES])
def test_the_hierarchy_answers_for_every_finite_face_as_brute_force(through_bvh, brute, value, leaf):
    # Built over finite and damaged faces alike (NaN and infinite centroids among the keys of
    # its splits), the hierarchy loses and misplaces no finite face.
    vertices, faces, finite_rows = damaged_mesh(value, seed=leaf)
    got, want = through_bvh(vertices, faces, leaf), brute(vertices, faces)
    # Of faces at exactly the same distance (sharing a corner, say) the distance queries name
    # different ones: brute force the lowest row, the hierarchy the first in its own order.
    assert_same(got, want, [key for key in got if not (key == "face" and "dist" in got)])
    assert np.isin(faces_named(got), finite_rows).all()
