// BVH ray query: one thread per ray walks the hierarchy, pruning against its nearest hit.
#include "../common/launch.h"
#include "../common/vec3.h"
#include "bvh_ray_intersect.h"
#include "bvh_walk.h"
#include "nearest_ray_hit.h"

namespace {

constexpr int kThreadsPerBlock = 256;

}  // namespace

__global__ void bvh_ray_intersect_kernel(const BVHNode* nodes, const Triangle* triangles,
                                         const float* rays_o, const float* rays_d,
                                         int32_t num_rays, float max_t, bool* hit, float* hit_t,
                                         int32_t* face_idx, float* hit_point, int32_t num_nodes,
                                         int32_t num_triangles) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= num_rays) return;
  NearestRayHit query =
      NearestRayHit::start(load_row3(rays_o, i), load_row3(rays_d, i), triangles, max_t);
  walk_bvh(nodes, num_nodes, num_triangles, query);

  const bool found = query.best_face >= 0;
  hit[i] = found;
  hit_t[i] = query.best_t;
  face_idx[i] = query.best_face;
  if (found && hit_point != nullptr) {
    store_row3(hit_point, i, query.origin + query.best_t * query.direction);
  }
}

void launch_bvh_ray_intersect(const BVHNode* nodes, const Triangle* triangles, const float* rays_o,
                              const float* rays_d, int32_t num_rays, float max_t, bool* hit,
                              float* hit_t, int32_t* face_idx, float* hit_point, int32_t num_nodes,
                              int32_t num_triangles) {
  launch_kernel(bvh_ray_intersect_kernel, blocks_for(num_rays, kThreadsPerBlock),
                dim3(kThreadsPerBlock), 0, nodes, triangles, rays_o, rays_d, num_rays, max_t, hit,
                hit_t, face_idx, hit_point, num_nodes, num_triangles);
}
