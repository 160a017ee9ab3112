"""quarn_gpu: queries on a mesh by brute force over every triangle.

Import torch first. Arguments are positional only; results come back as a list of tensors.
Every tensor must be contiguous and on the kernel device (the CPU in a CPU build, a CUDA
GPU in a CUDA build; see polyvane.device.kernel_device). docs/api.md has the full rules.
"""

from torch import Tensor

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
