// The BVH distance query with either of its two savings switched off, and with its work
// counted: the plain walks (an unbounded first walk, then a second walk that searches the
// best face) are what the shipped kernel must return exactly, and the counts show what
// each saving spares. Built from the very pieces the shipped kernel uses.
#include "../bvh_kernels/bvh_walk.h"
#include "../bvh_kernels/face_row_search.h"
#include "../bvh_kernels/nearest_triangle.h"
#include "../bvh_kernels/udf_weights.h"
#include "../common/launch.h"
#include "../common/vec3.h"
#include "udf_walk_variants.h"

namespace {

constexpr int kThreadsPerBlock = 256;

template <bool kOn>
struct Tally {
  int n = 0;
  __device__ __forceinline__ void add() {
    if constexpr (kOn) ++n;
  }
};

// A query seen through counters of the nodes and triangle rows that it reads.
template <typename Query, bool kOn>
struct Counted {
  Query& query;
  Tally<kOn>& nodes;
  Tally<kOn>& rows;

  __device__ __forceinline__ float box_dist_sq(const BVHNode& node) {
    nodes.add();
    return query.box_dist_sq(node);
  }
  __device__ __forceinline__ bool accepts(const BVHNode& node) {
    nodes.add();
    return query.accepts(node);
  }
  __device__ __forceinline__ void seed(int row) {
    rows.add();
    query.seed(row);
  }
  __device__ __forceinline__ void visit(int row) {
    rows.add();
    query.visit(row);
  }
};

template <bool kSeeded, typename Query>
__device__ __forceinline__ void first_walk(const BVHNode* nodes, int num_nodes, int num_triangles,
                                           Query& query) {
  if constexpr (kSeeded) descend_to_nearest_leaf(nodes, num_nodes, num_triangles, query);
  walk_bvh(nodes, num_nodes, num_triangles, query);
}

template <bool kSeeded, bool kRowWeights, bool kCounted>
__global__ void udf_walk_variant_kernel(const BVHNode* nodes, const Triangle* triangles,
                                        const float* points, int32_t num_points, float* dist,
                                        int32_t* face_idx, float* closest, float* bary,
                                        int32_t* counts, int32_t num_nodes,
                                        int32_t num_triangles) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= num_points) return;
  const float3 p = load_row3(points, i);
  Tally<kCounted> walk_nodes, walk_rows, search_nodes, search_rows;

  NearestTriangle query = NearestTriangle::start(p, triangles);
  // Uncounted, the query is walked itself: even an empty counting wrapper costs time.
  if constexpr (kCounted) {
    Counted<NearestTriangle, kCounted> counted{query, walk_nodes, walk_rows};
    first_walk<kSeeded>(nodes, num_nodes, num_triangles, counted);
  } else {
    first_walk<kSeeded>(nodes, num_nodes, num_triangles, query);
  }

  const bool found = query.best_row >= 0;
  const int face = found ? __ldg(&triangles[query.best_row].face_index) : 0;
  dist[i] = sqrtf(query.best_d2);
  face_idx[i] = face;
  TrianglePoint nearest{p, make_float3(0.0f, 0.0f, 0.0f), query.best_d2};
  if (found) nearest = nearest_point_of_row(triangles, query.best_row, p);
  store_row3(closest, i, nearest.point);

  if (kRowWeights && found) {
    store_row3(bary, i, nearest.weights);
  } else {
    FaceRowSearch search{triangles, face, -1};
    Counted<FaceRowSearch, kCounted> counted_search{search, search_nodes, search_rows};
    walk_bvh(nodes, num_nodes, num_triangles, counted_search);
    store_row3(bary, i, udf_weights(triangles, search.row, p, found));
  }
  if constexpr (kCounted) {
    counts[4 * i] = walk_nodes.n;
    counts[4 * i + 1] = walk_rows.n;
    counts[4 * i + 2] = search_nodes.n;
    counts[4 * i + 3] = search_rows.n;
  }
}

template <bool kSeeded, bool kRowWeights, bool kCounted>
void launch_variant(const BVHNode* nodes, const Triangle* triangles, const float* points,
                    int32_t num_points, float* dist, int32_t* face_idx, float* closest,
                    float* bary, int32_t* counts, int32_t num_nodes, int32_t num_triangles) {
  launch_kernel(udf_walk_variant_kernel<kSeeded, kRowWeights, kCounted>,
                blocks_for(num_points, kThreadsPerBlock), dim3(kThreadsPerBlock), 0, nodes,
                triangles, points, num_points, dist, face_idx, closest, bary, counts, num_nodes,
                num_triangles);
}

using Launcher = void (*)(const BVHNode*, const Triangle*, const float*, int32_t, float*,
                          int32_t*, float*, float*, int32_t*, int32_t, int32_t);

// Indexed by seeded * 4 + row_weights * 2 + counted.
constexpr Launcher kLaunchers[8] = {
    launch_variant<false, false, false>, launch_variant<false, false, true>,
    launch_variant<false, true, false>,  launch_variant<false, true, true>,
    launch_variant<true, false, false>,  launch_variant<true, false, true>,
    launch_variant<true, true, false>,   launch_variant<true, true, true>,
};

}  // namespace

void launch_udf_walk_variant(UdfWalkVariant variant, const BVHNode* nodes,
                             const Triangle* triangles, const float* points, int32_t num_points,
                             float* dist, int32_t* face_idx, float* closest, float* bary,
                             int32_t* counts, int32_t num_nodes, int32_t num_triangles) {
  const int index = (variant.seeded ? 4 : 0) + (variant.row_weights ? 2 : 0) + (variant.counted ? 1 : 0);
  kLaunchers[index](nodes, triangles, points, num_points, dist, face_idx, closest, bary, counts,
                    num_nodes, num_triangles);
}
