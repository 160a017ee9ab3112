"""The meshes of a run: files, folders searched recursively, and text files listing paths,
each with the output name that mirrors its place in the input tree."""

from dataclasses import dataclass
from pathlib import Path

from .errors import SampleError

# Suffixes of the mesh formats trimesh reads (point clouds, 2D drawings and archives left out).
MESH_SUFFIXES = (".obj", ".ply", ".stl", ".off", ".glb", ".gltf", ".3mf", ".dae")
LIST_SUFFIXES = (".txt", ".lst")


@dataclass(frozen=True)
class MeshInput:
    path: Path
    """The mesh file, as found."""
    output: str
    """Its output's path under the output folder, with '/' separators: the path below the
    folder it was found in, plus '.npz' (chair.obj gives chair.obj.npz)."""


def find_meshes(arguments, out: Path) -> list[MeshInput]:
    """The meshes named by `arguments` (files, folders, lists of paths), in a fixed order,
    without the output folder's own files; a SampleError for a missing path or two inputs
    that would share an output."""
    out = Path(out).resolve()
    found: dict[str, MeshInput] = {}
    for argument in arguments:
        for mesh in _expand(Path(argument), out):
            other = found.setdefault(mesh.output, mesh)
            if other.path.resolve() != mesh.path.resolve():
                raise SampleError(f"{other.path} and {mesh.path} would both write {mesh.output}")
    return [found[name] for name in sorted(found)]


def _expand(path: Path, out: Path):
    if path.is_dir():
        for file in sorted(path.rglob("*")):
            if file.is_file() and file.suffix.lower() in MESH_SUFFIXES and not _inside(file, out):
                yield MeshInput(file, file.relative_to(path).as_posix() + ".npz")
    elif path.is_file() and path.suffix.lower() in LIST_SUFFIXES:
        for line in path.read_text().splitlines():
            if line.strip() and not line.lstrip().startswith("#"):
                entry = _listed(path, line.strip())
                if entry.is_file() and entry.resolve().is_relative_to(path.parent.resolve()):
                    # A listed file keeps its place below the list's folder.
                    yield MeshInput(entry, entry.resolve().relative_to(path.parent.resolve()).as_posix() + ".npz")
                else:
                    yield from _expand(entry, out)
    elif path.is_file():
        yield MeshInput(path, path.name + ".npz")
    else:
        raise SampleError(f"{path}: no such file or folder")


def _listed(listing: Path, entry: str) -> Path:
    """A listed path, relative to the list's folder unless absolute."""
    path = Path(entry).expanduser()
    return path if path.is_absolute() else listing.parent / path


def _inside(file: Path, folder: Path) -> bool:
    return file.resolve().is_relative_to(folder)
