"""Deterministic inputs shared by every library in the comparison.

The default mesh is a bumpy tube around a (2, 3) torus knot: closed, curved everywhere,
folded so that camera rays cross several layers, and sized exactly by its grid. The others
are surfaces a new user would try: the marching-cubes surface of a field of blobs (many
small triangles in every orientation, some of them slivers) and a height-field terrain
(a flat grid of nearly horizontal triangles). Rays come from a pinhole camera or from
anywhere in the mesh's box in any direction; query points are either just off the surface
or spread through a box around the mesh.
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


def marching_cubes_blobs(num_triangles: int, seed: int = 5, closed: bool = False) -> tuple[np.ndarray, np.ndarray]:
    """The zero level of a sum of random blobs and ripples, by scikit-image's marching
    cubes, on a grid chosen for about num_triangles triangles. `closed`: the field padded
    with empty space, so that blobs cut by the grid's faces are closed too, and the faces
    turned outward."""
    from skimage import measure

    rng = np.random.default_rng(seed)
    centres = rng.uniform(0.2, 0.8, (12, 3))
    radii = rng.uniform(0.08, 0.18, 12)

    def surface(side):
        axis = np.linspace(0.0, 1.0, side, dtype=np.float32)
        x, y, z = np.meshgrid(axis, axis, axis, indexing="ij")
        field = np.zeros_like(x)
        for c, r in zip(centres, radii):
            field += np.exp(-((x - c[0]) ** 2 + (y - c[1]) ** 2 + (z - c[2]) ** 2) / (2 * r * r))
        field += 0.05 * np.sin(23.0 * x) * np.sin(19.0 * y) * np.sin(29.0 * z)
        if closed:
            field = np.pad(field, 1)
        vertices, faces, _, _ = measure.marching_cubes(field, 0.5, spacing=(1.0 / (side - 1),) * 3)
        return vertices, faces[:, ::-1] if closed else faces

    probe = 48
    side = int(round(probe * (num_triangles / len(surface(probe)[1])) ** 0.5))
    vertices, faces = surface(side)
    return np.ascontiguousarray(vertices, dtype=np.float32), np.ascontiguousarray(faces, dtype=np.int32)


def terrain(num_triangles: int, seed: int = 3) -> tuple[np.ndarray, np.ndarray]:
    """A height field over the unit square: a few octaves of random ripples, heights up to
    about a tenth of the footprint, 2 s^2 triangles on an s x s grid, s^2 about half of
    num_triangles."""
    rng = np.random.default_rng(seed)
    side = int(round((num_triangles / 2) ** 0.5))
    axis = np.linspace(0.0, 1.0, side + 1)
    x, y = np.meshgrid(axis, axis, indexing="ij")
    height = np.zeros_like(x)
    for octave in range(6):
        frequency = 2.0 ** octave * 3.0
        phase = rng.uniform(0, 2 * np.pi, 2)
        angle = rng.uniform(0, np.pi)
        u = np.cos(angle) * x + np.sin(angle) * y
        v = -np.sin(angle) * x + np.cos(angle) * y
        height += 0.05 / 2.0 ** octave * np.sin(frequency * u + phase[0]) * np.cos(frequency * v + phase[1])
    vertices = np.stack([x, y, height], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    a = i * (side + 1) + j
    b, c, d = a + side + 1, a + side + 2, a + 1
    faces = np.stack([np.stack([a, b, c], -1), np.stack([a, c, d], -1)], axis=2).reshape(-1, 3)
    return np.ascontiguousarray(vertices, dtype=np.float32), np.ascontiguousarray(faces, dtype=np.int32)


MESHES = {"knot": torus_knot, "cubes": marching_cubes_blobs, "terrain": terrain}


def make_mesh(kind: str, num_triangles: int) -> tuple[np.ndarray, np.ndarray]:
    """The mesh of that kind with (for the knot exactly, else about) num_triangles triangles."""
    return MESHES[kind](num_triangles)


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


def incoherent_rays(vertices: np.ndarray, count: int, seed: int = 13):
    """Rays from anywhere in the mesh's box in uniformly random directions (origins, unit
    directions), float32 [count, 3]: no two neighbours share a path through the hierarchy."""
    rng = np.random.default_rng(seed)
    lo, hi = bounds(vertices)
    origins = lo + rng.random((count, 3)) * (hi - lo)
    dirs = rng.normal(size=(count, 3))
    dirs /= np.linalg.norm(dirs, axis=1, keepdims=True)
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
