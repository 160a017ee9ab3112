// What a ray query writes for ray i once its walk is done, whichever walk it made.
#pragma once

#include "../common/vec3.h"
#include "bvh_ray_intersect.h"
#include "nearest_ray_hit.h"

__device__ __forceinline__ void store_ray_hit(const BVHRayIntersectKernelParams& p, int i,
                                              const NearestRayHit& query) {
  const bool found = query.best_row >= 0;
  p.hit[i] = found;
  p.hit_t[i] = query.best_t;
  p.face_idx[i] = query.best_face();
  if (found && p.hit_point != nullptr) {
    store_row3(p.hit_point, i, query.origin + query.best_t * query.direction);
  }
}
