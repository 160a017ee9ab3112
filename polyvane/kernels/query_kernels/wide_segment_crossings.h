// Segment crossings through the wide layout or over every triangle: kernel parameters and
// launcher, raw device pointers and counts, no tensors.
#pragma once

#include <cstdint>

#include "crossing_records.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// Every crossing of num_segs segments (rows A, B of seg_verts) longer than eps with the
// triangles, by segment_tri_intersect's rules, pushed to `crossings`: the host makes room
// for those beyond its capacity and runs again. A walk cut short (a layout deeper than
// any from a hierarchy of build_bvh) adds one to *cut_short.
struct WideSegmentCrossingsKernelParams {
  WideHierarchyView wide;
  bool every_triangle;  // brute force: every row of wide.bvh's triangles, no boxes
  const float* seg_verts;  // [num_segs, 2, 3]
  int32_t num_segs;
  float eps;
  SegmentCrossingSlots crossings;
  int* cut_short;
};

// Asynchronous on the GPU; nothing is launched for no segments.
void launch_wide_segment_crossings(const WideSegmentCrossingsKernelParams& params,
                                   const polyvane::KernelStream& stream);
