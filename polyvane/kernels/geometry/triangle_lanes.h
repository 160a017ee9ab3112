// Triangle tests eight at a time, for a CPU's vector unit: lane by lane the same operations
// in the same order as the single tests (ray_triangle_intersect, triangle_box_gap,
// point_triangle_distance_sq, watertight_ray_triangle), with early returns turned into
// selects, so that the compiler makes one vector loop of each and every lane's result has
// the bits the single test gives. A case a lane cannot settle so is flagged, and its caller
// runs the single test for that triangle.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"
#include "axis_gap.h"
#include "finite_corners.h"
#include "point_triangle_distance_sq.h"
#include "ray_triangle.h"
#include "watertight_ray_triangle.h"

// A leaf of the default size (8) in one group: one AVX2 vector, or two SSE vectors, per
// operation. On the 1M-triangle knot at that leaf size, eight lanes measured 4 % faster on
// rays and 14 % on closest points than four.
constexpr int kTriangleLanes = 8;

// Whether leaves take their triangles a lane group at a time: on a CPU, where the group is
// one vector loop. A GPU thread is one lane already, so there they go one by one, and so
// they do in the CPU build that computes as the GPU does.
#if defined(__CUDACC__) || defined(POLYVANE_CPU_GPU_ARITHMETIC)
constexpr bool kGroupedTriangleTests = false;
#else
constexpr bool kGroupedTriangleTests = true;
#endif

// The corners of a group's triangles regrouped by coordinate: row j holds float j of the nine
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

// triangle_box_gap for each lane: p's gap outside the triangle's box on each axis, their
// squared sum, and whether the corners are finite (corners_are_finite), as an int.
__host__ __device__ __forceinline__ void box_gap_lanes(float3 p, const CornerLanes& tri,
                                                       float (&outside)[3][kTriangleLanes],
                                                       float (&dist_sq)[kTriangleLanes],
                                                       int (&finite)[kTriangleLanes]) {
  for (int k = 0; k < kTriangleLanes; ++k) {
    outside[0][k] = gap_to_span(p.x, tri.c[0][k], tri.c[3][k], tri.c[6][k]);
    outside[1][k] = gap_to_span(p.y, tri.c[1][k], tri.c[4][k], tri.c[7][k]);
    outside[2][k] = gap_to_span(p.z, tri.c[2][k], tri.c[5][k], tri.c[8][k]);
    dist_sq[k] = squared_gap_sum(outside[0][k], outside[1][k], outside[2][k]);
    // Each comparison on its own: a NaN fails it, where a largest magnitude would drop it.
    bool all = true;
    for (int j = 0; j < 9; ++j) all = all & (fabsf(tri.c[j][k]) <= kLargestFinite);
    finite[k] = all ? 1 : 0;
  }
}

// point_triangle_distance_sq's squared distance from p to each lane's triangle, given p's
// gaps outside the lanes' boxes (box_gap_lanes), with its face and edge cases both taken
// and the one the single test takes selected; NaN where it gives NaN. The nearest point and
// the weights are not kept.
__host__ __device__ __forceinline__ void point_triangle_distance_sq_lanes(
    float3 p, const CornerLanes& tri, const float (&outside)[3][kTriangleLanes],
    float (&dist_sq)[kTriangleLanes]) {
  for (int k = 0; k < kTriangleLanes; ++k) {
    const float3 a = make_float3(tri.c[0][k], tri.c[1][k], tri.c[2][k]);
    const float3 b = make_float3(tri.c[3][k], tri.c[4][k], tri.c[5][k]);
    const float3 c = make_float3(tri.c[6][k], tri.c[7][k], tri.c[8][k]);
    const TriangleFrame f = triangle_frame(p, a, b, c);
    // Over the face, when the frame spans a plane and the projection falls inside.
    float vb;
    float vc;
    plane_weights(f.d, f.e0, f.e1, f.n, f.nn, &vb, &vc);
    const float va = (1.0f - vb) - vc;
    const bool on_face = (f.nn > 0.0f) & (va >= 0.0f) & (vb >= 0.0f) & (vc >= 0.0f);
    const bool sound_normal = f.nn > kNeedleAngleSinSq * (dot(f.e0, f.e0) * dot(f.e1, f.e1));
    const float3 along_normal = (dot(f.d, f.n) / f.nn) * f.n;
    const float3 to_face_point = f.d - (vb * f.e0 + vc * f.e1);
    // Otherwise to the nearest of the three edges, a->b, b->c, c->a, a later one only when
    // strictly nearer.
    const EdgePoints e = edge_points(f);
    const bool take_1 = e.d1 < e.d0;
    const bool take_2 = e.d2 < (take_1 ? e.d1 : e.d0);
    // Per component: a select of whole float3s would be a branch to the compiler.
    const float3 face = make_float3(sound_normal ? along_normal.x : to_face_point.x,
                                    sound_normal ? along_normal.y : to_face_point.y,
                                    sound_normal ? along_normal.z : to_face_point.z);
    const float3 edge = make_float3(take_2 ? e.g2.x : (take_1 ? e.g1.x : e.g0.x),
                                    take_2 ? e.g2.y : (take_1 ? e.g1.y : e.g0.y),
                                    take_2 ? e.g2.z : (take_1 ? e.g1.z : e.g0.z));
    const float3 gap = f.scale.up * make_float3(on_face ? face.x : edge.x, on_face ? face.y : edge.y,
                                                on_face ? face.z : edge.z);
    const float sum = squared_gap_sum(at_least(gap.x, outside[0][k]), at_least(gap.y, outside[1][k]),
                                      at_least(gap.z, outside[2][k]));
    dist_sq[k] = f.nn != f.nn ? f.nn : sum;
  }
}

// watertight_ray_triangle for each lane: inside[k], and t, u, v and det as the single test
// gives them where inside, except where exact[k] is not 0: there a weight is rounded to
// zero (an edge or a vertex in the ray's view), and the single test, which settles it by the
// weights' exact signs and the edges' ownership, decides.
__device__ __forceinline__ void watertight_ray_triangle_lanes(
    const WatertightRay& ray, const CornerLanes& tri, int (&inside)[kTriangleLanes],
    int (&exact)[kTriangleLanes], float (&t)[kTriangleLanes], float (&u)[kTriangleLanes],
    float (&v)[kTriangleLanes], float (&det)[kTriangleLanes]) {
  // The view's axes as rows of the group, chosen once: rotated_axes's selects inside the
  // loop would be a branch on the ray's axis to the compiler. The same differences result.
  const WatertightRay view = ray;
  const int rx = view.kz == 2 ? 0 : view.kz + 1;
  const int ry = rx == 2 ? 0 : rx + 1;
  const int rz = view.kz;
  const float3 o = rotated_axes(view.origin, view.kz);
  for (int k = 0; k < kTriangleLanes; ++k) {
    const ViewPoint a = view_of_rotated(
        view, make_float3(tri.c[rx][k] - o.x, tri.c[ry][k] - o.y, tri.c[rz][k] - o.z));
    const ViewPoint b = view_of_rotated(
        view, make_float3(tri.c[3 + rx][k] - o.x, tri.c[3 + ry][k] - o.y, tri.c[3 + rz][k] - o.z));
    const ViewPoint c = view_of_rotated(
        view, make_float3(tri.c[6 + rx][k] - o.x, tri.c[6 + ry][k] - o.y, tri.c[6 + rz][k] - o.z));
    const float w0 = edge_function(b, c);
    const float w1 = edge_function(c, a);
    const float w2 = edge_function(a, b);
    exact[k] = (w0 == 0.0f) | (w1 == 0.0f) | (w2 == 0.0f) ? 1 : 0;
    const bool any_negative = (w0 < 0.0f) | (w1 < 0.0f) | (w2 < 0.0f);
    const bool any_positive = (w0 > 0.0f) | (w1 > 0.0f) | (w2 > 0.0f);
    det[k] = w0 + w1 + w2;
    inside[k] = (any_negative != any_positive) & (det[k] != 0.0f) ? 1 : 0;
    const float t_scaled = w0 * a.z + w1 * b.z + w2 * c.z;
    t[k] = t_scaled / det[k];
    u[k] = w1 / det[k];
    v[k] = w2 / det[k];
  }
}
