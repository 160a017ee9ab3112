"""A shaded picture of the mesh, every ray of it cast through the BVH.

Primary rays find the visible surface; a second batch toward the key light decides what lies
in shadow, on the mesh and on a floor under it. One ray per pixel, then four more in each
pixel where the first pass sees an edge (a silhouette, a crease, a shadow's border), which
smooths the edges at a fraction of the cost of sampling every pixel four times. The shading
itself is plain NumPy.
"""

import numpy as np

from .camera import AXES, Camera
from .progress import Progress
from .queries import DeviceMesh

_ALBEDO = np.array([0.80, 0.24, 0.08])
_FLOOR = np.array([0.86, 0.86, 0.84])
_SKY_TOP = np.array([0.95, 0.95, 0.96])
_SKY_BOTTOM = np.array([0.74, 0.76, 0.80])
_KEY = np.array([1.00, 0.94, 0.84]) * 1.3
_FILL = np.array([0.60, 0.70, 0.90]) * 0.15
_EXPOSURE = 1.3
_REFINE = 2  # samples per pixel side where the first pass sees an edge


def render(mesh: DeviceMesh, vertices: np.ndarray, faces: np.ndarray, camera: Camera,
           up_axis: str, progress: Progress) -> np.ndarray:
    """The picture as uint8 RGB [height, width, 3]."""
    scene = _Scene(mesh, vertices, faces, camera, up_axis)
    with progress.step(f"rendering {camera.width}x{camera.height} pixels"):
        origins, directions = camera.rays()
        colour, features = scene.trace(origins, directions, progress.share(0.0, 0.75))
        edges = _edges(features.reshape(camera.height, camera.width, -1)).ravel().nonzero()[0]
        origins, directions = camera.rays(_REFINE, edges)
        refined, _ = scene.trace(origins, directions, progress.share(0.75, 1.0))
        colour[edges] = refined.reshape(len(edges), -1, 3).mean(1)
    colour = colour.reshape(camera.height, camera.width, 3)
    return (np.clip(colour, 0.0, 1.0) ** (1 / 2.2) * 255 + 0.5).astype(np.uint8)


class _Scene:
    """The mesh on a floor under a key light, a fill light and a sky."""

    def __init__(self, mesh, vertices, faces, camera, up_axis):
        self.mesh, self.camera = mesh, camera
        self.up = np.zeros(3)
        self.up[AXES.index(up_axis)] = 1.0
        lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
        self.radius = float(np.linalg.norm(hi - lo)) / 2
        self.centre = (lo + hi) / 2
        self.reach = camera.reach(vertices)
        self.floor_height = float(lo @ self.up) - 0.04 * self.radius
        self.normals = _Normals(vertices, faces)
        self.light = _unit(0.60 * self.up - 0.90 * camera.right - 0.25 * camera.forward)
        self.fill = _unit(0.8 * camera.right - 0.6 * camera.forward)

    def trace(self, origins, directions, progress):
        """Linear RGB [n, 3] of the rays, and per ray the features an edge shows in
        [n, 6]: surface kind (0 sky, 1 floor, 2 mesh), lit, normal, depth over radius."""
        n = len(origins)
        hits = self.mesh.cast(origins, directions, self.reach, progress.share(0.0, 0.6))
        on_mesh = hits.hit
        normal = np.zeros((n, 3))
        normal[on_mesh] = self.normals.at(hits.face[on_mesh], hits.point[on_mesh])
        facing = -np.sign(np.sum(normal[on_mesh] * directions[on_mesh], axis=1))
        normal[on_mesh] *= np.where(facing == 0, 1.0, facing)[:, None]

        # The floor: a plane just under the mesh, seen where the primary rays miss it.
        down_rate = directions @ self.up
        floor_t = np.full(n, np.inf)
        falling = ~on_mesh & (down_rate < -1e-6)
        floor_t[falling] = (self.floor_height - origins[falling] @ self.up) / down_rate[falling]
        surface = np.zeros((n, 3))
        surface[falling] = origins[falling] + floor_t[falling, None] * directions[falling]
        reach = np.linalg.norm(surface - self.centre, axis=1) / (3.0 * self.radius)
        on_floor = falling & (reach < 1.0)
        normal[on_floor] = self.up
        # Shadow rays start a hair above the surface so they do not find it again.
        surface[on_mesh] = hits.point[on_mesh] + normal[on_mesh] * (2e-4 * self.radius)

        needs_shadow = (on_mesh & (normal @ self.light > 0)) | on_floor
        starts = np.ascontiguousarray(surface[needs_shadow], dtype=np.float32)
        towards = np.broadcast_to(self.light.astype(np.float32), starts.shape)
        blocked = self.mesh.cast(starts, towards, 4 * self.radius, progress.share(0.6, 1.0)).hit
        lit = np.zeros(n, bool)
        lit[needs_shadow] = ~blocked

        colour = self._sky(directions)
        colour[on_floor] = self._shade_floor(colour[on_floor], reach[on_floor], lit[on_floor])
        colour[on_mesh] = self._shade_mesh(normal[on_mesh], directions[on_mesh], lit[on_mesh])
        kind = on_floor + 2.0 * on_mesh
        depth = np.where(on_mesh, hits.t, 0.0) / self.radius
        return colour, np.column_stack([kind, lit, normal, depth])

    def _sky(self, directions):
        height = (directions @ -self.camera.down) * 0.5 + 0.5
        height = np.clip((height - 0.25) / 0.5, 0.0, 1.0)[:, None]
        return _SKY_BOTTOM * (1 - height) + _SKY_TOP * height

    def _shade_mesh(self, n, view, lit):
        hemisphere = 0.5 + 0.5 * (n @ self.up)
        ambient = (0.03 + 0.12 * hemisphere)[:, None] * np.array([0.85, 0.90, 1.0])
        key = (np.maximum(n @ self.light, 0.0) * lit)[:, None] * _KEY
        fill = np.maximum(n @ self.fill, 0.0)[:, None] * _FILL
        half = _unit_rows(self.light - view)
        specular = (np.maximum(np.sum(n * half, axis=1), 0.0) ** 60 * lit)[:, None] * _KEY * 0.30
        rim = (np.clip(1.0 + np.sum(n * view, axis=1), 0.0, 1.0) ** 5)[:, None] * 0.08
        # Exposure with a soft shoulder: highlights roll off instead of clipping flat.
        return 1.0 - np.exp(-_EXPOSURE * (_ALBEDO * (ambient + key + fill) + specular + rim))

    def _shade_floor(self, sky, reach, lit):
        shade = _FLOOR * (0.50 + 0.50 * lit[:, None] * max(float(self.light @ self.up), 0.0))
        fade = np.clip(1.0 - reach, 0.0, 1.0)[:, None] ** 1.5
        return sky * (1 - fade) + shade * fade


class _Normals:
    """Unit normals at surface points: interpolated from the vertices on smooth meshes, the
    face's own at creases and on meshes with sharp edges."""

    def __init__(self, vertices, faces):
        self.vertices, self.faces = vertices, faces
        a, b, c = (vertices[faces[:, k]] for k in range(3))
        area_normal = np.cross(b - a, c - a)  # float32: ample for shading, half the memory
        self.face_normal = _unit_rows(area_normal)
        by_vertex = [np.bincount(faces.ravel(), np.repeat(area_normal[:, k], 3), len(vertices))
                     for k in range(3)]
        self.vertex_normal = _unit_rows(np.stack(by_vertex, 1))
        agreement = np.einsum("fk,fck->fc", self.face_normal, self.vertex_normal[faces])
        self.smooth = np.mean(agreement < 0.85) < 0.02

    def at(self, face, point):
        flat = self.face_normal[face].astype(np.float64)
        if not self.smooth:
            return flat
        a, b, c = (self.vertices[self.faces[face, k]].astype(np.float64) for k in range(3))
        weights = _barycentric(point.astype(np.float64), a, b, c)
        smooth = _unit_rows(np.einsum("nc,nck->nk", weights, self.vertex_normal[self.faces[face]]))
        crease = np.sum(smooth * flat, axis=1) < 0.7
        smooth[crease] = flat[crease]
        return smooth


def _edges(features):
    """Pixels that differ from a neighbour in what they show: [H, W] bool."""
    edge = np.zeros(features.shape[:2], bool)
    for axis in (0, 1):
        a = np.take(features, range(features.shape[axis] - 1), axis)
        b = np.take(features, range(1, features.shape[axis]), axis)
        differ = ((a[..., 0] != b[..., 0]) | (a[..., 1] != b[..., 1])
                  | (np.sum(a[..., 2:5] * b[..., 2:5], -1) < 0.92)
                  | (np.abs(a[..., 5] - b[..., 5]) > 0.02))
        pad = [(0, 0), (0, 0)]
        pad[axis] = (0, 1)
        edge |= np.pad(differ, pad)
        pad[axis] = (1, 0)
        edge |= np.pad(differ, pad)
    return edge


def _barycentric(p, a, b, c):
    e0, e1, r = b - a, c - a, p - a
    d00, d01, d11 = np.sum(e0 * e0, 1), np.sum(e0 * e1, 1), np.sum(e1 * e1, 1)
    d20, d21 = np.sum(r * e0, 1), np.sum(r * e1, 1)
    den = np.maximum(d00 * d11 - d01 * d01, 1e-30)
    v = (d11 * d20 - d01 * d21) / den
    w = (d00 * d21 - d01 * d20) / den
    return np.clip(np.stack([1 - v - w, v, w], 1), 0.0, 1.0)


def _unit(v):
    return v / np.linalg.norm(v)


def _unit_rows(v):
    length = np.linalg.norm(v, axis=1, keepdims=True)
    return v / np.where(length > 0, length, 1.0)
