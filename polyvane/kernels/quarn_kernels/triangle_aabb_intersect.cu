// Brute-force triangle-box query: one thread per box and run of faces, after one thread per
// face has noted where the face reaches.
#include "device/pair_push.h"
#include "device/vec3.h"
#include "geometry/triangle_aabb_sat.h"
#include "geometry/triangle_box_overlap.h"
#include "geometry/triangle_corners.h"
#include "platform/launch.h"
#include "mesh_face.h"
#include "triangle_aabb_intersect.h"

namespace {

// CUDA's limit on the grid's y and z dimensions.
constexpr unsigned int kMaxGridYZ = 65535;

// Faces each thread tests its box against, kThreadsPerBlock apart, so that a warp reads
// neighbouring words at every step and the box, read once, stays in registers for all of
// them (on a CPU the thread's loop over them is the inner loop).
constexpr int kFacesPerThread = 32;  // the bits of one mask
constexpr unsigned int kFacesPerBlock = kThreadsPerBlock * kFacesPerThread;

// Faces along x, in blocks of kFacesPerBlock (x takes up to 2^31 - 1 blocks, far more than
// any int32 face count needs); boxes, one per block row, folded over y and z, which take
// 65535 each: any int32 box count fits.
polyvane::LaunchShape pair_launch_shape(int32_t num_faces, int32_t num_boxes) {
  polyvane::LaunchShape shape = polyvane::one_thread_per_item(
      (int64_t{num_faces} + kFacesPerThread - 1) / kFacesPerThread, kThreadsPerBlock);
  if (num_boxes <= 0) {
    shape.grid.y = 0;
    return shape;
  }
  const unsigned int boxes = static_cast<unsigned int>(num_boxes);
  shape.grid.y = boxes < kMaxGridYZ ? boxes : kMaxGridYZ;
  shape.grid.z = (boxes + shape.grid.y - 1) / shape.grid.y;
  return shape;
}

// Whether one of the box's own axes separates it from the face whose least x is at `least`
// (face_reach + face), decided from the face's reach alone: the separating-axis test's
// first decisions, bit for bit. That test measures each corner from the box's centre c,
// round(corner - c), and separates when all three lie beyond the half extent h on one side;
// rounding is monotonic, so the least (greatest) of those is round(least corner - c)
// (round(greatest corner - c)). Boxes that triangle_box_overlap cuts first agree too: on an
// axis unbounded on one side the centre or the half extent is infinite or NaN, and nothing
// separates here; a bound of +infinity below or -infinity above meets nothing there either.
// A face it passes over (an index out of range, a corner that is not finite) overlaps
// nothing either way. Most pairs of a brute force end here, having read 8 bytes of the face
// instead of its indices and corners.
__device__ __forceinline__ bool box_axes_separate(const float* least, int64_t num_faces, float3 c,
                                                  float3 h) {
  const float* greatest = least + 3 * num_faces;
  return __ldg(least) - c.x > h.x || __ldg(greatest) - c.x < -h.x ||
         __ldg(least + num_faces) - c.y > h.y || __ldg(greatest + num_faces) - c.y < -h.y ||
         __ldg(least + 2 * num_faces) - c.z > h.z || __ldg(greatest + 2 * num_faces) - c.z < -h.z;
}

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    face_reach_kernel(const FaceReachKernelParams p) {
  const int face = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (face >= p.mesh.num_faces) return;
  TriangleCorners t;
  float3 least = make_float3(INFINITY, INFINITY, INFINITY);
  float3 greatest = make_float3(-INFINITY, -INFINITY, -INFINITY);
  if (load_face(p.mesh, face, &t.a, &t.b, &t.c)) {
    least = corner_min(t);
    greatest = corner_max(t);
  }
  float* const rows = p.face_reach + face;
  const int64_t faces = p.mesh.num_faces;
  rows[0] = least.x;
  rows[faces] = least.y;
  rows[2 * faces] = least.z;
  rows[3 * faces] = greatest.x;
  rows[4 * faces] = greatest.y;
  rows[5 * faces] = greatest.z;
}

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    triangle_aabb_intersect_kernel(const TriangleAabbIntersectKernelParams p) {
  const unsigned int box = blockIdx.z * gridDim.y + blockIdx.y;
  if (box >= static_cast<unsigned int>(p.num_boxes)) return;
  const int row = static_cast<int>(box);
  const int64_t num_faces = p.mesh.num_faces;
  // Below 2^31 + kFacesPerBlock, as is every face of the run: 32 bits unsigned hold them.
  const unsigned int first = blockIdx.x * kFacesPerBlock + threadIdx.x;
  // First the whole run on the box's own axes, holding only the box's centre and half
  // extents, then the full test of the few faces that pass, which reads the box again: so
  // no register is held across the full test but the run's mask and place.
  unsigned int passed = 0;  // bit k: face first + k blockDim.x passed
  {
    const float3 lo = load_row3(p.aabb_min, row);
    const float3 hi = load_row3(p.aabb_max, row);
    const float3 center = (lo + hi) * 0.5f;
    const float3 half = (hi - lo) * 0.5f;
    const unsigned int stride = blockDim.x;
    const int64_t past_run = first + int64_t{kFacesPerThread} * stride;
    const unsigned int end = static_cast<unsigned int>(past_run < num_faces ? past_run : num_faces);
    unsigned int bit = 1;
    for (unsigned int face = first; face < end; face += stride, bit <<= 1) {
      if (!box_axes_separate(p.face_reach + face, num_faces, center, half)) passed |= bit;
    }
  }
  while (passed != 0) {
    const int k = __ffs(static_cast<int>(passed)) - 1;
    passed &= passed - 1;
    const int face = static_cast<int>(first + k * blockDim.x);
    float3 a;
    float3 b;
    float3 c;
    if (!load_face(p.mesh, face, &a, &b, &c)) continue;
    const float3 lo = load_row3(p.aabb_min, row);
    const float3 hi = load_row3(p.aabb_max, row);
    // The plane normal e0 x e1, of the edges a -> b -> c.
    if (!triangle_box_overlap<NormalOfFirstEdges>(a, b, c, lo, hi, (lo + hi) * 0.5f,
                                                  (hi - lo) * 0.5f)) {
      continue;
    }
    p.box_hit[row] = true;
    push_pair(p.pairs, row, face);
  }
}

void launch_face_reach(const FaceReachKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<face_reach_kernel>(
      "triangle_aabb_intersect", polyvane::one_thread_per_item(params.mesh.num_faces, kThreadsPerBlock),
      stream, params);
}

void launch_triangle_aabb_intersect(const TriangleAabbIntersectKernelParams& params,
                                    const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<triangle_aabb_intersect_kernel>(
      "triangle_aabb_intersect", pair_launch_shape(params.mesh.num_faces, params.num_boxes),
      stream, params);
}
