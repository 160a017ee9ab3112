"""The signed distance to the mesh with holes cut into it, on the distance plane: inside
and outside in two colours, the zero contour drawn. The sign comes from the winding
number, which holes do not break."""

import io
from pathlib import Path

import numpy as np
import torch

from ..mesh import Mesh
from .camera import AXES
from .distance_slice import Slice
from .png import save_png
from .progress import Progress

HOLE_SHARE = 0.05  # of the faces removed
HOLES = 12


def with_holes(vertices: np.ndarray, faces: np.ndarray, seed=0, holes: int = HOLES,
               share: float = HOLE_SHARE) -> np.ndarray:
    """The faces less `share` of them, taken in `holes` patches around random faces (`seed`: a
    seed or a NumPy generator to draw from)."""
    rng = np.random.default_rng(seed)
    centres = vertices[faces].astype(np.float64).mean(1)
    picks = centres[rng.integers(0, len(faces), holes)]
    gap = np.full(len(faces), np.inf)
    for p in picks:
        gap = np.minimum(gap, np.linalg.norm(centres - p, axis=1))
    return faces[gap > np.sort(gap)[int(share * len(faces))]]


def sample(vertices: np.ndarray, faces: np.ndarray, plane: Slice, progress: Progress) -> np.ndarray:
    """Signed distances on the plane's grid, [rows, columns], negative inside."""
    with progress.step(f"sampling the signed distance of the mesh with holes on "
                       f"{plane.columns}x{plane.rows} points"):
        mesh = Mesh(torch.from_numpy(vertices), torch.from_numpy(faces))
        signed = mesh.signed_distance(torch.from_numpy(plane.points)).distance
        return signed.reshape(plane.rows, plane.columns).cpu().numpy()


def draw(signed: np.ndarray, plane: Slice, path: Path, title: str) -> None:
    from matplotlib.colors import TwoSlopeNorm
    from matplotlib.figure import Figure
    from PIL import Image

    left, right, bottom, top = plane.extent
    aspect = (top - bottom) / (right - left)
    fig = Figure(figsize=(8.0, 6.4 * aspect + 0.9), dpi=100, layout="constrained")
    ax = fig.subplots()
    # Each side's colours span that side's distances: inside is thin beside the outside.
    tiny = 1e-6 * (float(np.abs(signed).max()) or 1.0)
    norm = TwoSlopeNorm(vcenter=0.0, vmin=min(float(signed.min()), -tiny), vmax=max(float(signed.max()), tiny))
    image = ax.imshow(signed, origin="lower", extent=plane.extent, cmap="RdBu", norm=norm,
                      interpolation="bilinear")
    ax.contour(signed, levels=[0.0], extent=plane.extent, colors="black", linewidths=1.0)
    ax.set_xlabel(AXES[plane.horizontal])
    ax.set_ylabel(AXES[plane.vertical])
    ax.set_title(f"{title}\nred inside, blue outside (by winding number); black: distance 0", fontsize=10)
    fig.colorbar(image, ax=ax, shrink=0.9, label="signed distance to the mesh with holes")
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png")
    buffer.seek(0)
    save_png(Image.open(buffer), path)
