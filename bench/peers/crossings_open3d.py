"""Open3D's RaycastingScene (Embree underneath) for the crossing queries: list_intersections
(every hit along each ray), count_intersections (how many) and test_occlusions (any hit),
each told to use 2 threads. Rays are [n, 6] float32 tensors made before the timing."""

import numpy as np
import open3d as o3d
import open3d.core as o3c

THREADS = 2


class Open3DCrossings:
    name = "open3d"
    label = "Open3D RaycastingScene"
    distribution = "open3d-cpu"
    threads = f"nthreads={THREADS} for the build and every query"

    def build(self, vertices, faces):
        scene = o3d.t.geometry.RaycastingScene(nthreads=THREADS)
        scene.add_triangles(o3c.Tensor.from_numpy(vertices), o3c.Tensor.from_numpy(faces.astype(np.uint32)))
        lo, hi = vertices.min(0), vertices.max(0)
        origin = (2.0 * hi - lo).astype(np.float32)
        probe = np.concatenate([origin, (0.5 * (lo + hi) - origin).astype(np.float32)])[None]
        scene.cast_rays(o3c.Tensor.from_numpy(np.ascontiguousarray(probe)), nthreads=THREADS)  # commits it
        return scene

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
