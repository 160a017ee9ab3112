"""The closing table: what each query function did, where, and how fast."""

import math

import torch

from .queries import Timing

_ROWS = [  # function, what it did, unit
    ("build_bvh", "BVH build", "triangles"),
    ("bvh_ray_intersect", "ray hits, BVH", "rays"),
    ("bvh_udf", "distances, BVH", "points"),
    ("ray_mesh_intersect", "ray hits, brute force", "rays"),
    ("point_mesh_udf", "distances, brute force", "points"),
    ("bvh_aabb_intersect", "voxel overlaps, BVH", "boxes"),
    ("sat_clip_polygon", "voxel clipping", "pairs"),
]
_PAIRS = [("bvh_ray_intersect", "ray_mesh_intersect", "rays"), ("bvh_udf", "point_mesh_udf", "points")]


def timing_table(timings: dict[str, Timing], device: torch.device) -> str:
    rows = [("", "function", "count", "time", "rate", "on")]
    for name, role, unit in _ROWS:
        if name in timings:
            t = timings[name]
            rows.append((role, name, f"{t.count:,} {unit}", f"{t.seconds:.3f} s",
                         f"{_si(t.rate)} {unit}/s", _where(name, t, device)))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.rjust(w) if 2 <= i <= 4 else cell.ljust(w)
                       for i, (cell, w) in enumerate(zip(row, widths))).rstrip() for row in rows]
    lines.insert(1, "-" * max(map(len, lines)))
    return "\n".join(lines)


def speedup_line(timings: dict[str, Timing], device: torch.device) -> str:
    """How many times the brute-force rate the BVH reaches, per core on the CPU (a small
    brute-force sample keeps fewer cores busy than the BVH's large batches)."""
    parts = []
    for bvh, brute, unit in _PAIRS:
        if bvh in timings and brute in timings:
            ratio = timings[bvh].rate / timings[brute].rate
            ratio *= _cores(brute, timings[brute], device) / _cores(bvh, timings[bvh], device)
            parts.append(f"{ratio:,.0f}x for {unit}")
    per_core = " per core" if device.type == "cpu" else ""
    return f"BVH speed-up over brute force{per_core} on this mesh: {', '.join(parts)}"


def _cores(name: str, timing: Timing, device: torch.device) -> int:
    if device.type != "cpu":
        return 1
    if name == "build_bvh":
        return torch.get_num_threads()
    return max(1, min(torch.get_num_threads(), math.ceil(timing.widest / 256)))


def _where(name: str, timing: Timing, device: torch.device) -> str:
    if device.type != "cpu" and name != "build_bvh":
        return "GPU"
    cores = _cores(name, timing, torch.device("cpu"))
    return f"{cores} CPU core{'s' if cores > 1 else ''}"


def _si(value: float) -> str:
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g} {prefix}"
    return f"{value:.3g}"
