#!/usr/bin/env python
"""Winding numbers and signed distance of polyvane.Mesh (CPU flavour) against libigl and
point-cloud-utils, on two pinned cores, in interleaved rounds.

Meshes: the 300k-triangle torus knot (closed), the same with 5 % of its faces removed in
patches (holes), and as a soup with 5 % of its faces duplicated and 5 % flipped. Points:
200k, half near the surface (on random faces, moved by 0.5 % of the box diagonal), half
uniform in the box. Each round runs every side once on the same points, the first side
rotating; rates are medians over the rounds, ratios ours/peer medians [least, greatest] of
the per-round ratios. Wrong signs are counted on 2,000 of the points against our exact
winding number (every face's solid angle, checked against float64 in the tests): among
all of them, and among those farther than 1e-3 of the box diagonal from the surface.

    python bench/bench_winding.py [--rounds 3] [--points 200000] [--faces 300000]

Needs libigl and point-cloud-utils (pip install libigl point-cloud-utils).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cpu_pinning import pin_process  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--points", type=int, default=200_000)
    parser.add_argument("--faces", type=int, default=300_000)
    args = parser.parse_args(argv)
    cpus = pin_process(2)

    import numpy as np
    import torch

    import igl
    import point_cloud_utils as pcu
    import polyvane
    from polyvane.demo.torus_knot import torus_knot

    torch.set_num_threads(2)
    vertices, faces = torus_knot(args.faces)
    vertices, faces = vertices.astype(np.float64), faces.astype(np.int64)
    rng = np.random.default_rng(0)
    centres = vertices[faces].mean(1)
    picks = centres[rng.integers(0, len(faces), 262)]
    gap = np.full(len(faces), np.inf)
    for p in picks:
        gap = np.minimum(gap, np.linalg.norm(centres - p, axis=1))
    holes = faces[gap > np.sort(gap)[int(0.05 * len(faces))]]
    soup = faces.copy()
    flip = rng.random(len(faces)) < 0.05
    soup[flip] = soup[flip][:, ::-1]
    soup = np.concatenate([soup, faces[rng.random(len(faces)) < 0.05]])
    meshes = {"knot": faces, "knot with holes": holes, "soup": soup}

    lo, hi = vertices.min(0), vertices.max(0)
    diagonal = float(np.linalg.norm(hi - lo))
    n = args.points
    near = centres[rng.integers(0, len(faces), n // 2)] + rng.normal(0, 0.005 * diagonal, (n // 2, 3))
    points = np.ascontiguousarray(np.concatenate([near, rng.uniform(lo, hi, (n - n // 2, 3))]))
    points32 = torch.tensor(points, dtype=torch.float32)
    check = np.linspace(0, n - 1, 2000).astype(int)

    print(f"CPUs {cpus}; {n:,} points; rates in points/s; medians over {args.rounds} rounds")
    print(f"{'mesh':18s} {'side':42s} {'rate':>10s} {'ours/side':>22s} {'wrong signs (all / far)':>26s}")
    for name, f in meshes.items():
        f = np.ascontiguousarray(f)
        mesh = polyvane.Mesh(vertices, f).build()
        mesh.winding_nodes  # noqa: B018 (derived before the timing)
        exact = mesh.winding_number(points32[check], exact=True).numpy() >= 0.5
        distance = mesh.closest_points(points32[check]).distance.numpy()
        far = distance > 1e-3 * diagonal
        sides = {
            "ours winding_number (beta 2)": (lambda: mesh.winding_number(points32), lambda w: w.numpy() >= 0.5),
            "ours signed_distance": (lambda: mesh.signed_distance(points32), lambda s: s.inside.numpy()),
            "ours signed_distance(sign='parity')": (lambda: mesh.signed_distance(points32, sign="parity"),
                                                    lambda s: s.inside.numpy()),
            "ours signed_distance(sign='pseudonormal')": (
                lambda: mesh.signed_distance(points32, sign="pseudonormal"), lambda s: s.inside.numpy()),
            "ours closest_points": (lambda: mesh.closest_points(points32), None),
            "libigl fast_winding_number": (lambda: igl.fast_winding_number(vertices, f, points),
                                           lambda w: w >= 0.5),
            "pcu triangle_soup_fast_winding_number": (
                lambda: pcu.triangle_soup_fast_winding_number(vertices, f, points), lambda w: w >= 0.5),
            "pcu signed_distance_to_mesh": (lambda: pcu.signed_distance_to_mesh(points, vertices, f)[0],
                                            lambda d: d < 0),
        }
        times = {side: [] for side in sides}
        inside = {}
        for side, (run, sign) in sides.items():
            answer = run()  # warm-up, and the answer whose signs are checked
            inside[side] = sign(answer) if sign else None
        names = list(sides)
        for r in range(args.rounds):
            for side in names[r % len(names):] + names[:r % len(names)]:
                start = time.perf_counter()
                sides[side][0]()
                times[side].append(time.perf_counter() - start)
        ours = times["ours winding_number (beta 2)"]
        for side in names:
            ratio = [o / t for o, t in zip(times[side], ours)] if side.startswith(("libigl", "pcu")) else None
            ratios = f"{statistics.median(ratio):.2f} [{min(ratio):.2f}, {max(ratio):.2f}]" if ratio else "-"
            rate = f"{name:18s} {side:42s} {n / statistics.median(times[side]):10.3e} {ratios:>22s} "
            if inside[side] is None:
                print(rate + f"{'-':>12s}")
                continue
            wrong = inside[side][check] != exact
            print(rate + f"{int(wrong.sum()):>12d} / {int(wrong[far].sum()):d}")


if __name__ == "__main__":
    main()
