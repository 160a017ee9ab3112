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

from ..exact_winding import exact_winding_numbers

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
    triangles' signed solid angles over 4 pi summed in float64 over every triangle (the exact
    winding number `Mesh.winding_number` gives float64 points). It is 1 inside and 0 outside a
    closed mesh whose faces wind counter-clockwise seen from outside."""
    return exact_winding_numbers(torch.from_numpy(np.asarray(vertices, dtype=np.float64)),
                                 torch.from_numpy(np.asarray(faces)),
                                 torch.from_numpy(np.asarray(points, dtype=np.float64))).numpy()
