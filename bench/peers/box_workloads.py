"""The box workloads of the comparison, on the meshes of workloads.py: a voxel grid over
the mesh's bounding box (almost every voxel empty) and random boxes of many sizes."""

from __future__ import annotations

import numpy as np

from .workloads import bounds


class VoxelGrid:
    """A cube of n^3 cubic voxels from the mesh's minimum corner, its side the mesh's
    largest extent; voxel (i, j, k) is box row (i * n + j) * n + k."""

    def __init__(self, vertices: np.ndarray, n: int = 128):
        lo, hi = bounds(vertices)
        self.n = n
        self.origin = lo
        self.size = float((hi - lo).max()) / n
        ijk = np.stack(np.meshgrid(*[np.arange(n)] * 3, indexing="ij"), -1).reshape(-1, 3)
        self.lo = np.ascontiguousarray(lo + ijk * self.size, dtype=np.float32)
        self.hi = np.ascontiguousarray(lo + (ijk + 1) * self.size, dtype=np.float32)


def random_boxes(vertices: np.ndarray, count: int = 10_000, seed: int = 13):
    """(lo, hi) float32 [count, 3]: centres uniform in the mesh's box, half-sizes per axis
    log-uniform from 0.1 % to 10 % of its largest extent."""
    rng = np.random.default_rng(seed)
    lo, hi = bounds(vertices)
    extent = float((hi - lo).max())
    centres = lo + rng.random((count, 3)) * (hi - lo)
    half = extent * np.exp(rng.uniform(np.log(1e-3), np.log(0.1), (count, 3)))
    return (np.ascontiguousarray(centres - half, dtype=np.float32),
            np.ascontiguousarray(centres + half, dtype=np.float32))
