// A leaf's triangle rows taken in groups, for the queries whose triangle tests run a group
// at a time on a CPU (geometry/triangle_lanes.h).
#pragma once

#include "geometry/triangle_lanes.h"
#include "platform/dialect.h"
#include "bvh_records.h"

// Takes the rows [first, last) of one leaf in order: on a CPU in groups of kTriangleLanes,
// calling group(corners, lane, base, end) for rows [base, end) whose first is lane `lane` of
// the corners read, and elsewhere (or when the mesh has fewer triangles than a group)
// one(row) for each row. The rows read are the group's own and those after it, or at the
// tensor's end its last kTriangleLanes; only the group's own lanes are taken.
template <typename Group, typename One>
__device__ __forceinline__ void for_row_groups(const Triangle* triangles, int first, int last,
                                               int num_triangles, Group&& group, One&& one) {
  if constexpr (kGroupedTriangleTests) {
    if (num_triangles >= kTriangleLanes) {
      for (int base = first, end; base < last; base = end) {
        end = last - base < kTriangleLanes ? last : base + kTriangleLanes;
        const int window =
            num_triangles - base >= kTriangleLanes ? base : num_triangles - kTriangleLanes;
        const float* rows = reinterpret_cast<const float*>(&triangles[window]);
        group(gather_corner_lanes<kTriangleWords>(rows), base - window, base, end);
      }
      return;
    }
  }
  for (int row = first; row < last; ++row) one(row);
}
