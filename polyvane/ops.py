"""The modules' functions as torch operators (`torch.ops.polyvane.*`), each with a fake
implementation that gives its results' shapes, dtypes and devices without running it, so
that `torch.compile(fullgraph=True)` traces through them instead of breaking the graph.

Each operator takes the raw function's arguments and returns its results as a tuple; its
values are the raw function's. Results whose length depends on the data (the hierarchy's
node count, the pair lists) get an unbacked size in the fake implementation. An operator
is registered when the installed modules define its function.

`polyvane.Mesh` calls `query(op, raw, ...)`: the operator while torch traces (compiling,
exporting, or under any dispatch mode such as fake tensors), the raw function otherwise,
which spares an eager call the operator's dispatch (some 25 us on a CPU).
"""

import torch
from torch import Tensor

import arbor_gpu
import quarn_gpu

from . import _queries

_NODE_WORDS = 9
_TRIANGLE_WORDS = 10
_WIDE_NODE_WORDS = 32
_WINDING_NODE_WORDS = 8
CLIP_CORNERS = 9  # a convex polygon cut from a triangle by a box's six planes


def query(op, raw, *args):
    """The results of `raw(*args)`, through the operator `op` when torch is tracing."""
    if torch.compiler.is_compiling() or torch._C._len_torch_dispatch_stack():
        return op(*args)
    return raw(*args)


def _rows(like: Tensor, count, *width, dtype=None) -> Tensor:
    """An empty result of `count` rows on the device of `like` (the dtype of `like` unless
    one is given), as the fake implementations describe their results."""
    return like.new_empty((count, *width), dtype=dtype)


def _unbacked_count():
    return torch.library.get_ctx().new_dynamic_size()


def _built(vertices, faces, max_leaf_size):
    return _rows(vertices, _unbacked_count(), _NODE_WORDS), _rows(vertices, faces.shape[0], _TRIANGLE_WORDS)


def _distances(points: Tensor):
    count = points.shape[0]
    return (_rows(points, count), _rows(points, count, dtype=torch.int32), _rows(points, count, 3),
            _rows(points, count, 3))


def _hits(rays_o: Tensor):
    count = rays_o.shape[0]
    return (_rows(rays_o, count, dtype=torch.bool), _rows(rays_o, count),
            _rows(rays_o, count, dtype=torch.int32), _rows(rays_o, count, 3))


def _box_pairs(boxes: Tensor):
    """A flag per box, then the box and face rows of the pairs."""
    count = _unbacked_count()
    return (_rows(boxes, boxes.shape[0], dtype=torch.bool), _rows(boxes, count, dtype=torch.int32),
            _rows(boxes, count, dtype=torch.int32))


def _crossings(seg_verts: Tensor):
    count = _unbacked_count()
    return (_rows(seg_verts, count, dtype=torch.int64), _rows(seg_verts, count, dtype=torch.int64),
            _rows(seg_verts, count))


def _ray_hit_rows(rays_o: Tensor):
    """The ray, face, t and weights of each hit."""
    count = _unbacked_count()
    return (_rows(rays_o, count, dtype=torch.int64), _rows(rays_o, count, dtype=torch.int32),
            _rows(rays_o, count), _rows(rays_o, count), _rows(rays_o, count))


def _clipped(aabbs_min, aabbs_max, tris_verts, cand_a, cand_t, mode, eps):
    count = cand_a.shape[0]
    polygon = _rows(aabbs_min, count, CLIP_CORNERS, 3) if mode == 2 else _rows(aabbs_min, 0)
    return (_rows(aabbs_min, count, dtype=torch.bool), _rows(aabbs_min, count, dtype=torch.int32), polygon,
            _rows(aabbs_min, count, 3), _rows(aabbs_min, count), _rows(cand_a, count), _rows(cand_t, count))


def _results(count: int) -> str:
    """A function of one result returns that tensor, the others a list of them."""
    return "Tensor" if count == 1 else "(" + ", ".join(["Tensor"] * count) + ")"


_LAYOUT_RAYS = "Tensor layout, Tensor nodes, Tensor triangles, Tensor rays_o, Tensor rays_d"

# name, module, arguments, number of results, fake implementation (taking the arguments), and
# the arguments an operator writes in place, if any.
_OPERATORS = [
    ("build_bvh", arbor_gpu, "Tensor vertices, Tensor faces, int max_leaf_size", 2, _built),
    ("bvh_udf", arbor_gpu, "Tensor nodes, Tensor triangles, Tensor points", 4, lambda n, t, points: _distances(points)),
    ("bvh_ray_intersect", arbor_gpu, "Tensor nodes, Tensor triangles, Tensor rays_o, Tensor rays_d, float max_t", 4,
     lambda n, t, rays_o, d, m: _hits(rays_o)),
    ("bvh_aabb_intersect", arbor_gpu, "Tensor nodes, Tensor triangles, Tensor query_min, Tensor query_max", 3,
     lambda n, t, query_min, q: _box_pairs(query_min)),
    ("triangle_aabb_intersect", quarn_gpu, "Tensor vertices, Tensor faces, Tensor aabb_min, Tensor aabb_max", 3,
     lambda v, f, aabb_min, a: _box_pairs(aabb_min)),
    ("ray_mesh_intersect", quarn_gpu, "Tensor vertices, Tensor faces, Tensor rays_o, Tensor rays_d, float max_t", 5,
     lambda v, f, rays_o, d, m: (*_hits(rays_o), _rows(rays_o, rays_o.shape[0], 2))),
    ("point_mesh_udf", quarn_gpu, "Tensor vertices, Tensor faces, Tensor points", 4,
     lambda v, f, points: _distances(points)),
    ("segment_tri_intersect", quarn_gpu,
     "Tensor seg_verts, Tensor tri_verts, Tensor tri_aabb_min, Tensor tri_aabb_max, float eps", 3,
     lambda seg_verts, *rest: _crossings(seg_verts)),
    ("sat_clip_polygon", quarn_gpu,
     "Tensor aabbs_min, Tensor aabbs_max, Tensor tris_verts, Tensor cand_a, Tensor cand_t, int mode, float eps", 7,
     _clipped),
    ("derive_wide_bvh", _queries, "Tensor nodes, Tensor triangles", 1,
     lambda nodes, t: _rows(nodes, _unbacked_count(), _WIDE_NODE_WORDS)),
    ("wide_ray_intersect", _queries,
     f"{_LAYOUT_RAYS}, Tensor t_min, float max_t, bool every_triangle", 4,
     lambda w, n, t, rays_o, *rest: _hits(rays_o)),
    ("wide_ray_hits", _queries, f"{_LAYOUT_RAYS}, Tensor t_min, float max_t, bool every_triangle", 5,
     lambda w, n, t, rays_o, *rest: _ray_hit_rows(rays_o)),
    ("wide_ray_hit_count", _queries, f"{_LAYOUT_RAYS}, Tensor t_min, float max_t, bool every_triangle",
     1, lambda w, n, t, rays_o, *rest: _rows(rays_o, rays_o.shape[0], dtype=torch.int32)),
    ("wide_ray_any_hit", _queries, f"{_LAYOUT_RAYS}, Tensor t_min, float max_t, bool every_triangle",
     1, lambda w, n, t, rays_o, *rest: _rows(rays_o, rays_o.shape[0], dtype=torch.bool)),
    ("wide_segment_crossings", _queries,
     "Tensor layout, Tensor nodes, Tensor triangles, Tensor seg_verts, float eps, bool every_triangle", 3,
     lambda w, n, t, seg_verts, *rest: _crossings(seg_verts)),
    ("derive_winding_nodes", _queries, "Tensor nodes, Tensor triangles", 1,
     lambda nodes, t: _rows(nodes, nodes.shape[0], _WINDING_NODE_WORDS)),
    ("winding_number", _queries,
     "Tensor nodes, Tensor triangles, Tensor winding_nodes, Tensor points, float beta, bool exact", 1,
     lambda n, t, w, points, *rest: _rows(points, points.shape[0])),
    ("wide_closest_point", _queries, "Tensor layout, Tensor nodes, Tensor triangles, Tensor points", 4,
     lambda w, n, t, points: _distances(points)),
    ("batch_closest_point", _queries,
     "Tensor layout, Tensor nodes, Tensor triangles, Tensor roots, Tensor query_mesh, Tensor points", 4,
     lambda w, n, t, r, q, points: _distances(points)),
    ("batch_ray_intersect", _queries,
     "Tensor layout, Tensor nodes, Tensor triangles, Tensor roots, Tensor query_mesh, Tensor rays_o, "
     "Tensor rays_d, Tensor t_min, float max_t", 4, lambda w, n, t, r, q, rays_o, *rest: _hits(rays_o)),
    ("batch_box_overlaps", _queries,
     "Tensor nodes, Tensor triangles, Tensor roots, Tensor query_mesh, Tensor query_min, Tensor query_max", 3,
     lambda n, t, r, q, query_min, *rest: _box_pairs(query_min)),
    ("refit_plan", _queries, "Tensor nodes, Tensor triangles", 2,
     lambda nodes, t: (_rows(nodes, _unbacked_count(), dtype=torch.int32),
                       _rows(nodes, nodes.shape[0], dtype=torch.int32))),
    ("wide_bvh_slot_rows", _queries, "Tensor nodes, Tensor triangles", 1,
     lambda nodes, t: _rows(nodes, _unbacked_count(), 4, dtype=torch.int32)),
    ("refit_bvh", _queries,
     "Tensor(a!) nodes, Tensor(b!) triangles, Tensor vertices, Tensor row_faces, Tensor leaves, Tensor parents", 0,
     lambda *args: None, ("nodes", "triangles")),
    ("refit_wide_bvh", _queries, "Tensor(a!) layout, Tensor nodes, Tensor slot_rows", 0, lambda *args: None,
     ("layout",)),
]


def _operator(name: str, module, arguments: str, results: int, fake, mutates: tuple[str, ...] = ()):
    """`module.name` as the operator polyvane::name."""
    def run(*args):
        out = getattr(module, name)(*args)
        return out if results <= 1 else tuple(out)

    op = torch.library.custom_op(f"polyvane::{name}", run, mutates_args=mutates,
                                 schema=f"({arguments}) -> {_results(results)}")
    op.register_fake(fake)
    return op


for _entry in _OPERATORS:
    if hasattr(_entry[1], _entry[0]):
        globals()[_entry[0]] = _operator(*_entry)
