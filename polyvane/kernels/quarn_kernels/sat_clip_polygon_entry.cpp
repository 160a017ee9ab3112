// Host entry of sat_clip_polygon: argument checks, the seven results (uninitialised: the
// kernel writes every entry of every row, misses included), and the launch; returns without
// waiting for the kernel.
#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>
#include <c10/util/Exception.h>

#include <cstdint>

#include "../common/huge_pages.h"
#include "../common/kernel_device.h"
#include "../common/tensor_checks.h"
#include "../geometry/clip_corners.h"
#include "quarn_entries.h"
#include "sat_clip_polygon.h"

namespace {

// The candidates and the inputs they index, beyond the documented checks: what would make
// the kernel read past a tensor or on another device. The index values themselves are left
// to the kernel (checking them here would wait for the device).
void check_pair_arguments(const at::Tensor& aabbs_min, const at::Tensor& aabbs_max,
                          const at::Tensor& tris_verts, const at::Tensor& cand_a,
                          const at::Tensor& cand_t) {
  polyvane::check_rows(aabbs_min, "aabbs_min", 3);
  polyvane::check_rows(aabbs_max, "aabbs_max", 3);
  TORCH_CHECK(aabbs_max.size(0) == aabbs_min.size(0), "aabbs_max must have as many rows as ",
              "aabbs_min (", aabbs_min.size(0), "), got ", aabbs_max.size(0));
  TORCH_CHECK(tris_verts.dim() == 3 && tris_verts.size(1) == 3 && tris_verts.size(2) == 3,
              "tris_verts must have shape [T, 3, 3], got ", tris_verts.sizes());
  TORCH_CHECK(cand_a.dim() == 1, "cand_a must have shape [n], got ", cand_a.sizes());
  TORCH_CHECK(cand_t.dim() == 1, "cand_t must have shape [n], got ", cand_t.sizes());
  TORCH_CHECK(cand_t.size(0) >= cand_a.size(0), "cand_t must have at least as many rows as ",
              "cand_a (", cand_a.size(0), "), got ", cand_t.size(0));
  TORCH_CHECK(cand_a.size(0) <= kMaxClipPairs, "cand_a has ", cand_a.size(0),
              " rows, more than one launch covers (", kMaxClipPairs, ")");
  polyvane::check_same_device(aabbs_max, "aabbs_max", aabbs_min, "aabbs_min");
  polyvane::check_same_device(tris_verts, "tris_verts", aabbs_min, "aabbs_min");
  polyvane::check_same_device(cand_a, "cand_a", aabbs_min, "aabbs_min");
  polyvane::check_same_device(cand_t, "cand_t", aabbs_min, "aabbs_min");
}

}  // namespace

std::vector<at::Tensor> sat_clip_polygon_cuda(at::Tensor aabbs_min, at::Tensor aabbs_max,
                                              at::Tensor tris_verts, at::Tensor cand_a,
                                              at::Tensor cand_t, int mode, float eps) {
  polyvane::check_device_and_layout(aabbs_min, "aabbs_min");
  polyvane::check_device_and_layout(aabbs_max, "aabbs_max");
  polyvane::check_device_and_layout(tris_verts, "tris_verts");
  polyvane::check_device_and_layout(cand_a, "cand_a");
  polyvane::check_device_and_layout(cand_t, "cand_t");
  polyvane::check_float32(aabbs_min, "aabbs_min");
  polyvane::check_float32(aabbs_max, "aabbs_max");
  polyvane::check_float32(tris_verts, "tris_verts");
  polyvane::check_int64(cand_a, "cand_a");
  polyvane::check_int64(cand_t, "cand_t");
  check_pair_arguments(aabbs_min, aabbs_max, tris_verts, cand_a, cand_t);

  SatClipPolygonKernelParams p{};
  p.num_boxes = aabbs_min.size(0);
  p.num_triangles = tris_verts.size(0);
  p.num_pairs = cand_a.size(0);
  p.eps = eps;

  // Uninitialised results, first touched by the kernel; on the host, backed by huge pages
  // where the OS grants them, since at millions of pairs the page faults of the first
  // touch would otherwise cost as much as the clipping.
  const auto options = aabbs_min.options();
  const auto result = [&](at::IntArrayRef shape, at::ScalarType dtype) {
    at::Tensor t = at::empty(shape, options.dtype(dtype));
    if (t.device().is_cpu()) advise_huge_pages(t.mutable_data_ptr(), t.nbytes());
    return t;
  };
  const int64_t n = p.num_pairs;
  at::Tensor clip_hit = result({n}, at::kBool);
  at::Tensor clip_count = result({n}, at::kInt);
  at::Tensor clip_centroid = result({n, 3}, at::kFloat);
  at::Tensor clip_area = result({n}, at::kFloat);
  at::Tensor pair_a = result({n}, at::kLong);
  at::Tensor pair_t = result({n}, at::kLong);
  const bool with_corners = mode == 2;
  at::Tensor clip_polygon = with_corners ? result({n, kMaxClipCorners, 3}, at::kFloat)
                                         : result({0}, at::kFloat);

  p.aabbs_min = aabbs_min.const_data_ptr<float>();
  p.aabbs_max = aabbs_max.const_data_ptr<float>();
  p.tris_verts = tris_verts.const_data_ptr<float>();
  p.cand_a = cand_a.const_data_ptr<int64_t>();
  p.cand_t = cand_t.const_data_ptr<int64_t>();
  p.clip_hit = clip_hit.mutable_data_ptr<bool>();
  p.clip_count = clip_count.mutable_data_ptr<int32_t>();
  p.clip_polygon = with_corners ? clip_polygon.mutable_data_ptr<float>() : nullptr;
  p.clip_centroid = clip_centroid.mutable_data_ptr<float>();
  p.clip_area = clip_area.mutable_data_ptr<float>();
  p.pair_a = pair_a.mutable_data_ptr<int64_t>();
  p.pair_t = pair_t.mutable_data_ptr<int64_t>();
  launch_sat_clip_polygon(p, polyvane::kernel_stream(aabbs_min));
  return {clip_hit, clip_count, clip_polygon, clip_centroid, clip_area, pair_a, pair_t};
}
