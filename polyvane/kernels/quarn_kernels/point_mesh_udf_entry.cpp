// Host entry of point_mesh_udf: argument checks, the four zero-filled results, and the
// launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "../common/distance_results.h"
#include "../common/kernel_device.h"
#include "../common/tensor_checks.h"
#include "point_mesh_udf.h"
#include "quarn_entries.h"

std::vector<at::Tensor> point_mesh_udf_cuda(at::Tensor vertices, at::Tensor faces,
                                            at::Tensor points) {
  polyvane::check_device_and_layout(vertices, "vertices");
  polyvane::check_device_and_layout(faces, "faces");
  polyvane::check_device_and_layout(points, "points");
  polyvane::check_float32(vertices, "vertices");
  polyvane::check_faces_int32(faces);
  polyvane::check_float32(points, "points");

  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(faces.size(0));
  static_cast<void>(points.size(0));

  // The kernel reads packed rows of three from every tensor; anything smaller would be read
  // past its end.
  const auto [num_vertices, num_tris] = polyvane::mesh_counts(vertices, faces);
  polyvane::check_rows(points, "points", 3);
  const int32_t num_points = polyvane::count_of(points, "points");

  polyvane::KernelDeviceScope scope(points);
  const polyvane::DistanceResults r = polyvane::distance_results(points, num_points, true);

  launch_point_mesh_udf(vertices.const_data_ptr<float>(), faces.const_data_ptr<int32_t>(),
                        points.const_data_ptr<float>(), num_points, num_tris,
                        r.dist.mutable_data_ptr<float>(), r.face_idx.mutable_data_ptr<int32_t>(),
                        r.closest.mutable_data_ptr<float>(), r.bary.mutable_data_ptr<float>(),
                        num_vertices);
  return r.list();
}
