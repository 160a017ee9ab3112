// Host entry of point_mesh_udf: argument checks, the four zero-filled results, and the
// launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/distance_results.h"
#include "host/kernel_device.h"
#include "host/tensor_checks.h"
#include "mesh_arguments.h"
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

  // The kernel reads packed rows of three from every tensor, all on the points' device;
  // anything else would be read past its end or on another device.
  PointMeshUdfKernelParams p{};
  p.mesh = polyvane::mesh_view(vertices, faces);
  polyvane::check_rows(points, "points", 3);
  p.num_points = polyvane::count_of(points, "points");
  polyvane::check_same_device(vertices, "vertices", points, "points");
  polyvane::check_same_device(faces, "faces", points, "points");

  const polyvane::DistanceResults r = polyvane::distance_results(points, p.num_points, true);
  p.points = points.const_data_ptr<float>();
  p.dist = r.dist.mutable_data_ptr<float>();
  p.face_idx = r.face_idx.mutable_data_ptr<int32_t>();
  p.closest = r.closest.mutable_data_ptr<float>();
  p.bary = r.bary.mutable_data_ptr<float>();
  launch_point_mesh_udf(p, polyvane::kernel_stream(points));
  return r.list();
}
