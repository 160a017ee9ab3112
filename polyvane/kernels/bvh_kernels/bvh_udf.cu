// BVH distance query: one thread per point finds its nearest triangle by a walk that enters
// the nearer box first, then reports that row's nearest point and weights. (The greedy
// descent that seeded the stored-order walk's bound is what this walk's first leaf is
// anyway: seeding it as well only repeats that leaf.)
#include "device/vec3.h"
#include "platform/launch.h"
#include "bvh_udf.h"
#include "nearest_triangle.h"
#include "ordered_walk.h"
#include "udf_result.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    bvh_udf_kernel(const BVHUdfKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_points) return;
  const float3 point = load_row3(p.points, i);
  NearestTriangle query = NearestTriangle::start(point, p.bvh.triangles);
  walk_bvh_nearest_first(p.bvh, query);
  store_udf_result(p, i, point, query);
}

void launch_bvh_udf(const BVHUdfKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<bvh_udf_kernel>(
      "bvh_udf", polyvane::one_thread_per_item(params.num_points, kThreadsPerBlock), stream,
      params);
}
