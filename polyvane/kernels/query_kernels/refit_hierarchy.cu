// Refit kernels, in place: the hierarchy bottom-up in one launch, then the wide layout from
// it. Words that this launch writes are read by plain loads (or past the SM's cache), never
// through the read-only path.
#include "bvh_kernels/box_bounds.h"
#include "platform/launch.h"
#include "refit_hierarchy.h"

namespace {

__device__ __forceinline__ float3 no_corner() {
  const float nan = bits_as<float>(0x7fc00000u);
  return make_float3(nan, nan, nan);
}

// Corner k of triangle row r, NaN for an index outside the vertices (a face the refit
// cannot place then matches no query, as a NaN corner does everywhere).
__device__ __forceinline__ float3 row_corner(const RefitBvhKernelParams& p, int r, int k) {
  const int v = __ldg(&p.row_faces[3 * r + k]);
  if (v < 0 || v >= p.num_vertices) return no_corner();
  const float* row = p.vertices + 3 * v;
  return make_float3(__ldg(row), __ldg(row + 1), __ldg(row + 2));
}

__device__ __forceinline__ BVHNode empty_box() {
  BVHNode box;
  set_empty_box(box);
  return box;
}

// A box another thread of this launch wrote, read past the SM's cache.
__device__ __forceinline__ void enclose_written(BVHNode& box, const BVHNode& child) {
  const float3 lo = make_float3(__ldcg(&child.bbox_min.x), __ldcg(&child.bbox_min.y), __ldcg(&child.bbox_min.z));
  const float3 hi = make_float3(__ldcg(&child.bbox_max.x), __ldcg(&child.bbox_max.y), __ldcg(&child.bbox_max.z));
  enclose(box, lo, hi);
}

__device__ __forceinline__ void store_box(BVHNode& node, const BVHNode& box) {
  node.bbox_min = box.bbox_min;
  node.bbox_max = box.bbox_max;
}

}  // namespace

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    refit_bvh_kernel(const RefitBvhKernelParams p) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= p.num_leaves) return;
  int row = __ldg(&p.leaves[i]);
  if (row < 0 || row >= p.num_nodes) return;
  const int begin = p.nodes[row].range_begin;
  const int last = min(~p.nodes[row].range_end, p.num_triangles);
  BVHNode box = empty_box();
  for (int r = begin < 0 ? ~begin : last; r < last; ++r) {
    Triangle& tri = p.triangles[r];
    tri.vert0 = row_corner(p, r, 0);
    tri.vert1 = row_corner(p, r, 1);
    tri.vert2 = row_corner(p, r, 2);
    enclose(box, tri.vert0, tri.vert0);
    enclose(box, tri.vert1, tri.vert1);
    enclose(box, tri.vert2, tri.vert2);
  }
  store_box(p.nodes[row], box);
  // Parents come before their children, so the climb ends at the root; rows that break
  // that (from no plan of refit_plan's) end it at once.
  for (;;) {
    const int parent = __ldg(&p.parents[row]);
    if (parent < 0 || parent >= row) return;
    // This subtree's boxes before the count that tells the sibling's thread they are done.
    __threadfence();
    if (atomicAdd(&p.arrivals[parent], 1) == 0) return;
    __threadfence();
    const int first = p.nodes[parent].range_begin;
    if (first < 0 || first > p.num_nodes - 2) return;
    box = empty_box();
    enclose_written(box, p.nodes[first]);
    enclose_written(box, p.nodes[first + 1]);
    store_box(p.nodes[parent], box);
    row = parent;
  }
}

__global__ void __launch_bounds__(kThreadsPerBlock, kBlocksPerSM)
    refit_wide_kernel(const RefitWideKernelParams p) {
  const int w = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (w >= p.num_wide_nodes) return;
  WideNode& to = p.layout[w];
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
  }
}

void launch_refit_bvh(const RefitBvhKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<refit_bvh_kernel>(
      "refit_bvh", polyvane::one_thread_per_item(params.num_leaves, kThreadsPerBlock), stream, params);
}

void launch_refit_wide(const RefitWideKernelParams& params, const polyvane::KernelStream& stream) {
  polyvane::launch_kernel<refit_wide_kernel>(
      "refit_wide_bvh", polyvane::one_thread_per_item(params.num_wide_nodes, kThreadsPerBlock), stream,
      params);
}
