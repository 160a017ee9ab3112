"""A mesh file's bytes to vertices and faces, with the checks that make it a surface."""

import io
from pathlib import Path

import numpy as np

from .errors import SampleError


def load_mesh_bytes(data: bytes, path: Path) -> tuple[np.ndarray, np.ndarray]:
    """Vertices float64 [V, 3] and faces int64 [F, 3] of the mesh file `path` whose content is
    `data` (a scene's meshes joined with their placements); a SampleError when the file cannot
    be read or holds no surface."""
    import trimesh

    suffix = path.suffix.lower().lstrip(".")
    try:
        # From the bytes that were hashed; the resolver finds the files a .gltf refers to.
        mesh = trimesh.load(io.BytesIO(data), file_type=suffix, force="mesh",
                            resolver=trimesh.resolvers.FilePathResolver(path))
    except Exception as error:  # trimesh's parsers raise many kinds on a malformed file
        raise SampleError(f"{path}: not a mesh file that can be read ({_first_line(error)})") from None
    faces = getattr(mesh, "faces", None)
    if faces is None or len(faces) == 0:
        raise SampleError(f"{path}: the file holds no triangles")
    vertices = np.asarray(mesh.vertices, dtype=np.float64)
    faces = np.asarray(faces, dtype=np.int64)
    if faces.ndim != 2 or faces.shape[1] != 3 or faces.min() < 0 or faces.max() >= len(vertices):
        raise SampleError(f"{path}: faces refer to vertices the mesh does not have")
    if not np.isfinite(vertices[faces]).all():
        raise SampleError(f"{path}: the mesh has vertices that are not finite numbers")
    if len(faces) >= 2**31 // 3:
        raise SampleError(f"{path}: {len(faces):,} triangles are more than the queries can index")
    if not triangle_areas(vertices, faces).sum() > 0:
        raise SampleError(f"{path}: not a surface (every triangle has zero area)")
    return vertices, faces


def triangle_areas(vertices: np.ndarray, faces: np.ndarray) -> np.ndarray:
    corners = vertices[faces]
    return 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1)


def _first_line(error: Exception) -> str:
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__
