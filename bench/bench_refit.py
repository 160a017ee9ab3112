"""Meshes that move: polyvane's refit against its own build and against Warp's refit, what a
deformation does to the refitted tree's walks, and a fitting loop with a refit or a rebuild
per step. On two pinned cores, the peers interleaved in one process, medians (least and
greatest in brackets) over rounds.

1. Refit against build, 10k, 100k and 1M triangles (torus knots): ours `Mesh.build()` (the
   hierarchy and its traversal layout) against `Mesh.update_vertices(moved, rebuild=False)`
   (both refitted), and Warp's `wp.Mesh` build against its `refit()` on its CPU device (one
   serial pass; the copy of the new coordinates into its points excluded).
2. Walk work after deformation (a 200k-triangle knot): jitter of growing size (in mean edge
   lengths), stretches along x and twists about z; per step, the refitted tree's surface
   area cost against the built one's (the rebuild rule's measure, and whether the rule
   rebuilds), and the closest-point and ray work of the refitted tree against a tree built
   anew for the same vertices: query time, and with polyvane._walk_stats (built with
   -C cmake.define.POLYVANE_WALK_STATS=ON) wide nodes expanded plus triangles tested per
   ray and per point.
3. A fitting loop: a sphere of 20k triangles pulled onto a 100k-triangle knot by gradient
   descent on the symmetric distance (sphere vertices to the knot, knot samples to the
   sphere, whose mesh moves every step), 200 steps of Adam, with the sphere's mesh refitted
   (`update_vertices`, the rule deciding) or built anew (`Mesh(...)`) per step.

    python bench/bench_refit.py [--sizes 10000 100000 1000000] [--rounds 5] [--steps 200]
                                [--skip-warp] [--parts 1 2 3]
"""

import argparse
import math
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from cpu_pinning import pin_process  # noqa: E402

CORES = pin_process(2)

import numpy as np  # noqa: E402
import torch  # noqa: E402

import polyvane  # noqa: E402
from polyvane.demo.torus_knot import torus_knot  # noqa: E402
from polyvane.refit import REBUILD_RATIO, tree_cost  # noqa: E402

torch.set_num_threads(len(CORES))


def knot(faces: int):
    v, f = torus_knot(faces)
    return torch.tensor(v, dtype=torch.float32), torch.tensor(f, dtype=torch.int32)


def spread(values) -> str:
    return f"{statistics.median(values) * 1e3:8.2f} [{min(values) * 1e3:.2f}, {max(values) * 1e3:.2f}]"


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def jittered(v: torch.Tensor, amount: float, seed: int) -> torch.Tensor:
    return v + amount * torch.randn(v.shape, generator=torch.Generator().manual_seed(seed))


def twisted(v: torch.Tensor, turns: float) -> torch.Tensor:
    z = v[:, 2]
    angle = 2 * math.pi * turns * (z - z.min()) / (z.max() - z.min())
    c, s = torch.cos(angle), torch.sin(angle)
    return torch.stack([c * v[:, 0] - s * v[:, 1], s * v[:, 0] + c * v[:, 1], z], 1)


def refit_against_build(sizes, rounds, with_warp):
    print(f"\n## Refit against build (two pinned cores {CORES}; ms, median [least, greatest] of {rounds})")
    warp = None
    if with_warp:
        try:
            from peers.warp_refit import WarpRefit as warp
        except ImportError as error:
            print(f"(Warp left out: {error})")
    print("| triangles | ours build | ours refit | build / refit | Warp build | Warp refit | Warp refit / ours |")
    print("|---|---|---|---|---|---|---|")
    for size in sizes:
        v, f = knot(size)
        moved = [jittered(v, 0.002, k) for k in range(rounds)]
        mesh = polyvane.Mesh(v, f).build()
        peer = warp(v.numpy(), f.numpy()) if warp else None
        times = {"build": [], "refit": [], "warp build": [], "warp refit": []}
        for k in range(rounds):  # interleaved: each round runs every contender once
            times["build"].append(timed(lambda: polyvane.Mesh(moved[k], f).build()))
            times["refit"].append(timed(lambda: mesh.update_vertices(moved[k], rebuild=False)))
            if peer is not None:
                times["warp build"].append(timed(lambda: warp(moved[k].numpy(), f.numpy())))
                peer.copy_points(moved[k].numpy())
                times["warp refit"].append(peer.refit_only())
        build, refit = (statistics.median(times[n]) for n in ("build", "refit"))
        row = f"| {len(f):,} | {spread(times['build'])} | {spread(times['refit'])} | {build / refit:5.1f}x |"
        if peer is not None:
            warp_refit = statistics.median(times["warp refit"])
            row += f" {spread(times['warp build'])} | {spread(times['warp refit'])} | {warp_refit / refit:5.2f}x |"
        else:
            row += " - | - | - |"
        print(row, flush=True)
    print(f"targets: refit at least 5x faster than our build; faster than Warp's refit")


def walk_work(mesh, rays_o, rays_d, points, walk_stats):
    """Wide nodes expanded plus triangles tested, per ray and per point (NaN without the
    counting module)."""
    if walk_stats is None:
        return math.nan, math.nan
    layout, (nodes, triangles) = mesh.traversal_layout, mesh.hierarchy
    _, _, expanded, tested = walk_stats.wide_ray_walk_stats(layout, nodes, triangles, rays_o, rays_d, 1e30)
    _, _, point_expanded, point_tested = walk_stats.wide_point_walk_stats(layout, nodes, triangles, points)
    return (float((expanded + tested).double().mean()), float((point_expanded + point_tested).double().mean()))


def deformation_table(rounds):
    try:
        from polyvane import _walk_stats
    except ImportError:
        _walk_stats = None
    print("\n## Walk work after deformation (200k-triangle knot; refitted tree / tree built anew)")
    if _walk_stats is None:
        print("(polyvane._walk_stats not built: no per-ray counts)")
    v, f = knot(200_000)
    edge = float((v[f[:, 0].long()] - v[f[:, 1].long()]).norm(dim=1).mean())
    built = polyvane.Mesh(v, f).build()
    built_cost = float(tree_cost(built.hierarchy[0]))
    steps = [("jitter (edges)", a, lambda a=a: jittered(v, a * edge, 1)) for a in (0.25, 0.5, 1, 2, 4)]
    steps += [("stretch x", a, lambda a=a: v * torch.tensor([a, 1.0, 1.0])) for a in (4, 16, 64)]
    steps += [("twist (turns)", a, lambda a=a: twisted(v, a)) for a in (0.05, 0.1, 0.25, 0.5, 1, 2)]
    print("| deformation | size | cost refit / built | rebuilt by the rule | points: time refit / anew "
          "| points: work refit / anew | rays: time refit / anew | rays: work refit / anew |")
    print("|---|---|---|---|---|---|---|---|")
    rng = torch.Generator().manual_seed(2)
    for name, amount, make in steps:
        moved = make()
        refit = polyvane.Mesh(v, f).build()
        refit.update_vertices(moved, rebuild=False)
        anew = polyvane.Mesh(moved, f).build()
        ratio = float(tree_cost(refit.hierarchy[0])) / built_cost
        scale = float((moved.amax(0) - moved.amin(0)).norm() / (v.amax(0) - v.amin(0)).norm())
        near = torch.randint(0, len(v), (20_000,), generator=rng)
        points = moved[near] + 0.02 * scale * torch.randn(20_000, 3, generator=rng)
        rays_o = 2 * scale * torch.randn(20_000, 3, generator=rng)
        rays_d = moved[near] - rays_o
        point_times = {id(m): [] for m in (refit, anew)}
        ray_times = {id(m): [] for m in (refit, anew)}
        for _ in range(rounds):
            for m in (refit, anew):
                point_times[id(m)].append(timed(lambda: m.closest_points(points)))
                ray_times[id(m)].append(timed(lambda: m.ray_hits(rays_o, rays_d)))
        p = statistics.median(point_times[id(refit)]) / statistics.median(point_times[id(anew)])
        r = statistics.median(ray_times[id(refit)]) / statistics.median(ray_times[id(anew)])
        (ray_work, point_work), (ray_anew, point_anew) = (walk_work(m, rays_o, rays_d, points, _walk_stats)
                                                          for m in (refit, anew))
        print(f"| {name} | {amount:g} | {ratio:6.2f} | {'yes' if ratio > REBUILD_RATIO else 'no'} | {p:5.2f} | "
              f"{point_work / point_anew:5.2f} | {r:5.2f} | {ray_work / ray_anew:5.2f} |", flush=True)


def sphere(faces: int):
    """A UV sphere of about `faces` triangles."""
    rings = max(4, int(round(math.sqrt(faces / 4))))
    segments = 2 * rings
    theta = torch.linspace(0, math.pi, rings + 1)[1:-1]
    phi = torch.arange(segments) * (2 * math.pi / segments)
    t, p = torch.meshgrid(theta, phi, indexing="ij")
    body = torch.stack([t.sin() * p.cos(), t.sin() * p.sin(), t.cos()], -1).reshape(-1, 3)
    vertices = torch.cat([torch.tensor([[0.0, 0.0, 1.0]]), body, torch.tensor([[0.0, 0.0, -1.0]])])
    faces = []
    row = lambda i, j: 1 + i * segments + j % segments  # noqa: E731
    for j in range(segments):
        faces.append((0, row(0, j), row(0, j + 1)))
        faces.append((len(vertices) - 1, row(rings - 2, j + 1), row(rings - 2, j)))
    for i in range(rings - 2):
        for j in range(segments):
            faces.append((row(i, j), row(i + 1, j), row(i + 1, j + 1)))
            faces.append((row(i, j), row(i + 1, j + 1), row(i, j + 1)))
    return vertices, torch.tensor(faces, dtype=torch.int32)


def fitting_loop(steps):
    print(f"\n## Fitting loop: a 20k-triangle sphere pulled onto a 100k-triangle knot, {steps} steps of Adam")
    target_v, target_f = knot(100_000)
    target = polyvane.Mesh(target_v, target_f).build()
    samples = target_v[torch.randint(0, len(target_v), (20_000,), generator=torch.Generator().manual_seed(3))]
    start_v, sphere_f = sphere(20_000)
    start_v = start_v * 1.6
    results = {}
    for mode in ("refit", "rebuild"):
        v = start_v.clone().requires_grad_()
        optimiser = torch.optim.Adam([v], lr=0.01)
        moving = polyvane.Mesh(v, sphere_f)
        rebuilds, query_time, update_time = 0, 0.0, 0.0
        begin = time.perf_counter()
        for step in range(steps):
            optimiser.zero_grad()
            t0 = time.perf_counter()
            if step:
                if mode == "refit":
                    rebuilds += moving.update_vertices(v)
                else:
                    moving = polyvane.Mesh(v, sphere_f)
            moving.build()
            t1 = time.perf_counter()
            loss = target.closest_points(v).distance.square().mean() + \
                moving.closest_points(samples).distance.square().mean()
            loss.backward()
            optimiser.step()
            query_time += time.perf_counter() - t1
            update_time += t1 - t0
        total = time.perf_counter() - begin
        results[mode] = total
        print(f"{mode:8s}: {total:6.2f} s in all, {1e3 * update_time / steps:6.2f} ms per step to follow the sphere "
              f"({rebuilds} rebuilds by the rule), {1e3 * query_time / steps:6.2f} ms per step in queries and the "
              f"step; final loss {float(loss):.3e}", flush=True)
    print(f"refit loop {results['rebuild'] / results['refit']:.2f}x faster than rebuilding every step")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--skip-warp", action="store_true")
    parser.add_argument("--parts", type=int, nargs="+", default=[1, 2, 3])
    args = parser.parse_args()
    print(f"polyvane {polyvane.__version__}, torch {torch.__version__}, cores {CORES}")
    if 1 in args.parts:
        refit_against_build(args.sizes, args.rounds, not args.skip_warp)
    if 2 in args.parts:
        deformation_table(args.rounds)
    if 3 in args.parts:
        fitting_loop(args.steps)


if __name__ == "__main__":
    main()
