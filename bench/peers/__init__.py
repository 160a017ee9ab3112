"""One adapter per library in the comparison, all behind the same small interface.

An adapter module defines `make()`, returning one adapter (or a list), an object with:
  name, label         short key and table label
  distribution        PyPI distribution whose version is reported (None: this project)
  threads             how the library's threads were limited, for the README and the table
  build(vertices, faces) -> handle          the library's acceleration structure
  ray(handle, origins, dirs, max_t) -> (run, collect), or None when unsupported
  closest(handle, points) -> (run, collect), or None when unsupported
      run() is the timed query, on inputs already in the library's own form;
      collect(what run returned) -> RayHits / Closest converts the answer, untimed.
  query_cap(kind, num_triangles) -> int or None: the most queries worth running, kind
                      being "ray", "near" or "far"
  build_parts         after build(): {part: seconds} when the build has parts worth telling
                      apart (a copy into the library, the hierarchy itself), else {}

build() returns a structure ready to query: a library that builds lazily is made to finish
with one throwaway query inside build(), so that no later query pays for it.

Arrays in and out are NumPy; results use -1 for "no triangle".
"""

from __future__ import annotations

import importlib
import importlib.metadata
import traceback
from dataclasses import dataclass

import numpy as np

ADAPTERS = ["ours", "embree", "open3d_scene", "fcpw_scene", "warp_mesh", "trimesh_rtree"]


@dataclass
class RayHits:
    hit: np.ndarray  # bool [N]
    t: np.ndarray  # float [N], meaningful where hit
    face: np.ndarray  # int [N], -1 where not hit


@dataclass
class Closest:
    dist: np.ndarray  # float [N]
    face: np.ndarray  # int [N]
    point: np.ndarray  # float [N, 3]


class Adapter:
    """Defaults for what most libraries share: a complete build, every query on every point."""

    has_build = True  # False: nothing to build, the mesh is the input of every query
    exact_distance = True  # False: its closest point is not always the nearest on its triangle
    ray = None
    closest = None

    def __init__(self):
        self.build_parts = {}

    def query_cap(self, kind, num_triangles):
        return None


def probe_ray(vertices):
    """One ray from outside the mesh's box towards its centre, to finish a lazy build."""
    lo, hi = vertices.min(axis=0), vertices.max(axis=0)
    origin = (2.0 * hi - lo)[None, :].astype(np.float32)
    direction = (0.5 * (lo + hi) - origin[0])[None, :].astype(np.float32)
    return origin, direction


def version_of(distribution: str | None) -> str:
    if distribution is None:
        return "this tree"
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return "?"


def load(names=ADAPTERS):
    """(adapters that loaded, {name: reason} for those that did not)."""
    loaded, skipped = [], {}
    for name in names:
        try:
            module = importlib.import_module(f"{__name__}.{name}")
            made = module.make()
            loaded.extend(made if isinstance(made, list) else [made])
        except Exception as error:  # a missing wheel, a missing system library, an API change
            last = traceback.format_exception_only(type(error), error)[-1].strip()
            skipped[name] = last
    return loaded, skipped
