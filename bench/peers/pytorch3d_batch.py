"""PyTorch3D's brute-force point-to-face distance over a packed batch of meshes, the kernel
behind pytorch3d.loss.point_mesh_face_distance: every point against every face of its own
mesh, in one call for the whole batch. Its CPU kernel is one plain loop (one thread).

PyPI has no build of it for a current torch: it is built from its source against the
installed torch (FORCE_CUDA=0 pip install --no-build-isolation <pytorch3d source>)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import torch

# pytorch3d treats a triangle smaller than this area as its three edges, so a point over its
# interior gets an edge's distance. Its own default (5e-3, in the mesh's units) would do that
# to every face of a fine mesh; at 0 only truly flat triangles are (its kernel still falls
# back to the edges when the normal vanishes).
MIN_TRIANGLE_AREA = 0.0

# Its kernel adds absolute epsilons (1e-8) to squared lengths and to the barycentric
# denominator, which is about (2 * area)^2: on faces of area 1e-4 the barycentrics shrink by a
# few percent, and far below that nearly every point counts as over some face's interior and
# gets its distance to that face's plane. So the batch goes in scaled by a power of two (exact
# in float32, undone on the answer) that brings its small faces to area 1 or more.
SMALL_FACE_QUANTILE = 0.01


def pytorch3d_available() -> bool:
    try:
        from pytorch3d import _C  # noqa: F401
    except ImportError:
        return False
    return True


@dataclass
class Packed:
    """The batch in pytorch3d's packed form, as point_mesh_face_distance lays it out."""

    points: torch.Tensor  # float32 [P, 3], all clouds one after another
    points_first_idx: torch.Tensor  # int64 [N]
    tris: torch.Tensor  # float32 [T, 3, 3], each face's corners
    tris_first_idx: torch.Tensor  # int64 [N]
    max_points: int
    counts: list  # points per mesh, to split the answer
    scale: float  # the coordinates above are the caller's times this


def pack(vertices_list, faces_list, points_list, scale: float | None = None) -> Packed:
    """Packs N meshes and N point clouds (NumPy or torch) through pytorch3d's Meshes and
    Pointclouds, on the CPU. `scale` None picks the power of two described above; 1.0 leaves
    the coordinates as they are."""
    from pytorch3d.structures import Meshes, Pointclouds

    if not len(vertices_list) == len(faces_list) == len(points_list):
        raise ValueError("one point cloud per mesh")
    meshes = Meshes(verts=[_as_tensor(v, torch.float32) for v in vertices_list],
                    faces=[_as_tensor(f, torch.int64) for f in faces_list])
    clouds = Pointclouds(points=[_as_tensor(p, torch.float32) for p in points_list])
    tris = meshes.verts_packed()[meshes.faces_packed()]
    if scale is None:
        scale = _unit_area_scale(tris)
    counts = clouds.num_points_per_cloud()
    return Packed(
        points=(clouds.points_packed() * scale).contiguous(),
        points_first_idx=clouds.cloud_to_packed_first_idx(),
        tris=(tris * scale).contiguous(),
        tris_first_idx=meshes.mesh_to_faces_packed_first_idx(),
        max_points=int(counts.max()),
        counts=counts.tolist(),
        scale=float(scale),
    )


def squared_distances(packed: Packed, min_triangle_area: float = MIN_TRIANGLE_AREA) -> torch.Tensor:
    """The one kernel call: float32 [P], each packed point's squared distance to its mesh, in
    the packed (scaled) coordinates."""
    from pytorch3d.loss.point_mesh_distance import point_face_distance

    with torch.no_grad():
        return point_face_distance(packed.points, packed.points_first_idx, packed.tris,
                                   packed.tris_first_idx, packed.max_points, min_triangle_area)


def packed_face_distances(vertices_list, faces_list, points_list, scale: float | None = None,
                          min_triangle_area: float = MIN_TRIANGLE_AREA) -> list:
    """Per mesh, float32 [n_i] unsigned (not squared) distances of its points to it."""
    packed = pack(vertices_list, faces_list, points_list, scale)
    dist = squared_distances(packed, min_triangle_area).sqrt() / packed.scale
    return list(torch.split(dist, packed.counts))


def _unit_area_scale(tris: torch.Tensor) -> float:
    t = tris.double().numpy()
    area = 0.5 * np.linalg.norm(np.cross(t[:, 1] - t[:, 0], t[:, 2] - t[:, 0]), axis=1)
    area = area[area > 0]
    if len(area) == 0:
        return 1.0
    small = np.quantile(area, SMALL_FACE_QUANTILE)
    return 2.0 ** max(0, int(np.ceil(-0.5 * np.log2(small))))


def _as_tensor(a, dtype):
    if isinstance(a, torch.Tensor):
        return a.detach().to(device="cpu", dtype=dtype)
    return torch.from_numpy(np.ascontiguousarray(a)).to(dtype)
