// Triangle tests four at a time, for a CPU's vector unit: lane by lane the same operations
// in the same order as the single tests (ray_triangle_intersect, triangle_box_gap), with
// early returns turned into selects, so that the compiler makes one vector loop of each and
// every lane's result has the bits the single test gives.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"
#include "axis_gap.h"
#include "point_triangle_distance_sq.h"
#include "ray_triangle.h"

constexpr int kTriangleLanes = 4;

// Whether leaves take their triangles a lane group at a time: on a CPU, where the group is
// one vector loop. A GPU thread is one lane already, so there they go one by one, and so
// they do in the CPU build that computes as the GPU does.
#if defined(__CUDACC__) || defined(POLYVANE_CPU_GPU_ARITHMETIC)
constexpr bool kGroupedTriangleTests = false;
#else
constexpr bool kGroupedTriangleTests = true;
#endif

// The corners of four triangles regrouped by coordinate: row j holds float j of the nine
// (vert0, vert1, vert2) of every lane.
struct CornerLanes {
  float c[9][kTriangleLanes];
};

// Lane k's triangle is the nine corner floats at rows + k * kStride. The compiler builds
// the regrouped rows in vector registers; it vectorises no strided read of rows with a gap.
template <int kStride>
__host__ __device__ __forceinline__ CornerLanes gather_corner_lanes(const float* rows) {
  CornerLanes lanes;
  for (int k = 0; k < kTriangleLanes; ++k) {
    for (int j = 0; j < 9; ++j) lanes.c[j][k] = rows[k * kStride + j];
  }
  return lanes;
}

// t of each lane's hit as ray_triangle_intersect gives it (-1 for a miss), except where
// far[k] is not 0: there the ray's origin is far from the triangle, and the single test,
// which measures such a hit again from near the triangle, decides. The weights are not
// kept. Returns 0 when no lane is hit, the common case, which its caller can pass over.
// (Flags are ints, not bools: a byte-wide result would make the compiler try byte vectors,
// where the floats have none.)
__host__ __device__ __forceinline__ int ray_triangle_lanes(float3 orig, float3 dir,
                                                            const CornerLanes& tri,
                                                            float (&t)[kTriangleLanes],
                                                            int (&far)[kTriangleLanes]) {
  const float size_dir = largest_magnitude(dir);
  int any_candidate = 0;
  for (int k = 0; k < kTriangleLanes; ++k) {
    const float3 v0 = make_float3(tri.c[0][k], tri.c[1][k], tri.c[2][k]);
    const float3 e1 = make_float3(tri.c[3][k], tri.c[4][k], tri.c[5][k]) - v0;
    const float3 e2 = make_float3(tri.c[6][k], tri.c[7][k], tri.c[8][k]) - v0;
    const float3 h = unfused_cross(dir, e2);
    const float det = unfused_dot(e1, h);
    const float inv = 1.0f / det;
    const float3 s = orig - v0;
    // plane_hit_inside, every step taken.
    const float u = dot(s, h) * inv;
    const float3 q = cross(s, e1);
    const float v = dot(dir, q) * inv;
    const float hit_t = dot(e2, q) * inv;
    // Bitwise, not short-circuit: the compiler turns branches into selects only where
    // nothing is left to branch on. !(x < 0) is kept, not x >= 0: a NaN weight passes.
    const bool inside = !(u < 0.0f) & !(u > 1.0f) & !(v < 0.0f) & !(u + v > 1.0f);
    const float size_e1 = largest_magnitude(e1);
    const float size_e2 = largest_magnitude(e2);
    const bool parallel = fabsf(det) <= 1e-8f * (size_e1 * size_e2 * size_dir);
    const bool candidate = inside & !parallel;
    const float size = size_e1 > size_e2 ? size_e1 : size_e2;
    far[k] = candidate & (largest_magnitude(s) > kFarOrigin * size) ? 1 : 0;
    t[k] = candidate & (hit_t > 1e-8f) ? hit_t : -1.0f;
    any_candidate |= candidate ? 1 : 0;
  }
  return any_candidate;
}

// triangle_box_gap's squared distance from p to each lane's triangle box.
__host__ __device__ __forceinline__ void box_gap_lanes(float3 p, const CornerLanes& tri,
                                                       float (&dist_sq)[kTriangleLanes]) {
  for (int k = 0; k < kTriangleLanes; ++k) {
    dist_sq[k] = squared_gap_sum(gap_to_span(p.x, tri.c[0][k], tri.c[3][k], tri.c[6][k]),
                                 gap_to_span(p.y, tri.c[1][k], tri.c[4][k], tri.c[7][k]),
                                 gap_to_span(p.z, tri.c[2][k], tri.c[5][k], tri.c[8][k]));
  }
}
