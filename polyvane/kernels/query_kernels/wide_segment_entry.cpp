// Host entry of wide_segment_crossings: the layout's and the segments' checks, the pair
// buffers and the launch, then the count read back; every crossing is returned, in one
// run or two, as segment_tri_intersect returns them.
#include <ATen/ATen.h>

#include <algorithm>
#include <cstdint>

#include "bvh_kernels/hierarchy_arguments.h"
#include "host/kernel_device.h"
#include "host/pair_results.h"
#include "host/tensor_checks.h"
#include "query_entries.h"
#include "walk_cut_short.h"
#include "wide_layout_arguments.h"
#include "wide_segment_crossings.h"

std::vector<at::Tensor> wide_segment_crossings(at::Tensor layout, at::Tensor nodes,
                                               at::Tensor triangles, at::Tensor seg_verts,
                                               float eps, bool every_triangle) {
  using polyvane::Element, polyvane::Shape;
  const auto rows = polyvane::check_arguments(
      {polyvane::layout_argument(layout), polyvane::nodes_argument(nodes),
       polyvane::triangles_argument(triangles),
       {seg_verts, "seg_verts", Element::kFloat32, Shape::exactly("[S, 2, 3]", 2, 3), true}},
      3);
  WideSegmentCrossingsKernelParams p{};
  p.wide.bvh = polyvane::hierarchy_view(nodes, triangles);
  p.wide.nodes = polyvane::wide_nodes(layout);
  p.wide.num_nodes = static_cast<int32_t>(rows[0]);
  p.every_triangle = every_triangle;
  p.seg_verts = seg_verts.const_data_ptr<float>();
  p.num_segs = static_cast<int32_t>(rows[3]);
  p.eps = eps;
  const at::Tensor cut_short = polyvane::cut_short_counter(seg_verts);
  p.cut_short = cut_short.mutable_data_ptr<int>();
  // As segment_tri_intersect: twelve crossings a segment at first, then the exact count.
  const int64_t first_capacity =
      std::min<int64_t>(12 * int64_t{p.num_segs} + 8192, polyvane::kMaxPairsPerCall);
  const polyvane::KernelStream stream = polyvane::kernel_stream(seg_verts);
  std::vector<at::Tensor> crossings = polyvane::all_pair_rows<int64_t, int64_t, float>(
      "wide_segment_crossings", "crossings", seg_verts, first_capacity, "fewer segments",
      [&](const SegmentCrossingSlots& slots) {
        p.crossings = slots;
        launch_wide_segment_crossings(p, stream);
      });
  polyvane::check_not_cut_short("wide_segment_crossings", "segments", cut_short);
  return crossings;
}
