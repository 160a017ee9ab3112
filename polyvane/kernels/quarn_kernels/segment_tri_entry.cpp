// Host entry of segment_tri_intersect: argument checks, the pair buffers and the launch,
// then the count read back. Every crossing is returned: when more are found than the first
// buffers hold, buffers of exactly that size are made and the kernel runs once more.
#include <ATen/core/Tensor.h>
#include <c10/util/Exception.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "../common/kernel_device.h"
#include "../common/pair_results.h"
#include "../common/tensor_checks.h"
#include "quarn_entries.h"
#include "segment_tri_intersect.h"

namespace {

// Exactly `shape` (its text for the message): n rows of the trailing sizes, n being the
// leading size, or `rows` when given. The kernel reads packed rows of that many floats.
void check_shape(const at::Tensor& t, const char* name, std::initializer_list<int64_t> trailing,
                 const char* shape, int64_t rows = -1) {
  const bool fits = t.dim() == static_cast<int64_t>(trailing.size()) + 1 &&
                    t.sizes().slice(1).equals(trailing) && (rows < 0 || t.size(0) == rows);
  TORCH_CHECK(fits, name, " must have shape ", shape, ", got ", t.sizes());
}

}  // namespace

std::vector<at::Tensor> segment_tri_intersect_cuda(at::Tensor seg_verts, at::Tensor tri_verts,
                                                   at::Tensor tri_aabb_min,
                                                   at::Tensor tri_aabb_max, float eps) {
  polyvane::check_device_and_layout(seg_verts, "seg_verts");
  polyvane::check_device_and_layout(tri_verts, "tri_verts");
  polyvane::check_device_and_layout(tri_aabb_min, "tri_aabb_min");
  polyvane::check_device_and_layout(tri_aabb_max, "tri_aabb_max");
  polyvane::check_float32(seg_verts, "seg_verts");
  polyvane::check_float32(tri_verts, "tri_verts");
  polyvane::check_float32(tri_aabb_min, "tri_aabb_min");
  polyvane::check_float32(tri_aabb_max, "tri_aabb_max");

  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(seg_verts.size(0));
  static_cast<void>(tri_verts.size(0));

  // The kernel reads S rows of 6 floats, T rows of 9 and T rows of 3 from each box tensor,
  // all on the segments' device, at 32-bit offsets; anything else would be read past an
  // end, on another device or at a wrapped offset.
  SegmentTriIntersectKernelParams p{};
  check_shape(seg_verts, "seg_verts", {2, 3}, "[S, 2, 3]");
  p.num_segs = polyvane::count_of(seg_verts, "seg_verts", 6);
  check_shape(tri_verts, "tri_verts", {3, 3}, "[T, 3, 3]");
  p.num_tris = polyvane::count_of(tri_verts, "tri_verts", 9);
  // The boxes' row count against that of the triangles.
  check_shape(tri_aabb_min, "tri_aabb_min", {3}, "[T, 3], T the rows of tri_verts", p.num_tris);
  check_shape(tri_aabb_max, "tri_aabb_max", {3}, "[T, 3], T the rows of tri_verts", p.num_tris);
  polyvane::check_same_device(tri_verts, "tri_verts", seg_verts, "seg_verts");
  polyvane::check_same_device(tri_aabb_min, "tri_aabb_min", seg_verts, "seg_verts");
  polyvane::check_same_device(tri_aabb_max, "tri_aabb_max", seg_verts, "seg_verts");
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
