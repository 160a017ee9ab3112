"""Meshes from the user's files (OBJ, PLY, STL, GLB and the other formats trimesh reads)."""

from pathlib import Path

import numpy as np

from .errors import DemoError


def load_mesh(path: str | Path) -> tuple[np.ndarray, np.ndarray]:
    """Vertices float32 [V, 3] and faces int32 [F, 3] of the triangles in a mesh file; a
    scene's meshes are joined, with their placements applied."""
    path = Path(path)
    if not path.exists():
        raise DemoError(f"{path}: no such file")
    if not path.is_file():
        raise DemoError(f"{path}: not a file")
    try:
        import trimesh
    except ImportError:
        raise DemoError("reading mesh files needs trimesh: pip install 'polyvane[demo]'") from None
    try:
        mesh = trimesh.load(path, force="mesh")
    except Exception as error:  # trimesh's parsers raise many kinds on a malformed file
        raise DemoError(f"{path}: not a mesh file that can be read ({_first_line(error)})") from None
    faces = getattr(mesh, "faces", None)
    if faces is None or len(faces) == 0:
        raise DemoError(f"{path}: the file holds no triangles")
    return check_mesh(np.asarray(mesh.vertices), np.asarray(faces), str(path))


def check_mesh(vertices: np.ndarray, faces: np.ndarray, name: str) -> tuple[np.ndarray, np.ndarray]:
    """The mesh as the queries take it, or a DemoError saying why it cannot be shown."""
    if faces.ndim != 2 or faces.shape[1] != 3 or len(faces) == 0:
        raise DemoError(f"{name}: the mesh has no triangles")
    if faces.min() < 0 or faces.max() >= len(vertices):
        raise DemoError(f"{name}: faces refer to vertices the mesh does not have")
    vertices = vertices.astype(np.float32)
    used = vertices[np.unique(faces)]
    if np.ptp(used, axis=0).max() <= 0:
        raise DemoError(f"{name}: all vertices lie at one point")
    if len(faces) >= 2**31 // 3:
        raise DemoError(f"{name}: {len(faces):,} triangles are more than the queries can index")
    return vertices, faces.astype(np.int32)


def _first_line(error: Exception) -> str:
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__
