// Host entry of bvh_aabb_intersect: argument checks, the box flags, and the pairs of every
// launch it takes to hold them all; returns once the kernel has finished.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/pair_results.h"
#include "host/tensor_checks.h"
#include "bvh_aabb_intersect.h"
#include "bvh_entries.h"
#include "hierarchy_arguments.h"

namespace {

// Room for 100 pairs per query box on average (one budget for the call), at most 50
// million pairs in the first buffers.
constexpr int64_t PAIRS_PER_BOX = 100;
constexpr int64_t MAX_PAIRS_LIMIT = 50000000;

}  // namespace

std::vector<at::Tensor> bvh_aabb_intersect_cuda(at::Tensor nodes, at::Tensor triangles,
                                                at::Tensor query_min, at::Tensor query_max) {
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles),
       {query_min, "query_min", Element::kFloat32, Shape::rows_of(3), true},
       {query_max, "query_max", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(2).unnarrowed()}},
      2);

  BVHAabbIntersectKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.num_boxes = static_cast<int32_t>(rows[2]);

  const int64_t budget = PAIRS_PER_BOX * p.num_boxes;
  p.query_min = query_min.const_data_ptr<float>();
  p.query_max = query_max.const_data_ptr<float>();
  return polyvane::box_flags_and_pairs("bvh_aabb_intersect", query_min, p.num_boxes,
                                       budget < MAX_PAIRS_LIMIT ? budget : MAX_PAIRS_LIMIT, p,
                                       launch_bvh_aabb_intersect);
}
