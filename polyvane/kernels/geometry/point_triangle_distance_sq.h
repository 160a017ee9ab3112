// The nearest point of a triangle to a point, for every distance query of both modules:
// the exact closest point, whatever the region it falls in, with its barycentric weights
// and its squared distance.
//
// Only scale-free tests decide the cases, so that a small triangle is measured like a
// large one: the face is tried when the triangle's cross product is not zero, and a flat
// triangle (repeated or collinear vertices) is the segment or point it spans, the union of
// its edges. Weights are solved along the edge a->b and across it, so that the closest
// point keeps its accuracy on thin triangles, where each weight alone is ill-conditioned.
//
// The arithmetic runs on the edges from a and the point's displacement from a, all scaled
// by the power of two that brings the edges' largest component into [1, 2): a power of two
// rounds nothing, and every product stays in range for any normal triangle (the squared
// cross product is of degree four in the lengths, beyond float range for legs above 4e9 or
// below 3e-11 unscaled). The distance is measured in this frame, not from the rounded
// nearest point, so that its error is relative to the triangle's size and the point's
// displacement from it, not to the magnitude of the coordinates: a point on a triangle far
// from the origin is at distance 0 up to the rounding of the triangle's own size. Over the
// face it is the distance from the plane, which leaves out the rounding of the weights, as
// long as the normal is sound; over a needle it is the distance to the nearest point itself.
// Either way it is within 1e-6 (L + dist) of the exact distance to the triangle, L its
// longest edge (a few roundings of each, whatever the triangle's shape).
#pragma once

#include <cstdint>

#include "device/vec3.h"
#include "platform/dialect.h"
#include "platform/portable_types.h"
#include "axis_gap.h"

// The cross product n of two edges that meet at an angle of sine sin carries a rounding
// error of about 2^-23 / sin relative to |n|, and tilts the plane it spans by as much: a
// point's height over that plane is then off by as much of its displacement along it. Up to
// this squared sine (an angle of 3.6 degrees) the height gives way to the distance to the
// nearest point, whose error is a few roundings of the triangle's size whatever its shape.
constexpr float kNeedleAngleSinSq = 1.0f / 256.0f;

// Factors 2^-E and 2^E for the binary exponent E of m > 0 (m 2^-E lies in [1, 2)); both 1
// when m is 0, subnormal, not finite, or too large for 2^-E to be a normal float.
struct PowerOfTwo {
  float down;
  float up;
};

// Selects, not a branch, so that the grouped distance test stays one vector loop.
__host__ __device__ __forceinline__ PowerOfTwo power_of_two_of(float m) {
  const int32_t biased = (bits_as<int32_t>(m) >> 23) & 0xff;
  const bool unscaled = (biased == 0) | (biased >= 254);
  return PowerOfTwo{unscaled ? 1.0f : bits_as<float>((254 - biased) << 23),
                    unscaled ? 1.0f : bits_as<float>(biased << 23)};
}

// Triangle (a, b, c) and point p in that scaled frame: the edges e0 = b - a and e1 = c - a,
// the displacement d = p - a, and the edges' cross product n with nn = n.n.
struct TriangleFrame {
  float3 e0;
  float3 e1;
  float3 d;
  float3 n;
  float nn;
  PowerOfTwo scale;
};

__host__ __device__ __forceinline__ TriangleFrame triangle_frame(float3 p, float3 a, float3 b,
                                                                 float3 c) {
  const float3 e0 = b - a;
  const float3 e1 = c - a;
  const float size0 = largest_magnitude(e0);
  const float size1 = largest_magnitude(e1);
  TriangleFrame f;
  f.scale = power_of_two_of(size0 > size1 ? size0 : size1);
  f.e0 = f.scale.down * e0;
  f.e1 = f.scale.down * e1;
  f.d = f.scale.down * (p - a);
  f.n = cross(f.e0, f.e1);
  f.nn = dot(f.n, f.n);
  return f;
}

// Weights (wb, wc) of the projection of a + d onto the plane through a spanned by e0 and
// e1, whose cross product is n with nn = n.n > 0: the weight across e0 from the triple
// product, the one along e0 from the projection of d onto e0 less what wc contributes.
__host__ __device__ __forceinline__ void plane_weights(float3 d, float3 e0, float3 e1, float3 n,
                                                       float nn, float* wb, float* wc) {
  const float across = dot(cross(e0, d), n) / nn;
  *wc = across;
  *wb = (dot(d, e0) - across * dot(e0, e1)) / dot(e0, e0);
}

// Weights (wa, wb, wc) of the projection of x onto the plane of triangle (a, b, c), which
// need not lie inside it. False, with the weights untouched, when the triangle spans no
// plane: flat, or with a coordinate that is not a number.
__host__ __device__ __forceinline__ bool triangle_plane_weights(float3 x, float3 a, float3 b,
                                                                float3 c, float* wa, float* wb,
                                                                float* wc) {
  const TriangleFrame f = triangle_frame(x, a, b, c);
  if (!(f.nn > 0.0f)) return false;
  plane_weights(f.d, f.e0, f.e1, f.n, f.nn, wb, wc);
  *wa = (1.0f - *wb) - *wc;
  return true;
}

// Comparisons rather than fminf and fmaxf below: the host compiler calls a library
// function for those.

// Nearest point to v + w of the segment v -> v + e, as the fraction t along it: the
// quotient limited first to at most 1, then to at least 0, so a zero-length segment
// (0 / 0) gives t = 1.
__host__ __device__ __forceinline__ float segment_fraction(float3 w, float3 e) {
  const float t = dot(w, e) / dot(e, e);
  const float at_most_1 = t < 1.0f ? t : 1.0f;
  return at_most_1 > 0.0f ? at_most_1 : 0.0f;
}

// The nearest points of the frame's three edges a->b, b->c and c->a: the fraction t along
// each, the offset g from it to the point, and g.g.
struct EdgePoints {
  float t0, t1, t2;
  float3 g0, g1, g2;
  float d0, d1, d2;
};

__host__ __device__ __forceinline__ EdgePoints edge_points(const TriangleFrame& f) {
  const float3 from_b = f.d - f.e0;
  const float3 from_c = f.d - f.e1;
  const float3 e_bc = f.e1 - f.e0;
  EdgePoints e;
  e.t0 = segment_fraction(f.d, f.e0);
  e.t1 = segment_fraction(from_b, e_bc);
  e.t2 = segment_fraction(from_c, -1.0f * f.e1);
  e.g0 = f.d - e.t0 * f.e0;
  e.g1 = from_b - e.t1 * e_bc;
  e.g2 = from_c + e.t2 * f.e1;
  e.d0 = dot(e.g0, e.g0);
  e.d1 = dot(e.g1, e.g1);
  e.d2 = dot(e.g2, e.g2);
  return e;
}

// x limited to the range of u, v and w (numbers); a NaN x stays NaN.
__host__ __device__ __forceinline__ float clamp_to_span(float x, float u, float v, float w) {
  const float lo = least_of(u, v, w);
  const float hi = greatest_of(u, v, w);
  return x < lo ? lo : (x > hi ? hi : x);
}

// How far x lies outside the range of u, v and w, as point_aabb_dist_sq measures it.
__host__ __device__ __forceinline__ float gap_to_span(float x, float u, float v, float w) {
  return axis_gap(x, least_of(u, v, w), greatest_of(u, v, w));
}

// |g|, or the gap when that is larger; a NaN g stays NaN.
__host__ __device__ __forceinline__ float at_least(float g, float gap) {
  const float magnitude = fabsf(g);
  return gap > magnitude ? gap : magnitude;
}

// How far p lies outside the bounding box of triangle (a, b, c): the gap on each axis and
// squared_gap_sum of them, as point_aabb_dist_sq sums a node's. Never NaN: a coordinate that
// is not a number gives way to 0 on its axis.
struct TriangleBoxGap {
  float3 outside;
  float dist_sq;
};

__host__ __device__ __forceinline__ TriangleBoxGap triangle_box_gap(float3 p, float3 a, float3 b,
                                                                    float3 c) {
  TriangleBoxGap g;
  g.outside = make_float3(gap_to_span(p.x, a.x, b.x, c.x), gap_to_span(p.y, a.y, b.y, c.y),
                          gap_to_span(p.z, a.z, b.z, c.z));
  g.dist_sq = squared_gap_sum(g.outside.x, g.outside.y, g.outside.z);
  return g;
}

// Squared distance from p to the nearest point q of triangle (a, b, c), given p's gap
// outside the triangle's box (triangle_box_gap); stores q and its weights (wa, wb, wc) with
// q = wa a + wb b + wc c, every time. On the boundary q is the nearest point of the three
// edges, taken in the order a->b, b->c, c->a, each replaced only by a strictly nearer one.
// q is kept within the triangle's bounding box, and the distance on each axis is kept at
// least the point's gap outside that box (rounding could take either a hair inward), summed
// as box distances are: the result is never below the squared distance to any box holding
// the three vertices (a BVH prunes by exactly that), nor below box.dist_sq, so a search may
// pass over a triangle whose box gap is already no nearer than its best, without measuring
// it. A vertex coordinate that is not a number gives NaN for everything.
__host__ __device__ __forceinline__ float point_triangle_distance_sq(float3 p, float3 a, float3 b,
                                                                     float3 c,
                                                                     const TriangleBoxGap& box,
                                                                     float3* q, float* wa,
                                                                     float* wb, float* wc) {
  const float3 outside = box.outside;
  const TriangleFrame f = triangle_frame(p, a, b, c);
  if (f.nn != f.nn) {
    *q = make_float3(f.nn, f.nn, f.nn);
    *wa = *wb = *wc = f.nn;
    return f.nn;
  }

  float3 nearest;
  float3 offset;  // from the nearest point to p, in the scaled frame
  bool on_face = false;
  if (f.nn > 0.0f) {
    float vb;
    float vc;
    plane_weights(f.d, f.e0, f.e1, f.n, f.nn, &vb, &vc);
    const float va = (1.0f - vb) - vc;
    if (va >= 0.0f && vb >= 0.0f && vc >= 0.0f) {
      // n.n = |e0|^2 |e1|^2 sin^2 of the angle at a: a ratio of fourth powers, the same
      // decision at any scale.
      if (f.nn > kNeedleAngleSinSq * (dot(f.e0, f.e0) * dot(f.e1, f.e1))) {
        offset = (dot(f.d, f.n) / f.nn) * f.n;  // along the normal: no in-plane residue
      } else {
        offset = f.d - (vb * f.e0 + vc * f.e1);  // to the nearest point itself
      }
      nearest = a + vb * (b - a) + vc * (c - a);
      *wa = va;
      *wb = vb;
      *wc = vc;
      on_face = true;
    }
  }
  if (!on_face) {
    const EdgePoints edges = edge_points(f);
    offset = edges.g0;
    nearest = a + edges.t0 * (b - a);
    *wa = 1.0f - edges.t0;
    *wb = edges.t0;
    *wc = 0.0f;
    float best = edges.d0;
    if (edges.d1 < best) {
      best = edges.d1;
      offset = edges.g1;
      nearest = b + edges.t1 * (c - b);
      *wa = 0.0f;
      *wb = 1.0f - edges.t1;
      *wc = edges.t1;
    }
    if (edges.d2 < best) {
      offset = edges.g2;
      nearest = c + edges.t2 * (a - c);
      *wa = edges.t2;
      *wb = 0.0f;
      *wc = 1.0f - edges.t2;
    }
  }

  // Rounding may carry q a hair outside the triangle; the exact point lies in its box.
  *q = make_float3(clamp_to_span(nearest.x, a.x, b.x, c.x),
                   clamp_to_span(nearest.y, a.y, b.y, c.y),
                   clamp_to_span(nearest.z, a.z, b.z, c.z));
  const float3 gap = f.scale.up * offset;
  const float3 bounded =
      make_float3(at_least(gap.x, outside.x), at_least(gap.y, outside.y), at_least(gap.z, outside.z));
  // Each term is at least the box's and summed as the box's are, never fused: the sum is
  // at least box.dist_sq, and at least the distance of every box holding the triangle. A
  // NaN stays NaN.
  return squared_gap_sum(bounded.x, bounded.y, bounded.z);
}

// The same, measuring the box gap itself.
__host__ __device__ __forceinline__ float point_triangle_distance_sq(float3 p, float3 a, float3 b,
                                                                     float3 c, float3* q,
                                                                     float* wa, float* wb,
                                                                     float* wc) {
  return point_triangle_distance_sq(p, a, b, c, triangle_box_gap(p, a, b, c), q, wa, wb, wc);
}
