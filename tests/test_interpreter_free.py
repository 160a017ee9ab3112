"""Every function of both modules leaves the interpreter lock free while it works: another
Python thread keeps running during a long call, and calls from several threads at once give
what the same calls give one after another."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import torch

import arbor_gpu
import quarn_gpu

LONG_CALL_SECONDS = 0.25
MODULE_OF = {"bvh_aabb_intersect": arbor_gpu, "triangle_aabb_intersect": quarn_gpu,
             "segment_tri_intersect": quarn_gpu, "sat_clip_polygon": quarn_gpu}


def soup(count, seed):
    """Vertices [3 count, 3] and faces [count, 3] of small random triangles in a unit cube."""
    g = torch.Generator().manual_seed(seed)
    corners = torch.rand(count, 1, 3, generator=g) + 0.02 * torch.randn(count, 3, 3, generator=g)
    return corners.reshape(-1, 3).contiguous(), torch.arange(3 * count, dtype=torch.int32).reshape(-1, 3)


def calls(count, seed, rows=None):
    """One call of each function, as {name: call}: on a soup of `count` triangles, with
    `rows` points and rays for the BVH queries (count / 8 unless given) and a 1/512 of
    them for brute force."""
    vertices, faces = soup(count, seed)
    nodes, triangles = arbor_gpu.build_bvh(vertices, faces, 4)
    g = torch.Generator().manual_seed(seed + 1)
    rows = rows or count // 8
    points = torch.rand(rows, 3, generator=g)
    directions = torch.randn(rows, 3, generator=g)
    few = max(rows // 512, 1)
    corners = vertices.reshape(-1, 3, 3)
    low, high = corners.amin(1), corners.amax(1)
    segments = torch.stack([points[:few], points[:few] + 0.2 * directions[:few]], 1)
    boxes = points - 0.01, points + 0.01
    pairs = torch.arange(rows) % count
    optional = {  # each where the modules define it
        "bvh_aabb_intersect": lambda: arbor_gpu.bvh_aabb_intersect(nodes, triangles, *boxes),
        "triangle_aabb_intersect": lambda: quarn_gpu.triangle_aabb_intersect(vertices, faces, boxes[0][:few],
                                                                             boxes[1][:few]),
        "segment_tri_intersect": lambda: quarn_gpu.segment_tri_intersect(segments, corners, low, high, 0.0),
        "sat_clip_polygon": lambda: quarn_gpu.sat_clip_polygon(*boxes, corners, torch.arange(rows), pairs, 2, 0.0),
    }
    return {name: call for name, call in optional.items() if hasattr(MODULE_OF[name], name)} | {
        "build_bvh": lambda: arbor_gpu.build_bvh(vertices, faces, 4),
        "bvh_udf": lambda: arbor_gpu.bvh_udf(nodes, triangles, points),
        "bvh_ray_intersect": lambda: arbor_gpu.bvh_ray_intersect(nodes, triangles, points, directions, 10.0),
        "point_mesh_udf": lambda: quarn_gpu.point_mesh_udf(vertices, faces, points[:few]),
        "ray_mesh_intersect": lambda: quarn_gpu.ray_mesh_intersect(vertices, faces, points[:few],
                                                                   directions[:few], 10.0),
    }


def long_call(name):
    """A call of `name` that takes at least LONG_CALL_SECONDS here, found by doubling its
    triangles (the build) or its rows (the queries, on 65,536 triangles)."""
    size = 1 << 16
    while True:
        if name == "build_bvh":
            vertices, faces = soup(size, 0)
            call = lambda: arbor_gpu.build_bvh(vertices, faces, 4)  # noqa: E731
        else:
            call = calls(1 << 16, 0, rows=size)[name]
        start = time.perf_counter()
        call()
        if time.perf_counter() - start >= LONG_CALL_SECONDS:
            return call
        size *= 2


@pytest.mark.parametrize("name", ["build_bvh", "bvh_udf", "bvh_ray_intersect", "point_mesh_udf",
                                  "ray_mesh_intersect", *MODULE_OF])
def test_another_thread_runs_during_a_long_call(name):
    if not hasattr(MODULE_OF.get(name, arbor_gpu if name.startswith(("build", "bvh")) else quarn_gpu), name):
        pytest.skip(f"the modules have no {name}")
    call = long_call(name)
    ticks, stop = [], threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.002)  # lets go of the lock; taking it back needs the call to free it

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.02)
        start = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    during = [t for t in ticks if start < t < end]
    # A call holding the lock would leave no tick inside it; a free one leaves one about
    # every 2 ms (a loaded machine may give fewer).
    assert len(during) >= 10, f"{len(during)} ticks in a call of {end - start:.3f} s"


PAIR_LISTS = {"bvh_aabb_intersect": slice(1, 3), "triangle_aabb_intersect": slice(1, 3),
              "segment_tri_intersect": slice(0, 3)}


def results(name, call):
    """The call's results as int32 bits, so that NaN words (the hierarchy's integer words)
    compare equal to themselves; pair lists, whose order varies, as one sorted list."""
    out = [r.view(torch.int32) if r.dtype == torch.float32 else r for r in call()]
    pairs = PAIR_LISTS.get(name)
    if pairs is None:
        return out
    rows = sorted(zip(*(r.tolist() for r in out[pairs])))
    return out[:pairs.start] + [torch.tensor(rows, dtype=torch.int64)]


def test_calls_from_several_threads_give_the_serial_results():
    jobs = [(seed, name, call) for seed in range(4) for name, call in calls(1 << 13, seed).items()]
    serial = {(seed, name): results(name, call) for seed, name, call in jobs}
    with ThreadPoolExecutor(max_workers=4) as pool:
        futures = {(seed, name, round): pool.submit(results, name, call)
                   for round in range(3) for seed, name, call in jobs}
        for (seed, name, _), future in futures.items():
            got = future.result(timeout=120)
            expected = serial[seed, name]
            assert all(torch.equal(a, b) for a, b in zip(got, expected)), (seed, name)
