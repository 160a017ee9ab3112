"""Rays per second of the two nearest-hit ray queries, brute force and BVH, for the camera
rays of a pinhole camera looking at a torus knot of 10k to 1M triangles.

The brute-force query costs the same for every ray (it tests every face), so on the large
meshes it runs on an evenly spread sample of the camera rays only, sized to --budget
ray-triangle tests; the BVH query always runs on all of them. Each figure is the best of
--repeat runs. The speed-up is BVH rays/s over brute-force rays/s.

The work per ray of the BVH walk (boxes tested, triangles tested; the brute force tests
every triangle) is counted by polyvane._walk_stats, a benchmark-only module that walks the
shipped query through a counter. Build it with

    pip install --no-build-isolation . -C cmake.define.POLYVANE_WALK_STATS=ON

without it those columns stay empty. --inf adds the BVH query at max_t = infinity, on the
brute-force sample.

    python bench/bench_rays.py [--sizes 10000 100000 1000000] [--threads 0 2] [--resolution 512]
                               [--leaf 4] [--max-t 100] [--budget 4e9] [--repeat 3] [--inf]

--threads 0 means all cores.
"""

import argparse
import math
import os
import time

import numpy as np
import torch

import arbor_gpu
import quarn_gpu

try:
    from polyvane import _walk_stats
except ImportError:
    _walk_stats = None


def torus_knot(num_faces, p=2, q=3, tube=0.15):
    """A (p, q) torus knot tube of about num_faces triangles, nearly square quads split in
    two: n_u rings along the knot of n_v vertices around it."""
    n_v = max(8, round(math.sqrt(num_faces / 28)))
    n_u = max(16, round(num_faces / (2 * n_v)))
    phi = np.linspace(0, 2 * np.pi, n_u, endpoint=False)[:, None]

    def curve(a):
        ring = 1 + 0.4 * np.cos(q * a)
        return np.concatenate([ring * np.cos(p * a), ring * np.sin(p * a), 0.4 * np.sin(q * a)], -1)

    centre = curve(phi)
    tangent = curve(phi + 1e-4) - curve(phi - 1e-4)
    tangent /= np.linalg.norm(tangent, axis=-1, keepdims=True)
    normal = np.cross(tangent, [0, 0, 1])  # the knot's tangent is never vertical
    normal /= np.linalg.norm(normal, axis=-1, keepdims=True)
    binormal = np.cross(tangent, normal)
    theta = np.linspace(0, 2 * np.pi, n_v, endpoint=False)[None, :, None]
    vertices = centre[:, None] + tube * (np.cos(theta) * normal[:, None] + np.sin(theta) * binormal[:, None])
    i, j = np.meshgrid(np.arange(n_u), np.arange(n_v), indexing="ij")
    a, b = i * n_v + j, ((i + 1) % n_u) * n_v + j
    c, d = ((i + 1) % n_u) * n_v + (j + 1) % n_v, i * n_v + (j + 1) % n_v
    faces = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    return torch.tensor(vertices.reshape(-1, 3), dtype=torch.float32), torch.tensor(faces, dtype=torch.int32)


def camera_rays(resolution, eye=(0.8, -1.6, 3.4), target=(0, 0, 0), fov_degrees=50):
    """One unit ray per pixel of a pinhole camera, row by row."""
    eye, target = np.asarray(eye, float), np.asarray(target, float)
    forward = (target - eye) / np.linalg.norm(target - eye)
    right = np.cross(forward, [0, 0, 1])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    half = math.tan(math.radians(fov_degrees) / 2)
    s = (np.arange(resolution) + 0.5) / resolution * 2 - 1
    x, y = np.meshgrid(s * half, -s * half)
    directions = forward + x[..., None] * right + y[..., None] * up
    directions /= np.linalg.norm(directions, axis=-1, keepdims=True)
    origins = np.broadcast_to(eye, directions.shape)
    return (torch.tensor(a.reshape(-1, 3), dtype=torch.float32) for a in (origins, directions))


def best_time(repeat, fn, *args):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        fn(*args)
        best = min(best, time.perf_counter() - start)
    return best


def walk_work(nodes, triangles, rays_o, rays_d, max_t, hit_t):
    """Mean boxes and triangles tested per ray, or None without the counting module."""
    if _walk_stats is None:
        return None
    counted_t, _, boxes, tested = _walk_stats.ray_walk_stats(nodes, triangles, rays_o, rays_d, max_t)
    assert torch.equal(counted_t, hit_t), "the counting walk must be the shipped walk"
    return boxes.double().mean().item(), tested.double().mean().item()


def measure(size, args, rays_o, rays_d):
    vertices, faces = torus_knot(size)
    num_faces = len(faces)
    start = time.perf_counter()
    nodes, triangles = arbor_gpu.build_bvh(vertices, faces, args.leaf)
    build_seconds = time.perf_counter() - start
    row = {"faces": num_faces, "nodes": len(nodes), "build_s": build_seconds}

    num_rays = len(rays_o)
    bvh = arbor_gpu.bvh_ray_intersect(nodes, triangles, rays_o, rays_d, args.max_t)  # warm-up
    row["hit_fraction"] = bvh[0].double().mean().item()
    row["bvh_rays_s"] = {n: None for n in args.threads}
    row["brute_rays_s"] = {n: None for n in args.threads}

    sample = min(num_rays, max(4096, int(args.budget // num_faces)))
    picked = torch.linspace(0, num_rays - 1, sample).long()
    sample_o, sample_d = rays_o[picked].contiguous(), rays_d[picked].contiguous()
    row["brute_sample"] = sample
    brute = quarn_gpu.ray_mesh_intersect(vertices, faces, sample_o, sample_d, args.max_t)
    row["sample_agreement"] = (brute[0] == bvh[0][picked]).double().mean().item()

    for threads in args.threads:
        torch.set_num_threads(threads)
        row["bvh_rays_s"][threads] = num_rays / best_time(
            args.repeat, arbor_gpu.bvh_ray_intersect, nodes, triangles, rays_o, rays_d, args.max_t)
        repeat = args.repeat if sample * num_faces <= 1e9 else 1
        row["brute_rays_s"][threads] = sample / best_time(
            repeat, quarn_gpu.ray_mesh_intersect, vertices, faces, sample_o, sample_d, args.max_t)
    torch.set_num_threads(args.threads[0])
    row["work"] = walk_work(nodes, triangles, rays_o, rays_d, args.max_t, bvh[1])

    if args.inf:
        # Rays that miss the mesh may walk much of the hierarchy here, so this runs on the
        # brute-force sample.
        at_inf = arbor_gpu.bvh_ray_intersect(nodes, triangles, sample_o, sample_d, math.inf)
        assert torch.equal(at_inf[2], bvh[2][picked]), "no hit lies beyond max_t here"
        row["inf_rays_s"] = {}
        for threads in args.threads:
            torch.set_num_threads(threads)
            row["inf_rays_s"][threads] = sample / best_time(
                1, arbor_gpu.bvh_ray_intersect, nodes, triangles, sample_o, sample_d, math.inf)
        torch.set_num_threads(args.threads[0])
        row["inf_work"] = walk_work(nodes, triangles, sample_o, sample_d, math.inf, at_inf[1])
    return row


def report(rows, args, num_rays):
    print(f"\n{args.resolution}x{args.resolution} camera rays ({num_rays}), max_leaf_size {args.leaf}, "
          f"max_t {args.max_t}; rays/s, best of {args.repeat}\n")

    def rate(value):
        return f"{value:>11,.0f}" if value else f"{'-':>11}"

    def work(value):
        return f"{value[0]:9.1f} {value[1]:8.1f}" if value else f"{'-':>9} {'-':>8}"

    for threads in args.threads:
        print(f"threads = {threads}")
        print(f"{'faces':>9} {'hit %':>6} {'BVH':>11} {'brute':>11} {'sampled':>8} {'speed-up':>9} "
              f"{'boxes/ray':>9} {'tris/ray':>8}" + (f" {'BVH inf':>11} {'boxes':>9} {'tris':>8}" if args.inf else ""))
        for row in rows:
            bvh, brute = row["bvh_rays_s"][threads], row["brute_rays_s"][threads]
            line = (f"{row['faces']:>9} {100 * row['hit_fraction']:6.1f} {rate(bvh)} {rate(brute)} "
                    f"{row['brute_sample']:>8} {bvh / brute:9.0f} {work(row['work'])}")
            if args.inf:
                line += f" {rate(row['inf_rays_s'][threads])} {work(row['inf_work'])}"
            print(line)
        print()
    print("brute force: every ray tests every face (tris/ray = faces, no boxes)")
    for row in rows:
        print(f"  {row['faces']:>9} faces: {row['nodes']} nodes, build {row['build_s']:.2f} s, "
              f"hit flags of the brute-force sample equal the BVH's on {100 * row['sample_agreement']:.3f}% of rays")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--threads", type=int, nargs="+", default=[0, 2], help="0: all cores")
    parser.add_argument("--resolution", type=int, default=512)
    parser.add_argument("--leaf", type=int, default=4, help="max_leaf_size of build_bvh")
    parser.add_argument("--max-t", type=float, default=100.0)
    parser.add_argument("--budget", type=float, default=4e9, help="ray-triangle tests per brute-force run")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--inf", action="store_true", help="also the BVH query at max_t = infinity")
    args = parser.parse_args()
    args.threads = [n or os.cpu_count() for n in args.threads]
    if _walk_stats is None:
        print("polyvane._walk_stats is not built: no counts of the walk's work (see the docstring)")

    rays_o, rays_d = camera_rays(args.resolution)
    rows = []
    for size in args.sizes:
        rows.append(measure(size, args, rays_o, rays_d))
        print(f"measured {rows[-1]['faces']} faces", flush=True)
    report(rows, args, len(rays_o))


if __name__ == "__main__":
    main()
