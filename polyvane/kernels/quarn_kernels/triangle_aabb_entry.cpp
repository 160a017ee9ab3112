// Host entry of triangle_aabb_intersect: argument checks, the box flags, and the pairs of
// every launch it takes to hold them all; returns once the kernel has finished.
#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>

#include <cstdint>

#include "host/kernel_device.h"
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
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {polyvane::vertices_argument(vertices), polyvane::faces_argument(faces),
       {aabb_min, "aabb_min", Element::kFloat32, Shape::rows_of(3), true},
       {aabb_max, "aabb_max", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(2).unnarrowed()}},
      2);

  TriangleAabbIntersectKernelParams p{};
  p.mesh = polyvane::mesh_view(vertices, faces);
  p.num_boxes = static_cast<int32_t>(rows[2]);

  const int64_t combinations = int64_t{p.num_boxes} * p.mesh.num_faces;
  const int64_t budget = PAIRS_PER_BOX * p.num_boxes;
  p.aabb_min = aabb_min.const_data_ptr<float>();
  p.aabb_max = aabb_max.const_data_ptr<float>();
  // Every pair test reads its face's reach first: noted once per face, only when there are
  // pairs to test.
  const bool any_pairs = combinations > 0;
  at::Tensor face_reach = at::empty({6, any_pairs ? p.mesh.num_faces : 0},
                                    vertices.options().dtype(at::kFloat));
  if (any_pairs) {
    launch_face_reach({p.mesh, face_reach.mutable_data_ptr<float>()},
                      polyvane::kernel_stream(aabb_min));
  }
  p.face_reach = face_reach.const_data_ptr<float>();
  return polyvane::box_flags_and_pairs("triangle_aabb_intersect", aabb_min, p.num_boxes,
                                       combinations < budget ? combinations : budget, p,
                                       launch_triangle_aabb_intersect);
}
