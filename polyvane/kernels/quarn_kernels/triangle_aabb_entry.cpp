// Host entry of triangle_aabb_intersect: argument checks, the box flags, and the pairs of
// every launch it takes to hold them all; returns once the kernel has finished.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/pair_results.h"
#include "host/tensor_checks.h"
#include "mesh_arguments.h"
#include "quarn_entries.h"
#include "triangle_aabb_intersect.h"

namespace {

// Room for 100 pairs per box on average (one budget for the call), or for every
// combination when there are fewer faces than that.
constexpr int64_t PAIRS_PER_BOX = 100;

}  // namespace

std::vector<at::Tensor> triangle_aabb_intersect_cuda(at::Tensor vertices, at::Tensor faces,
                                                     at::Tensor aabb_min, at::Tensor aabb_max) {
  polyvane::check_device_and_layout(vertices, "vertices");
  polyvane::check_device_and_layout(faces, "faces");
  polyvane::check_device_and_layout(aabb_min, "aabb_min");
  polyvane::check_device_and_layout(aabb_max, "aabb_max");
  polyvane::check_float32(vertices, "vertices");
  polyvane::check_faces_int32(faces);
  polyvane::check_float32(aabb_min, "aabb_min");
  polyvane::check_float32(aabb_max, "aabb_max");

  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(faces.size(0));
  static_cast<void>(aabb_min.size(0));

  // The kernel reads packed rows of three from every tensor, all on the boxes' device;
  // anything else would be read past its end or on another device.
  TriangleAabbIntersectKernelParams p{};
  p.mesh = polyvane::mesh_view(vertices, faces);
  p.num_boxes = polyvane::check_paired_rows(aabb_min, "aabb_min", aabb_max, "aabb_max");
  polyvane::check_same_device(vertices, "vertices", aabb_min, "aabb_min");
  polyvane::check_same_device(faces, "faces", aabb_min, "aabb_min");
  polyvane::check_same_device(aabb_max, "aabb_max", aabb_min, "aabb_min");

  const int64_t combinations = int64_t{p.num_boxes} * p.mesh.num_faces;
  const int64_t budget = PAIRS_PER_BOX * p.num_boxes;
  p.aabb_min = aabb_min.const_data_ptr<float>();
  p.aabb_max = aabb_max.const_data_ptr<float>();
  return polyvane::box_flags_and_pairs("triangle_aabb_intersect", aabb_min, p.num_boxes,
                                       combinations < budget ? combinations : budget, p,
                                       launch_triangle_aabb_intersect);
}
