// The box tests of one wide node's four children, with the arithmetic of the documented
// walk's tests (ray_aabb_intersect, point_aabb_dist_sq), step for step: same operands, same
// operations, same order, so each child box is entered exactly when the binary walk would
// enter it.
#pragma once

#include "geometry/axis_gap.h"
#include "geometry/ray_aabb.h"
#include "platform/dialect.h"
#include "wide_bvh_records.h"

// Which box row a ray enters and leaves by on each axis, chosen once per ray from the signs
// of its reciprocal direction: the plane slab_span would name first on that axis, and the
// other. A NaN reciprocal counts as negative, as in slab_span.
struct RayOctant {
  int enter_row[3];
  int leave_row[3];

  __device__ __forceinline__ static RayOctant of(float3 inv_dir) {
    const float inv[3] = {inv_dir.x, inv_dir.y, inv_dir.z};
    RayOctant octant;
    for (int a = 0; a < 3; ++a) {
      const bool growing = inv[a] >= 0.0f;
      octant.enter_row[a] = (growing ? kBoxMinRow : kBoxMaxRow) + a;
      octant.leave_row[a] = (growing ? kBoxMaxRow : kBoxMinRow) + a;
    }
    return octant;
  }
};

// Entry distances of the ray into the node's four child boxes, as ray_aabb_intersect
// gives them: a few ulps short, 0 from inside, +infinity for a miss.
__device__ __forceinline__ void ray_slot_entries(const WideNode& node, float3 o, float3 inv_dir,
                                                 const RayOctant& octant,
                                                 float entries[kWideArity]) {
  const float origin[3] = {o.x, o.y, o.z};
  const float inv[3] = {inv_dir.x, inv_dir.y, inv_dir.z};
  float enter[kWideArity];
  float leave[kWideArity];
#pragma unroll
  for (int k = 0; k < kWideArity; ++k) {
    enter[k] = (__ldg(&node.box[octant.enter_row[0]][k]) - origin[0]) * inv[0];
    leave[k] = (__ldg(&node.box[octant.leave_row[0]][k]) - origin[0]) * inv[0];
  }
#pragma unroll
  for (int a = 1; a < 3; ++a) {
#pragma unroll
    for (int k = 0; k < kWideArity; ++k) {
      enter[k] = max(enter[k], (__ldg(&node.box[octant.enter_row[a]][k]) - origin[a]) * inv[a]);
      leave[k] = min(leave[k], (__ldg(&node.box[octant.leave_row[a]][k]) - origin[a]) * inv[a]);
    }
  }
#pragma unroll
  for (int k = 0; k < kWideArity; ++k) {
    const float in = max(enter[k], 0.0f);
    const float out = leave[k] * kSpanWiden;
    entries[k] = !(out >= in) ? INFINITY : in * kSpanNarrowEntry;
  }
}

// Squared distances from p to the node's four child boxes, as point_aabb_dist_sq gives them.
__device__ __forceinline__ void point_slot_distances(const WideNode& node, float3 p,
                                                     float dist_sq[kWideArity]) {
#pragma unroll
  for (int k = 0; k < kWideArity; ++k) {
    const float gx = axis_gap(p.x, __ldg(&node.box[kBoxMinRow][k]), __ldg(&node.box[kBoxMaxRow][k]));
    const float gy =
        axis_gap(p.y, __ldg(&node.box[kBoxMinRow + 1][k]), __ldg(&node.box[kBoxMaxRow + 1][k]));
    const float gz =
        axis_gap(p.z, __ldg(&node.box[kBoxMinRow + 2][k]), __ldg(&node.box[kBoxMaxRow + 2][k]));
    dist_sq[k] = squared_gap_sum(gx, gy, gz);
  }
}
