// The refit of a built hierarchy and of its wide layout to moved vertices, in place: kernel
// parameters and launchers, raw device pointers and counts, no tensors. The tree keeps its
// shape (the same nodes, leaves and triangle rows, whose words the kernels only read); only
// the boxes and the triangles' corners are written, to what a build over the same tree of
// the new vertices would give.
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_records.h"
#include "platform/launch_host.h"
#include "wide_bvh_records.h"

// One thread per leaf: the leaf's triangle rows take their corners from the new vertices
// and the leaf its box from them; then the thread climbs, and the second of two siblings
// to arrive at their parent writes the parent's box, the union of theirs (Karras 2012).
struct RefitBvhKernelParams {
  BVHNode* nodes;
  Triangle* triangles;
  int32_t num_nodes;
  int32_t num_triangles;
  const float* vertices;   // [num_vertices, 3]
  // [num_triangles, 3]: the vertex rows of each triangle row's corners (the faces in the
  // triangles' order, read in order rather than gathered through the face rows).
  const int32_t* row_faces;
  int32_t num_vertices;
  const int32_t* leaves;   // [num_leaves] leaf rows
  const int32_t* parents;  // [num_nodes], -1 for the root
  int32_t num_leaves;
  int32_t* arrivals;  // [num_nodes], zero: how many children have reached each node
};

// One thread per wide node: its four boxes from the binary rows its slots stand for.
struct RefitWideKernelParams {
  WideNode* layout;
  int32_t num_wide_nodes;
  const BVHNode* nodes;  // the refitted hierarchy
  int32_t num_nodes;
  const int32_t* slot_rows;  // [num_wide_nodes, 4], -1 for an unused slot
};

// Asynchronous on the GPU; nothing is launched for no leaves or no wide nodes.
void launch_refit_bvh(const RefitBvhKernelParams& params, const polyvane::KernelStream& stream);
void launch_refit_wide(const RefitWideKernelParams& params, const polyvane::KernelStream& stream);
