// The weights that the BVH distance query reports for a point, against one triangle row.
#pragma once

#include "device/vec3.h"
#include "geometry/point_triangle_distance_sq.h"
#include "geometry/triangle_corners.h"
#include "platform/dialect.h"
#include "bvh_records.h"
#include "nearest_triangle.h"

// Weights against triangle row `row`: those of the nearest point to p when the first walk
// accepted a triangle; otherwise (the nearest point is p itself) those of p's projection
// onto the row's plane, or of p's nearest point when the row spans no plane.
// (0.33, 0.33, 0.34) when there is no such row.
__device__ __forceinline__ float3 udf_weights(const Triangle* triangles, int row, float3 p,
                                              bool accepted) {
  if (row < 0) return make_float3(0.33f, 0.33f, 0.34f);
  const TrianglePoint nearest = nearest_point_of_row(triangles, row, p);
  if (accepted) return nearest.weights;
  const TriangleCorners t = corners_of(triangles[row]);
  float3 w;
  if (triangle_plane_weights(p, t.a, t.b, t.c, &w.x, &w.y, &w.z)) {
    return w;
  }
  return nearest.weights;
}
