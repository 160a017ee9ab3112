// Brute-force triangle-box query: one thread per (box, face) combination.
#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/triangle_aabb_sat.h"
#include "geometry/triangle_box_overlap.h"
#include "platform/launch.h"
#include "mesh_face.h"
#include "triangle_aabb_intersect.h"

namespace {

// CUDA's limit on the grid's y and z dimensions.
constexpr unsigned int kMaxGridYZ = 65535;

// Faces along x, in blocks of 256 (x takes up to 2^31 - 1 blocks, far more than any int32
// face count needs); boxes, one per block row, folded over y and z, which take 65535 each:
// any int32 box count fits. Every thread tests one combination.
polyvane::LaunchShape one_thread_per_pair(int32_t num_faces, int32_t num_boxes) {
  polyvane::LaunchShape shape = polyvane::one_thread_per_item(num_faces, kThreadsPerBlock);
  if (num_boxes <= 0) {
    shape.grid.y = 0;
    return shape;
  }
  const unsigned int boxes = static_cast<unsigned int>(num_boxes);
  shape.grid.y = boxes < kMaxGridYZ ? boxes : kMaxGridYZ;
  shape.grid.z = (boxes + shape.grid.y - 1) / shape.grid.y;
  return shape;
}

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    triangle_aabb_intersect_kernel(const TriangleAabbIntersectKernelParams p) {
  const int face = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const unsigned int box = blockIdx.z * gridDim.y + blockIdx.y;
  if (face >= p.mesh.num_faces || box >= static_cast<unsigned int>(p.num_boxes)) return;
  float3 a;
  float3 b;
  float3 c;
  if (!load_face(p.mesh, face, &a, &b, &c)) return;
  const int row = static_cast<int>(box);
  const float3 lo = load_row3(p.aabb_min, row);
  const float3 hi = load_row3(p.aabb_max, row);
  // The plane normal e0 x e1, of the edges a -> b -> c.
  if (!triangle_box_overlap<NormalOfFirstEdges>(a, b, c, lo, hi, (lo + hi) * 0.5f,
                                                (hi - lo) * 0.5f)) {
    return;
  }
  p.box_hit[row] = true;
  push_pair(p.pairs, row, face);
}

void launch_triangle_aabb_intersect(const TriangleAabbIntersectKernelParams& params,
                                    const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<triangle_aabb_intersect_kernel>(
      "triangle_aabb_intersect", one_thread_per_pair(params.mesh.num_faces, params.num_boxes),
      stream, params);
}
