// The nearest ray hit and the nearest triangle as the wide walk sees them: the documented
// walks' queries, whose acceptance rules and tie rules they keep unchanged, measuring a
// node's four child boxes at once.
#pragma once

#include "bvh_kernels/nearest_ray_hit.h"
#include "bvh_kernels/nearest_triangle.h"
#include "platform/dialect.h"
#include "wide_bvh_records.h"
#include "wide_slot_tests.h"

struct WideNearestRayHit : NearestRayHit {
  RayOctant octant;  // taken once per ray
  float t_min;       // hits nearer than this are passed over

  __device__ __forceinline__ static WideNearestRayHit start(const RayBatchView& rays, int i,
                                                             const Triangle* triangles,
                                                             float t_min) {
    const NearestRayHit ray = NearestRayHit::start(rays, i, triangles);
    return WideNearestRayHit{ray, RayOctant::of(ray.inv_dir), t_min};
  }

  __device__ __forceinline__ void slot_distances(const WideNode& node,
                                                 float (&entries)[kWideArity]) const {
    ray_slot_entries(node, origin, inv_dir, octant, entries);
  }

  // Boxes are still pruned by the nearest hit alone: one entered before t_min may hold a
  // hit beyond it.
  __device__ __forceinline__ void visit(int row) { visit_beyond(t_min, row); }

  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    visit_rows_beyond(t_min, first, last, num_triangles);
  }
};

struct WideNearestTriangle : NearestTriangle {
  __device__ __forceinline__ static WideNearestTriangle start(float3 p, const Triangle* triangles) {
    return WideNearestTriangle{NearestTriangle::start(p, triangles)};
  }

  __device__ __forceinline__ void slot_distances(const WideNode& node,
                                                 float (&dist_sq)[kWideArity]) const {
    point_slot_distances(node, p, dist_sq);
  }
};
