// Where a query of a batch starts its walk: the roots of its own mesh (see batch_roots.h).
#pragma once

#include "batch_roots.h"
#include "platform/dialect.h"
#include "wide_bvh_records.h"

// Whether the launch is a batch at all (a single mesh's query walks from row 0).
__device__ __forceinline__ bool is_batch(const BatchRoots& batch) { return batch.query_mesh != nullptr; }

// The mesh of query i, or -1 for an index outside the meshes (which the caller rejects
// before the launch; a walk for it then reads nothing).
__device__ __forceinline__ int batch_mesh_of(const BatchRoots& batch, int i) {
  const int m = __ldg(&batch.query_mesh[i]);
  return m >= 0 && m < batch.num_meshes ? m : -1;
}

// `view` started at query i's mesh.
__device__ __forceinline__ void select_batch_roots(const BatchRoots& batch, WideHierarchyView& view, int i) {
  if (!is_batch(batch)) return;
  const int m = batch_mesh_of(batch, i);
  view.root = m >= 0 ? __ldg(&batch.roots[kRootColumns * m + kLayoutRoot]) : -1;
  view.bvh_root = m >= 0 ? __ldg(&batch.roots[kRootColumns * m + kHierarchyRoot]) : -1;
}

// The hierarchy root of query i's mesh, -1 for none.
__device__ __forceinline__ int batch_bvh_root(const BatchRoots& batch, int i) {
  if (!is_batch(batch)) return 0;
  const int m = batch_mesh_of(batch, i);
  return m >= 0 ? __ldg(&batch.roots[kRootColumns * m + kHierarchyRoot]) : -1;
}
