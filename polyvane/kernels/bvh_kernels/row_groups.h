// A leaf's triangle rows taken in groups, for the queries whose triangle tests run a group
// at a time on a CPU (geometry/triangle_lanes.h).
#pragma once

#include "geometry/triangle_lanes.h"
#include "platform/dialect.h"
#include "bvh_records.h"

// Takes the rows [first, last) of one leaf in order, in groups of kTriangleLanes: calls
// group(corners, lane, base, end) for rows [base, end) whose first is lane `lane` of the
// corners read, or, when the mesh has fewer triangles than a group, one(row) for each row.
// The rows read are the group's own and those after it, or at the tensor's end its last
// kTriangleLanes; only the group's own lanes are taken. Walks call it only where tests are
// grouped (visit_row_range).
template <typename Group, typename One>
__device__ __forceinline__ void for_row_groups(const Triangle* triangles, int first, int last,
                                               int num_triangles, Group&& group, One&& one) {
  if (num_triangles < kTriangleLanes) {
    for (int row = first; row < last; ++row) one(row);
    return;
  }
  for (int base = first, end; base < last; base = end) {
    end = last - base < kTriangleLanes ? last : base + kTriangleLanes;
    const int window =
        num_triangles - base >= kTriangleLanes ? base : num_triangles - kTriangleLanes;
    const float* rows = reinterpret_cast<const float*>(&triangles[window]);
    group(gather_corner_lanes<kTriangleWords>(rows), base - window, base, end);
  }
}
