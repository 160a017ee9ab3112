// Brute-force ray query: one thread per ray tests every face in row order.
#include "device/vec3.h"
#include "geometry/ray_triangle.h"
#include "platform/launch.h"
#include "mesh_face.h"
#include "ray_mesh_intersect.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    ray_mesh_intersect_kernel(const RayMeshIntersectKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const RayBatchView& rays = p.rays;
  if (i >= rays.num_rays) return;
  const float3 o = load_row3(rays.rays_o, i);
  const float3 d = load_row3(rays.rays_d, i);

  float best_t = rays.max_t;
  int best_face = -1;
  float best_u = 0.0f;
  float best_v = 0.0f;
  for (int f = 0; f < p.mesh.num_faces; ++f) {
    // A face that names a row outside the vertices is passed over like a miss.
    float3 a;
    float3 b;
    float3 c;
    if (!load_face(p.mesh, f, &a, &b, &c)) continue;
    float u;
    float v;
    const float t = ray_triangle_intersect(o, d, a, b, c, &u, &v);
    // Strictly nearer only: among hits at the same distance the lowest face row stays.
    if (t > 0.0f && t < best_t) {
      best_t = t;
      best_face = f;
      best_u = u;
      best_v = v;
    }
  }

  if (best_face >= 0) {
    rays.hit[i] = true;
    rays.hit_t[i] = best_t;
    rays.face_idx[i] = best_face;
    store_row3(rays.hit_point, i, o + best_t * d);
    p.uv[2 * i] = best_u;
    p.uv[2 * i + 1] = best_v;
  } else {
    rays.hit[i] = false;
    rays.hit_t[i] = rays.max_t;
    rays.face_idx[i] = -1;
  }
}

void launch_ray_mesh_intersect(const RayMeshIntersectKernelParams& params,
                               const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<ray_mesh_intersect_kernel>(
      "ray_mesh_intersect", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}
