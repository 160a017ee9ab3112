"""The named results of `polyvane.Mesh`'s queries: one row per query row, on the mesh's
device. Fields unpack by position too (`distance, face, point, weights = ...`)."""

from typing import NamedTuple

import torch


class ClosestPoints(NamedTuple):
    """The nearest point of the mesh to each query point; shapes for points [..., 3]."""

    distance: torch.Tensor
    """[...]: unsigned distance; float64 for float64 points, float32 otherwise;
    differentiable with respect to the points and the mesh's vertices."""
    face: torch.Tensor
    """int32 [...]: row of `faces` of the nearest triangle."""
    point: torch.Tensor
    """[..., 3]: the nearest point on that triangle, in the dtype of `distance`."""
    barycentric: torch.Tensor
    """float32 [..., 3]: the nearest point's weights for the triangle's vertices in the order
    its face lists them (point = w0 v0 + w1 v1 + w2 v2)."""


class RayHits(NamedTuple):
    """The nearest hit of each ray; shapes for rays [..., 3]."""

    hit: torch.Tensor
    """bool [...]: whether the ray hit a triangle before `max_t`."""
    t: torch.Tensor
    """float32 [...]: hit distance in units of the direction's length (point = o + t d);
    `max_t` for a miss."""
    face: torch.Tensor
    """int32 [...]: row of `faces` of the triangle hit, -1 for a miss."""
    point: torch.Tensor
    """float32 [..., 3]: the hit point o + t d; zero rows for misses."""
