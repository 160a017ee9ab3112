// Distance query over the wide layout: one thread per point finds its nearest triangle by a
// walk that enters the nearest box first, then reports it as the BVH distance query does.
#include "batch_root_select.h"
#include "bvh_kernels/udf_result.h"
#include "device/vec3.h"
#include "platform/launch.h"
#include "wide_bvh_walk.h"
#include "wide_closest_point.h"
#include "wide_queries.h"

// kBatch: the points belong to several meshes laid end to end (p.batch), each walking its
// own; a kernel of its own, so that the single mesh's carries nothing of the batch.
template <bool kBatch>
__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    wide_closest_point_kernel(const WideClosestPointKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.udf.num_points) return;
  const float3 point = load_row3(p.udf.points, i);
  WideNearestTriangle query = WideNearestTriangle::start(point, p.udf.bvh.triangles);
  WideHierarchyView view{p.wide_nodes, p.num_wide_nodes, p.udf.bvh};
  if constexpr (kBatch) {
    select_batch_roots(p.batch, view, i);
    walk_wide_nearest_first(view, query);
    // A point without a face within reach gets the weights against its own mesh's face
    // 0, as its mesh alone would give them.
    store_udf_result(p.udf, i, point, query, view.bvh_root);
  } else {
    walk_wide_nearest_first(view, query);
    store_udf_result(p.udf, i, point, query);
  }
}

void launch_wide_closest_point(const WideClosestPointKernelParams& params,
                               const polyvane::KernelStream& stream) {
  const polyvane::LaunchShape shape =
      polyvane::one_thread_per_item(params.udf.num_points, kThreadsPerBlock);
  if (params.batch.query_mesh != nullptr) {
    polyvane::launch_kernel<wide_closest_point_kernel<true>>("batch_closest_point", shape, stream, params);
  } else {
    polyvane::launch_kernel<wide_closest_point_kernel<false>>("wide_closest_point", shape, stream, params);
  }
}
