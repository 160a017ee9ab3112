// Host entry of sat_clip_polygon: argument checks, the seven results (uninitialised: the
// kernel writes every entry of every row, misses included), and the launch; returns without
// waiting for the kernel.
#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>
#include <c10/util/Exception.h>

#include <cstdint>

#include "geometry/clip_corners.h"
#include "host/huge_pages.h"
#include "host/kernel_device.h"
#include "host/tensor_checks.h"
#include "quarn_entries.h"
#include "sat_clip_polygon.h"

std::vector<at::Tensor> sat_clip_polygon_cuda(at::Tensor aabbs_min, at::Tensor aabbs_max,
                                              at::Tensor tris_verts, at::Tensor cand_a,
                                              at::Tensor cand_t, int mode, float eps) {
  // The candidates' index values are left to the kernel (checking them here would wait for
  // the device).
  using polyvane::Element, polyvane::Shape;
  polyvane::check_arguments(
      {{aabbs_min, "aabbs_min", Element::kFloat32, Shape::rows_of(3).unnarrowed()},
       {aabbs_max, "aabbs_max", Element::kFloat32, Shape::rows_of(3).unnarrowed().same_rows_as(0)},
       {tris_verts, "tris_verts", Element::kFloat32, Shape::exactly("[T, 3, 3]", 3, 3).unnarrowed()},
       {cand_a, "cand_a", Element::kInt64, Shape::vector().at_most(kMaxClipPairs)},
       {cand_t, "cand_t", Element::kInt64, Shape::vector().at_least_rows_of(3)}},
      0);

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
