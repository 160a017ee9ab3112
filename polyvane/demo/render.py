"""A shaded picture of the mesh, every ray of it cast through the BVH.

Primary rays find the visible surface; a second batch of rays toward the key light decides
what lies in shadow, on the mesh and on a floor under it. The shading itself is plain NumPy.
"""

import numpy as np

from .camera import AXES, Camera
from .progress import Progress
from .queries import DeviceMesh

_ALBEDO = np.array([0.20, 0.45, 0.80])
_FLOOR = np.array([0.80, 0.80, 0.78])
_SKY_TOP = np.array([0.93, 0.94, 0.96])
_SKY_BOTTOM = np.array([0.70, 0.73, 0.78])
_KEY = np.array([1.00, 0.95, 0.86]) * 1.05
_FILL = np.array([0.55, 0.65, 0.85]) * 0.30


def render(mesh: DeviceMesh, vertices: np.ndarray, faces: np.ndarray, camera: Camera,
           up_axis: str, progress: Progress, supersample: int = 2) -> np.ndarray:
    """The picture as uint8 RGB [height, width, 3]."""
    up = np.zeros(3)
    up[AXES.index(up_axis)] = 1.0
    lo, hi = vertices.min(0), vertices.max(0)
    radius = float(np.linalg.norm(hi - lo)) / 2
    centre = (lo + hi) / 2
    far = float(np.linalg.norm(camera.position - centre)) + 4 * radius

    with progress.step(f"rendering {camera.width}x{camera.height} (primary rays)"):
        origins, directions = camera.rays(supersample)
        hits = mesh.cast(origins, directions, far, progress)

    # The floor: a plane just under the mesh, seen where the primary rays miss it.
    floor_height = float(lo @ up) - 0.04 * radius
    toward_floor = directions @ up
    floor_t = np.where(toward_floor < -1e-6, (floor_height - origins @ up) / np.minimum(toward_floor, -1e-6), np.inf)
    floor_point = origins + floor_t[:, None] * directions
    floor_reach = np.linalg.norm(floor_point - centre, axis=1) / (3.0 * radius)
    on_floor = ~hits.hit & np.isfinite(floor_t) & (floor_reach < 1.0)

    normal = _surface_normals(vertices, faces, hits)
    normal[hits.hit] *= -np.sign(np.sum(normal[hits.hit] * directions[hits.hit], axis=1))[:, None]
    light = _unit(0.9 * up - 0.55 * camera.right - 0.35 * camera.forward + 0.25 * camera.down)

    # Shadow rays start a hair above the surface so they do not find it again.
    lit_mesh = hits.hit & (normal @ light > 0)
    starts = np.where(hits.hit[:, None], hits.point + normal * (2e-4 * radius), floor_point)
    needs_shadow = lit_mesh | on_floor
    with progress.step(f"rendering {camera.width}x{camera.height} (shadow rays)"):
        shadow_starts = np.ascontiguousarray(starts[needs_shadow], dtype=np.float32)
        shadow_dirs = np.broadcast_to(light.astype(np.float32), shadow_starts.shape)
        blocked = mesh.cast(shadow_starts, shadow_dirs, 4 * radius, progress).hit
    lit = np.zeros(len(directions), bool)
    lit[needs_shadow] = ~blocked

    rows = np.repeat(np.linspace(0.0, 1.0, camera.height * supersample), camera.width * supersample)
    colour = _SKY_TOP * (1 - rows[:, None]) + _SKY_BOTTOM * rows[:, None]
    colour[on_floor] = _shade_floor(colour[on_floor], floor_reach[on_floor], up, light, lit[on_floor])
    colour[hits.hit] = _shade_mesh(normal[hits.hit], directions[hits.hit], up, light, camera,
                                   lit[hits.hit])

    colour = colour.reshape(camera.height, supersample, camera.width, supersample, 3).mean((1, 3))
    return (np.clip(colour, 0.0, 1.0) ** (1 / 2.2) * 255 + 0.5).astype(np.uint8)


def _shade_mesh(n, view, up, light, camera, lit):
    hemisphere = 0.5 + 0.5 * (n @ up)
    ambient = (0.20 + 0.22 * hemisphere)[:, None] * np.array([0.85, 0.90, 1.0])
    key = np.maximum(n @ light, 0.0)[:, None] * lit[:, None] * _KEY
    fill_dir = _unit(camera.right * 0.8 - camera.forward * 0.6)
    fill = np.maximum(n @ fill_dir, 0.0)[:, None] * _FILL
    half = view * -1 + light
    half /= np.linalg.norm(half, axis=1, keepdims=True)
    specular = (np.maximum(np.sum(n * half, axis=1), 0.0) ** 48 * lit)[:, None] * _KEY * 0.35
    rim = (np.clip(1.0 + np.sum(n * view, axis=1), 0.0, 1.0) ** 4)[:, None] * 0.12
    return _ALBEDO * (ambient + key + fill) + specular + rim


def _shade_floor(background, reach, up, light, lit):
    shade = _FLOOR * (0.55 + 0.45 * lit[:, None] * max(float(light @ up), 0.0))
    fade = np.clip(1.0 - reach, 0.0, 1.0)[:, None] ** 1.5
    return background * (1 - fade) + shade * fade


def _surface_normals(vertices, faces, hits):
    """Unit normals at the hit points: interpolated from the vertices on smooth meshes,
    the face's own at creases and on meshes with sharp edges."""
    normal = np.zeros((len(hits.hit), 3))
    if not hits.hit.any():
        return normal
    corner = vertices[faces].astype(np.float64)  # [F, 3, 3]
    area_normal = np.cross(corner[:, 1] - corner[:, 0], corner[:, 2] - corner[:, 0])
    face_normal = _unit_rows(area_normal)
    vertex_normal = np.stack([np.bincount(faces.ravel(), np.repeat(area_normal[:, k], 3),
                                          minlength=len(vertices)) for k in range(3)], 1)
    vertex_normal = _unit_rows(vertex_normal)
    agreement = np.einsum("fk,fck->fc", face_normal, vertex_normal[faces])
    smooth_mesh = np.mean(agreement < 0.85) < 0.02

    face = hits.face[hits.hit]
    flat = face_normal[face]
    if not smooth_mesh:
        normal[hits.hit] = flat
        return normal
    a, b, c = corner[face, 0], corner[face, 1], corner[face, 2]
    weights = _barycentric(hits.point[hits.hit].astype(np.float64), a, b, c)
    smooth = _unit_rows(np.einsum("nc,nck->nk", weights, vertex_normal[faces[face]]))
    crease = np.sum(smooth * flat, axis=1) < 0.7
    smooth[crease] = flat[crease]
    normal[hits.hit] = smooth
    return normal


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
