// Winding numbers: one thread per point walks the hierarchy in stored order, taking a node
// that lies far enough away as its dipole and skipping its subtree, and every other
// triangle by its exact solid angle; or, exact, sums every triangle's.
#include "bvh_kernels/bvh_walk.h"
#include "device/vec3.h"
#include "geometry/solid_angle.h"
#include "geometry/triangle_corners.h"
#include "platform/launch.h"
#include "winding_number.h"

namespace {

constexpr float kInverseFourPi = 0.0795774715f;

struct WindingQuery {
  float3 p;
  const BVHNode* nodes;
  const Triangle* triangles;
  const WindingNode* winding;
  float beta_sq;
  CompensatedSum angle;

  // A node far from the point (|c - p| > beta r) adds its dipole's solid angle,
  // (c - p) . d / |c - p|^3, and is not entered; a nearer one is.
  __device__ __forceinline__ bool accepts(const BVHNode& node) {
    const WindingNode& w = winding[&node - nodes];
    const float3 r = make_float3(__ldg(&w.centre.x), __ldg(&w.centre.y), __ldg(&w.centre.z)) - p;
    const float d_sq = dot(r, r);
    const float radius = __ldg(&w.radius);
    if (d_sq > beta_sq * (radius * radius)) {
      const float3 dipole = make_float3(__ldg(&w.dipole.x), __ldg(&w.dipole.y), __ldg(&w.dipole.z));
      angle.add(dot(r, dipole) / (d_sq * sqrtf(d_sq)));
      return false;
    }
    return true;
  }

  __device__ __forceinline__ void visit(int row) {
    const TriangleCorners tri = corners_of(triangles[row]);
    const float omega = solid_angle(tri.a - p, tri.b - p, tri.c - p);
    // A face with a coordinate that is not finite (a NaN or infinite angle, the only ones
    // outside [-2 pi, 2 pi]) adds nothing, as it meets nothing in any query.
    angle.add(fabsf(omega) <= 7.0f ? omega : 0.0f);
  }
};

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    winding_number_kernel(const WindingNumberKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_points) return;
  const float3 point = load_row3(p.points, i);
  if (!(fabsf(point.x) < INFINITY && fabsf(point.y) < INFINITY && fabsf(point.z) < INFINITY)) {
    // A point that is not finite has no winding number: NaN (inf - inf, or NaN itself).
    p.winding_number[i] = (point.x - point.x) + (point.y - point.y) + (point.z - point.z);
    return;
  }
  WindingQuery query{point, p.bvh.nodes, p.bvh.triangles, p.winding, p.beta * p.beta, {}};
  if (p.exact) {
    for (int row = 0; row < p.bvh.num_triangles; ++row) query.visit(row);
  } else {
    walk_bvh(p.bvh, query);
  }
  p.winding_number[i] = query.angle.sum * kInverseFourPi;
}

void launch_winding_number(const WindingNumberKernelParams& params,
                           const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<winding_number_kernel>(
      "winding_number", polyvane::one_thread_per_item(params.num_points, kThreadsPerBlock), stream,
      params);
}
