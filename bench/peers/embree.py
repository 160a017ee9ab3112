"""Embree 4 through embreex: rtcCommitScene for the build, rtcIntersect1 per ray.

embreex creates its device with no configuration, so the build's TBB pool follows the
process's CPU affinity (the pinned cores); its ray loop calls rtcIntersect1 one ray at a
time on the calling thread."""

import time

import embreex.mesh_construction as mesh_construction
import embreex.rtcore_scene as rtcore_scene

from . import Adapter, RayHits, probe_ray


class Embree(Adapter):
    name = "embree"
    label = "Embree (embreex)"
    distribution = "embreex"
    threads = "build: TBB on the pinned cores (embreex has no thread setting); rays: 1 thread, rtcIntersect1 per ray"

    def build(self, vertices, faces):
        start = time.perf_counter()
        # Embree's default (non-robust) traversal, the fast path a renderer would use.
        scene = rtcore_scene.EmbreeScene(robust=False)
        mesh = mesh_construction.TriangleMesh(scene, vertices, faces)
        copied = time.perf_counter()
        # The scene is committed, its hierarchy built, by its first query.
        scene.run(*probe_ray(vertices), dists=1e6)
        self.build_parts = {"copy into Embree": copied - start,
                            "rtcCommitScene": time.perf_counter() - copied}
        return scene, mesh

    def ray(self, handle, origins, dirs, max_t):
        scene = handle[0]

        def run():
            return scene.run(origins, dirs, dists=float(max_t), output=1)

        def collect(out):
            face = out["primID"]
            return RayHits(hit=face >= 0, t=out["tfar"], face=face)

        return run, collect


def make():
    return Embree()
