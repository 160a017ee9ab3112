// A triangle's three corners, read from any record that begins with them as nine floats
// (vert0, vert1, vert2), as the BVH's triangle rows do.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"

struct TriangleCorners {
  float3 a;
  float3 b;
  float3 c;
};

template <typename Record>
__device__ __forceinline__ TriangleCorners corners_of(const Record& record) {
  static_assert(sizeof(Record) >= 9 * sizeof(float), "a record begins with its nine corner floats");
  const float* corners = reinterpret_cast<const float*>(&record);
  return TriangleCorners{load_row3(corners, 0), load_row3(corners, 1), load_row3(corners, 2)};
}
