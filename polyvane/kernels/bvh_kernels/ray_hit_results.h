// What a ray query writes for ray i once its walk is done, whichever walk it made.
#pragma once

#include "../common/ray_batch_view.h"
#include "../common/vec3.h"
#include "nearest_ray_hit.h"

__device__ __forceinline__ void store_ray_hit(const RayBatchView& rays, int i,
                                              const NearestRayHit& query) {
  const bool found = query.best_row >= 0;
  rays.hit[i] = found;
  rays.hit_t[i] = query.best_t;
  rays.face_idx[i] = query.best_face();
  if (found && rays.hit_point != nullptr) {
    store_row3(rays.hit_point, i, query.origin + query.best_t * query.direction);
  }
}
