// The BVH distance query with each of its savings switched on or off, and with its work
// counted: the plain walks (an unbounded first walk in stored order, then a second walk
// that searches the best face) are what the shipped kernel must return exactly, and the
// counts show what each saving spares. Built from the very pieces the shipped kernel uses.
#include <array>
#include <utility>

#include "bvh_kernels/bvh_walk.h"
#include "bvh_kernels/face_row_search.h"
#include "bvh_kernels/nearest_triangle.h"
#include "bvh_kernels/ordered_walk.h"
#include "bvh_kernels/udf_weights.h"
#include "device/vec3.h"
#include "platform/launch.h"
#include "counted_query.h"
#include "udf_walk_variants.h"

namespace {

template <bool kSeeded, bool kNearestFirst, typename Query>
__device__ __forceinline__ void first_walk(const HierarchyView& bvh, Query& query) {
  if constexpr (kSeeded) descend_to_nearest_leaf(bvh, query);
  if constexpr (kNearestFirst) {
    walk_bvh_nearest_first(bvh, query);
  } else {
    walk_bvh(bvh, query);
  }
}

template <bool kSeeded, bool kNearestFirst, bool kRowWeights, bool kCounted>
__global__ void udf_walk_variant_kernel(const UdfWalkVariantKernelParams params) {
  const BVHUdfKernelParams& u = params.udf;
  const HierarchyView& bvh = u.bvh;
  const Triangle* triangles = bvh.triangles;
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= u.num_points) return;
  const float3 p = load_row3(u.points, i);
  Tally<kCounted> walk_nodes, walk_rows, search_nodes, search_rows;

  NearestTriangle query = NearestTriangle::start(p, triangles);
  // Uncounted, the query is walked itself: even an empty counting wrapper costs time.
  if constexpr (kCounted) {
    Counted<NearestTriangle, kCounted> counted{query, walk_nodes, walk_rows};
    first_walk<kSeeded, kNearestFirst>(bvh, counted);
  } else {
    first_walk<kSeeded, kNearestFirst>(bvh, query);
  }

  const bool found = query.best_row >= 0;
  const int face = found ? __ldg(&triangles[query.best_row].face_index) : 0;
  u.dist[i] = sqrtf(query.best_d2);
  u.face_idx[i] = face;
  TrianglePoint nearest{p, make_float3(0.0f, 0.0f, 0.0f), query.best_d2};
  if (found) nearest = nearest_point_of_row(triangles, query.best_row, p);
  store_row3(u.closest, i, nearest.point);

  if (kRowWeights && found) {
    store_row3(u.bary, i, nearest.weights);
  } else {
    FaceRowSearch search{triangles, face, -1};
    Counted<FaceRowSearch, kCounted> counted_search{search, search_nodes, search_rows};
    walk_bvh(bvh, counted_search);
    store_row3(u.bary, i, udf_weights(triangles, search.row, p, found));
  }
  if constexpr (kCounted) {
    params.counts[4 * i] = walk_nodes.n;
    params.counts[4 * i + 1] = walk_rows.n;
    params.counts[4 * i + 2] = search_nodes.n;
    params.counts[4 * i + 3] = search_rows.n;
  }
}

template <bool kSeeded, bool kNearestFirst, bool kRowWeights, bool kCounted>
void launch_variant(const UdfWalkVariantKernelParams& params) {
  polyvane::launch_kernel<udf_walk_variant_kernel<kSeeded, kNearestFirst, kRowWeights, kCounted>>(
      "bvh_udf_variant", polyvane::one_thread_per_item(params.udf.num_points, kThreadsPerBlock),
      polyvane::KernelStream{}, params);
}

using Launcher = void (*)(const UdfWalkVariantKernelParams&);

// Indexed by seeded * 8 + nearest_first * 4 + row_weights * 2 + counted.
template <int... kIndex>
constexpr auto launchers(std::integer_sequence<int, kIndex...>) {
  return std::array<Launcher, sizeof...(kIndex)>{
      launch_variant<(kIndex & 8) != 0, (kIndex & 4) != 0, (kIndex & 2) != 0, (kIndex & 1) != 0>...};
}
constexpr auto kLaunchers = launchers(std::make_integer_sequence<int, 16>{});

}  // namespace

void launch_udf_walk_variant(UdfWalkVariant variant, const UdfWalkVariantKernelParams& params) {
  const int index = (variant.seeded ? 8 : 0) + (variant.nearest_first ? 4 : 0) +
                    (variant.row_weights ? 2 : 0) + (variant.counted ? 1 : 0);
  kLaunchers[index](params);
}
