"""polyvane: geometry queries on triangle meshes held in PyTorch tensors.

`polyvane.Mesh` holds a mesh and answers queries by name with keyword arguments and named
results (nearest points with a differentiable distance, ray hits, box overlaps, segment
crossings, clipping against boxes), follows moved vertices by a refit (`update_vertices`),
and `polyvane.MeshBatch` answers the same queries for many meshes in one launch. Beneath it are the two
extension modules with the exact interface, ``arbor_gpu`` (a BVH and the queries that walk
it) and ``quarn_gpu`` (brute-force queries over every triangle); import torch before them.
"""

from typing import TYPE_CHECKING

# The one place the version is written; the package metadata reads it from here.
__version__ = "0.1.0"

__all__ = ["Mesh", "MeshBatch", "ClosestPoints", "RayHits", "BoxOverlaps", "SegmentCrossings", "ClippedPolygons",
           "__version__"]

# The layer loads torch and the compiled modules on first use, so that the command line's
# help and its error messages need neither.
_LAZY = {"Mesh": "mesh", "MeshBatch": "batch", **{name: "results" for name in __all__[2:-1]}}

if TYPE_CHECKING:
    from .batch import MeshBatch
    from .mesh import Mesh
    from .results import BoxOverlaps, ClippedPolygons, ClosestPoints, RayHits, SegmentCrossings


def __getattr__(name: str):
    if name in _LAZY:
        import importlib

        return getattr(importlib.import_module(f".{_LAZY[name]}", __name__), name)
    raise AttributeError(f"module 'polyvane' has no attribute {name!r}")


def __dir__() -> list[str]:
    """The loaded names and the lazy ones, which tab completion and help() show too."""
    return sorted({*globals(), *_LAZY})
