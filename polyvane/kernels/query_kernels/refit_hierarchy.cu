// Refit kernels: the hierarchy bottom-up in one launch, then the wide layout from it.
#include "bvh_kernels/box_bounds.h"
#include "platform/launch.h"
#include "refit_hierarchy.h"

namespace {

__device__ __forceinline__ float3 no_corner() {
  const float nan = bits_as<float>(0x7fc00000u);
  return make_float3(nan, nan, nan);
}

// Corner k of face f, NaN for an index outside the vertices (a face the refit cannot place
// then matches no query, as a NaN corner does everywhere).
__device__ __forceinline__ float3 face_corner(const RefitBvhKernelParams& p, int f, int k) {
  const int v = __ldg(&p.faces[3 * f + k]);
  if (v < 0 || v >= p.num_vertices) {
    return no_corner();
  }
  const float* row = p.vertices + 3 * v;
  return make_float3(__ldg(row), __ldg(row + 1), __ldg(row + 2));
}

__device__ __forceinline__ BVHNode with_structure_of(const BVHNode& node) {
  BVHNode out;
  set_empty_box(out);
  out.range_begin = __ldg(&node.range_begin);
  out.range_end = __ldg(&node.range_end);
  out.skip = __ldg(&node.skip);
  return out;
}

// A box another thread of this launch wrote, read past the SM's cache.
__device__ __forceinline__ void enclose_written(BVHNode& node, const BVHNode& child) {
  const float3 lo = make_float3(__ldcg(&child.bbox_min.x), __ldcg(&child.bbox_min.y), __ldcg(&child.bbox_min.z));
  const float3 hi = make_float3(__ldcg(&child.bbox_max.x), __ldcg(&child.bbox_max.y), __ldcg(&child.bbox_max.z));
  enclose(node, lo, hi);
}

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    refit_bvh_kernel(const RefitBvhKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_leaves) return;
  int row = __ldg(&p.leaves[i]);
  if (row < 0 || row >= p.num_nodes) return;
  BVHNode leaf = with_structure_of(p.nodes[row]);
  const int last = min(~leaf.range_end, p.num_triangles);
  for (int r = leaf.range_begin < 0 ? ~leaf.range_begin : last; r < last; ++r) {
    Triangle tri;
    tri.face_index = __ldg(&p.triangles[r].face_index);
    const int f = tri.face_index;
    const bool placed = f >= 0 && f < p.num_faces;
    tri.vert0 = placed ? face_corner(p, f, 0) : no_corner();
    tri.vert1 = placed ? face_corner(p, f, 1) : no_corner();
    tri.vert2 = placed ? face_corner(p, f, 2) : no_corner();
    p.refitted_triangles[r] = tri;
    enclose(leaf, tri.vert0, tri.vert0);
    enclose(leaf, tri.vert1, tri.vert1);
    enclose(leaf, tri.vert2, tri.vert2);
  }
  p.refitted[row] = leaf;
  // Parents come before their children, so the climb ends at the root; rows that break
  // that (from no plan of refit_plan's) end it at once.
  for (;;) {
    const int parent = __ldg(&p.parents[row]);
    if (parent < 0 || parent >= row) return;
    // This subtree's boxes before the count that tells the sibling's thread they are done.
    __threadfence();
    if (atomicAdd(&p.arrivals[parent], 1) == 0) return;
    __threadfence();
    BVHNode node = with_structure_of(p.nodes[parent]);
    if (node.range_begin < 0 || node.range_begin > p.num_nodes - 2) return;
    enclose_written(node, p.refitted[node.range_begin]);
    enclose_written(node, p.refitted[node.range_begin + 1]);
    p.refitted[parent] = node;
    row = parent;
  }
}

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    refit_wide_kernel(const RefitWideKernelParams p) {
  const int w = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (w >= p.num_wide_nodes) return;
  const WideNode& from = p.layout[w];
  WideNode& to = p.refitted[w];
  for (int k = 0; k < kWideArity; ++k) {
    const int row = __ldg(&p.slot_rows[kWideArity * w + k]);
    const bool used = row >= 0 && row < p.num_nodes;
    const float inf = bits_as<float>(0x7f800000u);
    const BVHNode& node = p.nodes[used ? row : 0];
    to.box[kBoxMinRow + 0][k] = used ? __ldg(&node.bbox_min.x) : inf;
    to.box[kBoxMinRow + 1][k] = used ? __ldg(&node.bbox_min.y) : inf;
    to.box[kBoxMinRow + 2][k] = used ? __ldg(&node.bbox_min.z) : inf;
    to.box[kBoxMaxRow + 0][k] = used ? __ldg(&node.bbox_max.x) : -inf;
    to.box[kBoxMaxRow + 1][k] = used ? __ldg(&node.bbox_max.y) : -inf;
    to.box[kBoxMaxRow + 2][k] = used ? __ldg(&node.bbox_max.z) : -inf;
    to.child[k] = __ldg(&from.child[k]);
    to.count[k] = __ldg(&from.count[k]);
  }
}

void launch_refit_bvh(const RefitBvhKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<refit_bvh_kernel>(
      "refit", polyvane::one_thread_per_item(params.num_leaves, kThreadsPerBlock), stream, params);
}

void launch_refit_wide(const RefitWideKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<refit_wide_kernel>(
      "refit", polyvane::one_thread_per_item(params.num_wide_nodes, kThreadsPerBlock), stream, params);
}
