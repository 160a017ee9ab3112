// Brute-force ray query: one thread per ray tests every face in row order.
#include "../common/launch.h"
#include "../common/vec3.h"
#include "mesh_face.h"
#include "ray_mesh_intersect.h"
#include "ray_triangle.h"

namespace {

constexpr int kThreadsPerBlock = 256;

}  // namespace

__global__ void ray_mesh_intersect_kernel(const float* vertices, const int32_t* faces,
                                          const float* rays_o, const float* rays_d,
                                          int32_t num_rays, int32_t num_tris, float max_t,
                                          bool* hit, float* hit_t, int32_t* face_idx,
                                          float* hit_point, float* uv, int32_t num_vertices) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= num_rays) return;
  const float3 o = load_row3(rays_o, i);
  const float3 d = load_row3(rays_d, i);

  float best_t = max_t;
  int best_face = -1;
  float best_u = 0.0f;
  float best_v = 0.0f;
  for (int f = 0; f < num_tris; ++f) {
    // A face that names a row outside the vertices is passed over like a miss.
    float3 a;
    float3 b;
    float3 c;
    if (!load_face(vertices, faces, f, num_vertices, &a, &b, &c)) continue;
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
    hit[i] = true;
    hit_t[i] = best_t;
    face_idx[i] = best_face;
    store_row3(hit_point, i, o + best_t * d);
    uv[2 * i] = best_u;
    uv[2 * i + 1] = best_v;
  } else {
    hit[i] = false;
    hit_t[i] = max_t;
    face_idx[i] = -1;
  }
}

void launch_ray_mesh_intersect(const float* vertices, const int32_t* faces, const float* rays_o,
                               const float* rays_d, int32_t num_rays, int32_t num_tris,
                               float max_t, bool* hit, float* hit_t, int32_t* face_idx,
                               float* hit_point, float* uv, int32_t num_vertices) {
  launch_kernel(ray_mesh_intersect_kernel, blocks_for(num_rays, kThreadsPerBlock),
                dim3(kThreadsPerBlock), 0, vertices, faces, rays_o, rays_d, num_rays, num_tris,
                max_t, hit, hit_t, face_idx, hit_point, uv, num_vertices);
}
