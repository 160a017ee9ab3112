"""arbor_gpu: a bounding-volume hierarchy built on the host, and queries that walk it.

Import torch first. Arguments are positional only; results come back as a list of tensors.
Query tensors must be contiguous and on the kernel device (the CPU in a CPU build, a CUDA
GPU in a CUDA build, as kernel_device_type names it; see polyvane.device.kernel_device).
docs/api.md has the full rules.
"""

from typing import Literal

from torch import Tensor

def build_bvh(vertices: Tensor, faces: Tensor, max_leaf_size: int, /) -> list[Tensor]:
    """Build BVH from mesh

    vertices: float32 [V, 3]; faces: int32 [F, 3], every index in [0, V); max_leaf_size >= 1.
    Any device. Returns [nodes float32 [N, 9], triangles float32 [F, 10]] on the device of
    `vertices`: the hierarchy the other functions take (integer words stored bit for bit in
    float32 slots: move and copy these tensors, never compute with them).
    """

def bvh_udf(nodes: Tensor, triangles: Tensor, points: Tensor, /) -> list[Tensor]:
    """BVH UDF query

    nodes, triangles: as build_bvh returns them; points: float32 [P, 3].
    Returns [dist float32 [P], face_idx int32 [P], closest float32 [P, 3],
    bary float32 [P, 3]]: the unsigned distance, the row of `faces` of the nearest triangle,
    the nearest point and its weights for the face's vertices in the face's order. No
    triangle within 1e15: dist 1e15, face_idx 0, closest the point itself.
    """

def bvh_ray_intersect(nodes: Tensor, triangles: Tensor, rays_o: Tensor, rays_d: Tensor,
                      max_t: float, /) -> list[Tensor]:
    """BVH ray intersection

    nodes, triangles: as build_bvh returns them; rays_o, rays_d: float32 [R, 3] (directions
    of any length); max_t: hits must lie strictly nearer (inf accepts any).
    Returns [hit bool [R], hit_t float32 [R], face_idx int32 [R], hit_point float32 [R, 3]]:
    hit_t in units of the direction's length (max_t for a miss), face_idx -1 for a miss.
    """

def bvh_aabb_intersect(nodes: Tensor, triangles: Tensor, query_min: Tensor, query_max: Tensor,
                       /) -> list[Tensor]:
    """BVH AABB intersection

    nodes, triangles: as build_bvh returns them; query_min, query_max: float32 [Q, 3], the
    boxes' corners. Returns [box_hit bool [Q], pair_box int32 [K], pair_tri int32 [K]]:
    whether each box overlaps a triangle (touching counts), and every overlapping pair as
    (box row, row of `faces`), in no fixed order. Waits for the kernel (it reads the count).
    """

kernel_device_type: Literal["cpu", "cuda"]
"""The type of device the functions take their tensors on ("cpu" in a CPU build, "cuda" in
a CUDA build), as torch.device spells it."""
