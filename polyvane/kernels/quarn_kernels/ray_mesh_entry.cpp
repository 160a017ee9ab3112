// Host entry of ray_mesh_intersect: argument checks, the five results with their miss
// values, and the launch; returns without waiting for the kernel.
#include <ATen/core/Tensor.h>
#include <ATen/ops/zeros.h>

#include <cstdint>

#include "host/kernel_device.h"
#include "host/ray_batch.h"
#include "host/tensor_checks.h"
#include "mesh_arguments.h"
#include "quarn_entries.h"
#include "ray_mesh_intersect.h"

std::vector<at::Tensor> ray_mesh_intersect_cuda(at::Tensor vertices, at::Tensor faces,
                                                at::Tensor rays_o, at::Tensor rays_d,
                                                float max_t) {
  using polyvane::Element, polyvane::Shape;
  // Argument 2, rays_o, sets the number of rays. rays_d may have more rows but not fewer: 100
  // origins with 120 directions give 100 rays, and the last 20 directions go unused.
  const auto rows = polyvane::check_arguments(
      {polyvane::vertices_argument(vertices), polyvane::faces_argument(faces),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(2).unnarrowed()}},
      2);

  RayMeshIntersectKernelParams p{};
  p.mesh = polyvane::mesh_view(vertices, faces);
  const int32_t num_rays = static_cast<int32_t>(rows[2]);

  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  // The kernel leaves the uv row of a miss untouched, so the zeros written here are what the
  // caller reads for it; uninitialised memory would show up as garbage. The options of rays_o give
  // uv the same device and float32 type.
  at::Tensor uv = at::zeros({num_rays, 2}, rays_o.options());
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  p.uv = uv.mutable_data_ptr<float>();
  // Launched last, once each pointer in p is set, because the parameter struct is passed on as it
  // stands at this call.
  launch_ray_mesh_intersect(p, polyvane::kernel_stream(rays_o));
  return {results.hit, results.hit_t, results.face_idx, results.hit_point, uv};
}
