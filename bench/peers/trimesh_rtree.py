"""trimesh's own queries: an R-tree of triangle boxes (libspatialindex through rtree),
ray_triangle.RayMeshIntersector for rays and proximity.closest_point for distances.
Its Embree-backed ray path is left out on purpose: that would be Embree again. It runs on
one thread (NumPy and Python loops), so it gets a smaller query count."""

import numpy as np
import trimesh as trimesh_module
import trimesh.proximity
import trimesh.ray.ray_triangle

from . import Adapter, Closest, RayHits

# Query counts that keep each of its runs to about ten seconds: a ray tests every triangle
# whose box meets the ray's box within the mesh's bounds, and a far point's R-tree search
# widens with its distance, so both caps shrink as the mesh grows.
RAY_TRIANGLE_BUDGET = 2e7
FAR_POINT_TRIANGLE_BUDGET = 1e8
NEAR_POINTS = 10_000


class Trimesh(Adapter):
    name = "trimesh"
    label = "trimesh (R-tree)"
    distribution = "trimesh"
    threads = "1 thread (NumPy and Python loops over an R-tree)"

    def build(self, vertices, faces):
        mesh = trimesh_module.Trimesh(vertices=vertices, faces=faces, process=False, validate=False)
        mesh.triangles_tree  # the R-tree over triangle boxes, built on first use and cached
        return mesh

    def ray(self, mesh, origins, dirs, max_t):
        intersector = trimesh.ray.ray_triangle.RayMeshIntersector(mesh)

        def run():
            return intersector.intersects_id(origins, dirs, multiple_hits=False, return_locations=True)

        def collect(out):
            tri, ray, location = out
            n = len(origins)
            face = np.full(n, -1, dtype=np.int64)
            t = np.full(n, np.inf)
            face[ray] = tri
            t[ray] = np.einsum("ij,ij->i", location - origins[ray], dirs[ray])
            hit = (face >= 0) & (t < max_t)
            face[~hit] = -1
            return RayHits(hit=hit, t=t, face=face)

        return run, collect

    def closest(self, mesh, points):
        def run():
            return trimesh.proximity.closest_point(mesh, points)

        def collect(out):
            point, dist, face = out
            return Closest(dist=dist, face=np.asarray(face, dtype=np.int64), point=point)

        return run, collect

    def query_cap(self, kind, num_triangles):
        if kind == "ray":
            return max(10, int(RAY_TRIANGLE_BUDGET / num_triangles))
        if kind == "far":
            return max(50, int(FAR_POINT_TRIANGLE_BUDGET / num_triangles))
        return NEAR_POINTS


def make():
    return Trimesh()
