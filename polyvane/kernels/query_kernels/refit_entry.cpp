// Host entries of the refit: the plan of a hierarchy's shape (derived on the host, once per
// hierarchy), the hierarchy refitted in place to moved vertices, and its wide layout
// refitted in place from that; the launches return without waiting for the kernels.
#include <ATen/ATen.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "bvh_kernels/hierarchy_arguments.h"
#include "host/kernel_device.h"
#include "host/tensor_checks.h"
#include "quarn_kernels/mesh_arguments.h"
#include "query_entries.h"
#include "refit_hierarchy.h"
#include "refit_plan.h"
#include "wide_bvh_derive.h"
#include "wide_layout_arguments.h"

namespace {

// Turns checked tensors into raw records for the host derivations and the refit kernels, and host
// vectors back into int32 tensors on the nodes' device. The plan's leaves and parents feed
// refit_bvh, and the slot rows feed refit_wide_bvh, which must follow it because it copies boxes
// from the refitted nodes. The slot rows have to come from the nodes the layout was derived from:
// the derivation opens the largest boxes first, so moved boxes could put other rows in the slots.
at::Tensor int32_rows(const std::vector<int32_t>& values, int64_t width, const at::Device& device) {
  const int64_t rows = static_cast<int64_t>(values.size()) / width;
  // Width 1 gives a one-dimensional tensor, the shape refit_bvh asks of leaves and parents; 8
  // values at width 4 give [2, 4].
  at::Tensor host = width == 1 ? at::empty({rows}, at::kInt) : at::empty({rows, width}, at::kInt);
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!values.empty()) std::memcpy(host.mutable_data_ptr<int32_t>(), values.data(), values.size() * sizeof(int32_t));
  return host.to(device);
}

}  // namespace

std::vector<at::Tensor> refit_plan(at::Tensor nodes, at::Tensor triangles) {
  polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles)}, 0);
  // Held in a named tensor so that the memory behind the raw pointer outlives the derivation.
  const at::Tensor host_nodes = nodes.cpu();
  const polyvane::RefitPlan plan = polyvane::refit_plan(
      reinterpret_cast<const BVHNode*>(host_nodes.const_data_ptr<float>()),
      static_cast<int32_t>(nodes.size(0)));
  return {int32_rows(plan.leaves, 1, nodes.device()), int32_rows(plan.parents, 1, nodes.device())};
}

at::Tensor wide_bvh_slot_rows(at::Tensor nodes, at::Tensor triangles) {
  polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles)}, 0);
  const HierarchyView on_device = polyvane::hierarchy_view(nodes, triangles);
  const at::Tensor host_nodes = nodes.cpu();
  std::vector<int32_t> slot_rows;
  // Runs the whole derivation again for its slot rows and drops the wide nodes it returns. A root
  // with two leaf children at rows 1 and 2 gives 1, 2, -1, -1, one row of the result.
  polyvane::derive_wide_bvh(reinterpret_cast<const BVHNode*>(host_nodes.const_data_ptr<float>()),
                            on_device.num_nodes, on_device.num_triangles, &slot_rows);
  return int32_rows(slot_rows, kWideArity, nodes.device());
}

void refit_bvh(at::Tensor nodes, at::Tensor triangles, at::Tensor vertices, at::Tensor row_faces,
               at::Tensor leaves, at::Tensor parents) {
  using polyvane::Element, polyvane::Shape;
  // The row counts come back in the order of this list, so rows[0] is nodes and rows[5] is
  // parents; reordering the list means renumbering the uses below.
  const auto rows = polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles),
       polyvane::vertices_argument(vertices),
       {row_faces, "row_faces", Element::kInt32, Shape::rows_of(3)},
       {leaves, "leaves", Element::kInt32, Shape::vector()},
       {parents, "parents", Element::kInt32, Shape::vector()}},
      0);
  TORCH_CHECK(rows[3] == rows[1], "row_faces must have as many rows as triangles (", rows[1],
              "), got ", rows[3]);
  TORCH_CHECK(rows[5] == rows[0], "parents must have as many rows as nodes (", rows[0], "), got ",
              rows[5]);
  // An upper bound only: a tree whose internal nodes each have two children has (N + 1) / 2
  // leaves, 3 for 5 nodes.
  TORCH_CHECK(rows[4] <= rows[0], "leaves must have at most as many rows as nodes (", rows[0],
              "), got ", rows[4]);
  // Made anew for each call, since the climb tells the second child to arrive from the first by
  // this count, and counts left from an earlier refit would upset that. The options of parents
  // give it int32 and the same device.
  at::Tensor arrivals = at::zeros({rows[0]}, parents.options());
  RefitBvhKernelParams p{};
  p.nodes = reinterpret_cast<BVHNode*>(nodes.mutable_data_ptr<float>());
  p.triangles = reinterpret_cast<Triangle*>(triangles.mutable_data_ptr<float>());
  p.num_nodes = static_cast<int32_t>(rows[0]);
  p.num_triangles = static_cast<int32_t>(rows[1]);
  p.vertices = vertices.const_data_ptr<float>();
  p.row_faces = row_faces.const_data_ptr<int32_t>();
  p.num_vertices = static_cast<int32_t>(rows[2]);
  p.leaves = leaves.const_data_ptr<int32_t>();
  p.parents = parents.const_data_ptr<int32_t>();
  p.num_leaves = static_cast<int32_t>(rows[4]);
  p.arrivals = arrivals.mutable_data_ptr<int32_t>();
  launch_refit_bvh(p, polyvane::kernel_stream(nodes));
}

void refit_wide_bvh(at::Tensor layout, at::Tensor nodes, at::Tensor slot_rows) {
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       {slot_rows, "slot_rows", Element::kInt32, Shape::exactly("[W, 4], W the rows of layout", kWideArity)
                                                     .rows_named_in_shape(0)}},
      0);
  RefitWideKernelParams p{};
  p.layout = reinterpret_cast<WideNode*>(layout.mutable_data_ptr<float>());
  p.num_wide_nodes = static_cast<int32_t>(rows[0]);
  p.nodes = reinterpret_cast<const BVHNode*>(nodes.const_data_ptr<float>());
  p.num_nodes = static_cast<int32_t>(rows[1]);
  p.slot_rows = slot_rows.const_data_ptr<int32_t>();
  launch_refit_wide(p, polyvane::kernel_stream(layout));
}
