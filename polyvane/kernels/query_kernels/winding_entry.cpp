// Host entries of the winding number: the per-node data's derivation on the host, and the
// query's checks, result and launch.
#include <ATen/ATen.h>
#include <c10/util/Exception.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "bvh_kernels/hierarchy_arguments.h"
#include "host/kernel_device.h"
#include "host/tensor_checks.h"
#include "query_entries.h"
#include "winding_derive.h"
#include "winding_number.h"

// Winding numbers take two calls: derive_winding_nodes sums the triangles into one record per
// hierarchy row on the CPU, and winding_number passes those records to the kernel with the same
// nodes and triangles. The first waits for its input to reach the host and returns the records on
// the device of nodes; deriving again is needed whenever the hierarchy or its triangles change.
at::Tensor derive_winding_nodes(at::Tensor nodes, at::Tensor triangles) {
  polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles)}, 0);
  // Only the counts of this view are used below, as its pointers may refer to device memory that
  // the host cannot read.
  const HierarchyView on_device = polyvane::hierarchy_view(nodes, triangles);
  const at::Tensor host_nodes = nodes.cpu();
  const at::Tensor host_triangles = triangles.cpu();
  const std::vector<WindingNode> winding = polyvane::derive_winding_nodes(
      reinterpret_cast<const BVHNode*>(host_nodes.const_data_ptr<float>()), on_device.num_nodes,
      reinterpret_cast<const Triangle*>(host_triangles.const_data_ptr<float>()),
      on_device.num_triangles);
  at::Tensor out = at::empty({static_cast<int64_t>(winding.size()), kWindingNodeWords},
                             host_nodes.options());
  // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
  // bytes.
  if (!winding.empty()) {
    // The copy fills the tensor exactly only while WindingNode is kWindingNodeWords floats wide,
    // without extra padding.
    std::memcpy(out.mutable_data_ptr<float>(), winding.data(), winding.size() * sizeof(WindingNode));
  }
  return out.to(nodes.device());
}

at::Tensor winding_number(at::Tensor nodes, at::Tensor triangles, at::Tensor winding_nodes,
                          at::Tensor points, float beta, bool exact) {
  using polyvane::Element, polyvane::Shape;
  // Winding records are matched to nodes by row, hence same_rows_as(0), where 0 is the place of
  // nodes in this table; rows[3] below is likewise the number of points.
  const auto rows = polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles),
       {winding_nodes, "winding_nodes", Element::kFloat32,
        Shape::rows_of(kWindingNodeWords).same_rows_as(0).within_offsets_of(kWindingNodeWords)},
       {points, "points", Element::kFloat32, Shape::rows_of(3), true}},
      3);
  // A beta of 1 passes, while 0.99, NaN and infinity throw before anything is allocated or
  // launched.
  TORCH_CHECK(std::isfinite(beta) && beta >= 1.0f, "beta must be a finite number of at least 1, got ",
              beta);
  WindingNumberKernelParams p{};
  p.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.winding = reinterpret_cast<const WindingNode*>(winding_nodes.const_data_ptr<float>());
  p.points = points.const_data_ptr<float>();
  p.num_points = static_cast<int32_t>(rows[3]);
  p.beta = beta;
  p.exact = exact;
  at::Tensor result = at::empty({p.num_points}, points.options());
  p.winding_number = result.mutable_data_ptr<float>();
  launch_winding_number(p, polyvane::kernel_stream(points));
  return result;
}
