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
