// The benchmark's counting walk: kernel parameters and launcher (raw pointers and counts).
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_records.h"
#include "bvh_kernels/bvh_udf.h"
#include "device/pair_slots.h"
#include "device/ray_batch_view.h"
#include "platform/launch_host.h"
#include "query_kernels/wide_bvh_records.h"

// The BVH ray query's walk for each ray, with its results as the query reports them, and
// per ray the number of nodes whose box it tested and of triangles it tested.
struct RayWalkStatsKernelParams {
  HierarchyView bvh;
  RayBatchView rays;
  int32_t* boxes_tested;
  int32_t* triangles_tested;
};

void launch_ray_walk_stats(const RayWalkStatsKernelParams& params,
                           const polyvane::KernelStream& stream);

// The same for the ray query over the wide layout: per ray the wide nodes it expanded (four
// child boxes each) and the triangles it tested.
struct WideRayWalkStatsKernelParams {
  WideHierarchyView wide;
  RayBatchView rays;
  int32_t* nodes_expanded;
  int32_t* triangles_tested;
};

void launch_wide_ray_walk_stats(const WideRayWalkStatsKernelParams& params,
                                const polyvane::KernelStream& stream);

// The same for the distance query over the wide layout: its results as bvh_udf writes them,
// and per point the wide nodes it expanded and the triangles it tested.
struct WidePointWalkStatsKernelParams {
  const WideNode* wide_nodes;
  int32_t num_wide_nodes;
  BVHUdfKernelParams udf;
  int32_t* nodes_expanded;
  int32_t* triangles_tested;
};

void launch_wide_point_walk_stats(const WidePointWalkStatsKernelParams& params,
                                  const polyvane::KernelStream& stream);

// The BVH box query's walk for each box, with box_hit and the pairs as the query reports
// them, and per box the number of nodes whose box it tested and of triangles it tested.
struct BoxWalkStatsKernelParams {
  HierarchyView bvh;
  const float* query_min;
  const float* query_max;
  int32_t num_boxes;
  bool* box_hit;
  PairSlots pairs;
  int32_t* boxes_tested;
  int32_t* triangles_tested;
};

void launch_box_walk_stats(const BoxWalkStatsKernelParams& params,
                           const polyvane::KernelStream& stream);
