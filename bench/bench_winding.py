#!/usr/bin/env python
"""Winding numbers and signed distance of polyvane.Mesh (CPU flavour) against libigl,
point-cloud-utils, Open3D, pysdf, FCPW and Warp, on two pinned cores, in interleaved rounds.

Meshes: the 300k-triangle torus knot (closed), the same with 5 % of its faces removed in
patches (holes), as a soup with 5 % of its faces duplicated and 5 % flipped, and a 1M-triangle
scan-like surface (a marching-cubes surface with noise, open where a scanner above it would
not see, and 2 % of it cut out in patches). Points: 200k, half near the surface (on random
faces, moved by 0.5 % of the box diagonal), half uniform in the box. Each round runs every
side once on the same points, the first side rotating; rates are medians over the rounds,
ratios ours/peer medians [least, greatest] of the per-round ratios (winding numbers against
ours, signed distances and inside tests against our signed distance). Wrong signs are
counted on 2,000 of the points against our exact winding number (every face's solid angle,
checked against float64 in the tests): among all of them, and among those farther than 1e-3
of the box diagonal from the surface.

    python bench/bench_winding.py [--rounds 3] [--points 200000] [--faces 300000] [--scan-faces 1000000]

Needs libigl and point-cloud-utils (pip install libigl point-cloud-utils); Open3D, pysdf,
FCPW and Warp are measured when installed (bench/requirements-peers.txt; pysdf builds from
source with Eigen: apt-get install libeigen3-dev, CPATH=/usr/include/eigen3 pip install pysdf).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cpu_pinning import pin_process  # noqa: E402
from peers.signed_peers import signed_peers  # noqa: E402
from peers.workloads import marching_cubes_blobs  # noqa: E402


def scan_like(num_faces, rng):
    """A surface as a scanner leaves it: a marching-cubes surface of blobs, its vertices moved
    by noise of a tenth of an edge, the faces a scanner above it would not see (facing down)
    gone, and 2 % more cut out in 40 patches."""
    import numpy as np

    from polyvane.demo.signed_slice import with_holes

    vertices, faces = marching_cubes_blobs(num_faces, seed=9, closed=True)
    vertices = vertices.astype(np.float64)
    edge = float(np.linalg.norm(vertices[faces[:, 0]] - vertices[faces[:, 1]], axis=1).mean())
    vertices = vertices + rng.normal(0, 0.1 * edge, vertices.shape)
    corners = vertices[faces]
    normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    facing_down = normals[:, 2] < -0.9 * np.linalg.norm(normals, axis=1)
    faces = faces[~facing_down]
    return vertices, with_holes(vertices, faces, rng, holes=40, share=0.02).astype(np.int64)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--points", type=int, default=200_000)
    parser.add_argument("--faces", type=int, default=300_000)
    parser.add_argument("--scan-faces", type=int, default=1_000_000, help="the scan-like surface's size (0: left out)")
    args = parser.parse_args(argv)
    cpus = pin_process(2)

    import numpy as np
    import torch

    import igl
    import point_cloud_utils as pcu
    import polyvane
    from polyvane.demo.signed_slice import with_holes
    from polyvane.demo.torus_knot import torus_knot

    torch.set_num_threads(2)
    vertices, faces = torus_knot(args.faces)
    vertices, faces = vertices.astype(np.float64), faces.astype(np.int64)
    rng = np.random.default_rng(0)
    holes = with_holes(vertices, faces, rng, holes=262)
    soup = faces.copy()
    flip = rng.random(len(faces)) < 0.05
    soup[flip] = soup[flip][:, ::-1]
    soup = np.concatenate([soup, faces[rng.random(len(faces)) < 0.05]])
    meshes = {"knot": (vertices, faces), "knot with holes": (vertices, holes), "soup": (vertices, soup)}
    if args.scan_faces:
        meshes["scan-like"] = scan_like(args.scan_faces, rng)

    n = args.points
    print(f"CPUs {cpus}; {n:,} points; rates in points/s; medians over {args.rounds} rounds")
    print(f"{'mesh':18s} {'side':42s} {'rate':>10s} {'ours/side':>22s} {'wrong signs (all / far)':>26s}")
    for name, (vertices, f) in meshes.items():
        f = np.ascontiguousarray(f)
        # Half the points near the surface (of the whole mesh, holes included), half in its box.
        lo, hi = vertices.min(0), vertices.max(0)
        diagonal = float(np.linalg.norm(hi - lo))
        centres = vertices[meshes[name if name == "scan-like" else "knot"][1]].mean(1)
        at = np.random.default_rng(1)
        near = centres[at.integers(0, len(centres), n // 2)] + at.normal(0, 0.005 * diagonal, (n // 2, 3))
        points = np.ascontiguousarray(np.concatenate([near, at.uniform(lo, hi, (n - n // 2, 3))]))
        points32 = torch.tensor(points, dtype=torch.float32)
        check = np.linspace(0, n - 1, 2000).astype(int)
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
        sides.update(signed_peers(vertices, f, points))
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
        for side in names:
            # Winding numbers against ours, signed distances and inside tests against our signed distance.
            ours = times["ours winding_number (beta 2)" if "winding_number" in side else "ours signed_distance"]
            ratio = None if side.startswith("ours") else [o / t for o, t in zip(times[side], ours)]
            ratios = f"{statistics.median(ratio):.2f} [{min(ratio):.2f}, {max(ratio):.2f}]" if ratio else "-"
            rate = f"{name:18s} {side:42s} {n / statistics.median(times[side]):10.3e} {ratios:>22s} "
            if inside[side] is None:
                print(rate + f"{'-':>12s}")
                continue
            wrong = inside[side][check] != exact
            print(rate + f"{int(wrong.sum()):>12d} / {int(wrong[far].sum()):d}")


if __name__ == "__main__":
    main()
