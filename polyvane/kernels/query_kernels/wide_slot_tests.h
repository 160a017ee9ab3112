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

// The ray's span through the planes of one axis for the four children: where it crosses
// the plane it enters by and the plane it leaves by, as slab_span orders them.
__device__ __forceinline__ void ray_axis_spans(const WideNode& node, int enter_row, int leave_row,
                                               float o, float inv, float (&enter)[kWideArity],
                                               float (&leave)[kWideArity]) {
  for (int k = 0; k < kWideArity; ++k) {
    enter[k] = (__ldg(&node.box[enter_row][k]) - o) * inv;
    leave[k] = (__ldg(&node.box[leave_row][k]) - o) * inv;
  }
}

// Entry distances of the ray into the node's four child boxes, as ray_aabb_intersect
// gives them: a few ulps short, 0 from inside, +infinity for a miss. Written as loops over
// the four children, one axis at a time, so that a CPU compiler makes each a vector loop.
__device__ __forceinline__ void ray_slot_entries(const WideNode& node, float3 o, float3 inv_dir,
                                                 const RayOctant& octant,
                                                 float (&entries)[kWideArity]) {
  float enter_x[kWideArity], leave_x[kWideArity];
  float enter_y[kWideArity], leave_y[kWideArity];
  float enter_z[kWideArity], leave_z[kWideArity];
  ray_axis_spans(node, octant.enter_row[0], octant.leave_row[0], o.x, inv_dir.x, enter_x, leave_x);
  ray_axis_spans(node, octant.enter_row[1], octant.leave_row[1], o.y, inv_dir.y, enter_y, leave_y);
  ray_axis_spans(node, octant.enter_row[2], octant.leave_row[2], o.z, inv_dir.z, enter_z, leave_z);
  for (int k = 0; k < kWideArity; ++k) {
    const float enter = max(max(max(enter_x[k], enter_y[k]), enter_z[k]), 0.0f);
    const float leave = min(min(leave_x[k], leave_y[k]), leave_z[k]) * kSpanWiden;
    entries[k] = leave >= enter ? enter * kSpanNarrowEntry : INFINITY;
  }
}

// The gaps between p and the four children's boxes along one axis, as axis_gap gives them.
__device__ __forceinline__ void point_axis_gaps(const WideNode& node, int axis, float x,
                                                float (&gap)[kWideArity]) {
  for (int k = 0; k < kWideArity; ++k) {
    gap[k] = axis_gap(x, __ldg(&node.box[kBoxMinRow + axis][k]),
                      __ldg(&node.box[kBoxMaxRow + axis][k]));
  }
}

// Squared distances from p to the node's four child boxes, as point_aabb_dist_sq gives them.
__device__ __forceinline__ void point_slot_distances(const WideNode& node, float3 p,
                                                     float (&dist_sq)[kWideArity]) {
  float gap_x[kWideArity], gap_y[kWideArity], gap_z[kWideArity];
  point_axis_gaps(node, 0, p.x, gap_x);
  point_axis_gaps(node, 1, p.y, gap_y);
  point_axis_gaps(node, 2, p.z, gap_z);
  for (int k = 0; k < kWideArity; ++k) dist_sq[k] = squared_gap_sum(gap_x[k], gap_y[k], gap_z[k]);
}
