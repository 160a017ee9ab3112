// BVH distance query: one thread per point finds its nearest triangle by a walk pruned from
// a seeded bound, then reports that row's nearest point and weights.
#include "../common/launch.h"
#include "../common/vec3.h"
#include "bvh_udf.h"
#include "bvh_walk.h"
#include "face_row_search.h"
#include "nearest_triangle.h"
#include "udf_weights.h"

namespace {

constexpr int kThreadsPerBlock = 256;

}  // namespace

__global__ void bvh_udf_kernel(const BVHNode* nodes, const Triangle* triangles,
                               const float* points, int32_t num_points, float* dist,
                               int32_t* face_idx, float* closest, float* bary, int32_t num_nodes,
                               int32_t num_triangles) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= num_points) return;
  const float3 p = load_row3(points, i);
  NearestTriangle query = NearestTriangle::start(p, triangles);
  descend_to_nearest_leaf(nodes, num_nodes, num_triangles, query);
  walk_bvh(nodes, num_nodes, num_triangles, query);

  const bool found = query.best_row >= 0;
  dist[i] = sqrtf(query.best_d2);
  if (!found) {
    // No triangle nearer than 1e15: face 0, the point itself, and the weights against the
    // row of face 0, wherever it is.
    face_idx[i] = 0;
    store_row3(closest, i, p);
    if (bary != nullptr) {
      const int row = find_face_row(nodes, num_nodes, triangles, num_triangles, 0);
      store_row3(bary, i, udf_weights(triangles, row, p, false));
    }
    return;
  }
  // The best row itself holds the weights: it is the row that a search by its face would
  // find first, since a built hierarchy holds each face once.
  const TrianglePoint nearest = nearest_point_of_row(triangles, query.best_row, p);
  face_idx[i] = __ldg(&triangles[query.best_row].face_index);
  store_row3(closest, i, nearest.point);
  if (bary != nullptr) store_row3(bary, i, nearest.weights);
}

void launch_bvh_udf(const BVHNode* nodes, const Triangle* triangles, const float* points,
                    int32_t num_points, float* dist, int32_t* face_idx, float* closest,
                    float* bary, int32_t num_nodes, int32_t num_triangles) {
  launch_kernel(bvh_udf_kernel, blocks_for(num_points, kThreadsPerBlock), dim3(kThreadsPerBlock),
                0, nodes, triangles, points, num_points, dist, face_idx, closest, bary, num_nodes,
                num_triangles);
}
