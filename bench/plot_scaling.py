#!/usr/bin/env python
"""Cost against mesh size on log axes, ours and the peers', from compare_peers' results.

    python bench/plot_scaling.py out/peers/compare_peers.json [scaling.png]

compare_peers calls write_scaling_plot itself at the end of its run."""

from __future__ import annotations

import json
import sys
from pathlib import Path

PANELS = (
    ("build", "BVH build", "seconds"),
    ("ray", "nearest ray hit (camera rays)", "microseconds per ray"),
    ("near", "closest point, points near the surface", "microseconds per point"),
    ("far", "closest point, points in a box 2.5x the mesh's", "microseconds per point"),
)


def write_scaling_plot(runs, labels, path):
    """One panel per query: time (build) or time per query against triangles; returns the
    path written, or None when matplotlib is missing."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plot")
        return None
    figure, axes = plt.subplots(2, 2, figsize=(12, 9))
    styles = {}  # one colour and marker per library across all panels
    for name in labels:
        styles[name] = {"marker": "osD^vx+<>"[len(styles) % 9], "color": plt.get_cmap("tab10")(len(styles) % 10),
                        "linestyle": "-" if name.startswith("ours") else "--"}
    for axis, (kind, title, unit) in zip(axes.flat, PANELS):
        for name, label in labels.items():
            xs, ys, partial = [], [], []
            for run in runs:
                record = run[kind].get(name)
                if record is None:
                    continue
                xs.append(run["triangles"])
                if kind == "build":
                    ys.append(record["seconds"])
                    partial.append(False)
                else:
                    ys.append(1e6 * record["seconds"] / record["queries"])
                    partial.append(record["queries"] < record["of"])
            if not xs:
                continue
            style = styles[name]
            tag = " (fewer queries)" if any(partial) else ""
            axis.plot(xs, ys, label=label + tag, linewidth=2.2 if name.startswith("ours") else 1.4, **style)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_title(title)
        axis.set_xlabel("triangles")
        axis.set_ylabel(unit)
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=7)
    figure.suptitle("CPU, 2 cores: ours (solid) and the peers (dashed)")
    figure.tight_layout()
    path = Path(path)
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return path


def main(argv):
    if not argv:
        sys.exit(__doc__)
    results = json.loads(Path(argv[0]).read_text())
    labels = {name: info["label"] for name, info in results["libraries"].items()}
    target = argv[1] if len(argv) > 1 else Path(argv[0]).with_name("scaling.png")
    print(write_scaling_plot(results["runs"], labels, target))


if __name__ == "__main__":
    main(sys.argv[1:])
