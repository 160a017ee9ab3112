"""Every hit along rays with Embree 4 (embreex) by re-casting, and its occlusion query.

embreex exposes a ray's origin, direction and tfar but no tnear (it sets tnear to 0), so
the documented continuation "same origin, tnear just past the hit" is not reachable from
Python. The loop here re-casts from the hit point moved a small offset further along the
ray: origin' = o + (t_hit + STEP * diagonal / |d|) d, computed in float64 and rounded to
float32, one cast per pass over the rays still alive, until a cast finds nothing. Hits
closer together than the offset are lost (one of them), and of several triangles met at
the same point (a shared edge or vertex) each cast finds one. rtcIntersect1 and
rtcOccluded1 run one ray at a time on the calling thread (embreex has no thread setting).
"""

import numpy as np
import embreex.mesh_construction as mesh_construction
import embreex.rtcore_scene as rtcore_scene

# The re-cast's step past the previous hit, as a share of the mesh's box diagonal.
STEP = 1e-6
MAX_PASSES = 10_000
THREADS = "1 thread: rtcIntersect1 / rtcOccluded1 per ray (embreex has no thread setting)"


def embree_scene(vertices, faces):
    """(scene, mesh) committed, untimed: the scene refers to the mesh's buffers."""
    scene = rtcore_scene.EmbreeScene(robust=False)
    mesh = mesh_construction.TriangleMesh(scene, vertices, faces)
    lo, hi = vertices.min(0), vertices.max(0)
    origin = (2.0 * hi - lo)[None].astype(np.float32)
    scene.run(origin, (0.5 * (lo + hi) - origin).astype(np.float32))  # commits the scene
    return scene, mesh


class EmbreeRecast:
    name = "embree_recast"
    label = "Embree re-casts (embreex)"
    distribution = "embreex"
    threads = THREADS
    how = (f"re-cast from the hit point + {STEP:g} x box diagonal along the ray "
           "(embreex sets no tnear)")

    def build(self, vertices, faces):
        lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
        return embree_scene(vertices, faces) + (float(np.linalg.norm(hi - lo)),)

    def all_hits(self, handle, origins, dirs):
        """(run, collect): collect(out) -> (ray int64 [K], face int64 [K], t float64 [K])."""
        scene, _, diagonal = handle
        o64, d64 = origins.astype(np.float64), dirs.astype(np.float64)
        step = STEP * diagonal / np.linalg.norm(d64, axis=1)

        def run():
            found_ray, found_face, found_t = [], [], []
            alive = np.arange(len(origins))
            start = np.zeros(len(origins))  # where each live ray's next cast begins, in t
            for _ in range(MAX_PASSES):
                if not len(alive):
                    break
                if found_ray:
                    o = (o64[alive] + start[:, None] * d64[alive]).astype(np.float32)
                    out = scene.run(o, dirs[alive], output=1)
                else:  # the first cast from the ray's own origin
                    out = scene.run(origins, dirs, output=1)
                hit = out["primID"] >= 0
                alive, start = alive[hit], start[hit] + out["tfar"][hit]
                found_ray.append(alive)
                found_face.append(out["primID"][hit])
                found_t.append(start)
                start = start + step[alive]
            return found_ray, found_face, found_t

        def collect(out):
            ray, face, t = (np.concatenate(x) for x in out)
            return ray.astype(np.int64), face.astype(np.int64), t

        return run, collect

    def any_hit(self, handle, origins, dirs):
        scene = handle[0]

        def run():
            return scene.run(origins, dirs, query="OCCLUDED")

        return run, lambda out: out != -1


class EmbreeSegmentRecast:
    """Segment crossings by the same re-cast loop as EmbreeRecast, for segments [S, 2, 3]:
    from A along B - A with tfar = 1, re-cast from each hit + STEP x box diagonal until a
    cast finds nothing or passes B. The interface of peers/segments_*.py. Beside
    segments_embree.py, whose step is 1e-6 of the segment's own length: on short segments
    (a mesh's edges) that is below the rounding of a float32 origin, so a re-cast can hit
    the triangle just hit again (it reports that crossing twice)."""

    name = "embree_diag"
    label = "Embree re-casts, step 1e-6 diag (embreex)"
    distribution = "embreex"
    threads = THREADS

    def prepare(self, vertices, faces, segments):
        scene, mesh = embree_scene(vertices, faces)
        lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
        a64 = segments[:, 0].astype(np.float64)
        d64 = segments[:, 1].astype(np.float64) - a64
        origins = np.ascontiguousarray(segments[:, 0], dtype=np.float32)
        dirs = np.ascontiguousarray(d64, dtype=np.float32)
        with np.errstate(divide="ignore"):
            step = STEP * np.linalg.norm(hi - lo) / np.linalg.norm(d64, axis=1)

        def run():
            found_seg, found_tri = [], []
            alive = np.arange(len(origins))
            start = np.zeros(len(origins))
            for _ in range(MAX_PASSES):
                if not len(alive):
                    break
                if found_seg:
                    o = (a64[alive] + start[:, None] * d64[alive]).astype(np.float32)
                    out = scene.run(o, dirs[alive], dists=(1.0 - start).astype(np.float32), output=1)
                else:
                    out = scene.run(origins, dirs, dists=np.ones(len(origins), np.float32), output=1)
                hit = out["primID"] >= 0
                alive, start = alive[hit], start[hit] + out["tfar"][hit]
                found_seg.append(alive)
                found_tri.append(out["primID"][hit])
                start = start + step[alive]
                keep = start < 1.0
                alive, start = alive[keep], start[keep]
            return np.concatenate(found_seg), np.concatenate(found_tri)

        self._keep = mesh
        return run, lambda out: (out[0].astype(np.int64), out[1].astype(np.int64))


def make():
    return EmbreeRecast()
