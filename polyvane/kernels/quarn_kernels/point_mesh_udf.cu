// Brute-force point-mesh distance query: one thread per point measures every face in row
// order, passing over a face whose box is no nearer than the best so far.
#include "device/vec3.h"
#include "geometry/finite_corners.h"
#include "geometry/point_triangle_distance_sq.h"
#include "platform/launch.h"
#include "mesh_face.h"
#include "point_mesh_udf.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    point_mesh_udf_kernel(const PointMeshUdfKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_points) return;
  const float3 point = load_row3(p.points, i);

  float best_d2 = 1e30f;
  int best_face = -1;
  for (int f = 0; f < p.mesh.num_faces; ++f) {
    float3 a;
    float3 b;
    float3 c;
    // A face with a corner that is not finite is never the nearest.
    if (!load_face(p.mesh, f, &a, &b, &c) || !corners_are_finite(a, b, c)) continue;
    // A face is never nearer than its box: one no nearer than the best cannot replace it.
    const TriangleBoxGap box = triangle_box_gap(point, a, b, c);
    if (!(box.dist_sq < best_d2)) continue;
    float3 q;
    float wa;
    float wb;
    float wc;
    const float d2 = point_triangle_distance_sq(point, a, b, c, box, &q, &wa, &wb, &wc);
    // Strictly nearer only: among faces at the same distance the lowest row stays.
    if (d2 < best_d2) {
      best_d2 = d2;
      best_face = f;
    }
  }

  // The best face's nearest point and weights, measured once more rather than carried
  // through the loop: the same arithmetic on the same corners gives the same values.
  float3 best_q = make_float3(0.0f, 0.0f, 0.0f);
  float3 best_w = make_float3(0.0f, 0.0f, 0.0f);
  float3 a;
  float3 b;
  float3 c;
  if (best_face >= 0 && load_face(p.mesh, best_face, &a, &b, &c)) {
    point_triangle_distance_sq(point, a, b, c, &best_q, &best_w.x, &best_w.y, &best_w.z);
  }

  p.dist[i] = sqrtf(best_d2);
  p.face_idx[i] = best_face;
  store_row3(p.closest, i, best_q);
  store_row3(p.bary, i, best_w);
}

void launch_point_mesh_udf(const PointMeshUdfKernelParams& params,
                           const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<point_mesh_udf_kernel>(
      "point_mesh_udf", polyvane::one_thread_per_item(params.num_points, kThreadsPerBlock), stream,
      params);
}
