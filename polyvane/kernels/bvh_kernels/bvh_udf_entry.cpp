// Host entry of bvh_udf: argument checks, the four results (every entry written by the
// kernel), and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/distance_results.h"
#include "host/kernel_device.h"
#include "host/tensor_checks.h"
#include "bvh_entries.h"
#include "bvh_udf.h"
#include "hierarchy_arguments.h"

std::vector<at::Tensor> bvh_udf_cuda(at::Tensor nodes, at::Tensor triangles, at::Tensor points) {
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles),
       {points, "points", Element::kFloat32, Shape::rows_of(3), true}},
      2);

  BVHUdfKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.num_points = static_cast<int32_t>(rows[2]);

  const polyvane::DistanceResults r = polyvane::distance_results(points, p.num_points, false);
  p.points = points.const_data_ptr<float>();
  p.dist = r.dist.mutable_data_ptr<float>();
  p.face_idx = r.face_idx.mutable_data_ptr<int32_t>();
  p.closest = r.closest.mutable_data_ptr<float>();
  p.bary = r.bary.mutable_data_ptr<float>();
  launch_bvh_udf(p, polyvane::kernel_stream(points));
  return r.list();
}
