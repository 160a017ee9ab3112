// Distance query over the wide layout: one thread per point finds its nearest triangle by a
// walk that enters the nearest box first, then reports it as the BVH distance query does.
#include "batch_root_select.h"
#include "bvh_kernels/udf_result.h"
#include "device/vec3.h"
#include "platform/launch.h"
#include "wide_bvh_walk.h"
#include "wide_closest_point.h"
#include "wide_queries.h"

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_closest_point_kernel(const WideClosestPointKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.udf.num_points) return;
  const float3 point = load_row3(p.udf.points, i);
  WideNearestTriangle query = WideNearestTriangle::start(point, p.udf.bvh.triangles);
  WideHierarchyView view{p.wide_nodes, p.num_wide_nodes, p.udf.bvh};
  select_batch_roots(p.batch, view, i);
  walk_wide_nearest_first(view, query);
  // A point of a batch without a face within reach gets the weights against its own
  // mesh's face 0, as its mesh alone would give them.
  store_udf_result(p.udf, i, point, query, view.bvh_root);
}

void launch_wide_closest_point(const WideClosestPointKernelParams& params,
                               const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_closest_point_kernel>(
      "wide_closest_point", polyvane::one_thread_per_item(params.udf.num_points, kThreadsPerBlock),
      stream, params);
}
