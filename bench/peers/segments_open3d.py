"""Segment crossings with Open3D's RaycastingScene: list_intersections of the ray from A
along B - A, which lists every hit along the whole line beyond A; the hits with t <= 1 (in
units of B - A) are the segment's crossings."""

import numpy as np
import open3d as o3d
import open3d.core as o3c

THREADS = 2


class Open3DSegments:
    name = "open3d"
    label = "Open3D list_intersections"
    distribution = "open3d-cpu"
    threads = f"nthreads={THREADS} for the build and the query"

    def prepare(self, vertices, faces, segments):
        """(run, collect) for the segments [S, 2, 3] against the mesh; the scene is built
        and committed here, untimed."""
        scene = o3d.t.geometry.RaycastingScene(nthreads=THREADS)
        scene.add_triangles(o3c.Tensor.from_numpy(vertices), o3c.Tensor.from_numpy(faces.astype(np.uint32)))
        rays = np.ascontiguousarray(np.concatenate([segments[:, 0], segments[:, 1] - segments[:, 0]], 1),
                                    dtype=np.float32)
        scene.cast_rays(o3c.Tensor.from_numpy(rays[:1]), nthreads=THREADS)  # commits the scene
        rays = o3c.Tensor.from_numpy(rays)

        def run():
            return scene.list_intersections(rays, nthreads=THREADS)

        def collect(out):
            t = out["t_hit"].numpy()
            keep = t <= 1.0
            return out["ray_ids"].numpy()[keep].astype(np.int64), out["primitive_ids"].numpy()[keep].astype(np.int64)

        return run, collect


def make():
    return Open3DSegments()
