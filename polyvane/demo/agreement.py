"""Do the BVH queries find what testing every triangle finds? Checked on a sample. And do
the areas measured voxel by voxel add up to the mesh's area?

Rays come from the picture's own primary rays; points half from the distance plane, half
scattered just off the surface, where nearest triangles are hardest to tell apart. Two
answers agree when their distances match to within float rounding at the mesh's scale: ties
between triangles at the same distance may name either triangle.

Brute force tests every triangle for every sample, so on a large mesh on a CPU it affords
few: the sample grows from a small probe to what a time budget allows at the probe's pace.
"""

import time
from dataclasses import dataclass

import numpy as np

from .progress import Progress
from .queries import DeviceMesh

_TOLERANCE = 1e-4  # of the mesh's bounding radius
_PROBE = 16
_MOST = 4096
_BUDGET_SECONDS = 0.5  # of brute force, for the rays and again for the points
_AREA_TOLERANCE = 1e-4  # relative: float32 clipping of every piece, added up in float64


@dataclass
class Agreement:
    rays: int
    rays_agreeing: int
    worst_hit_difference: float
    points: int
    points_agreeing: int
    worst_distance_difference: float
    mesh_area: float = 0.0
    voxel_area: float = 0.0  # the areas of all voxels added up

    @property
    def area_difference(self) -> float:
        return abs(self.voxel_area - self.mesh_area) / self.mesh_area if self.mesh_area > 0 else 0.0

    @property
    def passed(self) -> bool:
        return (self.rays_agreeing == self.rays and self.points_agreeing == self.points
                and self.area_difference <= _AREA_TOLERANCE)

    def summary(self) -> str:
        verdict = "passed" if self.passed else "FAILED"
        return (f"agreement check {verdict}: BVH and brute force agree on {self.rays_agreeing:,} of "
                f"{self.rays:,} rays (largest hit distance difference {self.worst_hit_difference:.1e}) "
                f"and {self.points_agreeing:,} of {self.points:,} points (largest distance difference "
                f"{self.worst_distance_difference:.1e}); the voxels' areas add up to "
                f"{self.voxel_area:.6g} against the mesh's {self.mesh_area:.6g} (relative difference "
                f"{self.area_difference:.1e})")


def check(mesh: DeviceMesh, vertices: np.ndarray, origins: np.ndarray, directions: np.ndarray,
          max_t: float, plane_points: np.ndarray, samples: int | None, progress: Progress,
          areas: tuple[float, float] = (0.0, 0.0), seed: int = 0) -> Agreement:
    """Compares the BVH and brute-force answers on `samples` rays and as many points, or on
    as many as the time budget allows when `samples` is None; `areas` are the mesh's area
    and the voxels' areas added up."""
    rng = np.random.default_rng(seed)
    lo, hi = vertices.min(0), vertices.max(0)
    radius = float(np.linalg.norm(hi - lo)) / 2
    tolerance = _TOLERANCE * radius

    pick = rng.permutation(len(origins))[:samples or _MOST]
    ray_origins, ray_directions = origins[pick], directions[pick]

    def compare_rays(begin, end):
        o, d = ray_origins[begin:end], ray_directions[begin:end]
        bvh = mesh.cast(o, d, max_t)
        brute = mesh.cast(o, d, max_t, brute_force=True)
        gap = np.where(bvh.hit & brute.hit, np.abs(bvh.t - brute.t), 0.0)
        return (bvh.hit == brute.hit) & (gap <= tolerance), gap

    # Alternate plane and near-surface points, so that every leading part holds both halves.
    wanted = samples or _MOST
    on_plane = plane_points[rng.choice(len(plane_points), (wanted + 1) // 2)]
    near = vertices[rng.integers(0, len(vertices), wanted // 2)]
    near = near + rng.normal(0.0, 0.03 * radius, near.shape)
    points = np.empty((wanted, 3), np.float32)
    points[0::2], points[1::2] = on_plane, near

    def compare_points(begin, end):
        p = points[begin:end]
        gap = np.abs(mesh.distance(p).dist - mesh.distance(p, brute_force=True).dist)
        return gap <= tolerance, gap

    with progress.step("checking rays against brute force"):
        ray_agrees, ray_gap = _sample(compare_rays, len(ray_origins), samples is None)
    with progress.step("checking points against brute force"):
        point_agrees, point_gap = _sample(compare_points, len(points), samples is None)
    return Agreement(len(ray_agrees), int(ray_agrees.sum()), float(ray_gap.max(initial=0.0)),
                     len(point_agrees), int(point_agrees.sum()), float(point_gap.max(initial=0.0)), *areas)


def _sample(compare, available, budgeted):
    """compare(begin, end) on the leading samples: all `available` of them, or when
    `budgeted` a probe and then as many as the budget allows at the probe's pace."""
    if not budgeted:
        return compare(0, available)
    start = time.perf_counter()
    first = compare(0, min(_PROBE, available))
    pace = (time.perf_counter() - start) / len(first[0])
    end = int(min(available, max(_PROBE, _BUDGET_SECONDS / max(pace, 1e-9))))
    if end <= _PROBE:
        return first
    rest = compare(_PROBE, end)
    return tuple(np.concatenate(parts) for parts in zip(first, rest))
