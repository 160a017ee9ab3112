"""The closing table: what each query function did and how fast."""

from .queries import Timing

_UNITS = {
    "build_bvh": "triangles",
    "bvh_ray_intersect": "rays",
    "bvh_udf": "points",
    "ray_mesh_intersect": "rays",
    "point_mesh_udf": "points",
}
_ROLES = {
    "build_bvh": "BVH build",
    "bvh_ray_intersect": "ray hits, BVH",
    "bvh_udf": "distances, BVH",
    "ray_mesh_intersect": "ray hits, brute force",
    "point_mesh_udf": "distances, brute force",
}


def timing_table(timings: dict[str, Timing]) -> str:
    rows = [("", "function", "count", "time", "rate")]
    for name in _UNITS:
        if name in timings:
            t = timings[name]
            unit = _UNITS[name]
            rows.append((_ROLES[name], name, f"{t.count:,} {unit}", f"{t.seconds:.3f} s",
                         f"{_si(t.rate)} {unit}/s"))
    widths = [max(len(r[i]) for r in rows) for i in range(5)]
    lines = ["  ".join(cell.rjust(w) if i >= 2 else cell.ljust(w) for i, (cell, w) in
                       enumerate(zip(row, widths))).rstrip() for row in rows]
    lines.insert(1, "-" * len(lines[0]))
    return "\n".join(lines)


def _si(value: float) -> str:
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g} {prefix}"
    return f"{value:.3g}"


def speedup_line(timings: dict[str, Timing]) -> str:
    """How many times the brute-force rate the BVH reaches, for rays and for points."""
    parts = []
    for bvh, brute, unit in (("bvh_ray_intersect", "ray_mesh_intersect", "rays"),
                             ("bvh_udf", "point_mesh_udf", "points")):
        if bvh in timings and brute in timings:
            parts.append(f"{timings[bvh].rate / timings[brute].rate:,.0f}x for {unit}")
    return f"BVH speed-up over brute force on this mesh: {', '.join(parts)}"
