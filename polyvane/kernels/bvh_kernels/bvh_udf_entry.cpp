// Host entry of bvh_udf: argument checks, the four results (every entry written by the
// kernel), and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "../common/distance_results.h"
#include "../common/kernel_device.h"
#include "../common/tensor_checks.h"
#include "bvh_entries.h"
#include "bvh_records.h"
#include "bvh_udf.h"

std::vector<at::Tensor> bvh_udf_cuda(at::Tensor nodes, at::Tensor triangles, at::Tensor points) {
  polyvane::check_device_and_layout(nodes, "nodes");
  polyvane::check_device_and_layout(triangles, "triangles");
  polyvane::check_device_and_layout(points, "points");
  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(points.size(0));

  // The kernel reads all three as float32 words, the hierarchy as whole records and the
  // points as rows of three; anything else would be misread or read past its end.
  polyvane::check_float32(nodes, "nodes");
  polyvane::check_float32(triangles, "triangles");
  polyvane::check_float32(points, "points");
  polyvane::check_rows(nodes, "nodes", kNodeWords);
  const int32_t num_nodes = polyvane::count_of(nodes, "nodes");
  polyvane::check_rows(triangles, "triangles", kTriangleWords);
  const int32_t num_triangles = polyvane::count_of(triangles, "triangles");
  polyvane::check_rows(points, "points", 3);
  const int32_t num_points = polyvane::count_of(points, "points");

  polyvane::KernelDeviceScope scope(points);
  const polyvane::DistanceResults r = polyvane::distance_results(points, num_points, false);

  launch_bvh_udf(reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>()),
                 reinterpret_cast<const Triangle*>(triangles.const_data_ptr<float>()),
                 points.const_data_ptr<float>(), num_points, r.dist.mutable_data_ptr<float>(),
                 r.face_idx.mutable_data_ptr<int32_t>(), r.closest.mutable_data_ptr<float>(),
                 r.bary.mutable_data_ptr<float>(), num_nodes, num_triangles);
  return r.list();
}
