// Host entry of wide_closest_point: the layout's device check, then bvh_udf's checks and
// the layout's, the four results (every entry written by the kernel), and the launch;
// returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include "bvh_kernels/bvh_udf_arguments.h"
#include "host/kernel_device.h"
#include "query_entries.h"
#include "wide_closest_point.h"
#include "wide_layout_arguments.h"

std::vector<at::Tensor> wide_closest_point(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor points) {
  polyvane::check_device_and_layout(layout, "layout");
  WideClosestPointKernelParams p{};
  p.udf = polyvane::check_bvh_udf_arguments(nodes, triangles, points);
  p.wide_nodes = polyvane::wide_layout_view(layout, points, "points", &p.num_wide_nodes);
  const polyvane::DistanceResults r = polyvane::udf_results(points, p.udf);
  launch_wide_closest_point(p, polyvane::kernel_stream(points));
  return r.list();
}
