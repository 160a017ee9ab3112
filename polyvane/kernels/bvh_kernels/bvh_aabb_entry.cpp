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
  polyvane::check_device_and_layout(nodes, "nodes");
  polyvane::check_device_and_layout(triangles, "triangles");
  polyvane::check_device_and_layout(query_min, "query_min");
  polyvane::check_device_and_layout(query_max, "query_max");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(query_min.size(0));

  // What the kernel would misread or read past: the hierarchy's records, the corners as
  // float32 rows of three, and tensors on another device than the results.
  BVHAabbIntersectKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  polyvane::check_float32(query_min, "query_min");
  polyvane::check_float32(query_max, "query_max");
  p.num_boxes = polyvane::check_paired_rows(query_min, "query_min", query_max, "query_max");
  polyvane::check_same_device(nodes, "nodes", query_min, "query_min");
  polyvane::check_same_device(triangles, "triangles", query_min, "query_min");
  polyvane::check_same_device(query_max, "query_max", query_min, "query_min");

  const int64_t budget = PAIRS_PER_BOX * p.num_boxes;
  p.query_min = query_min.const_data_ptr<float>();
  p.query_max = query_max.const_data_ptr<float>();
  return polyvane::box_flags_and_pairs("bvh_aabb_intersect", query_min, p.num_boxes,
                                       budget < MAX_PAIRS_LIMIT ? budget : MAX_PAIRS_LIMIT, p,
                                       launch_bvh_aabb_intersect);
}
