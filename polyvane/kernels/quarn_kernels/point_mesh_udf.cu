// Brute-force point-mesh distance query: one thread per point measures every face in row
// order.
#include "../common/launch.h"
#include "../common/vec3.h"
#include "mesh_face.h"
#include "point_mesh_udf.h"
#include "point_triangle_distance_sq.h"

namespace {

constexpr int kThreadsPerBlock = 256;

}  // namespace

__global__ void point_mesh_udf_kernel(const float* vertices, const int32_t* faces,
                                      const float* points, int32_t num_points, int32_t num_tris,
                                      float* dist, int32_t* face_idx, float* closest, float* bary,
                                      int32_t num_vertices) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= num_points) return;
  const float3 p = load_row3(points, i);

  float best_d2 = 1e30f;
  int best_face = -1;
  float3 best_q = make_float3(0.0f, 0.0f, 0.0f);
  float3 best_w = make_float3(0.0f, 0.0f, 0.0f);
  for (int f = 0; f < num_tris; ++f) {
    float3 a;
    float3 b;
    float3 c;
    if (!load_face(vertices, faces, f, num_vertices, &a, &b, &c)) continue;
    float3 q;
    float wa;
    float wb;
    float wc;
    const float d2 = point_triangle_distance_sq(p, a, b, c, &q, &wa, &wb, &wc);
    // Strictly nearer only: among faces at the same distance the lowest row stays.
    if (d2 < best_d2) {
      best_d2 = d2;
      best_face = f;
      best_q = q;
      best_w = make_float3(wa, wb, wc);
    }
  }

  dist[i] = sqrtf(best_d2);
  face_idx[i] = best_face;
  store_row3(closest, i, best_q);
  store_row3(bary, i, best_w);
}

void launch_point_mesh_udf(const float* vertices, const int32_t* faces, const float* points,
                           int32_t num_points, int32_t num_tris, float* dist, int32_t* face_idx,
                           float* closest, float* bary, int32_t num_vertices) {
  launch_kernel(point_mesh_udf_kernel, blocks_for(num_points, kThreadsPerBlock),
                dim3(kThreadsPerBlock), 0, vertices, faces, points, num_points, num_tris, dist,
                face_idx, closest, bary, num_vertices);
}
