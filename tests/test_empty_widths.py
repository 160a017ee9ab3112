"""Every entry checks the widths of its tensors whatever their row count: a tensor of zero
rows and the wrong width is refused like one with rows, before anything is built or run."""

import re

import pytest
import torch

import arbor_gpu
import quarn_gpu

F32, I32 = torch.float32, torch.int32


def zeros(*shape, dtype=F32):
    return torch.zeros(shape, dtype=dtype)


def empty_hierarchy():
    return arbor_gpu.build_bvh(zeros(0, 3), zeros(0, 3, dtype=I32), 4)


# (name, call, message start): each call passes one zero-row tensor of a wrong width.
CASES = [
    ("build_bvh vertices", lambda: arbor_gpu.build_bvh(zeros(0, 5), zeros(0, 3, dtype=I32), 4),
     "vertices must have shape [n, 3], got [0, 5]"),
    ("build_bvh faces", lambda: arbor_gpu.build_bvh(zeros(0, 3), zeros(0, 5, dtype=I32), 4),
     "faces must have shape [n, 3], got [0, 5]"),
    ("bvh_udf nodes", lambda: arbor_gpu.bvh_udf(zeros(0, 8), empty_hierarchy()[1], zeros(1, 3)),
     "nodes must have shape [n, 9], got [0, 8]"),
    ("bvh_udf triangles", lambda: arbor_gpu.bvh_udf(empty_hierarchy()[0], zeros(0, 9), zeros(1, 3)),
     "triangles must have shape [n, 10], got [0, 9]"),
    ("bvh_udf points", lambda: arbor_gpu.bvh_udf(*empty_hierarchy(), zeros(0, 5)),
     "points must have shape [n, 3], got [0, 5]"),
    ("bvh_ray_intersect rays_o", lambda: arbor_gpu.bvh_ray_intersect(*empty_hierarchy(), zeros(0, 5), zeros(0, 3), 1.0),
     "rays_o must have shape [n, 3], got [0, 5]"),
    ("bvh_ray_intersect rays_d", lambda: arbor_gpu.bvh_ray_intersect(*empty_hierarchy(), zeros(0, 3), zeros(0, 4), 1.0),
     "rays_d must have shape [n, 3], got [0, 4]"),
    ("bvh_aabb_intersect query_min",
     lambda: arbor_gpu.bvh_aabb_intersect(*empty_hierarchy(), zeros(0, 5), zeros(0, 3)),
     "query_min must have shape [n, 3], got [0, 5]"),
    ("bvh_aabb_intersect query_max",
     lambda: arbor_gpu.bvh_aabb_intersect(*empty_hierarchy(), zeros(0, 3), zeros(0, 4)),
     "query_max must have shape [n, 3], got [0, 4]"),
    ("triangle_aabb_intersect aabb_min",
     lambda: quarn_gpu.triangle_aabb_intersect(zeros(0, 3), zeros(0, 3, dtype=I32), zeros(0, 5), zeros(0, 3)),
     "aabb_min must have shape [n, 3], got [0, 5]"),
    ("ray_mesh_intersect vertices",
     lambda: quarn_gpu.ray_mesh_intersect(zeros(0, 2), zeros(0, 3, dtype=I32), zeros(0, 3), zeros(0, 3), 1.0),
     "vertices must have shape [n, 3], got [0, 2]"),
    ("ray_mesh_intersect faces",
     lambda: quarn_gpu.ray_mesh_intersect(zeros(0, 3), zeros(0, 4, dtype=I32), zeros(0, 3), zeros(0, 3), 1.0),
     "faces must have shape [n, 3], got [0, 4]"),
    ("ray_mesh_intersect rays_o",
     lambda: quarn_gpu.ray_mesh_intersect(zeros(0, 3), zeros(0, 3, dtype=I32), zeros(0, 6), zeros(0, 3), 1.0),
     "rays_o must have shape [n, 3], got [0, 6]"),
    ("point_mesh_udf faces", lambda: quarn_gpu.point_mesh_udf(zeros(0, 3), zeros(0, 5, dtype=I32), zeros(0, 3)),
     "faces must have shape [n, 3], got [0, 5]"),
    ("point_mesh_udf points", lambda: quarn_gpu.point_mesh_udf(zeros(0, 3), zeros(0, 3, dtype=I32), zeros(0, 5)),
     "points must have shape [n, 3], got [0, 5]"),
    ("segment_tri_intersect seg_verts",
     lambda: quarn_gpu.segment_tri_intersect(zeros(0, 3, 3), zeros(0, 3, 3), zeros(0, 3), zeros(0, 3), 0.0),
     "seg_verts must have shape [S, 2, 3]"),
    ("segment_tri_intersect tri_verts",
     lambda: quarn_gpu.segment_tri_intersect(zeros(0, 2, 3), zeros(0, 2, 3), zeros(0, 3), zeros(0, 3), 0.0),
     "tri_verts must have shape [T, 3, 3]"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_zero_row_tensors_of_the_wrong_width_are_refused(call, message):
    with pytest.raises(RuntimeError, match="^" + re.escape(message)):
        call()
