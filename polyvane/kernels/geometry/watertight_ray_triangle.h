// A watertight ray-triangle test: rays through a shared edge or vertex of a mesh never slip
// between its triangles, and with the tie rule below a crossing of a closed surface is
// found an odd number of times, once where the surface does not fold as seen along the
// ray (Woop, Benthin and Wald, "Watertight Ray/Triangle Intersection", JCGT 2013). It is
// the test of the queries that list every crossing along a line, such as the segment query.
//
// The ray is turned into a view along its direction: axes permuted so that its largest
// component comes last, then sheared so that it runs along that axis through the 2-D
// origin. Every vertex is mapped on its own, by the same operations wherever it appears,
// so triangles that share a vertex share its image bit for bit. Whether the origin lies
// inside a triangle is then decided by the exact signs of the 2-D edge functions of those
// images, and the edge function of an edge is exactly the negative of that of the same
// edge walked the other way: two triangles sharing an edge see the origin on opposite
// sides of it, or both exactly on it.
//
// Tie rule, for the origin exactly on an edge: with the triangle taken counter-clockwise
// in the view, the edge counts as inside when it runs upwards, or rightwards when level;
// so a triangle owns its right and its bottom edges, as if the ray were moved an
// infinitesimal step left (-x) and then one up (+y), a rasteriser's kind of rule. Two
// triangles that lie on either side of a shared edge in the view (a surface the ray
// crosses) see it run opposite ways, so exactly one of them owns it. At a vertex the
// triangle must own both its edges through the vertex; of a fan that covers the vertex's
// neighbourhood once in the view exactly one does. Where the view folds (the ray grazing
// a ridge or touching a vertex) the count comes out even, as the ray meets the surface
// without crossing it.
#pragma once

#include "device/vec3.h"
#include "platform/dialect.h"

// The ray as every triangle test reads it, made once per ray.
struct WatertightRay {
  float3 origin;
  int kz;          // the axis of the direction's largest component; the view's x and y
                   // are the two that follow it, cyclically
  float shear_x;   // dir[x] / dir[z]
  float shear_y;   // dir[y] / dir[z]
  float shear_z;   // 1 / dir[z]
};

// A triangle's vertex in the ray's view: (x, y) in the sheared plane, z along the ray in
// units of the direction's length.
struct ViewPoint {
  float x;
  float y;
  float z;
};

// The result of a test: inside, and then t (in units of the direction's length; any sign,
// for the caller's window), the barycentric weights u, v of v1 and v2, and det, the
// triangle's doubled signed area in the view (its share of the direction that crosses the
// plane: n . dir / dir[z]).
struct WatertightHit {
  bool inside;
  float t;
  float u;
  float v;
  float det;
};

// a's components in the order (kz + 1, kz + 2, kz), by selects rather than an indexed
// array, which a GPU would put in local memory.
__device__ __forceinline__ float3 rotated_axes(float3 a, int kz) {
  return kz == 0 ? make_float3(a.y, a.z, a.x) : kz == 1 ? make_float3(a.z, a.x, a.y) : a;
}

__device__ __forceinline__ WatertightRay watertight_ray(float3 origin, float3 dir) {
  const float ax = fabsf(dir.x);
  const float ay = fabsf(dir.y);
  const float az = fabsf(dir.z);
  const int kz = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
  const float3 d = rotated_axes(dir, kz);
  return WatertightRay{origin, kz, d.x / d.z, d.y / d.z, 1.0f / d.z};
}

// A vertex in the view. Products and sums are rounded one by one, never fused, so that
// every appearance of a vertex maps to the same bits whatever the compiler fuses elsewhere.
// a: the vertex less the ray's origin, its axes rotated (rotated_axes).
__device__ __forceinline__ ViewPoint view_of_rotated(const WatertightRay& ray, float3 a) {
  return ViewPoint{__fadd_rn(a.x, -__fmul_rn(ray.shear_x, a.z)),
                   __fadd_rn(a.y, -__fmul_rn(ray.shear_y, a.z)), __fmul_rn(ray.shear_z, a.z)};
}

__device__ __forceinline__ ViewPoint view_point(const WatertightRay& ray, float3 vertex) {
  return view_of_rotated(ray, rotated_axes(vertex - ray.origin, ray.kz));
}

// p.x q.y - p.y q.x: twice the signed area of (origin, p, q), positive when the origin lies
// left of p -> q. Unfused, its sign is never wrong (each rounding is monotonic) and
// edge_function(q, p) is exactly -edge_function(p, q); it may round to 0 when it is not.
__device__ __forceinline__ float edge_function(ViewPoint p, ViewPoint q) {
  return __fadd_rn(__fmul_rn(p.x, q.y), -__fmul_rn(p.y, q.x));
}

// edge_function, and where that rounds to zero a value exact in sign: the products'
// rounding errors, exact by fused multiply-adds, decide then. Like edge_function it is
// exactly antisymmetric in p and q, so a shared edge is decided alike in both triangles.
// Products that differ by less than the smallest normal float (a difference flushed to zero
// on the GPU) give that smallest float, of the difference's sign; errors of products so
// small that they flush give 0, a tie, in every triangle alike.
__device__ __forceinline__ float edge_function_exact_sign(ViewPoint p, ViewPoint q) {
  const float m = __fmul_rn(p.x, q.y);
  const float n = __fmul_rn(p.y, q.x);
  const float e = __fadd_rn(m, -n);
  if (e != 0.0f) return e;
  if (m != n) return m > n ? 1.17549435e-38f : -1.17549435e-38f;
  return __fadd_rn(fmaf(p.x, q.y, -m), -fmaf(p.y, q.x, -n));
}

// The tie rule for the origin on the edge p -> q of a triangle whose view is
// counter-clockwise when `ccw` (else the edge is walked the other way round): the edge
// counts when it runs upwards, or rightwards when level. Comparisons, so exact.
__device__ __forceinline__ bool owns_edge(ViewPoint p, ViewPoint q, bool ccw) {
  const ViewPoint from = ccw ? p : q;
  const ViewPoint to = ccw ? q : p;
  return to.y > from.y || (to.y == from.y && to.x > from.x);
}

// Whether, and where, the ray meets the triangle (v0, v1, v2), either side facing. A
// triangle whose view has no area (the ray in its plane, or a degenerate one) is never
// inside. NaN coordinates are never inside.
__device__ __forceinline__ WatertightHit watertight_ray_triangle(const WatertightRay& ray,
                                                                 float3 v0, float3 v1, float3 v2) {
  const WatertightHit miss{false, -1.0f, 0.0f, 0.0f, 0.0f};
  const ViewPoint a = view_point(ray, v0);
  const ViewPoint b = view_point(ray, v1);
  const ViewPoint c = view_point(ray, v2);
  // The weights of v0, v1, v2, each the edge function of the edge opposite.
  float w0 = edge_function(b, c);
  float w1 = edge_function(c, a);
  float w2 = edge_function(a, b);
  if (w0 == 0.0f || w1 == 0.0f || w2 == 0.0f) {
    // A zero may be rounding: the exact signs decide ties, the same in every triangle.
    w0 = edge_function_exact_sign(b, c);
    w1 = edge_function_exact_sign(c, a);
    w2 = edge_function_exact_sign(a, b);
  }
  const bool any_negative = w0 < 0.0f || w1 < 0.0f || w2 < 0.0f;
  const bool any_positive = w0 > 0.0f || w1 > 0.0f || w2 > 0.0f;
  if (any_negative == any_positive) return miss;  // outside, or no area in the view
  const bool ccw = any_positive;
  if ((w0 == 0.0f && !owns_edge(b, c, ccw)) || (w1 == 0.0f && !owns_edge(c, a, ccw)) ||
      (w2 == 0.0f && !owns_edge(a, b, ccw))) {
    return miss;
  }
  const float det = w0 + w1 + w2;  // terms of one sign: no cancellation
  if (det == 0.0f) return miss;    // weights too small for a float (flushed)
  const float t_scaled = w0 * a.z + w1 * b.z + w2 * c.z;
  return WatertightHit{true, t_scaled / det, w1 / det, w2 / det, det};
}
