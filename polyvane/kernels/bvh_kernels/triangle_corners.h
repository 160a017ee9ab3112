// The three corners of a triangle record, as every BVH query reads them.
#pragma once

#include "../common/dialect.h"
#include "../common/vec3.h"
#include "bvh_records.h"

struct TriangleCorners {
  float3 a;
  float3 b;
  float3 c;
};

__device__ __forceinline__ TriangleCorners corners_of(const Triangle& tri) {
  const float* corners = reinterpret_cast<const float*>(&tri);  // vert0, vert1, vert2
  return TriangleCorners{load_row3(corners, 0), load_row3(corners, 1), load_row3(corners, 2)};
}
