// The shipped BVH ray, distance and box queries, walked through a counter: what a walk costs,
// independently of the device that runs it. The shipped kernels never count.
#include <type_traits>

#include "bvh_kernels/box_overlaps.h"
#include "bvh_kernels/bvh_walk.h"
#include "bvh_kernels/nearest_ray_hit.h"
#include "bvh_kernels/ordered_walk.h"
#include "bvh_kernels/udf_result.h"
#include "device/vec3.h"
#include "platform/launch.h"
#include "query_kernels/wide_bvh_walk.h"
#include "query_kernels/wide_queries.h"
#include "test_support/counted_query.h"
#include "walk_stats_kernels.h"

namespace {

__global__ void ray_walk_stats_kernel(const RayWalkStatsKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  NearestRayHit query = NearestRayHit::start(p.rays, i, p.bvh.triangles);
  Tally<true> boxes, triangles;
  Counted<NearestRayHit, true> counted{query, boxes, triangles};
  walk_bvh_nearest_first(p.bvh, counted);
  store_ray_hit(p.rays, i, query);
  p.boxes_tested[i] = boxes.n;
  p.triangles_tested[i] = triangles.n;
}

__global__ void wide_ray_walk_stats_kernel(const WideRayWalkStatsKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  WideNearestRayHit query = WideNearestRayHit::start(p.rays, i, p.wide.bvh.triangles, 0.0f);
  Tally<true> nodes, triangles;
  Counted<WideNearestRayHit, true> counted{query, nodes, triangles};
  walk_wide_nearest_first(p.wide, counted);
  store_ray_hit(p.rays, i, query);
  p.nodes_expanded[i] = nodes.n;
  p.triangles_tested[i] = triangles.n;
}

__global__ void wide_point_walk_stats_kernel(const WidePointWalkStatsKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.udf.num_points) return;
  const float3 point = load_row3(p.udf.points, i);
  WideNearestTriangle query = WideNearestTriangle::start(point, p.udf.bvh.triangles);
  Tally<true> nodes, triangles;
  Counted<WideNearestTriangle, true> counted{query, nodes, triangles};
  walk_wide_nearest_first(WideHierarchyView{p.wide_nodes, p.num_wide_nodes, p.udf.bvh}, counted);
  store_udf_result(p.udf, i, point, query);
  p.nodes_expanded[i] = nodes.n;
  p.triangles_tested[i] = triangles.n;
}

__global__ void box_walk_stats_kernel(const BoxWalkStatsKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_boxes) return;
  Tally<true> boxes, triangles;
  p.box_hit[i] = walk_query_box(load_row3(p.query_min, i), load_row3(p.query_max, i), i,
                                p.bvh.triangles, p.pairs, [&](auto& query) {
                                  Counted<std::remove_reference_t<decltype(query)>, true> counted{
                                      query, boxes, triangles};
                                  walk_bvh(p.bvh, counted);
                                });
  p.boxes_tested[i] = boxes.n;
  p.triangles_tested[i] = triangles.n;
}

}  // namespace

void launch_box_walk_stats(const BoxWalkStatsKernelParams& params,
                           const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<box_walk_stats_kernel>(
      "box_walk_stats", polyvane::one_thread_per_item(params.num_boxes, kThreadsPerBlock), stream,
      params);
}

void launch_wide_ray_walk_stats(const WideRayWalkStatsKernelParams& params,
                                const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_ray_walk_stats_kernel>(
      "wide_ray_walk_stats", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}

void launch_wide_point_walk_stats(const WidePointWalkStatsKernelParams& params,
                                  const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<wide_point_walk_stats_kernel>(
      "wide_point_walk_stats",
      polyvane::one_thread_per_item(params.udf.num_points, kThreadsPerBlock), stream, params);
}

void launch_ray_walk_stats(const RayWalkStatsKernelParams& params,
                           const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<ray_walk_stats_kernel>(
      "ray_walk_stats", polyvane::one_thread_per_item(params.rays.num_rays, kThreadsPerBlock),
      stream, params);
}
