"""The unsigned distance to a mesh as a differentiable function of the query points and of
the mesh's vertices.

The distance is d = |p - q| with q = w0 v0 + w1 v1 + w2 v2 the nearest point of the nearest
triangle, its weights w on the simplex. Since q minimises |p - q| over the triangle, and the
simplex does not move with p or the vertices, the derivative of the minimum is that of
|p - sum w_k v_k| at the minimiser with the weights held fixed (the envelope theorem):

    dd/dp = u,   dd/dv_k = -w_k u,   u = (p - q) / d.

This is exact wherever the nearest point is unique (off the medial axis), on a triangle's
face, edges and corners alike; at d = 0 the gradient is taken as zero.

The query runs in float32 and supplies the face and the weights. The backward, and for
float64 points the forward too, recompute q from them in the working dtype (float64 for
float64 points, float32 otherwise), on the vertices as the caller gave them: the weights,
clamped to the simplex and normalised, put q on the caller's triangle, in the region the query found (its zero weights are exact zeros). An
error e of the float32 weights moves q along the triangle, across the direction to p, so it
changes the distance only by about e^2 / d and the gradient's direction by about e / d: a
float64 caller gets the distance to float64 accuracy, and finite differences of it agree
with the gradient.
"""

import torch
from torch import Tensor


def working_dtype(points: Tensor) -> torch.dtype:
    """The dtype of the distance and the nearest point: float64 for float64 query points,
    float32 (the query's own) for points of any other dtype."""
    return torch.float64 if points.dtype == torch.float64 else torch.float32


def needs_refinement(points: Tensor, vertices: Tensor) -> bool:
    """Whether a query's distance must go through `refined_distance`: for a gradient, or
    for float64 points; otherwise the float32 query's results are the answer as they are."""
    if torch.is_grad_enabled() and (points.requires_grad or vertices.requires_grad):
        return True
    return working_dtype(points) == torch.float64


def refined_distance(points: Tensor, vertices: Tensor, faces: Tensor, face: Tensor, weights: Tensor,
                     dist: Tensor, closest: Tensor) -> tuple[Tensor, Tensor]:
    """(distance, point) for points [n, 3] from a float32 query's results (`face`, `weights`
    [n, 3], `dist`, `closest`): the query's own in float32, recomputed in float64 (see the
    module's note) when `points` are float64. `distance` carries the gradient
    with respect to `points` and `vertices` (not to `faces`); `point` carries none."""
    distance, point, *_ = _UnsignedDistance.apply(points, vertices, faces, face, weights, dist, closest)
    return distance, point


class _Nearest:
    """The nearest points q of the query rows, recomputed from their faces and weights in the
    working dtype, with what the backward needs. Rows without a face (face -1 from brute
    force, or a mesh without faces) keep the query's point and get no gradient."""

    def __init__(self, points, vertices, faces, face, weights, closest):
        dtype = working_dtype(points)
        if faces.shape[0]:
            self.found = face >= 0
            self.corner_rows = faces[face.clamp_min(0)].long()
            corners = vertices.detach()[self.corner_rows].to(dtype)  # only the rows used
        else:
            self.found = torch.zeros_like(face, dtype=torch.bool)
            self.corner_rows = face.new_zeros(face.shape + (3,), dtype=torch.int64)
            corners = points.new_zeros(face.shape + (3, 3), dtype=dtype)
        w = weights.to(dtype).clamp_min(0)
        self.weights = w / w.sum(-1, keepdim=True).clamp_min(torch.finfo(dtype).tiny)
        q = (self.weights.unsqueeze(-1) * corners).sum(-2)
        self.point = torch.where(self.found.unsqueeze(-1), q, closest.to(dtype))
        offset = points.detach().to(dtype) - self.point
        self.distance = offset.norm(dim=-1)
        # The unit direction from the nearest point: zero where the point lies on the mesh
        # (the offset is zero) or has no face, so those rows get no gradient.
        scale = self.found / self.distance.clamp_min(torch.finfo(dtype).tiny)
        self.direction = offset * scale.unsqueeze(-1)


class _UnsignedDistance(torch.autograd.Function):
    @staticmethod
    def forward(points, vertices, faces, face, weights, dist, closest):
        nearest = _Nearest(points, vertices, faces, face, weights, closest)
        if nearest.point.dtype == torch.float32:
            # The query's own values, so that asking for gradients changes no result.
            return dist.clone(), closest.clone(), nearest.direction, nearest.weights, nearest.corner_rows
        distance = torch.where(nearest.found, nearest.distance, dist.to(torch.float64))
        return distance, nearest.point, nearest.direction, nearest.weights, nearest.corner_rows

    @staticmethod
    def setup_context(ctx, inputs, output):
        points, vertices = inputs[0], inputs[1]
        _, _, direction, weights, corner_rows = output
        ctx.save_for_backward(direction, weights, corner_rows)
        ctx.set_materialize_grads(False)
        ctx.mark_non_differentiable(*output[1:])
        ctx.vertex_rows = vertices.shape[0]
        ctx.dtypes = points.dtype, vertices.dtype

    @staticmethod
    def backward(ctx, grad_distance, *_unused):
        if grad_distance is None:
            return (None,) * 7
        direction, weights, corner_rows = ctx.saved_tensors
        points_dtype, vertices_dtype = ctx.dtypes
        along = grad_distance.to(direction.dtype).unsqueeze(-1) * direction
        grad_points = along.to(points_dtype) if ctx.needs_input_grad[0] else None
        grad_vertices = None
        if ctx.needs_input_grad[1]:
            grad_vertices = along.new_zeros(ctx.vertex_rows, 3)
            if ctx.vertex_rows:
                # Each query row pushes its triangle's corners by -w_k along its direction.
                pushes = -weights.unsqueeze(-1) * along.unsqueeze(-2)
                grad_vertices.index_add_(0, corner_rows.reshape(-1), pushes.reshape(-1, 3))
            grad_vertices = grad_vertices.to(vertices_dtype)
        return grad_points, grad_vertices, None, None, None, None, None
