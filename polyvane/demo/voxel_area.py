"""The mesh's surface area per voxel of a coarse grid: the box query finds the (voxel,
triangle) pairs that overlap, clipping each triangle by its voxel measures the part inside,
and the picture shows the voxels that hold surface, shaded by how much."""

import io
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .png import save_png
from .progress import Progress
from .queries import DeviceMesh

# Voxels are placed off the mesh's own coordinates by this share of a voxel, so that the
# faces of a model built on round numbers (an axis-aligned CAD part) do not lie in a grid
# plane, where a face would count once for each of the two voxels it bounds.
_OFFSET = 0.2371


@dataclass
class VoxelGrid:
    cells: tuple[int, int, int]  # voxels along x, y, z
    lo: np.ndarray  # float64 [3]: the grid's minimum corner
    size: float  # a voxel's edge
    box_min: np.ndarray  # float32 [B, 3], voxel b = x + nx (y + ny z)
    box_max: np.ndarray


def grid_over(vertices: np.ndarray, long_side: int) -> VoxelGrid:
    """Cubic voxels covering the mesh's bounding box, `long_side` along its longest side."""
    lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
    size = float((hi - lo).max()) / (long_side - 1)
    origin = lo - _OFFSET * size
    cells = tuple(int(c) for c in np.floor((hi - origin) / size).astype(int) + 1)
    z, y, x = np.meshgrid(*(np.arange(c) for c in cells[::-1]), indexing="ij")
    index = np.stack([x, y, z], -1).reshape(-1, 3)
    return VoxelGrid(cells, origin, size, (origin + index * size).astype(np.float32),
                     (origin + (index + 1) * size).astype(np.float32))


def surface_area(mesh: DeviceMesh, grid: VoxelGrid, progress: Progress) -> np.ndarray:
    """Area of the surface inside each voxel, float64 [nz, ny, nx]."""
    nx, ny, nz = grid.cells
    with progress.step(f"measuring the surface in {nx}x{ny}x{nz} voxels"):
        pair_box, pair_face = mesh.box_pairs(grid.box_min, grid.box_max)
        area = mesh.clipped_areas(grid.box_min, grid.box_max, pair_box, pair_face)
    per_voxel = np.bincount(pair_box, weights=area.astype(np.float64), minlength=nx * ny * nz)
    return per_voxel.reshape(nz, ny, nx)


def mesh_area(vertices: np.ndarray, faces: np.ndarray) -> float:
    corners = vertices.astype(np.float64)[faces]
    return float(0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]),
                                      axis=1).sum())


def draw(area: np.ndarray, grid: VoxelGrid, path: Path, title: str) -> None:
    # A figure of its own, not pyplot's: no backend or global state of the caller changes.
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import Normalize
    from matplotlib.figure import Figure
    from PIL import Image

    by_xyz = area.transpose(2, 1, 0)  # matplotlib's voxels take [x, y, z]
    filled = by_xyz > 0
    scale = Normalize(0.0, float(by_xyz.max()) or 1.0)
    colours = colormaps["viridis"](scale(by_xyz))
    fig = Figure(figsize=(8.0, 7.0), dpi=100, layout="constrained")
    ax = fig.add_subplot(projection="3d")
    ax.voxels(filled, facecolors=colours, edgecolor=(0, 0, 0, 0.15), linewidth=0.3)
    ax.set_box_aspect(grid.cells)
    ax.view_init(elev=35, azim=-60)
    ax.set_axis_off()
    ax.set_title(title, fontsize=10)
    fig.colorbar(ScalarMappable(scale, "viridis"), ax=ax, shrink=0.6, label="surface area in the voxel")
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png")
    buffer.seek(0)
    save_png(Image.open(buffer), path)
