"""Speed and memory of build_bvh on meshes of 10k to 4M triangles.

Each size runs in a fresh process: the mesh is a tessellated torus (small, coherent
triangles in storage order, like a scanned or modelled surface), built a few times at each
thread count; the best time is reported as millions of triangles per second, and the peak
memory as the growth of the process's peak resident set during one build (results included).

    python bench/bench_build.py [--sizes 10000 100000 1000000 4000000] [--threads 2 0]
                                [--leaf 4] [--repeat 5] [--shuffle]

--threads 0 means all cores. Run under `taskset -c 0,1` to pin a two-core machine.
"""

import argparse
import json
import os
import subprocess
import sys
import time


def torus(num_faces, shuffle):
    import numpy as np

    u = max(3, int((num_faces / 2) ** 0.5 * 2))
    v = max(3, num_faces // (2 * u))
    a, b = np.meshgrid(np.linspace(0, 2 * np.pi, u, endpoint=False), np.linspace(0, 2 * np.pi, v, endpoint=False),
                       indexing="ij")
    ring = 3 + np.cos(b)
    vertices = np.stack([ring * np.cos(a), ring * np.sin(a), np.sin(b)], -1).reshape(-1, 3).astype(np.float32)
    i, j = np.meshgrid(np.arange(u), np.arange(v), indexing="ij")
    p, q, r, s = i * v + j, ((i + 1) % u) * v + j, ((i + 1) % u) * v + (j + 1) % v, i * v + (j + 1) % v
    faces = np.concatenate([np.stack([p, q, r], -1).reshape(-1, 3), np.stack([p, r, s], -1).reshape(-1, 3)])
    faces = faces.astype(np.int32)
    if shuffle:
        faces = faces[np.random.default_rng(0).permutation(len(faces))]
    return vertices, faces


def peak_kib():
    with open("/proc/self/status") as status:
        fields = dict(line.split(":", 1) for line in status)
    return int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0])


def run_one(size, threads, leaf, repeat, shuffle):
    import torch
    import arbor_gpu

    vertices, faces = (torch.from_numpy(a) for a in torus(size, shuffle))
    result = {"faces": len(faces)}
    # Memory first, while the process holds no freed blocks that a build could reuse.
    with open("/proc/self/clear_refs", "w") as clear:  # restart the peak at the current size
        clear.write("5")
    _, before = peak_kib()
    kept = arbor_gpu.build_bvh(vertices, faces, leaf)
    result["peak_mib"] = (peak_kib()[0] - before) / 1024
    del kept
    for count in threads:
        torch.set_num_threads(count or os.cpu_count())
        arbor_gpu.build_bvh(vertices, faces, leaf)  # warm the pool and the allocator
        best = min(timed(arbor_gpu.build_bvh, vertices, faces, leaf) for _ in range(repeat))
        result[f"threads={count or os.cpu_count()}"] = best
    print(json.dumps(result))


def timed(fn, *args):
    start = time.perf_counter()
    fn(*args)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000, 4_000_000])
    parser.add_argument("--threads", type=int, nargs="+", default=[2, 0])
    parser.add_argument("--leaf", type=int, default=4, help="max_leaf_size")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--shuffle", action="store_true", help="faces in random order")
    parser.add_argument("--one", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        run_one(args.one, args.threads, args.leaf, args.repeat, args.shuffle)
        return
    print(f"max_leaf_size {args.leaf}, {'shuffled' if args.shuffle else 'ordered'} faces, best of {args.repeat}")
    for size in args.sizes:
        command = [sys.executable, __file__, "--one", str(size), "--leaf", str(args.leaf), "--repeat",
                   str(args.repeat), "--threads", *map(str, args.threads)] + (["--shuffle"] if args.shuffle else [])
        result = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
        timings = "  ".join(f"{key}: {result['faces'] / value / 1e6:6.2f} Mtri/s ({value * 1e3:7.1f} ms)"
                            for key, value in result.items() if key.startswith("threads"))
        print(f"{result['faces']:>9} triangles  {timings}  peak +{result['peak_mib']:.0f} MiB")


if __name__ == "__main__":
    main()
