"""The two modules' function tables: name, docstring and the name of the first tensor
argument (whose device check a call with host tensors trips first in the CUDA flavour)."""

ARBOR_FUNCTIONS = [
    ("build_bvh", "Build BVH from mesh", None),
    ("bvh_udf", "BVH UDF query", "nodes"),
    ("bvh_ray_intersect", "BVH ray intersection", "nodes"),
    ("bvh_aabb_intersect", "BVH AABB intersection", "nodes"),
]

QUARN_FUNCTIONS = [
    ("triangle_aabb_intersect", "Triangle-AABB SAT intersection (CUDA)", "vertices"),
    ("ray_mesh_intersect", "Ray-Mesh intersection (CUDA)", "vertices"),
    ("point_mesh_udf", "Point-Mesh UDF query (CUDA)", "vertices"),
    ("segment_tri_intersect", "Segment-Triangle intersection (CUDA)", "seg_verts"),
    ("sat_clip_polygon", "SAT clip polygon - returns intersection polygon, centroid, area (CUDA)", "aabbs_min"),
]

TABLES = {"arbor_gpu": ARBOR_FUNCTIONS, "quarn_gpu": QUARN_FUNCTIONS}


def registered(module):
    """The module's public functions in the order it defined them (not its constants)."""
    return [name for name, value in vars(module).items() if not name.startswith("_") and callable(value)]
