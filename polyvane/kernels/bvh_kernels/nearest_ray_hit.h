// The BVH ray query as the walk sees it: boxes are entered only when the ray reaches them
// before its nearest hit so far, and each triangle of an entered leaf may replace that hit.
#pragma once

#include "../common/dialect.h"
#include "../common/vec3.h"
#include "../geometry/ray_triangle.h"
#include "bvh_records.h"
#include "ray_aabb.h"

struct NearestRayHit {
  float3 origin;
  float3 direction;
  float3 inv_dir;
  const Triangle* triangles;
  float best_t;   // starts at the exclusive bound max_t
  int best_face;  // face_index of the best hit, -1 while there is none

  __device__ __forceinline__ static NearestRayHit start(float3 o, float3 d,
                                                         const Triangle* triangles, float max_t) {
    return NearestRayHit{o, d, ray_inverse_direction(d), triangles, max_t, -1};
  }

  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return ray_aabb_intersect(origin, inv_dir, reinterpret_cast<const float*>(&node.bbox_min),
                              reinterpret_cast<const float*>(&node.bbox_max)) < best_t;
  }

  // Strictly nearer only: among hits at the same distance the first in walk order stays.
  __device__ __forceinline__ void visit(int row) {
    const Triangle& tri = triangles[row];
    const float* corners = reinterpret_cast<const float*>(&tri);  // vert0, vert1, vert2
    float u;
    float v;
    const float t = ray_triangle_intersect(origin, direction, load_row3(corners, 0),
                                           load_row3(corners, 1), load_row3(corners, 2), &u, &v);
    if (t > 0.0f && t < best_t) {
      best_t = t;
      best_face = __ldg(&tri.face_index);
    }
  }
};
