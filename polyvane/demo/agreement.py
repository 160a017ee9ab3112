"""Do the BVH queries find what testing every triangle finds? Checked on a sample.

Rays come from the picture's own primary rays; points half from the distance plane, half
scattered just off the surface, where nearest triangles are hardest to tell apart. Two
answers agree when their distances match to within float rounding at the mesh's scale: ties
between triangles at the same distance may name either triangle.
"""

from dataclasses import dataclass

import numpy as np
import torch

from .progress import Progress
from .queries import DeviceMesh

_TOLERANCE = 1e-4  # of the mesh's bounding radius
# Brute force tests every triangle for every sample: about as many tests as two CPU cores
# make in a second. On the CPU a block of 256 rows runs on one core, so the sample fills at
# least one block per core, which keeps the brute-force rate a fair comparison.
_TEST_BUDGET = 30_000_000
_MOST = 4096


def affordable_samples(num_faces: int, device: torch.device) -> int:
    """How many rays, and as many points, the check can afford on a mesh of this size."""
    if device.type != "cpu":
        return _MOST
    every_core = 256 * torch.get_num_threads()
    return int(min(_MOST, max(every_core, _TEST_BUDGET // max(num_faces, 1))))


@dataclass
class Agreement:
    rays: int
    rays_agreeing: int
    worst_hit_difference: float
    points: int
    points_agreeing: int
    worst_distance_difference: float

    @property
    def passed(self) -> bool:
        return self.rays_agreeing == self.rays and self.points_agreeing == self.points

    def summary(self) -> str:
        verdict = "passed" if self.passed else "FAILED"
        return (f"agreement check {verdict}: BVH and brute force agree on {self.rays_agreeing:,} of "
                f"{self.rays:,} rays (largest hit distance difference {self.worst_hit_difference:.1e}) "
                f"and {self.points_agreeing:,} of {self.points:,} points (largest distance difference "
                f"{self.worst_distance_difference:.1e})")


def check(mesh: DeviceMesh, vertices: np.ndarray, origins: np.ndarray, directions: np.ndarray,
          max_t: float, plane_points: np.ndarray, samples: int, progress: Progress,
          seed: int = 0) -> Agreement:
    rng = np.random.default_rng(seed)
    lo, hi = vertices.min(0), vertices.max(0)
    radius = float(np.linalg.norm(hi - lo)) / 2
    tolerance = _TOLERANCE * radius

    with progress.step(f"checking {samples:,} rays against brute force"):
        pick = rng.choice(len(origins), min(samples, len(origins)), replace=False)
        o, d = origins[pick], directions[pick]
        bvh = mesh.cast(o, d, max_t)
        brute = mesh.cast(o, d, max_t, brute_force=True)
        hit_gap = np.where(bvh.hit & brute.hit, np.abs(bvh.t - brute.t), 0.0)
        rays_agreeing = int(np.sum((bvh.hit == brute.hit) & (hit_gap <= tolerance)))

    with progress.step(f"checking {samples:,} points against brute force"):
        on_plane = plane_points[rng.choice(len(plane_points), samples // 2, replace=False)]
        near = vertices[rng.integers(0, len(vertices), samples - samples // 2)]
        near = near + rng.normal(0.0, 0.03 * radius, near.shape)
        points = np.concatenate([on_plane, near]).astype(np.float32)
        bvh_dist = mesh.distance(points).dist
        brute_dist = mesh.distance(points, brute_force=True).dist
        dist_gap = np.abs(bvh_dist - brute_dist)
        points_agreeing = int(np.sum(dist_gap <= tolerance))

    return Agreement(len(o), rays_agreeing, float(hit_gap.max(initial=0.0)),
                     len(points), points_agreeing, float(dist_gap.max(initial=0.0)))
