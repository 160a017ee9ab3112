"""Deterministic inputs shared by every library in the comparison.

The mesh is a bumpy tube around a (2, 3) torus knot: closed, curved everywhere, folded so
that camera rays cross several layers, and sized exactly by its grid. Rays come from a
pinhole camera; query points are either just off the surface or spread through a box
around the mesh.
"""

from __future__ import annotations

import numpy as np

# Triangle count -> (samples along the knot, samples around the tube); 2 * a * b triangles,
# each grid kept about eight times longer than it is round.
MESH_GRIDS = {
    10_000: (200, 25),
    30_000: (375, 40),
    100_000: (625, 80),
    300_000: (1_200, 125),
    1_000_000: (2_000, 250),
}


def torus_knot(num_triangles: int) -> tuple[np.ndarray, np.ndarray]:
    """(vertices float32 [V, 3], faces int32 [F, 3]) with F = num_triangles exactly."""
    along, around = MESH_GRIDS[num_triangles]
    t = np.linspace(0.0, 2.0 * np.pi, along, endpoint=False)
    s = np.linspace(0.0, 2.0 * np.pi, around, endpoint=False)
    p, q = 2.0, 3.0
    # Knot centre line and its Frenet-like frame from finite differences of the closed curve.
    radius = 2.0 + np.cos(q * t)
    centre = np.stack([radius * np.cos(p * t), radius * np.sin(p * t), np.sin(q * t)], axis=1)
    tangent = np.roll(centre, -1, axis=0) - np.roll(centre, 1, axis=0)
    tangent /= np.linalg.norm(tangent, axis=1, keepdims=True)
    helper = np.array([0.0, 0.0, 1.0])
    normal = np.cross(tangent, helper)
    normal /= np.linalg.norm(normal, axis=1, keepdims=True)
    binormal = np.cross(tangent, normal)
    # Tube radius with bumps, so neighbouring triangles are not all alike.
    tube = 0.35 * (1.0 + 0.15 * np.sin(7.0 * t)[:, None] * np.sin(5.0 * s)[None, :])
    ring = np.cos(s)[None, :, None] * normal[:, None, :] + np.sin(s)[None, :, None] * binormal[:, None, :]
    vertices = (centre[:, None, :] + tube[:, :, None] * ring).reshape(-1, 3)

    i = np.arange(along)[:, None]
    j = np.arange(around)[None, :]
    a = i * around + j
    b = ((i + 1) % along) * around + j
    c = ((i + 1) % along) * around + (j + 1) % around
    d = i * around + (j + 1) % around
    faces = np.stack([np.stack([a, b, c], -1), np.stack([a, c, d], -1)], axis=2).reshape(-1, 3)
    return np.ascontiguousarray(vertices, dtype=np.float32), np.ascontiguousarray(faces, dtype=np.int32)


def bounds(vertices: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    return vertices.min(axis=0).astype(np.float64), vertices.max(axis=0).astype(np.float64)


def camera_rays(vertices: np.ndarray, width: int = 1000, height: int = 1000):
    """Pinhole camera rays (origins, unit directions), float32 [W*H, 3], in scanline order.

    The camera sits off the knot's axis looking at its centre, with a field of view that
    frames the bounding box, so rays both hit (often several layers) and miss."""
    lo, hi = bounds(vertices)
    centre = 0.5 * (lo + hi)
    extent = np.linalg.norm(hi - lo)
    eye = centre + extent * np.array([0.35, -0.55, 0.45])
    forward = centre - eye
    forward /= np.linalg.norm(forward)
    right = np.cross(forward, [0.0, 0.0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    half = np.tan(np.radians(38.0) / 2.0)
    u = (np.arange(width) + 0.5) / width * 2.0 - 1.0
    v = 1.0 - (np.arange(height) + 0.5) / height * 2.0
    uu, vv = np.meshgrid(u * half * width / height, v * half)
    dirs = forward + uu.reshape(-1, 1) * right + vv.reshape(-1, 1) * up
    dirs /= np.linalg.norm(dirs, axis=1, keepdims=True)
    origins = np.broadcast_to(eye, dirs.shape)
    return np.ascontiguousarray(origins, dtype=np.float32), np.ascontiguousarray(dirs, dtype=np.float32)


def near_points(vertices: np.ndarray, faces: np.ndarray, count: int, seed: int = 7) -> np.ndarray:
    """Points on random triangles, moved off the surface by noise of 0.5 % of the box diagonal."""
    rng = np.random.default_rng(seed)
    tri = vertices[faces[rng.integers(0, len(faces), count)]].astype(np.float64)
    r1, r2 = rng.random(count), rng.random(count)
    flip = r1 + r2 > 1.0
    r1[flip], r2[flip] = 1.0 - r1[flip], 1.0 - r2[flip]
    on_surface = tri[:, 0] + r1[:, None] * (tri[:, 1] - tri[:, 0]) + r2[:, None] * (tri[:, 2] - tri[:, 0])
    lo, hi = bounds(vertices)
    noise = rng.normal(scale=0.005 * np.linalg.norm(hi - lo), size=(count, 3))
    return np.ascontiguousarray(on_surface + noise, dtype=np.float32)


def far_points(vertices: np.ndarray, count: int, seed: int = 11, scale: float = 2.5) -> np.ndarray:
    """Points uniform in the mesh's bounding box scaled by `scale` about its centre."""
    rng = np.random.default_rng(seed)
    lo, hi = bounds(vertices)
    centre, half = 0.5 * (lo + hi), 0.5 * scale * (hi - lo)
    return np.ascontiguousarray(centre + (rng.random((count, 3)) * 2.0 - 1.0) * half, dtype=np.float32)


def spread_subset(count: int, keep: int) -> np.ndarray:
    """`keep` indices spread evenly over range(count), for libraries run on fewer queries."""
    if keep >= count:
        return np.arange(count)
    return np.unique(np.linspace(0, count - 1, keep).round().astype(np.int64))
