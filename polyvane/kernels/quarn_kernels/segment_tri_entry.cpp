// Host entry of segment_tri_intersect: argument checks, the pair buffers and the launch,
// then the count read back. Every crossing is returned: when more are found than the first
// buffers hold, buffers of exactly that size are made and the kernel runs once more.
#include <ATen/core/Tensor.h>

#include <algorithm>
#include <cstdint>

#include "host/kernel_device.h"
#include "host/pair_results.h"
#include "host/tensor_checks.h"
#include "quarn_entries.h"
#include "segment_tri_intersect.h"

std::vector<at::Tensor> segment_tri_intersect_cuda(at::Tensor seg_verts, at::Tensor tri_verts,
                                                   at::Tensor tri_aabb_min,
                                                   at::Tensor tri_aabb_max, float eps) {
  // The kernel reads S rows of 6 floats, T rows of 9 and T rows of 3 from each box tensor,
  // at 32-bit offsets.
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {{seg_verts, "seg_verts", Element::kFloat32, Shape::exactly("[S, 2, 3]", 2, 3), true},
       {tri_verts, "tri_verts", Element::kFloat32, Shape::exactly("[T, 3, 3]", 3, 3), true},
       {tri_aabb_min, "tri_aabb_min", Element::kFloat32,
        Shape::exactly("[T, 3], T the rows of tri_verts", 3).rows_named_in_shape(1)},
       {tri_aabb_max, "tri_aabb_max", Element::kFloat32,
        Shape::exactly("[T, 3], T the rows of tri_verts", 3).rows_named_in_shape(1)}},
      0);

  SegmentTriIntersectKernelParams p{};
  p.num_segs = static_cast<int32_t>(rows[0]);
  p.num_tris = static_cast<int32_t>(rows[1]);
  p.seg_verts = seg_verts.const_data_ptr<float>();
  p.tri_verts = tri_verts.const_data_ptr<float>();
  p.tri_aabb_min = tri_aabb_min.const_data_ptr<float>();
  p.tri_aabb_max = tri_aabb_max.const_data_ptr<float>();
  p.eps = eps;

  // Room for twelve crossings a segment at first (their buffers for the most one call
  // returns would take 40 GB). Most calls find fewer, so one run is the rule; more costs a
  // second run into buffers of the exact count, not lost pairs.
  const int64_t first_capacity =
      std::min<int64_t>(12 * int64_t{p.num_segs} + 8192, polyvane::kMaxPairsPerCall);
  const polyvane::KernelStream stream = polyvane::kernel_stream(seg_verts);
  return polyvane::all_pair_rows<int64_t, int64_t, float>(
      "segment_tri_intersect", "crossings", seg_verts, first_capacity, "fewer segments",
      [&](const CrossingSlots& crossings) {
        p.crossings = crossings;
        launch_segment_tri_intersect(p, stream);
      });
}
