"""A pinhole camera that frames a mesh, and the primary rays of its pixels."""

import math
from dataclasses import dataclass

import numpy as np

AXES = "xyz"

# Where each up axis has its customary front: glTF/OBJ scenes (y up) face +z, CAD and
# printing models (z up) face -y.
_FRONT = {"x": np.array([0.0, 0.0, 1.0]), "y": np.array([0.0, 0.0, 1.0]), "z": np.array([0.0, -1.0, 0.0])}


@dataclass(frozen=True)
class Camera:
    position: np.ndarray  # (3,)
    right: np.ndarray  # unit vectors of the image plane and the view direction
    down: np.ndarray
    forward: np.ndarray
    half_width: float  # tangents of the half field of view
    half_height: float
    width: int  # pixels
    height: int

    def rays(self, supersample: int = 1, pixels: np.ndarray | None = None) -> tuple[np.ndarray, np.ndarray]:
        """Origins and unit directions, float32 [n * s * s, 3]: for each pixel (flat index,
        row by row from the top left; all pixels when None) the rays through the centres of
        an s-by-s grid of samples in it."""
        if pixels is None:
            pixels = np.arange(self.width * self.height)
        s = supersample
        offset = (np.arange(s) + 0.5) / s
        column = (pixels % self.width)[:, None, None] + offset[None, None, :]
        row = (pixels // self.width)[:, None, None] + offset[None, :, None]
        x = (column / self.width * 2.0 - 1.0) * self.half_width
        y = (row / self.height * 2.0 - 1.0) * self.half_height
        d = self.forward + x[..., None] * self.right + y[..., None] * self.down
        d = d.reshape(-1, 3)
        d /= np.linalg.norm(d, axis=1, keepdims=True)
        o = np.broadcast_to(self.position, d.shape)
        return np.ascontiguousarray(o, dtype=np.float32), d.astype(np.float32)

    def reach(self, vertices: np.ndarray) -> float:
        """A distance along any ray beyond which nothing of the mesh lies."""
        lo, hi = vertices.min(0), vertices.max(0)
        return float(np.linalg.norm(self.position - (lo + hi) / 2) + np.linalg.norm(hi - lo))


def frame_mesh(vertices: np.ndarray, up_axis: str, long_side: int, azimuth: float = 35.0,
               elevation: float = 28.0, margin: float = 0.08) -> Camera:
    """A camera looking at the mesh from `azimuth` degrees around and `elevation` degrees above
    its front, with the field of view fitted to the mesh and the image's long side
    `long_side` pixels."""
    up = np.zeros(3)
    up[AXES.index(up_axis)] = 1.0
    front = _FRONT[up_axis]
    side = np.cross(up, front)
    az, el = math.radians(azimuth), math.radians(elevation)
    toward_camera = math.cos(el) * (math.cos(az) * front + math.sin(az) * side) + math.sin(el) * up
    forward = -toward_camera
    right = _unit(np.cross(forward, up))
    down = np.cross(forward, right)

    lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
    centre, radius = (lo + hi) / 2, np.linalg.norm(hi - lo) / 2
    position = centre + toward_camera * radius * 3.0
    sample = vertices[:: max(1, len(vertices) // 50_000)] - position
    depth = sample @ forward
    x, y = (sample @ right) / depth, (sample @ down) / depth
    # Shift the view so the mesh is centred in the picture, then fit it with a margin.
    cx, cy = (x.max() + x.min()) / 2, (y.max() + y.min()) / 2
    forward = _unit(forward + cx * right + cy * down)
    right = _unit(np.cross(forward, up))
    down = np.cross(forward, right)
    depth = sample @ forward
    x, y = (sample @ right) / depth, (sample @ down) / depth
    half_w, half_h = np.abs(x).max() * (1 + margin), np.abs(y).max() * (1 + margin)
    # Keep the picture between square and wide screen so that long thin meshes stay readable.
    half_w = max(half_w, half_h)
    half_h = max(half_h, half_w / 1.6)
    width = long_side
    height = max(1, round(long_side * half_h / half_w))
    return Camera(position, right, down, forward, half_w, half_h, width, height)


def _unit(v: np.ndarray) -> np.ndarray:
    return v / np.linalg.norm(v)
