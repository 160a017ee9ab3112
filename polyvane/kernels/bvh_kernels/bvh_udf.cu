// BVH distance query: one thread per point finds its nearest triangle by a walk that enters
// the nearer box first, then reports that row's nearest point and weights. (The greedy
// descent that seeded the stored-order walk's bound is what this walk's first leaf is
// anyway: seeding it as well only repeats that leaf.)
#include "device/vec3.h"
#include "platform/launch.h"
#include "bvh_udf.h"
#include "face_row_search.h"
#include "nearest_triangle.h"
#include "ordered_walk.h"
#include "udf_weights.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    bvh_udf_kernel(const BVHUdfKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_points) return;
  const float3 point = load_row3(p.points, i);
  NearestTriangle query = NearestTriangle::start(point, p.bvh.triangles);
  walk_bvh_nearest_first(p.bvh, query);

  const bool found = query.best_row >= 0;
  p.dist[i] = sqrtf(query.best_d2);
  if (!found) {
    // No triangle nearer than 1e15: face 0, the point itself, and the weights against the
    // row of face 0, wherever it is.
    p.face_idx[i] = 0;
    store_row3(p.closest, i, point);
    if (p.bary != nullptr) {
      const int row = find_face_row(p.bvh, 0);
      store_row3(p.bary, i, udf_weights(p.bvh.triangles, row, point, false));
    }
    return;
  }
  // The best row itself holds the weights: it is the row that a search by its face would
  // find first, since a built hierarchy holds each face once.
  const TrianglePoint nearest = nearest_point_of_row(p.bvh.triangles, query.best_row, point);
  p.face_idx[i] = __ldg(&p.bvh.triangles[query.best_row].face_index);
  store_row3(p.closest, i, nearest.point);
  if (p.bary != nullptr) store_row3(p.bary, i, nearest.weights);
}

void launch_bvh_udf(const BVHUdfKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<bvh_udf_kernel>(
      "bvh_udf", polyvane::one_thread_per_item(params.num_points, kThreadsPerBlock), stream,
      params);
}
