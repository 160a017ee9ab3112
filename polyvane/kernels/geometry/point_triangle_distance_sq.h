// The nearest point of a triangle to a point, for every distance query of both modules:
// the exact closest point, whatever the region it falls in, with its barycentric weights
// and its squared distance.
//
// Only scale-free tests decide the cases, so that a small triangle is measured like a
// large one: the face is tried when the triangle's cross product is not zero, and a flat
// triangle (repeated or collinear vertices) is the segment or point it spans, the union of
// its edges. Weights are solved along the edge a->b and across it, so that the closest
// point keeps its accuracy on thin triangles, where each weight alone is ill-conditioned.
#pragma once

#include "../common/dialect.h"
#include "../common/vec3.h"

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
  const float3 e0 = b - a;
  const float3 e1 = c - a;
  const float3 n = cross(e0, e1);
  const float nn = dot(n, n);
  if (!(nn > 0.0f)) return false;
  plane_weights(x - a, e0, e1, n, nn, wb, wc);
  *wa = (1.0f - *wb) - *wc;
  return true;
}

// Comparisons rather than fminf and fmaxf below: the host compiler calls a library
// function for those.

// Nearest point of segment v -> v + e to p, as the fraction t along it: the quotient limited
// first to at most 1, then to at least 0, so a zero-length segment (0 / 0) gives t = 1.
__host__ __device__ __forceinline__ float segment_fraction(float3 p, float3 v, float3 e) {
  const float t = dot(p - v, e) / dot(e, e);
  const float at_most_1 = t < 1.0f ? t : 1.0f;
  return at_most_1 > 0.0f ? at_most_1 : 0.0f;
}

// x limited to the range of u, v and w (numbers); a NaN x stays NaN.
__host__ __device__ __forceinline__ float clamp_to_span(float x, float u, float v, float w) {
  const float lo = u < v ? (u < w ? u : w) : (v < w ? v : w);
  const float hi = u > v ? (u > w ? u : w) : (v > w ? v : w);
  return x < lo ? lo : (x > hi ? hi : x);
}

// Squared distance from p to the nearest point q of triangle (a, b, c); stores q and its
// weights (wa, wb, wc) with q = wa a + wb b + wc c, every time. On the boundary q is the
// nearest point of the three edges, taken in the order a->b, b->c, c->a, each replaced only
// by a strictly nearer one. q is kept within the triangle's bounding box, so the result is
// never below the squared distance to any box holding the three vertices (a BVH prunes by
// exactly that). A coordinate that is not a number gives NaN for everything.
__host__ __device__ __forceinline__ float point_triangle_distance_sq(float3 p, float3 a, float3 b,
                                                                     float3 c, float3* q,
                                                                     float* wa, float* wb,
                                                                     float* wc) {
  const float3 e0 = b - a;
  const float3 e1 = c - a;
  const float3 n = cross(e0, e1);
  const float nn = dot(n, n);
  if (nn != nn) {
    *q = make_float3(nn, nn, nn);
    *wa = *wb = *wc = nn;
    return nn;
  }

  float3 nearest;
  bool on_face = false;
  if (nn > 0.0f) {
    float vb;
    float vc;
    plane_weights(p - a, e0, e1, n, nn, &vb, &vc);
    const float va = (1.0f - vb) - vc;
    if (va >= 0.0f && vb >= 0.0f && vc >= 0.0f) {
      nearest = a + vb * e0 + vc * e1;
      *wa = va;
      *wb = vb;
      *wc = vc;
      on_face = true;
    }
  }
  if (!on_face) {
    const float3 e2 = a - c;
    const float t0 = segment_fraction(p, a, e0);
    const float t1 = segment_fraction(p, b, c - b);
    const float t2 = segment_fraction(p, c, e2);
    const float3 q0 = a + t0 * e0;
    const float3 q1 = b + t1 * (c - b);
    const float3 q2 = c + t2 * e2;
    const float d0 = dot(q0 - p, q0 - p);
    const float d1 = dot(q1 - p, q1 - p);
    const float d2 = dot(q2 - p, q2 - p);
    nearest = q0;
    *wa = 1.0f - t0;
    *wb = t0;
    *wc = 0.0f;
    float best = d0;
    if (d1 < best) {
      best = d1;
      nearest = q1;
      *wa = 0.0f;
      *wb = 1.0f - t1;
      *wc = t1;
    }
    if (d2 < best) {
      nearest = q2;
      *wa = t2;
      *wb = 0.0f;
      *wc = 1.0f - t2;
    }
  }

  // Rounding may carry q a hair outside the triangle; the exact point lies in its box.
  nearest = make_float3(clamp_to_span(nearest.x, a.x, b.x, c.x),
                        clamp_to_span(nearest.y, a.y, b.y, c.y),
                        clamp_to_span(nearest.z, a.z, b.z, c.z));
  *q = nearest;
  const float3 gap = p - nearest;
  return dot(gap, gap);
}
