"""Meshes for the tests of the Python layer: a small closed knot, and a grid whose integer
coordinates every real dtype holds exactly."""

import numpy as np

from polyvane.demo.torus_knot import torus_knot


def knot(num_faces=400):
    """Vertices float32 [V, 3] and faces int32 [F, 3] of a closed torus knot."""
    return torus_knot(num_faces)


def integer_grid(n=4):
    """A wavy n x n grid of squares split into triangles, all coordinates small integers."""
    ij = np.stack(np.meshgrid(np.arange(n + 1), np.arange(n + 1), indexing="ij"), -1).reshape(-1, 2)
    vertices = np.concatenate([ij, (ij.sum(1, keepdims=True) % 3)], axis=1).astype(np.int64)
    corner = (np.arange(n)[:, None] * (n + 1) + np.arange(n)[None, :]).reshape(-1)
    faces = np.concatenate([np.stack([corner, corner + n + 1, corner + 1], 1),
                            np.stack([corner + 1, corner + n + 1, corner + n + 2], 1)])
    return vertices, faces


def points_around(vertices, count, seed=0, margin=0.3):
    """Random points in the mesh's bounding box grown by `margin` of its size, float32."""
    rng = np.random.default_rng(seed)
    low, high = vertices.min(0), vertices.max(0)
    grow = margin * (high - low)
    return rng.uniform(low - grow, high + grow, (count, 3)).astype(np.float32)
