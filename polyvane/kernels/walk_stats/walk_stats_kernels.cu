// The shipped BVH ray query, walked through a counter: what a walk costs, independently of
// the device that runs it. The shipped kernels never count.
#include "../bvh_kernels/bvh_walk.h"
#include "../bvh_kernels/nearest_ray_hit.h"
#include "../common/launch.h"
#include "../common/vec3.h"
#include "walk_stats_kernels.h"

namespace {

constexpr int kThreadsPerBlock = 256;

// Forwards every box test and triangle to the query and counts them.
template <typename Query>
struct CountingQuery {
  Query& query;
  int boxes = 0;
  int triangles = 0;

  __device__ __forceinline__ bool accepts(const BVHNode& node) {
    ++boxes;
    return query.accepts(node);
  }
  __device__ __forceinline__ void visit(int row) {
    ++triangles;
    query.visit(row);
  }
};

__global__ void ray_walk_stats_kernel(const BVHNode* nodes, const Triangle* triangles,
                                      const float* rays_o, const float* rays_d, int32_t num_rays,
                                      float max_t, float* hit_t, int32_t* face_idx,
                                      int32_t* boxes_tested, int32_t* triangles_tested,
                                      int32_t num_nodes, int32_t num_triangles) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= num_rays) return;
  NearestRayHit query =
      NearestRayHit::start(load_row3(rays_o, i), load_row3(rays_d, i), triangles, max_t);
  CountingQuery<NearestRayHit> counted{query};
  walk_bvh(nodes, num_nodes, num_triangles, counted);
  hit_t[i] = query.best_t;
  face_idx[i] = query.best_face;
  boxes_tested[i] = counted.boxes;
  triangles_tested[i] = counted.triangles;
}

}  // namespace

void launch_ray_walk_stats(const BVHNode* nodes, const Triangle* triangles, const float* rays_o,
                           const float* rays_d, int32_t num_rays, float max_t, float* hit_t,
                           int32_t* face_idx, int32_t* boxes_tested, int32_t* triangles_tested,
                           int32_t num_nodes, int32_t num_triangles) {
  launch_kernel(ray_walk_stats_kernel, blocks_for(num_rays, kThreadsPerBlock),
                dim3(kThreadsPerBlock), 0, nodes, triangles, rays_o, rays_d, num_rays, max_t,
                hit_t, face_idx, boxes_tested, triangles_tested, num_nodes, num_triangles);
}
