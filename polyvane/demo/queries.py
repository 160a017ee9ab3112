"""The mesh on the query device, its BVH, and the demo's queries on it, timed.

Queries run in chunks so that long ones can show progress; a chunk is many blocks of 256
rows, enough to keep every core (or the GPU) busy.
"""

import time
from dataclasses import dataclass

import numpy as np
import torch

from ..device import kernel_device, wait_for_kernels
from .progress import Progress, Share

_CHUNK = 1 << 15


@dataclass
class Timing:
    """Rows answered by one query function and the wall time its calls took."""

    count: int = 0
    seconds: float = 0.0
    widest: int = 0  # rows of the largest call: on the CPU, one core runs each 256 of them

    @property
    def rate(self) -> float:
        return self.count / self.seconds if self.seconds > 0 else float("inf")


@dataclass
class RayHits:
    hit: np.ndarray  # bool [n]
    t: np.ndarray  # float32 [n]: distance along the ray's unit direction
    face: np.ndarray  # int32 [n]: -1 for a miss
    point: np.ndarray  # float32 [n, 3]: meaningful where hit


@dataclass
class Distances:
    dist: np.ndarray  # float32 [n]
    face: np.ndarray  # int32 [n]
    closest: np.ndarray  # float32 [n, 3]


class DeviceMesh:
    """A triangle mesh held on the query device together with its BVH."""

    def __init__(self, vertices: np.ndarray, faces: np.ndarray, max_leaf_size: int):
        import arbor_gpu
        import quarn_gpu

        self._arbor, self._quarn = arbor_gpu, quarn_gpu
        self.device = kernel_device()
        self.num_faces = len(faces)
        self.vertices = torch.from_numpy(vertices).to(self.device)
        self.faces = torch.from_numpy(faces).to(self.device)
        self.timings: dict[str, Timing] = {}
        start = time.perf_counter()
        self.nodes, self.triangles = arbor_gpu.build_bvh(self.vertices, self.faces, max_leaf_size)
        wait_for_kernels(self.device)
        self.timings["build_bvh"] = Timing(self.num_faces, time.perf_counter() - start, self.num_faces)

    def cast(self, origins: np.ndarray, directions: np.ndarray, max_t: float,
             progress: Progress | Share | None = None, brute_force: bool = False) -> RayHits:
        """Nearest hits of rays with the mesh: through the BVH, or by testing every triangle."""
        if brute_force:
            name = "ray_mesh_intersect"
            query = lambda o, d: self._quarn.ray_mesh_intersect(self.vertices, self.faces, o, d, max_t)[:4]
        else:
            name = "bvh_ray_intersect"
            query = lambda o, d: self._arbor.bvh_ray_intersect(self.nodes, self.triangles, o, d, max_t)
        return RayHits(*self._chunked(name, query, (origins, directions), progress))

    def distance(self, points: np.ndarray, progress: Progress | Share | None = None,
                 brute_force: bool = False) -> Distances:
        """Unsigned distances of points to the mesh, nearest faces and closest points."""
        if brute_force:
            name = "point_mesh_udf"
            query = lambda p: self._quarn.point_mesh_udf(self.vertices, self.faces, p)[:3]
        else:
            name = "bvh_udf"
            query = lambda p: self._arbor.bvh_udf(self.nodes, self.triangles, p)[:3]
        return Distances(*self._chunked(name, query, (points,), progress))

    def box_pairs(self, box_min: np.ndarray, box_max: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Every (box, face) pair of a box and a triangle that overlap, found through the BVH,
        as int64 box rows and face rows."""
        lo, hi = (torch.from_numpy(a).to(self.device) for a in (box_min, box_max))
        _, pair_box, pair_face = self._timed("bvh_aabb_intersect", len(box_min),
                                             lambda: self._arbor.bvh_aabb_intersect(self.nodes, self.triangles, lo, hi))
        return pair_box.cpu().numpy().astype(np.int64), pair_face.cpu().numpy().astype(np.int64)

    def clipped_areas(self, box_min: np.ndarray, box_max: np.ndarray, pair_box: np.ndarray,
                      pair_face: np.ndarray) -> np.ndarray:
        """Area of each pair's triangle inside its box, float32: the faces' vertices as
        triangles (row f of them is face f), the pairs as the clip's int64 candidates."""
        lo, hi, boxes, faces = (torch.from_numpy(a).to(self.device) for a in (box_min, box_max, pair_box, pair_face))
        tris_verts = self.vertices[self.faces.long()].contiguous()
        area = self._timed("sat_clip_polygon", len(pair_box),
                           lambda: self._quarn.sat_clip_polygon(lo, hi, tris_verts, boxes, faces, 0, 0.0))[4]
        return area.cpu().numpy()

    def _timed(self, name, count, query):
        wait_for_kernels(self.device)
        start = time.perf_counter()
        results = query()
        wait_for_kernels(self.device)
        timing = self.timings.setdefault(name, Timing())
        timing.seconds += time.perf_counter() - start
        timing.count += count
        timing.widest = max(timing.widest, count)
        return results

    def _chunked(self, name, query, inputs, progress):
        n = len(inputs[0])
        timing = self.timings.setdefault(name, Timing())
        parts = []
        for begin in range(0, max(n, 1), _CHUNK):
            chunk = [torch.from_numpy(np.ascontiguousarray(a[begin:begin + _CHUNK])).to(self.device)
                     for a in inputs]
            wait_for_kernels(self.device)
            start = time.perf_counter()
            results = query(*chunk)
            wait_for_kernels(self.device)
            timing.seconds += time.perf_counter() - start
            timing.count += len(chunk[0])
            timing.widest = max(timing.widest, len(chunk[0]))
            parts.append([r.cpu().numpy() for r in results])
            if progress is not None:
                progress.update(min(n, begin + _CHUNK), n)
        return [np.concatenate(column) for column in zip(*parts)]
