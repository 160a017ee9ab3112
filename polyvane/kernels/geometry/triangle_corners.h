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

// Per-axis least and greatest of two points (a NaN component gives way to the other).
__device__ __forceinline__ float3 per_axis_min(float3 a, float3 b) {
  return make_float3(min(a.x, b.x), min(a.y, b.y), min(a.z, b.z));
}
__device__ __forceinline__ float3 per_axis_max(float3 a, float3 b) {
  return make_float3(max(a.x, b.x), max(a.y, b.y), max(a.z, b.z));
}

// The corners of the triangle's bounding box.
__device__ __forceinline__ float3 corner_min(const TriangleCorners& tri) {
  return per_axis_min(per_axis_min(tri.a, tri.b), tri.c);
}
__device__ __forceinline__ float3 corner_max(const TriangleCorners& tri) {
  return per_axis_max(per_axis_max(tri.a, tri.b), tri.c);
}
