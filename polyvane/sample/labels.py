"""What each sample is labelled with: signed distance, occupancy, closest point and face.

The distance and closest point come from the hierarchy's nearest-triangle query; the sign
from the generalised winding number (Jacobson et al. 2013, "Robust inside-outside
segmentation using generalized winding numbers"): inside where it is at least 1/2, which is
right on closed meshes and degrades gracefully on open ones and soups. The hierarchy's fast
winding number decides every point it puts clearly on one side; the few it puts within its
error bound of 1/2 are evaluated again more closely, the last of them exactly over every
face, so every sign is the exact winding number's.

`winding_numbers` is the float64 reference, O(points x triangles), for checks.
"""

from typing import NamedTuple

import numpy as np
import torch

# Point-triangle pairs per block of the brute-force sum: some 20 float64 temporaries of this
# many elements (5 MB, in cache) live at once, whatever the mesh's size.
PAIRS_PER_BLOCK = 1 << 15

# (beta, bound): the fast winding number at beta 1.5 lies within 0.12 of the exact one and at
# beta 3 within 0.02 (the documented bounds of `Mesh.winding_number`), so a point it puts
# farther than the bound from 1/2 is on that side. Beta 1.5 first: the samples crowd the
# surface, where the walk at beta 2 opens many more leaves. The few points left undecided
# (near holes, or inside a surface that only half surrounds them) go to beta 3, and the
# fewer still undecided to the exact sum over every face.
WINDING_STEPS = ((1.5, 0.12), (3.0, 0.02))


class Labels(NamedTuple):
    sdf: np.ndarray
    """float64 [n]: distance to the surface, negative inside."""
    occupancy: np.ndarray
    """bool [n]: inside (winding number at least 1/2)."""
    closest: np.ndarray
    """float64 [n, 3]: the nearest point of the surface."""
    face: np.ndarray
    """int32 [n]: the nearest point's row of faces."""


def signed_distance(vertices: np.ndarray, faces: np.ndarray, points: np.ndarray) -> Labels:
    """Labels of `points` [n, 3] for the mesh (`vertices` [V, 3], `faces` [F, 3]); a pure,
    deterministic function of its arguments (the same bits for any thread count)."""
    from ..mesh import Mesh

    vertices = np.asarray(vertices, dtype=np.float64)
    points = torch.from_numpy(np.asarray(points, dtype=np.float64))
    mesh = Mesh(torch.from_numpy(vertices), torch.from_numpy(np.asarray(faces)))
    # float64 vertices and points: the distance is recomputed in float64 on the nearest face.
    nearest = mesh.closest_points(points)
    # The side in float32 (the samples are float32 values): the kernel's exact sum settles
    # the last points, about 8 times faster than the float64 one float64 points would get.
    samples = points.to(torch.float32)
    winding = torch.empty(len(samples))
    undecided = torch.arange(len(samples))
    for beta, bound in WINDING_STEPS:
        value = mesh.winding_number(samples[undecided], beta=beta)
        winding[undecided] = value
        undecided = undecided[(value - 0.5).abs() < bound]
    if len(undecided):
        winding[undecided] = mesh.winding_number(samples[undecided], exact=True)
    inside = (winding >= 0.5).numpy()
    distance = nearest.distance.detach().numpy()
    return Labels(np.where(inside, -distance, distance), inside, nearest.point.detach().numpy(),
                  nearest.face.numpy())


def winding_numbers(vertices: np.ndarray, faces: np.ndarray, points: np.ndarray) -> np.ndarray:
    """float64 [n]: the generalised winding number of the mesh at each point, the sum of the
    triangles' signed solid angles over 4 pi (Van Oosterom and Strackee 1983,
    tan(omega / 2) = det[a b c] / (|a||b||c| + (a.b)|c| + (b.c)|a| + (c.a)|b|)). It is 1
    inside and 0 outside a closed mesh whose faces wind counter-clockwise seen from outside."""
    # corners[k][j]: coordinate j of every face's corner k, contiguous rows [F]. NumPy on one
    # thread: blocks this small gain nothing from torch's threads, and the bits cannot depend
    # on a thread count.
    corners = np.ascontiguousarray(np.asarray(vertices, dtype=np.float64)[np.asarray(faces)].transpose(1, 2, 0))
    points = np.ascontiguousarray(np.asarray(points, dtype=np.float64).T)
    count = corners.shape[-1]
    face_block = max(1, min(count, PAIRS_PER_BLOCK // 8))
    point_block = max(1, PAIRS_PER_BLOCK // face_block)
    total = np.zeros(points.shape[1])
    for p0 in range(0, points.shape[1], point_block):
        block = points[:, p0:p0 + point_block, None]
        angles = np.zeros(block.shape[1])
        # Face blocks in a fixed order: the same sum however the points are split.
        for f0 in range(0, count, face_block):
            angles += _solid_angles(corners[:, :, None, f0:f0 + face_block], block).sum(axis=1)
        total[p0:p0 + point_block] = angles
    return total / (4 * np.pi)


def _solid_angles(corners: np.ndarray, points: np.ndarray) -> np.ndarray:
    """[n, f]: signed solid angles of triangles `corners` [3, 3, 1, f] (corner, coordinate)
    seen from `points` [3, n, 1]."""
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = [[corner[j] - points[j] for j in range(3)] for corner in corners]
    la = np.sqrt(ax * ax + ay * ay + az * az)
    lb = np.sqrt(bx * bx + by * by + bz * bz)
    lc = np.sqrt(cx * cx + cy * cy + cz * cz)
    det = ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx)
    denominator = (la * lb * lc + (ax * bx + ay * by + az * bz) * lc + (bx * cx + by * cy + bz * cz) * la
                   + (cx * ax + cy * ay + cz * az) * lb)
    return 2 * np.arctan2(det, denominator)
