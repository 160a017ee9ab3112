"""quarn_gpu: queries on a mesh by brute force over every triangle.

Import torch first. Arguments are positional only; results come back as a list of tensors.
Every tensor must be contiguous and on the kernel device (the CPU in a CPU build, a CUDA
GPU in a CUDA build, as kernel_device_type names it; see polyvane.device.kernel_device).
docs/api.md has the full rules.
"""

from typing import Literal

from torch import Tensor

def triangle_aabb_intersect(vertices: Tensor, faces: Tensor, aabb_min: Tensor, aabb_max: Tensor,
                            /) -> list[Tensor]:
    """Triangle-AABB SAT intersection (CUDA)

    vertices: float32 [V, 3]; faces: int32 [F, 3]; aabb_min, aabb_max: float32 [B, 3], the
    boxes' corners. Returns [box_hit bool [B], pair_box int32 [K], pair_tri int32 [K]]:
    whether each box overlaps a face (touching counts), and every overlapping pair as (box
    row, face row), in no fixed order. Waits for the kernel (it reads the count).
    """

def ray_mesh_intersect(vertices: Tensor, faces: Tensor, rays_o: Tensor, rays_d: Tensor,
                       max_t: float, /) -> list[Tensor]:
    """Ray-Mesh intersection (CUDA)

    vertices: float32 [V, 3]; faces: int32 [F, 3]; rays_o, rays_d: float32 [R, 3]
    (directions of any length); max_t: hits must lie strictly nearer (inf accepts any).
    Returns [hit bool [R], hit_t float32 [R], face_idx int32 [R], hit_point float32 [R, 3],
    uv float32 [R, 2]]: face_idx -1, hit_t max_t and zero rows for a miss; uv the hit's
    weights for the face's second and third vertices.
    """

def point_mesh_udf(vertices: Tensor, faces: Tensor, points: Tensor, /) -> list[Tensor]:
    """Point-Mesh UDF query (CUDA)

    vertices: float32 [V, 3]; faces: int32 [F, 3]; points: float32 [P, 3].
    Returns [dist float32 [P], face_idx int32 [P], closest float32 [P, 3],
    bary float32 [P, 3]]: the unsigned distance, the row of `faces` of the nearest triangle
    (the lowest among ties), the nearest point and its weights for the face's vertices in
    the face's order. No face within 1e15: dist 1e15, face_idx -1, zero rows.
    """

def segment_tri_intersect(seg_verts: Tensor, tri_verts: Tensor, tri_aabb_min: Tensor,
                          tri_aabb_max: Tensor, eps: float, /) -> list[Tensor]:
    """Segment-Triangle intersection (CUDA)

    seg_verts: float32 [S, 2, 3], each segment's ends A and B; tri_verts: float32 [T, 3, 3], a
    triangle soup; tri_aabb_min, tri_aabb_max: float32 [T, 3], a box per triangle (the
    pre-test); eps: segments no longer than it report nothing.
    Returns [pair_seg int64 [K], pair_tri int64 [K], pair_frac float32 [K]]: every crossing
    as (segment row, triangle row, distance from A over the segment's length), in no fixed
    order. Waits for the kernel (it reads the count).
    """

def sat_clip_polygon(aabbs_min: Tensor, aabbs_max: Tensor, tris_verts: Tensor, cand_a: Tensor,
                     cand_t: Tensor, mode: int, eps: float, /) -> list[Tensor]:
    """SAT clip polygon - returns intersection polygon, centroid, area (CUDA)

    aabbs_min, aabbs_max: float32 [B, 3], boxes; tris_verts: float32 [T, 3, 3], triangles;
    cand_a, cand_t: int64 [n], the candidate pairs' box and triangle rows; mode: 2 to return
    the polygons; eps: the clip's tolerance.
    Returns [clip_hit bool [n], clip_count int32 [n] (0 to 9), clip_polygon float32
    [n, 9, 3] when mode is 2 (else [0]), clip_centroid float32 [n, 3], clip_area float32 [n],
    pair_a int64 [n], pair_t int64 [n]]: per pair the polygon where the triangle meets the
    box, a point of it on the triangle and its area; copies of the candidates.
    """

kernel_device_type: Literal["cpu", "cuda"]
"""The type of device the functions take their tensors on ("cpu" in a CPU build, "cuda" in
a CUDA build), as torch.device spells it."""
