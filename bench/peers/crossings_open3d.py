"""Open3D's RaycastingScene (Embree underneath) for the crossing queries: list_intersections
(every hit along each ray), count_intersections (how many) and test_occlusions (any hit),
each told to use 2 threads. Rays are [n, 6] float32 tensors made before the timing."""

import numpy as np
import open3d.core as o3c

from .open3d_scene import THREADS, Open3D


class Open3DCrossings:
    name = "open3d"
    label = "Open3D RaycastingScene"
    distribution = "open3d-cpu"
    threads = f"nthreads={THREADS} for the build and every query"

    def build(self, vertices, faces):
        return Open3D().build(vertices, faces)  # the ray benchmark's scene, committed

    @staticmethod
    def _rays(origins, dirs):
        return o3c.Tensor.from_numpy(np.ascontiguousarray(np.concatenate([origins, dirs], 1), dtype=np.float32))

    def all_hits(self, scene, origins, dirs):
        """(run, collect): collect(out) -> (ray int64 [K], face int64 [K], t float64 [K])."""
        rays = self._rays(origins, dirs)

        def run():
            return scene.list_intersections(rays, nthreads=THREADS)

        def collect(out):
            return (out["ray_ids"].numpy().astype(np.int64), out["primitive_ids"].numpy().astype(np.int64),
                    out["t_hit"].numpy().astype(np.float64))

        return run, collect

    def hit_counts(self, scene, origins, dirs):
        rays = self._rays(origins, dirs)

        def run():
            return scene.count_intersections(rays, nthreads=THREADS)

        return run, lambda out: out.numpy().astype(np.int64)

    def any_hit(self, scene, origins, dirs):
        rays = self._rays(origins, dirs)

        def run():
            return scene.test_occlusions(rays, nthreads=THREADS)

        return run, lambda out: out.numpy().astype(bool)


def make():
    return Open3DCrossings()
