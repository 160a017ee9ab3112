"""The similarity that puts a mesh in the frame its samples are drawn in; stored with the
samples so that `points * scale + centre` gives them back in the mesh's own units."""

import numpy as np


def normalisation(vertices: np.ndarray, faces: np.ndarray, kind: str) -> tuple[np.ndarray, float]:
    """(centre float64 [3], scale): normalised = (x - centre) / scale."""
    used = vertices[np.unique(faces)]
    low, high = used.min(axis=0), used.max(axis=0)
    if kind == "none":
        return np.zeros(3), 1.0
    centre = (low + high) / 2
    if kind == "unit-sphere":
        scale = float(np.sqrt(((used - centre) ** 2).sum(axis=1)).max())
    else:  # unit-cube
        scale = float((high - low).max())
    # A mesh of zero extent keeps its size rather than dividing by zero.
    return centre, scale if scale > 0 else 1.0
