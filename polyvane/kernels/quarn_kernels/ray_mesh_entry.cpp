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
  polyvane::check_device_and_layout(vertices, "vertices");
  polyvane::check_device_and_layout(faces, "faces");
  polyvane::check_device_and_layout(rays_o, "rays_o");
  polyvane::check_device_and_layout(rays_d, "rays_d");
  polyvane::check_float32(vertices, "vertices");
  polyvane::check_faces_int32(faces);
  polyvane::check_float32(rays_o, "rays_o");
  polyvane::check_float32(rays_d, "rays_d");

  // A tensor without dimensions fails here with the tensor library's own error.
  static_cast<void>(faces.size(0));
  static_cast<void>(rays_o.size(0));

  // The kernel reads packed rows of three from every tensor, all on the origins' device;
  // anything else would be read past its end or on another device.
  RayMeshIntersectKernelParams p{};
  p.mesh = polyvane::mesh_view(vertices, faces);
  const int32_t num_rays = polyvane::check_ray_rows(rays_o, rays_d);
  polyvane::check_same_device(vertices, "vertices", rays_o, "rays_o");
  polyvane::check_same_device(faces, "faces", rays_o, "rays_o");
  polyvane::check_same_device(rays_d, "rays_d", rays_o, "rays_o");

  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  at::Tensor uv = at::zeros({num_rays, 2}, rays_o.options());
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  p.uv = uv.mutable_data_ptr<float>();
  launch_ray_mesh_intersect(p, polyvane::kernel_stream(rays_o));
  return {results.hit, results.hit_t, results.face_idx, results.hit_point, uv};
}
