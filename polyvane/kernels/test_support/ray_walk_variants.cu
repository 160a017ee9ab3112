// The BVH ray query walked in stored order or nearest first, with its work counted: the
// stored-order walk is what the shipped nearest-first kernel must return exactly, and the
// counts show what the order spares. Built from the very pieces the shipped kernel uses.
#include "bvh_kernels/bvh_walk.h"
#include "bvh_kernels/nearest_ray_hit.h"
#include "bvh_kernels/ordered_walk.h"
#include "device/vec3.h"
#include "platform/launch.h"
#include "counted_query.h"
#include "ray_walk_variants.h"

namespace {

template <bool kNearestFirst, typename Query>
__device__ __forceinline__ void ray_walk(const HierarchyView& bvh, Query& query) {
  if constexpr (kNearestFirst) {
    walk_bvh_nearest_first(bvh, query);
  } else {
    walk_bvh(bvh, query);
  }
}

template <bool kNearestFirst, bool kCounted>
__global__ void ray_walk_variant_kernel(const RayWalkVariantKernelParams params) {
  const BVHRayIntersectKernelParams& p = params.ray;
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.rays.num_rays) return;
  NearestRayHit query = NearestRayHit::start(p.rays, i, p.bvh.triangles);
  // Uncounted, the query is walked itself: even an empty counting wrapper costs time.
  if constexpr (kCounted) {
    Tally<true> boxes, rows;
    Counted<NearestRayHit, true> counted{query, boxes, rows};
    ray_walk<kNearestFirst>(p.bvh, counted);
    params.counts[2 * i] = boxes.n;
    params.counts[2 * i + 1] = rows.n;
  } else {
    ray_walk<kNearestFirst>(p.bvh, query);
  }
  store_ray_hit(p.rays, i, query);
}

template <bool kNearestFirst, bool kCounted>
void launch_variant(const RayWalkVariantKernelParams& params) {
  polyvane::launch_kernel<ray_walk_variant_kernel<kNearestFirst, kCounted>>(
      "bvh_ray_variant", polyvane::one_thread_per_item(params.ray.rays.num_rays, kThreadsPerBlock),
      polyvane::KernelStream{}, params);
}

}  // namespace

void launch_ray_walk_variant(const RayWalkVariantKernelParams& params) {
  const bool counted = params.counts != nullptr;
  if (params.nearest_first) {
    counted ? launch_variant<true, true>(params) : launch_variant<true, false>(params);
  } else {
    counted ? launch_variant<false, true>(params) : launch_variant<false, false>(params);
  }
}
