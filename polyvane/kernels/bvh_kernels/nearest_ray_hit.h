// The BVH ray query as the walk sees it: boxes are entered only when the ray reaches them
// before its nearest hit so far, and each triangle of an entered leaf may replace that hit.
#pragma once

#include "device/ray_batch_view.h"
#include "device/vec3.h"
#include "geometry/ray_aabb.h"
#include "geometry/ray_triangle.h"
#include "geometry/triangle_corners.h"
#include "platform/dialect.h"
#include "bvh_records.h"
#include "row_groups.h"

struct NearestRayHit {
  float3 origin;
  float3 direction;
  float3 inv_dir;
  const Triangle* triangles;
  float best_t;  // starts at the exclusive bound max_t
  int best_row;  // triangle row of the best hit, -1 while there is none

  // Ray i of the batch, with no hit yet.
  __device__ __forceinline__ static NearestRayHit start(const RayBatchView& rays, int i,
                                                         const Triangle* triangles) {
    const float3 d = load_row3(rays.rays_d, i);
    return NearestRayHit{load_row3(rays.rays_o, i), d, ray_inverse_direction(d), triangles,
                         rays.max_t, -1};
  }

  __device__ __forceinline__ float box_distance(const BVHNode& node) const {
    return ray_aabb_intersect(origin, inv_dir, reinterpret_cast<const float*>(&node.bbox_min),
                              reinterpret_cast<const float*>(&node.bbox_max));
  }

  // The stored-order walk: a box the ray enters at the best t holds only later rows, which
  // lose the tie.
  __device__ __forceinline__ bool accepts(const BVHNode& node) const {
    return box_distance(node) < best_t;
  }

  // Any other order: a box entered exactly at the best t may hold a lower row hit at that t.
  // With no hit yet, best_t is the exclusive bound max_t, and a box entered there holds no
  // hit below it; a missed box (+infinity) is never entered, max_t = infinity included.
  // Both rules rely on the slab test being conservative (its entry distance is taken a few
  // ulps short): every triangle the ray hits at t lies in boxes it enters at t or before.
  __device__ __forceinline__ bool reaches(float entry) const {
    return entry < best_t || (entry == best_t && best_row >= 0);
  }

  // Where the ray hits triangle row `row`: t > 0 with the weights through u and v, or -1.
  __device__ __forceinline__ float hit_distance(int row, float* u, float* v) const {
    const TriangleCorners tri = corners_of(triangles[row]);
    return ray_triangle_intersect(origin, direction, tri.a, tri.b, tri.c, u, v);
  }

  // Takes a hit of row `row` at t (none when t <= 0) if it is the nearest so far, and among
  // hits at the same distance the one of the lowest row: the first in the stored walk's
  // order, whatever order the rows come in.
  __device__ __forceinline__ void offer(int row, float t) {
    // Selects, not a branch: whether a triangle of the leaf beats the best is as hard to
    // predict as the box tests.
    const bool better = t > 0.0f && (t < best_t || (t == best_t && row < best_row));
    best_t = better ? t : best_t;
    best_row = better ? row : best_row;
  }

  __device__ __forceinline__ void visit(int row) {
    float u;
    float v;
    offer(row, hit_distance(row, &u, &v));
  }

  // visit, passing over a hit nearer than t_min (a miss, -1, is below any t_min).
  __device__ __forceinline__ void visit_beyond(float t_min, int row) {
    float u;
    float v;
    offer_beyond(t_min, row, hit_distance(row, &u, &v));
  }
  __device__ __forceinline__ void offer_beyond(float t_min, int row, float t) {
    offer(row, t >= t_min ? t : -1.0f);
  }

  // The rows [first, last) of one leaf in order, as visit_beyond takes them; on a CPU a
  // group at a time.
  __device__ __forceinline__ void visit_rows_beyond(float t_min, int first, int last,
                                                    int num_triangles) {
    const auto one = [&](int row) { visit_beyond(t_min, row); };
    for_row_groups(triangles, first, last, num_triangles,
                   [&](const CornerLanes& corners, int lane_of_first, int base, int end) {
                     float t[kTriangleLanes];
                     int far[kTriangleLanes];
                     if (!ray_triangle_lanes(origin, direction, corners, t, far)) return;
                     for (int row = base; row < end; ++row) {
                       const int k = row - base + lane_of_first;
                       if (far[k]) {
                         one(row);
                       } else {
                         offer_beyond(t_min, row, t[k]);
                       }
                     }
                   },
                   one);
  }

  __device__ __forceinline__ void visit_rows(int first, int last, int num_triangles) {
    visit_rows_beyond(-INFINITY, first, last, num_triangles);
  }

  // face_index of the best hit, -1 when there is none.
  __device__ __forceinline__ int best_face() const {
    return best_row >= 0 ? __ldg(&triangles[best_row].face_index) : -1;
  }
};

// What a ray query writes for ray i once its walk is done, whichever walk it made.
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
