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
  polyvane::check_device_and_layout(nodes, "nodes");
  polyvane::check_device_and_layout(triangles, "triangles");
  polyvane::check_device_and_layout(points, "points");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(points.size(0));

  // What the kernel would misread or read past: the hierarchy's records, points as float32
  // rows of three, and tensors on another device than the results.
  BVHUdfKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  polyvane::check_float32(points, "points");
  polyvane::check_rows(points, "points", 3);
  p.num_points = polyvane::count_of(points, "points");
  polyvane::check_same_device(nodes, "nodes", points, "points");
  polyvane::check_same_device(triangles, "triangles", points, "points");

  const polyvane::DistanceResults r = polyvane::distance_results(points, p.num_points, false);
  p.points = points.const_data_ptr<float>();
  p.dist = r.dist.mutable_data_ptr<float>();
  p.face_idx = r.face_idx.mutable_data_ptr<int32_t>();
  p.closest = r.closest.mutable_data_ptr<float>();
  p.bary = r.bary.mutable_data_ptr<float>();
  launch_bvh_udf(p, polyvane::kernel_stream(points));
  return r.list();
}
