"""The side of a point from the angle-weighted pseudonormal at its nearest point (Baerentzen
and Aanaes 2005, "Signed distance computation using the angle weighted pseudonormal").

For a closed, manifold, outward-facing mesh, a point p lies inside exactly when (p - q) . n < 0,
where q is its nearest point and n the pseudonormal of the feature q lies on: the face's
normal inside a face, the sum of the two faces' unit normals on an edge, and on a corner the
sum of the unit normals of the faces around it, each weighted by the face's angle there.
The feature is read from q's weights, which the nearest-point query sets to exactly 0 off the
edge or corner q lies on. Everything here is torch on the mesh's device, of fixed shapes
(tracing needs no data-dependent size).
"""

from typing import NamedTuple

import torch
from torch import Tensor

# Edge k of a face joins its corners k and k + 1; the edge across corner k is edge k + 1.
_EDGE_ENDS = ((0, 1), (1, 2), (2, 0))


class Pseudonormals(NamedTuple):
    face: Tensor
    """[F, 3]: each face's unit normal (zero for a face without area)."""
    edge: Tensor
    """[F, 3, 3]: for each face's edge k, the sum of the unit normals of every face that has it."""
    corner: Tensor
    """[F, 3, 3]: for each face's corner k, the angle-weighted normal of its vertex."""


def pseudonormals(vertices: Tensor, faces: Tensor) -> Pseudonormals:
    """The pseudonormals of the mesh (`vertices` [V, 3], `faces` int [F, 3]), in float64."""
    corners = vertices.to(torch.float64)[faces.long()]  # [F, 3 corners, 3]
    area_normal = torch.linalg.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    face = _unit(area_normal)

    # The angle at each corner, by atan2 of the cross and dot products of its two edges (exact
    # near 0 and pi, where acos of a ratio is not).
    ahead = corners.roll(-1, dims=1) - corners
    behind = corners.roll(1, dims=1) - corners
    angle = torch.atan2(torch.linalg.vector_norm(torch.linalg.cross(ahead, behind), dim=-1),
                        (ahead * behind).sum(-1))
    rows = faces.long()
    vertex = vertices.new_zeros(vertices.shape, dtype=torch.float64)
    vertex.index_add_(0, rows.reshape(-1), (angle[..., None] * face[:, None, :]).reshape(-1, 3))

    # Edges matched by their sorted ends: sorting the keys groups each edge's faces into one
    # run, and a run's sum goes back to every face of it.
    ends = rows[:, _EDGE_ENDS]  # [F, 3 edges, 2]
    low, high = ends.amin(-1), ends.amax(-1)
    keys = (low * max(int(vertices.shape[0]), 1) + high).reshape(-1)
    order = torch.argsort(keys, stable=True)
    sorted_keys = keys[order]
    starts = torch.ones_like(sorted_keys, dtype=torch.bool)
    starts[1:] = sorted_keys[1:] != sorted_keys[:-1]
    run = torch.cumsum(starts.long(), 0) - 1
    per_edge = face[:, None, :].expand(-1, 3, -1).reshape(-1, 3)
    sums = per_edge.new_zeros(per_edge.shape).index_add_(0, run, per_edge[order])
    edge = torch.empty_like(sums)
    edge[order] = sums[run]
    return Pseudonormals(face, edge.reshape(-1, 3, 3), vertex[rows])


def inside_by_pseudonormal(normals: Pseudonormals, points: Tensor, nearest: Tensor, face: Tensor,
                           barycentric: Tensor) -> Tensor:
    """bool [n]: (p - q) . n < 0 for `points` [n, 3] with nearest points `nearest` [n, 3] on
    rows `face` [n] with weights `barycentric` [n, 3]. Points whose nearest face is none (a mesh
    without faces) or whose side cannot be told (p on the surface, n zero) are outside."""
    if normals.face.shape[0] == 0:
        return torch.zeros(points.shape[0], dtype=torch.bool, device=points.device)
    row = face.long().clamp(0, normals.face.shape[0] - 1)
    off = barycentric == 0
    zeros = off.sum(-1)
    across = torch.argmax(off.to(torch.uint8), -1)  # the corner q's edge does not reach
    kept = torch.argmax((~off).to(torch.uint8), -1)  # the corner q is at, on a corner
    edge_normal = normals.edge[row, (across + 1) % 3]
    corner_normal = normals.corner[row, kept]
    normal = torch.where((zeros == 1)[:, None], edge_normal,
                         torch.where((zeros >= 2)[:, None], corner_normal, normals.face[row]))
    side = ((points.to(torch.float64) - nearest.to(torch.float64)) * normal).sum(-1)
    return side < 0


def _unit(vectors: Tensor) -> Tensor:
    length = torch.linalg.vector_norm(vectors, dim=-1, keepdim=True)
    return torch.where(length > 0, vectors / torch.where(length > 0, length, 1.0), 0.0)
