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
  using polyvane::Element, polyvane::Shape;
  // The returned row counts follow the order of this table, so rows[2] is the number of points.
  // The check comes before mesh_view, which narrows the sizes to 32 bits without testing them.
  const auto rows = polyvane::check_arguments(
      {polyvane::vertices_argument(vertices), polyvane::faces_argument(faces),
       {points, "points", Element::kFloat32, Shape::rows_of(3), true}},
      2);

  PointMeshUdfKernelParams p{};
  p.mesh = polyvane::mesh_view(vertices, faces);
  p.num_points = static_cast<int32_t>(rows[2]);

  // r owns the result tensors while p carries only their raw pointers, so r has to outlive the
  // launch call.
  const polyvane::DistanceResults r = polyvane::distance_results(points, p.num_points, true);
  p.points = points.const_data_ptr<float>();
  p.dist = r.dist.mutable_data_ptr<float>();
  p.face_idx = r.face_idx.mutable_data_ptr<int32_t>();
  p.closest = r.closest.mutable_data_ptr<float>();
  p.bary = r.bary.mutable_data_ptr<float>();
  // The launch goes on the current stream of the points' device, so later torch work queued on
  // that stream sees finished results without a wait here.
  launch_point_mesh_udf(p, polyvane::kernel_stream(points));
  return r.list();
}
