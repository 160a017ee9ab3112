"""The exact winding number of float64 points in float64, on the vertices as the caller
gave them: the sum of every face's solid angle, as the kernel's exact path sums it in float32.

Only the exact path needs it. The fast path's approximation lies within 0.02-0.12 of the
exact value, far beyond float32's rounding, while the exact sum in float32 carries about
1e-7 of rounding (1e-5 for a mesh far from the origin) that a float64 caller can do without.
Torch on the mesh's device, in blocks of a fixed number of point-face pairs summed in a fixed
order: the same bits however the points are split and on any thread count.
"""

import math

import torch
from torch import Tensor

# Point-face pairs per block: some 25 float64 temporaries of this many elements (about 200
# MB) live at once, whatever the mesh's or the batch's size.
PAIRS_PER_BLOCK = 1 << 20


def exact_winding_numbers(vertices: Tensor, faces: Tensor, points: Tensor) -> Tensor:
    """float64 [P]: the winding number at `points` [P, 3] of the mesh (`vertices` [V, 3],
    `faces` int [F, 3]). A point with a coordinate that is not finite gets NaN; a face with a
    corner that is not finite adds nothing, as in the kernel."""
    corners = vertices.to(torch.float64)[faces.long()]  # [F, 3, 3]
    usable = torch.isfinite(corners).all(-1).all(-1)
    corners = torch.where(usable[:, None, None], corners, 0.0)
    points = points.to(torch.float64)
    count = corners.shape[0]
    total = points.new_zeros(points.shape[0])
    if count == 0 or points.shape[0] == 0:
        return torch.where(torch.isfinite(points).all(-1), total, math.nan)
    face_block = max(1, min(count, PAIRS_PER_BLOCK // 8))
    point_block = max(1, PAIRS_PER_BLOCK // face_block)
    for p0 in range(0, points.shape[0], point_block):
        block = points[p0:p0 + point_block, None, :]
        sums = block.new_zeros(block.shape[0])
        # Face blocks in a fixed order: the same sum however the points are split.
        for f0 in range(0, count, face_block):
            sums += _solid_angles(corners[f0:f0 + face_block], usable[f0:f0 + face_block], block).sum(1)
        total[p0:p0 + point_block] = sums
    winding = total / (4 * math.pi)
    return torch.where(torch.isfinite(points).all(-1), winding, math.nan)


def _solid_angles(corners: Tensor, usable: Tensor, points: Tensor) -> Tensor:
    """[n, f]: the signed solid angles of faces `corners` [f, 3, 3] seen from `points` [n, 1, 3],
    by Van Oosterom and Strackee's formula; 0 for faces that are not `usable`."""
    a, b, c = (corners[None, :, k] - points for k in range(3))
    la, lb, lc = (torch.linalg.vector_norm(x, dim=-1) for x in (a, b, c))
    det = (a * torch.linalg.cross(b, c)).sum(-1)
    denominator = (la * lb * lc + (a * b).sum(-1) * lc + (b * c).sum(-1) * la + (c * a).sum(-1) * lb)
    return torch.where(usable, 2 * torch.atan2(det, denominator), 0.0)
