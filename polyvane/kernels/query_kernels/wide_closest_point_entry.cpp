// Host entry of wide_closest_point: the layout's device check, then bvh_udf's checks and
// the layout's, the four results (every entry written by the kernel), and the launch;
// returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include "bvh_kernels/bvh_udf_arguments.h"
#include "bvh_kernels/hierarchy_arguments.h"
#include "host/kernel_device.h"
#include "layout_query_launches.h"
#include "query_entries.h"
#include "wide_closest_point.h"
#include "wide_layout_arguments.h"

// Answers nearest-triangle queries for points in two steps: the entry checks the four tensors as
// one table, then launch_closest_points packs them into raw pointers and counts and starts the
// kernel. The second step does not repeat the table check, so a caller that goes to it directly
// has to check the same tensors first. The default BatchRoots passed here stands for a call
// without a batch.
std::vector<at::Tensor> wide_closest_point(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor points) {
  using polyvane::Element, polyvane::Shape;
  polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles),
       {points, "points", Element::kFloat32, Shape::rows_of(3), true}},
      3);
  return polyvane::launch_closest_points(layout, nodes, triangles, points, BatchRoots{});
}

std::vector<at::Tensor> polyvane::launch_closest_points(const at::Tensor& layout, const at::Tensor& nodes,
                                                        const at::Tensor& triangles, const at::Tensor& points,
                                                        const BatchRoots& batch) {
  WideClosestPointKernelParams p{};
  p.udf.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.udf.num_points = static_cast<int32_t>(points.size(0));
  p.udf.points = points.const_data_ptr<float>();
  p.wide_nodes = polyvane::wide_nodes(layout);
  p.num_wide_nodes = static_cast<int32_t>(layout.size(0));
  p.batch = batch;
  // The launch receives p and not r, so the result tensors have to be tied to p.udf before it.
  const polyvane::DistanceResults r = polyvane::udf_results(points, p.udf);
  launch_wide_closest_point(p, polyvane::kernel_stream(points));
  return r.list();
}
