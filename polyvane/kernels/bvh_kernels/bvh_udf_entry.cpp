// Host entry of bvh_udf: argument checks, the four results (every entry written by the
// kernel), and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include "host/kernel_device.h"
#include "bvh_entries.h"
#include "bvh_udf.h"
#include "bvh_udf_arguments.h"

std::vector<at::Tensor> bvh_udf_cuda(at::Tensor nodes, at::Tensor triangles, at::Tensor points) {
  BVHUdfKernelParams p = polyvane::check_bvh_udf_arguments(nodes, triangles, points);
  const polyvane::DistanceResults r = polyvane::udf_results(points, p);
  launch_bvh_udf(p, polyvane::kernel_stream(points));
  return r.list();
}
