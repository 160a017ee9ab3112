"""trimesh's every-hit ray query, intersects_location(multiple_hits=True), with either of its
backends: embreex (trimesh.ray.ray_pyembree: re-casts from the hit point, found again on
the triangle's plane in float64, plus 1e-6 of the mesh's scale, doubling the step for a
ray that hits the same face again; at most 100 hits a ray) or its own R-tree of triangle
boxes (trimesh.ray.ray_triangle: every triangle whose box meets the ray's box in the
mesh's bounds is tested in NumPy). Single-threaded; it gets an evenly spread subset of
the rays."""

import numpy as np
import trimesh as trimesh_module
import trimesh.ray.ray_pyembree
import trimesh.ray.ray_triangle


class TrimeshAllHits:
    distribution = "trimesh"
    threads = "1 thread (NumPy and Python loops)"

    def __init__(self, backend):
        self.backend = backend
        self.name = f"trimesh_{backend}"
        self.label = f"trimesh ({backend})"
        self.intersector = (trimesh.ray.ray_pyembree.RayMeshIntersector if backend == "embreex"
                            else trimesh.ray.ray_triangle.RayMeshIntersector)

    def build(self, vertices, faces):
        mesh = trimesh_module.Trimesh(vertices=vertices, faces=faces, process=False, validate=False)
        intersector = self.intersector(mesh)
        if self.backend == "rtree":
            mesh.triangles_tree  # noqa: B018 (the R-tree, built on first use and cached)
        # One throwaway query builds whatever else is lazy (the Embree scene, face normals).
        lo, hi = vertices.min(0), vertices.max(0)
        origin = (2.0 * hi - lo)[None]
        intersector.intersects_location(origin, 0.5 * (lo + hi) - origin, multiple_hits=True)
        return intersector

    def all_hits(self, intersector, origins, dirs):
        """(run, collect): collect(out) -> (ray int64 [K], face int64 [K], t float64 [K])."""

        def run():
            return intersector.intersects_location(origins, dirs, multiple_hits=True)

        def collect(out):
            locations, ray, face = out
            ray = np.asarray(ray, dtype=np.int64)
            d = dirs[ray].astype(np.float64)
            t = np.einsum("ij,ij->i", locations - origins[ray], d) / np.einsum("ij,ij->i", d, d)
            return ray, np.asarray(face, dtype=np.int64), t

        return run, collect


def make():
    return [TrimeshAllHits("embreex"), TrimeshAllHits("rtree")]
