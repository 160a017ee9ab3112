// polyvane._walk_stats: benchmark-only module (CMake option POLYVANE_WALK_STATS) that runs
// the BVH queries' walks through counters, for the work per query that any device does.
#include <torch/extension.h>

#include "bvh_kernels/bvh_ray_arguments.h"
#include "bvh_kernels/bvh_udf_arguments.h"
#include "bvh_kernels/hierarchy_arguments.h"
#include "host/kernel_device.h"
#include "host/ray_batch.h"
#include "host/tensor_checks.h"
#include "query_kernels/wide_layout_arguments.h"
#include "walk_stats_kernels.h"

namespace {

// [hit_t, face_idx, boxes_tested, triangles_tested] per ray of bvh_ray_intersect's walk.
std::vector<at::Tensor> ray_walk_stats(at::Tensor nodes, at::Tensor triangles, at::Tensor rays_o,
                                       at::Tensor rays_d, float max_t) {
  RayWalkStatsKernelParams p{};
  int32_t num_rays = 0;
  // Checks the arguments, builds the hierarchy view and sets num_rays in one call; until then
  // num_rays is 0 and the tensors below would come out empty.
  p.bvh = polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d, &num_rays);
  const polyvane::MissResults misses = polyvane::miss_results(rays_o, num_rays, max_t);
  // Borrowing face_idx's options puts the counters on the device of the results with the same
  // integer type, which the int32_t pointers below rely on.
  at::Tensor boxes = at::zeros({num_rays}, misses.face_idx.options());
  at::Tensor tested = at::zeros({num_rays}, misses.face_idx.options());
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, misses);
  p.boxes_tested = boxes.mutable_data_ptr<int32_t>();
  p.triangles_tested = tested.mutable_data_ptr<int32_t>();
  launch_ray_walk_stats(p, polyvane::kernel_stream(rays_o));
  // misses also carries hit and hit_point, which are left out: the benchmark gets the distance and
  // face next to the counts.
  return {misses.hit_t, misses.face_idx, boxes, tested};
}

// [hit_t, face_idx, nodes_expanded, triangles_tested] per ray of wide_ray_intersect's walk.
std::vector<at::Tensor> wide_ray_walk_stats(at::Tensor layout, at::Tensor nodes,
                                            at::Tensor triangles, at::Tensor rays_o,
                                            at::Tensor rays_d, float max_t) {
  using polyvane::Element, polyvane::Shape;
  // rows holds one row count per argument, in the order of this list: rows[0] is the layout's and
  // rows[3] that of rays_o. at_least_rows_of(3) refers to rays_o by the same position, while
  // rows_of(3) is a width of three. An argument inserted earlier in the list would shift these
  // positions.
  const auto rows = polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles),
       {rays_o, "rays_o", Element::kFloat32, Shape::rows_of(3), true},
       {rays_d, "rays_d", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(3).unnarrowed()}},
      3);
  WideRayWalkStatsKernelParams p{};
  // The batch size comes from rays_o; rays_d may have more rows, and the surplus is not walked.
  const int32_t num_rays = static_cast<int32_t>(rows[3]);
  p.wide.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.wide.nodes = polyvane::wide_nodes(layout);
  // The number of wide nodes is the layout's row count, not that of the nodes tensor, which is
  // rows[1].
  p.wide.num_nodes = static_cast<int32_t>(rows[0]);
  const polyvane::MissResults misses = polyvane::miss_results(rays_o, num_rays, max_t);
  // One count here stands for four child boxes, so 5 expanded nodes compare with 20 boxes, not 5,
  // in ray_walk_stats.
  at::Tensor expanded = at::zeros({num_rays}, misses.face_idx.options());
  at::Tensor tested = at::zeros({num_rays}, misses.face_idx.options());
  p.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, misses);
  p.nodes_expanded = expanded.mutable_data_ptr<int32_t>();
  p.triangles_tested = tested.mutable_data_ptr<int32_t>();
  launch_wide_ray_walk_stats(p, polyvane::kernel_stream(rays_o));
  return {misses.hit_t, misses.face_idx, expanded, tested};
}

// [dist, face_idx, nodes_expanded, triangles_tested] per point of wide_closest_point's walk.
std::vector<at::Tensor> wide_point_walk_stats(at::Tensor layout, at::Tensor nodes,
                                              at::Tensor triangles, at::Tensor points) {
  using polyvane::Element, polyvane::Shape;
  // The points stand at position 3, after the layout and the two hierarchy tensors, so rows[3] is
  // their number.
  const auto rows = polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles),
       {points, "points", Element::kFloat32, Shape::rows_of(3), true}},
      3);
  WidePointWalkStatsKernelParams p{};
  p.udf.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.udf.num_points = static_cast<int32_t>(rows[3]);
  p.udf.points = points.const_data_ptr<float>();
  // Kept beside p.udf rather than in it, since the distance query's own parameters describe the
  // binary hierarchy.
  p.wide_nodes = polyvane::wide_nodes(layout);
  p.num_wide_nodes = static_cast<int32_t>(rows[0]);
  // No other line here sets where the distances and faces go, so this call must come after the
  // points and their number are in p.udf and before the launch.
  const polyvane::DistanceResults r = polyvane::udf_results(points, p.udf);
  at::Tensor expanded = at::zeros({p.udf.num_points}, r.face_idx.options());
  at::Tensor tested = at::zeros({p.udf.num_points}, r.face_idx.options());
  p.nodes_expanded = expanded.mutable_data_ptr<int32_t>();
  p.triangles_tested = tested.mutable_data_ptr<int32_t>();
  launch_wide_point_walk_stats(p, polyvane::kernel_stream(points));
  return {r.dist, r.face_idx, expanded, tested};
}

// [box_hit, boxes_tested, triangles_tested, pair count] per box of bvh_aabb_intersect's
// walk; the pairs themselves are counted, not stored.
std::vector<at::Tensor> box_walk_stats(at::Tensor nodes, at::Tensor triangles,
                                       at::Tensor query_min, at::Tensor query_max) {
  using polyvane::Element, polyvane::Shape;
  // Without a layout argument the positions move down by one: query_min is argument 2, and both
  // rows[2] and at_least_rows_of(2) mean it.
  const auto rows = polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles),
       {query_min, "query_min", Element::kFloat32, Shape::rows_of(3), true},
       {query_max, "query_max", Element::kFloat32, Shape::rows_of(3).at_least_rows_of(2).unnarrowed()}},
      2);
  BoxWalkStatsKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.num_boxes = static_cast<int32_t>(rows[2]);
  const auto options = query_min.options();
  at::Tensor box_hit = at::zeros({p.num_boxes}, options.dtype(at::kBool));
  at::Tensor boxes = at::zeros({p.num_boxes}, options.dtype(at::kInt));
  at::Tensor tested = at::zeros({p.num_boxes}, options.dtype(at::kInt));
  // One total for the whole batch, not one per box. It is 64 bits wide because pairs multiply:
  // 100,000 boxes that each meet 50,000 triangles make 5,000,000,000 pairs, beyond the
  // 2,147,483,647 of an int32.
  at::Tensor count = at::zeros({1}, options.dtype(at::kLong));
  p.query_min = query_min.const_data_ptr<float>();
  p.query_max = query_max.const_data_ptr<float>();
  p.box_hit = box_hit.mutable_data_ptr<bool>();
  // The counter is unsigned in the kernel's parameters but the tensor is signed; both are 64 bits,
  // so the cast leaves any count below 2^63 unchanged. The other fields of p.pairs keep what p{}
  // gave them, so no tensor is passed for storing pairs.
  p.pairs.counter = reinterpret_cast<unsigned long long*>(count.mutable_data_ptr<int64_t>());
  p.boxes_tested = boxes.mutable_data_ptr<int32_t>();
  p.triangles_tested = tested.mutable_data_ptr<int32_t>();
  launch_box_walk_stats(p, polyvane::kernel_stream(query_min));
  // The first three have one entry per box, while count has a single entry whatever the number of
  // boxes.
  return {box_hit, boxes, tested, count};
}

}  // namespace

// Each function returns a vector, which Python receives as a plain list, so callers tell the
// tensors apart by position alone. A change to the order of a return statement must be made in its
// callers and in the text here too.
PYBIND11_MODULE(_walk_stats, m) {
  m.def("ray_walk_stats", &ray_walk_stats,
        "Per ray of bvh_ray_intersect's walk: hit_t, face_idx, boxes tested, triangles tested");
  m.def("wide_ray_walk_stats", &wide_ray_walk_stats,
        "Per ray of wide_ray_intersect's walk: hit_t, face_idx, wide nodes expanded, triangles "
        "tested");
  m.def("wide_point_walk_stats", &wide_point_walk_stats,
        "Per point of wide_closest_point's walk: dist, face_idx, wide nodes expanded, "
        "triangles tested");
  m.def("box_walk_stats", &box_walk_stats,
        "Per box of bvh_aabb_intersect's walk: box_hit, boxes tested, triangles tested; and the "
        "pair count");
}
