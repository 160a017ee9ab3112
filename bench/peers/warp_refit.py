"""NVIDIA Warp on its CPU device: one wp.Mesh built once, then refitted to moved vertices.

The CPU build takes Warp's default constructor there, the top-down SAH builder (its LBVH is
GPU-only and falls back to SAH on the CPU). The CPU refit is one serial C++ pass, on the
calling thread: a loop over the faces for their boxes, then a recursive climb of the tree.
The new coordinates go into the mesh's own points array, which on the CPU is plain memory
that NumPy can view, so the copy and the refit are timed apart."""

import time

import numpy as np
import warp as wp

wp.config.quiet = True
wp.init()


class WarpRefit:
    """A wp.Mesh on "cpu" over `vertices` (float [V, 3]) and `faces` (int [F, 3]).

    upload_seconds  making the Warp arrays from the NumPy ones
    build_seconds   wp.Mesh itself, the tree's build
    copy_seconds, refit_seconds   the last refit()'s two parts
    """

    def __init__(self, vertices: np.ndarray, faces: np.ndarray, bvh_constructor: str | None = None):
        start = time.perf_counter()
        self.points = wp.array(np.ascontiguousarray(vertices, dtype=np.float32), dtype=wp.vec3, device="cpu")
        self.indices = wp.array(np.ascontiguousarray(faces, dtype=np.int32).reshape(-1), dtype=wp.int32,
                                device="cpu")
        built = time.perf_counter()
        self.mesh = wp.Mesh(points=self.points, indices=self.indices, bvh_constructor=bvh_constructor)
        wp.synchronize_device("cpu")
        done = time.perf_counter()
        self.upload_seconds, self.build_seconds = built - start, done - built
        self.bvh_constructor = bvh_constructor or "sah"
        # A view, not a copy: writing into it moves the mesh's vertices.
        self._view = self.points.numpy()
        self.copy_seconds = self.refit_seconds = 0.0

    def copy_points(self, new_vertices: np.ndarray) -> float:
        """Writes the new coordinates into the mesh's points; seconds taken."""
        new_vertices = np.asarray(new_vertices)
        if new_vertices.shape != self._view.shape:
            raise ValueError(f"expected {self._view.shape} vertices, got {new_vertices.shape}")
        start = time.perf_counter()
        np.copyto(self._view, new_vertices, casting="same_kind")
        return time.perf_counter() - start

    def refit_only(self) -> float:
        """Refits the tree to the points as they are now; seconds taken."""
        start = time.perf_counter()
        self.mesh.refit()
        wp.synchronize_device("cpu")
        return time.perf_counter() - start

    def refit(self, new_vertices: np.ndarray) -> float:
        """Moves the vertices and refits; the refit's seconds (the copy's are in copy_seconds)."""
        self.copy_seconds = self.copy_points(new_vertices)
        self.refit_seconds = self.refit_only()
        return self.refit_seconds
