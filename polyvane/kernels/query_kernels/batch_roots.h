// Many meshes in one launch: their layouts, hierarchies and triangle rows laid end to end
// (each mesh's child rows offset by the rows before it, its faces' rows its own), and per
// query the mesh it asks, whose roots its walk starts from.
#pragma once

#include <cstdint>

#include "platform/dialect.h"
#include "wide_bvh_records.h"

// Columns of a row of the roots table.
constexpr int kLayoutRoot = 0;
constexpr int kHierarchyRoot = 1;
constexpr int kRootColumns = 2;

struct BatchRoots {
  const int32_t* query_mesh;  // [num queries], the mesh of each; null for one mesh alone
  const int32_t* roots;       // [num_meshes, kRootColumns]
  int32_t num_meshes;

  // Whether this is a batch at all (a single mesh's query walks from row 0).
  __device__ __forceinline__ bool batched() const { return query_mesh != nullptr; }

  // The mesh of query i, or -1 for an index outside the meshes (which the caller rejects
  // before the launch; a walk for it then reads nothing).
  __device__ __forceinline__ int mesh_of(int i) const {
    const int m = __ldg(&query_mesh[i]);
    return m >= 0 && m < num_meshes ? m : -1;
  }

  // `view` started at query i's mesh.
  __device__ __forceinline__ void select(WideHierarchyView& view, int i) const {
    if (!batched()) return;
    const int m = mesh_of(i);
    view.root = m >= 0 ? __ldg(&roots[kRootColumns * m + kLayoutRoot]) : -1;
    view.bvh_root = m >= 0 ? __ldg(&roots[kRootColumns * m + kHierarchyRoot]) : -1;
  }

  // The hierarchy root of query i's mesh, -1 for none.
  __device__ __forceinline__ int bvh_root(int i) const {
    if (!batched()) return 0;
    const int m = mesh_of(i);
    return m >= 0 ? __ldg(&roots[kRootColumns * m + kHierarchyRoot]) : -1;
  }
};
