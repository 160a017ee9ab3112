"""NVIDIA Warp on its CPU device: wp.Mesh for the build, mesh_query_ray and
mesh_query_point_no_sign in a kernel. Warp runs a CPU launch on one thread."""

import numpy as np
import warp as wp

from . import Adapter, Closest, RayHits

wp.config.quiet = True
wp.init()


@wp.kernel
def _nearest_hit(mesh: wp.uint64, origins: wp.array(dtype=wp.vec3), dirs: wp.array(dtype=wp.vec3),
                 max_t: float, t: wp.array(dtype=float), face: wp.array(dtype=int)):
    i = wp.tid()
    query = wp.mesh_query_ray(mesh, origins[i], dirs[i], max_t)
    if query.result:
        t[i] = query.t
        face[i] = query.face
    else:
        face[i] = -1


@wp.kernel
def _closest_point(mesh: wp.uint64, points: wp.array(dtype=wp.vec3), max_dist: float,
                   closest: wp.array(dtype=wp.vec3), face: wp.array(dtype=int)):
    i = wp.tid()
    query = wp.mesh_query_point_no_sign(mesh, points[i], max_dist)
    if query.result:
        closest[i] = wp.mesh_eval_position(mesh, query.face, query.u, query.v)
        face[i] = query.face
    else:
        face[i] = -1


class Warp(Adapter):
    name = "warp"
    label = "Warp (CPU device)"
    distribution = "warp-lang"
    threads = "1 thread: Warp runs CPU launches serially (no thread setting)"

    def __init__(self):
        super().__init__()
        self._compiled = False

    def _compile(self):
        # Kernel compilation (cached on disk) is not part of any measured query.
        if self._compiled:
            return
        v = wp.array(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32), dtype=wp.vec3, device="cpu")
        mesh = wp.Mesh(points=v, indices=wp.array(np.arange(3, dtype=np.int32), dtype=wp.int32, device="cpu"))
        one = wp.zeros(1, dtype=wp.vec3, device="cpu")
        scalar, index = wp.zeros(1, dtype=float, device="cpu"), wp.zeros(1, dtype=int, device="cpu")
        wp.launch(_nearest_hit, dim=1, inputs=[mesh.id, one, one, 1.0, scalar, index], device="cpu")
        wp.launch(_closest_point, dim=1, inputs=[mesh.id, one, 1.0, one, index], device="cpu")
        wp.synchronize_device("cpu")
        self._compiled = True

    def build(self, vertices, faces):
        self._compile()
        points = wp.array(vertices, dtype=wp.vec3, device="cpu")
        indices = wp.array(faces.reshape(-1), dtype=wp.int32, device="cpu")
        mesh = wp.Mesh(points=points, indices=indices)
        return mesh, points, indices

    def ray(self, handle, origins, dirs, max_t):
        mesh = handle[0]
        n = len(origins)
        o = wp.array(origins, dtype=wp.vec3, device="cpu")
        d = wp.array(dirs, dtype=wp.vec3, device="cpu")
        t = wp.zeros(n, dtype=float, device="cpu")
        face = wp.zeros(n, dtype=int, device="cpu")

        def run():
            wp.launch(_nearest_hit, dim=n, inputs=[mesh.id, o, d, float(max_t), t, face], device="cpu")
            wp.synchronize_device("cpu")

        def collect(_):
            f = face.numpy()
            return RayHits(hit=f >= 0, t=t.numpy(), face=f)

        return run, collect

    def closest(self, handle, points):
        mesh = handle[0]
        n = len(points)
        p = wp.array(points, dtype=wp.vec3, device="cpu")
        closest = wp.zeros(n, dtype=wp.vec3, device="cpu")
        face = wp.zeros(n, dtype=int, device="cpu")

        def run():
            wp.launch(_closest_point, dim=n, inputs=[mesh.id, p, 1.0e6, closest, face], device="cpu")
            wp.synchronize_device("cpu")

        def collect(_):
            c = closest.numpy()
            return Closest(dist=np.linalg.norm(c.astype(np.float64) - points, axis=1), face=face.numpy(), point=c)

        return run, collect


def make():
    return Warp()
