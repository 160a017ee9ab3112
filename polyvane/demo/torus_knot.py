"""The demo's own mesh: a closed tube around a (p, q) torus knot.

The tube swells and pinches along the curve (thin necks next to thick lobes), carries twisted
ridges like a rope (curvature at two scales) and passes close over and under itself (narrow
gaps and concave saddles), which makes it a fair test for ray and distance queries.
"""

import math

import numpy as np

# Tube segments around the circumference per segment along the curve: roughly square quads.
_ALONG_PER_AROUND = 16
_MIN_AROUND = 6


def torus_knot(num_faces: int = 300_000, p: int = 2, q: int = 3) -> tuple[np.ndarray, np.ndarray]:
    """Vertices float32 [V, 3] and faces int32 [F, 3] of a watertight knotted tube with about
    `num_faces` triangles, outward facing, its knot axis along z."""
    around = max(_MIN_AROUND, round(math.sqrt(num_faces / (2 * _ALONG_PER_AROUND))))
    along = max(_ALONG_PER_AROUND * _MIN_AROUND // 2, round(num_faces / (2 * around)))

    t = np.linspace(0.0, 2.0 * math.pi, along, endpoint=False)
    centre = _knot_curve(t, p, q)
    tangent = _unit(_knot_curve(t + 1e-4, p, q) - _knot_curve(t - 1e-4, p, q))
    normal, binormal = _transported_frame(tangent)

    theta = np.linspace(0.0, 2.0 * math.pi, around, endpoint=False)
    # Integer frequencies along t keep every modulation periodic, so the tube closes up.
    swell = 0.21 * (0.62 + 0.38 * np.cos(3 * p * t + 0.4))
    rope = 1.0 + 0.07 * np.cos(5 * theta[None, :] + 40 * t[:, None])
    radius = swell[:, None] * rope
    ring = np.cos(theta)[None, :, None] * normal[:, None, :] + np.sin(theta)[None, :, None] * binormal[:, None, :]
    vertices = centre[:, None, :] + radius[:, :, None] * ring

    i = np.arange(along)[:, None]
    j = np.arange(around)[None, :]
    a = i * around + j
    b = ((i + 1) % along) * around + j
    c = ((i + 1) % along) * around + (j + 1) % around
    d = i * around + (j + 1) % around
    faces = np.stack([np.stack([a, c, b], -1), np.stack([a, d, c], -1)], 2).reshape(-1, 3)
    return vertices.reshape(-1, 3).astype(np.float32), faces.astype(np.int32)


def _knot_curve(t: np.ndarray, p: int, q: int) -> np.ndarray:
    r = 1.0 + 0.45 * np.cos(q * t)
    return np.stack([r * np.cos(p * t), r * np.sin(p * t), 0.5 * np.sin(q * t)], -1)


def _unit(v: np.ndarray) -> np.ndarray:
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def _transported_frame(tangent: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Normals that turn as little as possible along the closed curve (parallel transport),
    with the leftover twist at the seam spread evenly so the tube closes without a kink."""
    n = len(tangent)
    normal = np.empty_like(tangent)
    start = np.cross(tangent[0], [0.0, 0.0, 1.0])
    normal[0] = start / np.linalg.norm(start)
    for k in range(1, n):
        v = normal[k - 1] - np.dot(normal[k - 1], tangent[k]) * tangent[k]
        normal[k] = v / np.linalg.norm(v)
    closing = normal[-1] - np.dot(normal[-1], tangent[0]) * tangent[0]
    twist = math.atan2(np.dot(np.cross(closing, normal[0]), tangent[0]), np.dot(closing, normal[0]))
    angle = twist * np.arange(n) / n
    side = np.cross(tangent, normal)
    normal, side = (np.cos(angle)[:, None] * normal + np.sin(angle)[:, None] * side,
                    np.cos(angle)[:, None] * side - np.sin(angle)[:, None] * normal)
    return normal, side
