// The box query over many meshes' hierarchies laid end to end, each box walking its own
// mesh's: kernel parameters and launcher, raw device pointers and counts, no tensors.
#pragma once

#include "batch_roots.h"
#include "bvh_kernels/bvh_aabb_intersect.h"
#include "platform/launch_host.h"

// bvh_aabb_intersect's pairs (box row, face row of the box's mesh) and flags, for each box
// over the hierarchy of its mesh.
struct BatchBoxOverlapsKernelParams : BVHAabbIntersectKernelParams {
  BatchRoots batch;
};

// Asynchronous on the GPU (the caller's read of the counter waits for it); nothing is
// launched for no boxes.
void launch_batch_box_overlaps(const BatchBoxOverlapsKernelParams& params,
                               const polyvane::KernelStream& stream);
