// What the BVH distance query writes for point i once its walk is done, whichever walk it
// made over whichever layout of the hierarchy.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"
#include "bvh_udf.h"
#include "face_row_search.h"
#include "nearest_triangle.h"
#include "udf_weights.h"

// `root`: where the hierarchy of the point's mesh starts (see walk_bvh).
__device__ __forceinline__ void store_udf_result(const BVHUdfKernelParams& p, int i, float3 point,
                                                 const NearestTriangle& query, int root = 0) {
  const bool found = query.best_row >= 0;
  p.dist[i] = sqrtf(query.best_d2);
  if (!found) {
    // No triangle nearer than 1e15: face 0, the point itself, and the weights against the
    // row of face 0, wherever it is.
    p.face_idx[i] = 0;
    store_row3(p.closest, i, point);
    if (p.bary != nullptr) {
      const int row = find_face_row(p.bvh, 0, root);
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
