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


class SignedDistances(NamedTuple):
    """The signed distance to the mesh of each query point; shapes for points [..., 3]."""

    distance: torch.Tensor
    """[...]: the distance to the nearest point, negative inside the mesh; float64 for float64
    points, float32 otherwise; differentiable with respect to the points and the mesh's
    vertices, the sign held constant."""
    face: torch.Tensor
    """int32 [...]: row of `faces` of the nearest triangle."""
    point: torch.Tensor
    """[..., 3]: the nearest point on that triangle, in the dtype of `distance`."""
    barycentric: torch.Tensor
    """float32 [..., 3]: the nearest point's weights for the triangle's vertices."""
    inside: torch.Tensor
    """bool [...]: whether the point lies inside, by the method asked for."""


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


class AllRayHits(NamedTuple):
    """Every hit along the rays; K hits, sorted by ray, then t, then face."""

    ray: torch.Tensor
    """int64 [K]: each hit's ray, as a row of the rays flattened to [n, 3]."""
    face: torch.Tensor
    """int32 [K]: each hit's row of `faces`."""
    t: torch.Tensor
    """float32 [K]: its distance along the ray in units of the direction's length."""
    point: torch.Tensor
    """float32 [K, 3]: the hit point o + t d."""
    barycentric: torch.Tensor
    """float32 [K, 3]: the hit's weights for the face's vertices in the order it lists them."""


class BoxOverlaps(NamedTuple):
    """Which faces the boxes overlap; shapes for boxes [..., 3] and K overlapping pairs."""

    box_hit: torch.Tensor
    """bool [...]: whether the box overlaps any face (touching counts)."""
    box: torch.Tensor
    """int32 [K]: each pair's box, as a row of the boxes flattened to [n, 3]."""
    face: torch.Tensor
    """int32 [K]: each pair's row of `faces`. The pairs come in no fixed order."""


class SegmentCrossings(NamedTuple):
    """Where segments cross the mesh; K crossings, sorted by segment, then fraction, then
    face."""

    segment: torch.Tensor
    """int64 [K]: each crossing's segment, as a row of the segments flattened to [n, 2, 3]."""
    face: torch.Tensor
    """int64 [K]: each crossing's row of `faces`."""
    fraction: torch.Tensor
    """float32 [K]: where along the segment it crosses, 0 at its start, 1 at its end."""


class ClippedPolygons(NamedTuple):
    """The polygon in which each candidate (box, face) pair's face meets its box; n pairs."""

    hit: torch.Tensor
    """bool [n]: whether the face meets the box (the polygon has a corner)."""
    count: torch.Tensor
    """int32 [n]: the polygon's number of corners, 0 to 9."""
    polygon: torch.Tensor | None
    """float32 [n, 9, 3]: its corners, then zero rows; None unless asked for."""
    centroid: torch.Tensor
    """float32 [n, 3]: a point of the polygon on the face (the mean of its corners)."""
    area: torch.Tensor
    """float32 [n]: the polygon's area."""
