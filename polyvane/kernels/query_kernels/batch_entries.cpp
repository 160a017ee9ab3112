// Host entries of the batch queries: the single mesh's entries' checks, the batch's two
// tables (each mesh's roots, each query's mesh) and the launch. A query's mesh index is read
// by its kernel, not here (that would wait for the device): one outside the meshes walks
// nothing, and the caller rejects such indices first.
#include <ATen/core/Tensor.h>

#include <cstdint>

#include "batch_box_overlaps.h"
#include "bvh_kernels/hierarchy_arguments.h"
#include "crossing_ray_arguments.h"
#include "host/kernel_device.h"
#include "host/pair_results.h"
#include "layout_query_launches.h"
#include "query_entries.h"
#include "wide_layout_arguments.h"

namespace {

using polyvane::Element, polyvane::Shape;

polyvane::TensorArgument roots_argument(const at::Tensor& roots) {
  return {roots, "roots", Element::kInt32, Shape::exactly("[M, 2]", kRootColumns)};
}

// query_mesh [n], n the rows of argument `queries` of the table.
polyvane::TensorArgument query_mesh_argument(const at::Tensor& query_mesh, int queries) {
  return {query_mesh, "query_mesh", Element::kInt32, Shape::vector().same_rows_as(queries)};
}

BatchRoots batch_roots(const at::Tensor& roots, const at::Tensor& query_mesh) {
  return BatchRoots{query_mesh.const_data_ptr<int32_t>(), roots.const_data_ptr<int32_t>(),
                    static_cast<int32_t>(roots.size(0))};
}

// Room for 100 pairs per query box on average, at most 50 million in the first buffers, as
// the single mesh's box query.
constexpr int64_t kPairsPerBox = 100;
constexpr int64_t kMaxFirstPairs = 50000000;

}  // namespace

std::vector<at::Tensor> batch_closest_point(at::Tensor layout, at::Tensor nodes,
                                            at::Tensor triangles, at::Tensor roots,
                                            at::Tensor query_mesh, at::Tensor points) {
  polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles), roots_argument(roots),
       {points, "points", Element::kFloat32, Shape::rows_of(3), true},
       query_mesh_argument(query_mesh, 4)},
      4);
  return polyvane::launch_closest_points(layout, nodes, triangles, points, batch_roots(roots, query_mesh));
}

std::vector<at::Tensor> batch_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                            at::Tensor triangles, at::Tensor roots,
                                            at::Tensor query_mesh, at::Tensor rays_o,
                                            at::Tensor rays_d, at::Tensor t_min, float max_t) {
  polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles), roots_argument(roots),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).same_rows_as(4)},
       polyvane::t_min_argument(t_min), query_mesh_argument(query_mesh, 4)},
      4);
  return polyvane::launch_nearest_hits(layout, nodes, triangles, rays_o, rays_d, t_min, max_t, false,
                                       batch_roots(roots, query_mesh));
}

std::vector<at::Tensor> batch_box_overlaps(at::Tensor nodes, at::Tensor triangles,
                                           at::Tensor roots, at::Tensor query_mesh,
                                           at::Tensor query_min, at::Tensor query_max) {
  const auto rows = polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles),
       roots_argument(roots),
       {query_min, "query_min", Element::kFloat32, Shape::rows_of(3), true},
       {query_max, "query_max", Element::kFloat32, Shape::rows_of(3).same_rows_as(3)},
       query_mesh_argument(query_mesh, 3)},
      3);
  BatchBoxOverlapsKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.num_boxes = static_cast<int32_t>(rows[3]);
  p.query_min = query_min.const_data_ptr<float>();
  p.query_max = query_max.const_data_ptr<float>();
  p.batch = batch_roots(roots, query_mesh);
  const int64_t budget = kPairsPerBox * p.num_boxes;
  return polyvane::box_flags_and_pairs("batch_box_overlaps", query_min, p.num_boxes,
                                       budget < kMaxFirstPairs ? budget : kMaxFirstPairs, p,
                                       launch_batch_box_overlaps);
}
