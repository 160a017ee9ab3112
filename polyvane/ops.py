"""The modules' functions as torch operators (`torch.ops.polyvane.*`), each with a fake
implementation that gives its results' shapes, dtypes and devices without running it, so
that `torch.compile(fullgraph=True)` traces through them instead of breaking the graph.

Each operator takes the raw function's arguments and returns its results as a tuple; its
values are the raw function's. Results whose length depends on the data (the hierarchy's
node count) get an unbacked size in the fake implementation.

`polyvane.Mesh` calls `query(op, raw, ...)`: the operator while torch traces (compiling,
exporting, or under any dispatch mode such as fake tensors), the raw function otherwise,
which spares an eager call the operator's dispatch (some 25 us on a CPU).
"""

import torch
from torch import Tensor

import arbor_gpu
import quarn_gpu

_NODE_WORDS = 9
_TRIANGLE_WORDS = 10


def query(op, raw, *args):
    """The results of `raw(*args)`, through the operator `op` when torch is tracing."""
    if torch.compiler.is_compiling() or torch._C._len_torch_dispatch_stack():
        return op(*args)
    return raw(*args)


def _rows(like: Tensor, count, *width, dtype=None) -> Tensor:
    """An empty result of `count` rows on the device of `like` (the dtype of `like` unless
    one is given), as the fake implementations describe their results."""
    return like.new_empty((count, *width), dtype=dtype)


@torch.library.custom_op("polyvane::build_bvh", mutates_args=())
def build_bvh(vertices: Tensor, faces: Tensor, max_leaf_size: int) -> tuple[Tensor, Tensor]:
    nodes, triangles = arbor_gpu.build_bvh(vertices, faces, max_leaf_size)
    return nodes, triangles


@build_bvh.register_fake
def _(vertices, faces, max_leaf_size):
    num_nodes = torch.library.get_ctx().new_dynamic_size()
    return _rows(vertices, num_nodes, _NODE_WORDS), _rows(vertices, faces.shape[0], _TRIANGLE_WORDS)


@torch.library.custom_op("polyvane::bvh_udf", mutates_args=())
def bvh_udf(nodes: Tensor, triangles: Tensor, points: Tensor) -> tuple[Tensor, Tensor, Tensor, Tensor]:
    dist, face_idx, closest, bary = arbor_gpu.bvh_udf(nodes, triangles, points)
    return dist, face_idx, closest, bary


@bvh_udf.register_fake
def _(nodes, triangles, points):
    return _distance_results(points)


@torch.library.custom_op("polyvane::point_mesh_udf", mutates_args=())
def point_mesh_udf(vertices: Tensor, faces: Tensor, points: Tensor) -> tuple[Tensor, Tensor, Tensor, Tensor]:
    dist, face_idx, closest, bary = quarn_gpu.point_mesh_udf(vertices, faces, points)
    return dist, face_idx, closest, bary


@point_mesh_udf.register_fake
def _(vertices, faces, points):
    return _distance_results(points)


def _distance_results(points: Tensor):
    count = points.shape[0]
    return (_rows(points, count), _rows(points, count, dtype=torch.int32), _rows(points, count, 3),
            _rows(points, count, 3))


@torch.library.custom_op("polyvane::bvh_ray_intersect", mutates_args=())
def bvh_ray_intersect(nodes: Tensor, triangles: Tensor, rays_o: Tensor, rays_d: Tensor,
                      max_t: float) -> tuple[Tensor, Tensor, Tensor, Tensor]:
    hit, hit_t, face_idx, hit_point = arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, max_t)
    return hit, hit_t, face_idx, hit_point


@bvh_ray_intersect.register_fake
def _(nodes, triangles, rays_o, rays_d, max_t):
    return _ray_results(rays_o)


@torch.library.custom_op("polyvane::ray_mesh_intersect", mutates_args=())
def ray_mesh_intersect(vertices: Tensor, faces: Tensor, rays_o: Tensor, rays_d: Tensor,
                       max_t: float) -> tuple[Tensor, Tensor, Tensor, Tensor, Tensor]:
    hit, hit_t, face_idx, hit_point, uv = quarn_gpu.ray_mesh_intersect(vertices, faces, rays_o, rays_d, max_t)
    return hit, hit_t, face_idx, hit_point, uv


@ray_mesh_intersect.register_fake
def _(vertices, faces, rays_o, rays_d, max_t):
    return (*_ray_results(rays_o), _rows(rays_o, rays_o.shape[0], 2))


def _ray_results(rays_o: Tensor):
    count = rays_o.shape[0]
    return (_rows(rays_o, count, dtype=torch.bool), _rows(rays_o, count),
            _rows(rays_o, count, dtype=torch.int32), _rows(rays_o, count, 3))


# The pair queries: how many pairs a call finds depends on the data, an unbacked size in the
# fake results. Each is registered when the installed modules define its function.


def _pair_lists(like: Tensor, dtype: torch.dtype, *extra: torch.dtype):
    count = torch.library.get_ctx().new_dynamic_size()
    return tuple(_rows(like, count, dtype=d) for d in (dtype, dtype, *extra))


if hasattr(arbor_gpu, "bvh_aabb_intersect"):

    @torch.library.custom_op("polyvane::bvh_aabb_intersect", mutates_args=())
    def bvh_aabb_intersect(nodes: Tensor, triangles: Tensor, query_min: Tensor,
                           query_max: Tensor) -> tuple[Tensor, Tensor, Tensor]:
        box_hit, pair_box, pair_tri = arbor_gpu.bvh_aabb_intersect(nodes, triangles, query_min, query_max)
        return box_hit, pair_box, pair_tri

    @bvh_aabb_intersect.register_fake
    def _(nodes, triangles, query_min, query_max):
        return (_rows(query_min, query_min.shape[0], dtype=torch.bool), *_pair_lists(query_min, torch.int32))


if hasattr(quarn_gpu, "triangle_aabb_intersect"):

    @torch.library.custom_op("polyvane::triangle_aabb_intersect", mutates_args=())
    def triangle_aabb_intersect(vertices: Tensor, faces: Tensor, aabb_min: Tensor,
                                aabb_max: Tensor) -> tuple[Tensor, Tensor, Tensor]:
        box_hit, pair_box, pair_tri = quarn_gpu.triangle_aabb_intersect(vertices, faces, aabb_min, aabb_max)
        return box_hit, pair_box, pair_tri

    @triangle_aabb_intersect.register_fake
    def _(vertices, faces, aabb_min, aabb_max):
        return (_rows(aabb_min, aabb_min.shape[0], dtype=torch.bool), *_pair_lists(aabb_min, torch.int32))


if hasattr(quarn_gpu, "segment_tri_intersect"):

    @torch.library.custom_op("polyvane::segment_tri_intersect", mutates_args=())
    def segment_tri_intersect(seg_verts: Tensor, tri_verts: Tensor, tri_aabb_min: Tensor,
                              tri_aabb_max: Tensor, eps: float) -> tuple[Tensor, Tensor, Tensor]:
        pair_seg, pair_tri, pair_frac = quarn_gpu.segment_tri_intersect(seg_verts, tri_verts, tri_aabb_min,
                                                                        tri_aabb_max, eps)
        return pair_seg, pair_tri, pair_frac

    @segment_tri_intersect.register_fake
    def _(seg_verts, tri_verts, tri_aabb_min, tri_aabb_max, eps):
        return _pair_lists(seg_verts, torch.int64, torch.float32)


if hasattr(quarn_gpu, "sat_clip_polygon"):
    CLIP_CORNERS = 9  # a convex polygon cut from a triangle by a box's six planes

    @torch.library.custom_op("polyvane::sat_clip_polygon", mutates_args=())
    def sat_clip_polygon(aabbs_min: Tensor, aabbs_max: Tensor, tris_verts: Tensor, cand_a: Tensor,
                         cand_t: Tensor, mode: int, eps: float) -> tuple[Tensor, Tensor, Tensor, Tensor,
                                                                          Tensor, Tensor, Tensor]:
        return tuple(quarn_gpu.sat_clip_polygon(aabbs_min, aabbs_max, tris_verts, cand_a, cand_t, mode, eps))

    @sat_clip_polygon.register_fake
    def _(aabbs_min, aabbs_max, tris_verts, cand_a, cand_t, mode, eps):
        count = cand_a.shape[0]
        polygon = _rows(aabbs_min, count, CLIP_CORNERS, 3) if mode == 2 else _rows(aabbs_min, 0)
        return (_rows(aabbs_min, count, dtype=torch.bool), _rows(aabbs_min, count, dtype=torch.int32),
                polygon, _rows(aabbs_min, count, 3), _rows(aabbs_min, count),
                _rows(cand_a, count), _rows(cand_t, count))
