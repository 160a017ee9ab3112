"""Segment crossings with Embree (embreex) by repeated nearest-hit casts: cast from A along
B - A up to B, then again from just past each hit, until a cast finds nothing. Each cast
finds one triangle, so of several triangles met at the same point (a shared edge or
vertex) all but one are lost."""

import numpy as np
import embreex.mesh_construction as mesh_construction
import embreex.rtcore_scene as rtcore_scene

# Each re-cast starts this far (in units of B - A) past the previous hit, so that it does
# not find the same triangle again.
STEP = 1e-6


class EmbreeSegments:
    name = "embree"
    label = "Embree re-casts (embreex)"
    distribution = "embreex"
    threads = "1 thread: rtcIntersect1 per ray (embreex has no thread setting)"

    def prepare(self, vertices, faces, segments):
        scene = rtcore_scene.EmbreeScene(robust=False)
        mesh = mesh_construction.TriangleMesh(scene, vertices, faces)
        origins = np.ascontiguousarray(segments[:, 0], dtype=np.float32)
        dirs = np.ascontiguousarray(segments[:, 1] - segments[:, 0], dtype=np.float32)
        scene.run(origins[:1], dirs[:1], dists=np.ones(1, np.float32))  # commits the scene

        def run():
            found_seg, found_tri = [], []
            alive = np.arange(len(origins))
            start = np.zeros(len(origins), np.float64)  # where each live segment's next cast begins
            while len(alive):
                o = (origins[alive] + start[:, None] * dirs[alive]).astype(np.float32)
                out = scene.run(o, dirs[alive], dists=(1.0 - start).astype(np.float32), output=1)
                hit = out["primID"] >= 0
                found_seg.append(alive[hit])
                found_tri.append(out["primID"][hit])
                start = start[hit] + out["tfar"][hit] + STEP
                alive = alive[hit]
                keep = start < 1.0
                alive, start = alive[keep], start[keep]
            return np.concatenate(found_seg), np.concatenate(found_tri)

        def collect(out):
            return out[0].astype(np.int64), out[1].astype(np.int64)

        self._keep = mesh  # the scene refers to the mesh's buffers
        return run, collect


def make():
    return EmbreeSegments()
