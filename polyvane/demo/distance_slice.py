"""The unsigned distance to the mesh on a plane through it, as a heat map with contours."""

import io
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .camera import AXES
from .png import save_png
from .progress import Progress
from .queries import DeviceMesh


@dataclass
class Slice:
    axis: int  # the plane is {x[axis] = offset}
    offset: float
    horizontal: int  # the axes across and up the picture
    vertical: int
    columns: int
    rows: int
    extent: tuple[float, float, float, float]  # left, right, bottom, top
    points: np.ndarray  # float32 [rows * columns, 3], row by row from the bottom


def plane_through(vertices: np.ndarray, long_side: int, axis: str | None = None) -> Slice:
    """A grid of points on the plane through the middle of the mesh's bounding box; unless
    given, across its thinnest axis, where the plane cuts the most of the mesh."""
    lo, hi = vertices.min(0).astype(np.float64), vertices.max(0).astype(np.float64)
    size = hi - lo
    k = int(np.argmin(size)) if axis is None else AXES.index(axis)
    u, v = [a for a in range(3) if a != k]
    if size[v] > 1.25 * size[u]:  # a much longer side goes across the picture
        u, v = v, u
    pad = 0.12 * size[[u, v]].max()
    left, right, bottom, top = lo[u] - pad, hi[u] + pad, lo[v] - pad, hi[v] + pad
    columns = long_side
    rows = max(2, round(long_side * (top - bottom) / (right - left)))
    # Rounded to a thousandth of the mesh's size, so that a plane at 0 reads as 0.
    step = 1e-3 * float(size.max())
    offset = round(float((lo[k] + hi[k]) / 2) / step) * step
    grid = np.empty((rows, columns, 3))
    grid[..., k] = offset
    grid[..., u] = np.linspace(left, right, columns)[None, :]
    grid[..., v] = np.linspace(bottom, top, rows)[:, None]
    return Slice(k, offset, u, v, columns, rows, (left, right, bottom, top),
                 grid.reshape(-1, 3).astype(np.float32))


def sample(mesh: DeviceMesh, plane: Slice, progress: Progress) -> np.ndarray:
    """Distances on the grid, [rows, columns]."""
    with progress.step(f"sampling the distance on {plane.columns}x{plane.rows} points"):
        return mesh.distance(plane.points, progress).dist.reshape(plane.rows, plane.columns)


def draw(distance: np.ndarray, plane: Slice, path: Path, title: str) -> None:
    # A figure of its own, not pyplot's: no backend or global state of the caller changes.
    from matplotlib.figure import Figure
    from PIL import Image

    left, right, bottom, top = plane.extent
    aspect = (top - bottom) / (right - left)
    fig = Figure(figsize=(8.0, 6.4 * aspect + 0.9), dpi=100, layout="constrained")
    ax = fig.subplots()
    image = ax.imshow(distance, origin="lower", extent=plane.extent, cmap="magma",
                      interpolation="bilinear")
    step = _nice_step(float(distance.max()) / 12)
    levels = np.arange(step, float(distance.max()), step)
    ax.contour(distance, levels=levels, extent=plane.extent, colors="white", linewidths=0.6, alpha=0.55)
    # The mesh's cross-section: where the distance falls below about half the sample spacing.
    spacing = (right - left) / plane.columns
    ax.contourf(distance, levels=[0.0, 0.6 * spacing], extent=plane.extent, colors=["#7ff0ff"])
    names = [AXES[plane.horizontal], AXES[plane.vertical]]
    ax.set_xlabel(names[0])
    ax.set_ylabel(names[1])
    ax.set_title(f"{title}\ncyan: where the plane cuts the surface; contours every {step:g}",
                 fontsize=10)
    fig.colorbar(image, ax=ax, shrink=0.9, label="unsigned distance to the mesh")
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png")
    buffer.seek(0)
    save_png(Image.open(buffer), path)


def _nice_step(rough: float) -> float:
    """1, 2 or 5 times a power of ten, whichever is nearest to `rough` by ratio."""
    power = 10.0 ** np.floor(np.log10(rough))
    return float(min((m * power for m in (1, 2, 5, 10)), key=lambda step: abs(np.log(step / rough))))
