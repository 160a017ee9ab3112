"""A picture of one mesh's samples: the signed distance on a slice through the samples near a
plane, with its zero contour, and the samples there coloured by sign."""

from pathlib import Path

import numpy as np

from .errors import SampleError

AXES = "xyz"


def write_preview(npz: Path, image: Path, axis: str | None = None, band: float = 0.02) -> Path:
    """Draws the samples of `npz` within `band` (a fraction of the samples' extent) of the
    plane through their middle perpendicular to `axis` (default: the samples' thinnest) and
    writes the PNG `image`."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.tri import Triangulation

    try:
        with np.load(npz, allow_pickle=False) as data:
            points, sdf = data["points"].astype(np.float64), data["sdf"].astype(np.float64)
    except (OSError, KeyError, ValueError) as error:
        raise SampleError(f"{npz}: not a samples file ({error})") from None
    low, high = points.min(axis=0), points.max(axis=0)
    k = int(np.argmin(high - low)) if axis is None else AXES.index(axis)
    middle = (low[k] + high[k]) / 2
    near = np.abs(points[:, k] - middle) <= band * (high - low).max()
    if near.sum() < 3:
        raise SampleError(f"{npz}: fewer than 3 samples lie near the plane {AXES[k]} = {middle:.3g}")
    u, v = (j for j in range(3) if j != k)
    x, y, d = points[near, u], points[near, v], sdf[near]

    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 4.6), constrained_layout=True)
    limit = float(np.quantile(np.abs(d), 0.98)) or 1.0
    mesh = Triangulation(x, y)
    filled = left.tricontourf(mesh, np.clip(d, -limit, limit), levels=24, cmap="RdBu_r",
                              vmin=-limit, vmax=limit)
    left.tricontour(mesh, d, levels=[0.0], colors="black", linewidths=1.2)
    figure.colorbar(filled, ax=left, label="signed distance")
    left.set_title(f"signed distance near {AXES[k]} = {middle:.3g}, zero contour in black")
    inside = d < 0
    right.scatter(x[~inside], y[~inside], s=2, c="tab:red", label=f"outside ({(~inside).sum():,})")
    right.scatter(x[inside], y[inside], s=2, c="tab:blue", label=f"inside ({inside.sum():,})")
    right.legend(loc="upper right", markerscale=4)
    right.set_title(f"{near.sum():,} of {len(points):,} samples, by sign")
    for ax in (left, right):
        ax.set_aspect("equal")
        ax.set_xlabel(AXES[u])
        ax.set_ylabel(AXES[v])
    image.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(image, dpi=110)
    plt.close(figure)
    return image
