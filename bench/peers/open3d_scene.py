"""Open3D's RaycastingScene (Embree underneath): cast_rays and compute_closest_points,
each told to use 2 threads."""

import time

import numpy as np
import open3d as o3d
import open3d.core as o3c

from . import Adapter, Closest, RayHits, probe_ray

THREADS = 2


class Open3D(Adapter):
    name = "open3d"
    label = "Open3D RaycastingScene"
    distribution = "open3d-cpu"
    threads = f"nthreads={THREADS} for the build and every query"

    def build(self, vertices, faces):
        scene = o3d.t.geometry.RaycastingScene(nthreads=THREADS)
        scene.add_triangles(o3c.Tensor.from_numpy(vertices),
                            o3c.Tensor.from_numpy(faces.astype(np.uint32)))
        # The scene is committed on its first query.
        origin, direction = probe_ray(vertices)
        scene.cast_rays(o3c.Tensor.from_numpy(np.concatenate([origin, direction], 1)),
                        nthreads=THREADS)
        return scene

    def ray(self, scene, origins, dirs, max_t):
        rays = o3c.Tensor.from_numpy(np.ascontiguousarray(np.concatenate([origins, dirs], 1)))

        def run():
            return scene.cast_rays(rays, nthreads=THREADS)

        def collect(out):
            t = out["t_hit"].numpy()
            face = out["primitive_ids"].numpy().astype(np.int64)
            hit = np.isfinite(t) & (t < max_t)
            face[~hit] = -1
            return RayHits(hit=hit, t=t, face=face)

        return run, collect

    def closest(self, scene, points):
        query = o3c.Tensor.from_numpy(points)

        def run():
            return scene.compute_closest_points(query, nthreads=THREADS)

        def collect(out):
            point = out["points"].numpy()
            face = out["primitive_ids"].numpy().astype(np.int64)
            dist = np.linalg.norm(point.astype(np.float64) - points, axis=1)
            return Closest(dist=dist, face=face, point=point)

        return run, collect


def make():
    return Open3D()
