// Host entry of derive_wide_bvh: the hierarchy's nodes are read on the host, the layout is
// derived there and copied to the nodes' device.
#include <ATen/ATen.h>

#include <cstring>

#include "bvh_kernels/hierarchy_arguments.h"
#include "host/tensor_checks.h"
#include "query_entries.h"
#include "wide_bvh_derive.h"

at::Tensor derive_wide_bvh(at::Tensor nodes, at::Tensor triangles) {
  polyvane::check_arguments(
      {polyvane::nodes_argument(nodes), polyvane::triangles_argument(triangles)}, 0);
  const HierarchyView on_device = polyvane::hierarchy_view(nodes, triangles);
  const at::Tensor host_nodes = nodes.cpu();
  const std::vector<WideNode> wide = polyvane::derive_wide_bvh(
      reinterpret_cast<const BVHNode*>(host_nodes.const_data_ptr<float>()), on_device.num_nodes,
      on_device.num_triangles);
  at::Tensor layout =
      at::empty({static_cast<int64_t>(wide.size()), kWideNodeWords}, host_nodes.options());
  if (!wide.empty()) std::memcpy(layout.mutable_data_ptr<float>(), wide.data(), wide.size() * sizeof(WideNode));
  return layout.to(nodes.device());
}
