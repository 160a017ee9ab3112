// Clipping of candidate (box, triangle) pairs: a thread clips a pair's triangle by its box,
// then measures the polygon it gets; one pair per thread.

// The host compiler would vectorise the clip's loops over three to nine corners, each step
// then reading back as vectors what the step before stored as single floats, which costs
// more than the loops take. Set for the whole file, before any include, so that every
// function here is compiled alike and inlines into the kernel.
#if !defined(__CUDACC__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

#include "device/vec3.h"
#include "geometry/clip_polygon.h"
#include "geometry/finite_corners.h"
#include "geometry/point_triangle_distance_sq.h"
#include "platform/launch.h"
#include "sat_clip_polygon.h"

namespace {

// A triangle is mapped by the nearest-point search instead of its weights when its edges
// from the first vertex meet at an angle whose squared sine is at most this. The weights
// then carry a relative rounding error of about 2^-23 / sin, here at most 2^-19. As a
// ratio of two fourth powers of the triangle's size the decision is the same at any scale.
constexpr float kFlatAngleSinSq = 1.0f / 256.0f;

}  // namespace

// The plain mean of the corners, in corner order (not the area-weighted centroid): a point
// of the polygon, which is convex, and so on the triangle and within the box grown by eps.
// The centre of the area fan and the point mapped onto the triangle; not clamped into the
// box, which would move it off the triangle wherever corners lie beyond the box.
__device__ __forceinline__ float3 vertex_mean(const ClipPolygon& polygon) {
  int slot = polygon.first;
  float3 sum = polygon.at_slot(slot);
  for (int j = 1; j < polygon.count; ++j) {
    slot = polygon.slot_after(slot);
    sum = sum + polygon.at_slot(slot);
  }
  const float m = static_cast<float>(polygon.count);
  return make_float3(sum.x / m, sum.y / m, sum.z / m);
}

// g mapped onto the triangle (a, b, c): the weights of its foot on the triangle's plane,
// negative ones set to 0 and the rest renormalised (their sum is at least 1 up to rounding,
// so the division is safe whatever the triangle's size); for a triangle too flat for its
// weights, the triangle's nearest point to g (on the segment or point that a flat triangle
// is). Either way the point lies on the triangle.
__device__ __forceinline__ float3 point_on_triangle(float3 g, float3 a, float3 b, float3 c) {
  const float3 e0 = b - a;
  const float3 e1 = c - a;
  const float3 n = cross(e0, e1);
  // n.n = |e0|^2 |e1|^2 sin^2 of their angle; NaN, and n = 0, take the nearest-point search.
  const float nn = dot(n, n);
  if (!(nn > kFlatAngleSinSq * (dot(e0, e0) * dot(e1, e1)))) {
    float3 nearest;
    float wa;
    float wb;
    float wc;
    point_triangle_distance_sq(g, a, b, c, &nearest, &wa, &wb, &wc);
    return nearest;
  }
  float beta;
  float gamma;
  plane_weights(g - a, e0, e1, n, nn, &beta, &gamma);
  const float alpha = 1.0f - beta - gamma;
  const float wa = alpha < 0.0f ? 0.0f : alpha;
  const float wb = beta < 0.0f ? 0.0f : beta;
  const float wc = gamma < 0.0f ? 0.0f : gamma;
  const float s = wa + wb + wc;
  return (wa / s) * a + (wb / s) * b + (wc / s) * c;
}

// Area of the polygon as a fan of triangles around g, each taken with its magnitude: the
// polygon's own area for a g of the polygon (around a point off its plane it would be more).
__device__ __forceinline__ float fan_area(const ClipPolygon& polygon, float3 g) {
  float area = 0.0f;
  for (int j = 0, slot = polygon.first; j < polygon.count; ++j) {
    const int next = polygon.slot_after(slot);
    const float3 n = cross(polygon.at_slot(slot) - g, polygon.at_slot(next) - g);
    area += 0.5f * sqrtf(dot(n, n));
    slot = next;
  }
  return area;
}

// Row i of clip_hit, clip_count and, when wanted, clip_polygon: the corners, then zero
// rows up to nine.
__device__ __forceinline__ void store_corners(const SatClipPolygonKernelParams& p, int64_t i,
                                              const ClipPolygon& polygon) {
  p.clip_hit[i] = polygon.count > 0;
  p.clip_count[i] = polygon.count;
  if (p.clip_polygon == nullptr) return;
  float* rows = p.clip_polygon + i * (3 * kMaxClipCorners);
  int j = 0;
  for (int slot = polygon.first; j < polygon.count; ++j) {
    store_row3(rows, j, polygon.at_slot(slot));
    slot = polygon.slot_after(slot);
  }
  for (; j < kMaxClipCorners; ++j) store_row3(rows, j, make_float3(0.0f, 0.0f, 0.0f));
}

// Pair i: every entry of row i of every result is written here, so the host allocates them
// uninitialised: one pass over the results' memory instead of a fill and then the answers.
__device__ __forceinline__ void clip_pair(const SatClipPolygonKernelParams& p, int64_t i) {
  const int64_t a = __ldg(p.cand_a + i);
  const int64_t t = __ldg(p.cand_t + i);
  p.pair_a[i] = a;
  p.pair_t[i] = t;

  // A pair naming a row outside the boxes or triangles is never read, and a triangle with a
  // corner that is not finite meets nothing: both get the empty result, like a triangle
  // that misses its box.
  ClipPolygon buffers[2];
  const ClipPolygon* polygon = &buffers[0];
  buffers[0].count = 0;
  buffers[0].first = 0;
  float3 v0;
  float3 v1;
  float3 v2;
  if (a >= 0 && a < p.num_boxes && t >= 0 && t < p.num_triangles) {
    const float3 lo = load_row3(p.aabbs_min + 3 * a, 0);
    const float3 hi = load_row3(p.aabbs_max + 3 * a, 0);
    const float* triangle = p.tris_verts + 9 * t;
    v0 = load_row3(triangle, 0);
    v1 = load_row3(triangle, 1);
    v2 = load_row3(triangle, 2);
    if (corners_are_finite(v0, v1, v2)) {
      polygon = clip_triangle_by_box(v0, v1, v2, lo, hi, p.eps, &buffers[0], &buffers[1]);
    }
  }
  store_corners(p, i, *polygon);

  float3 point = make_float3(0.0f, 0.0f, 0.0f);
  float area = 0.0f;
  if (polygon->count > 0) {
    const float3 mean = vertex_mean(*polygon);
    point = point_on_triangle(mean, v0, v1, v2);
    // An area and a length compare as the area and the square of the length.
    const float fan = fan_area(*polygon, mean);
    area = fan < p.eps * p.eps ? 0.0f : fan;
  }
  store_row3(p.clip_centroid + 3 * i, 0, point);
  p.clip_area[i] = area;
}

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    sat_clip_polygon_kernel(const SatClipPolygonKernelParams p) {
  const int64_t i = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < p.num_pairs) clip_pair(p, i);
}

void launch_sat_clip_polygon(const SatClipPolygonKernelParams& params,
                             const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<sat_clip_polygon_kernel>(
      "sat_clip_polygon", polyvane::one_thread_per_item(params.num_pairs, kThreadsPerBlock), stream,
      params);
}
