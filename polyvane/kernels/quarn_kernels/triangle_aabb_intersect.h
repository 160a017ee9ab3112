// The brute-force triangle-box query's kernel parameters and launcher: raw device pointers
// and counts, no tensors.
#pragma once

#include <cstdint>

#include "device/pair_slots.h"
#include "platform/launch_host.h"
#include "mesh_view.h"

// For every (box, face) combination, num_boxes boxes (rows of aabb_min and aabb_max) by the
// faces of the mesh, whether the two overlap: box_hit[b] is set true for every box that
// overlaps a face (it is never cleared), and each overlapping pair (box row, face row) is
// pushed to pairs. Faces naming a vertex row outside the vertices are passed over.
struct TriangleAabbIntersectKernelParams {
  MeshView mesh;
  const float* face_reach;  // [6, mesh.num_faces], filled by launch_face_reach
  const float* aabb_min;  // [num_boxes, 3]
  const float* aabb_max;  // [num_boxes, 3]
  int32_t num_boxes;
  bool* box_hit;          // [num_boxes]
  PairSlots pairs;        // first: box row, second: face row
};

// Where each face reaches along the axes, for the pair test's first rejection: row k < 3
// holds the least corner coordinate of every face on axis k, row 3 + k the greatest; a
// face that names a vertex row outside the vertices reaches nothing (+infinity, -infinity).
// One row per axis and side, so that neighbouring threads read neighbouring words.
struct FaceReachKernelParams {
  MeshView mesh;
  float* face_reach;  // [6, mesh.num_faces]
};

// Asynchronous on the GPU, like the pair launch it comes before.
void launch_face_reach(const FaceReachKernelParams& params, const polyvane::KernelStream& stream);

// Asynchronous on the GPU (the caller's read of the counter waits for it); nothing is
// launched when there are no boxes or no faces.
void launch_triangle_aabb_intersect(const TriangleAabbIntersectKernelParams& params,
                                    const polyvane::KernelStream& stream);
