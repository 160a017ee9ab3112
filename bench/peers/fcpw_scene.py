"""FCPW's CPU scene: a vectorized surface-area BVH, batched ray and closest-point queries.

Its batched queries start their own std::threads and take no thread count; pinning the
process to two cores is what limits them."""

import numpy as np
import fcpw as fcpw_module

from . import Adapter, Closest, RayHits


class FCPW(Adapter):
    name = "fcpw"
    label = "FCPW"
    distribution = "fcpw"
    threads = "no thread setting: its batch queries start their own threads, confined to the pinned cores"

    def build(self, vertices, faces):
        scene = fcpw_module.scene_3D()
        scene.set_object_count(1)
        scene.set_object_vertices(np.asfortranarray(vertices), 0)
        scene.set_object_triangles(np.asfortranarray(faces), 0)
        scene.build(fcpw_module.aggregate_type.bvh_surface_area, True)
        return scene

    def ray(self, scene, origins, dirs, max_t):
        o, d = np.asfortranarray(origins), np.asfortranarray(dirs)
        bounds = np.full(len(origins), max_t, dtype=np.float32)
        interactions = fcpw_module.interaction_3D_list()

        def run():
            scene.intersect(o, d, bounds, interactions, False)
            return interactions

        def collect(out):
            face = np.fromiter((i.primitive_index for i in out), dtype=np.int64, count=len(out))
            t = np.fromiter((i.d for i in out), dtype=np.float64, count=len(out))
            hit = face >= 0
            return RayHits(hit=hit, t=t, face=np.where(hit, face, -1))

        return run, collect

    def closest(self, scene, points):
        query = np.asfortranarray(points)
        radii = np.full(len(points), np.inf, dtype=np.float32)
        interactions = fcpw_module.interaction_3D_list()

        def run():
            scene.find_closest_points(query, radii, interactions)
            return interactions

        def collect(out):
            n = len(out)
            face = np.fromiter((i.primitive_index for i in out), dtype=np.int64, count=n)
            dist = np.fromiter((i.d for i in out), dtype=np.float64, count=n)
            point = np.array([i.p for i in out], dtype=np.float64).reshape(n, 3)
            return Closest(dist=dist, face=face, point=point)

        return run, collect


def make():
    return FCPW()
