// Many meshes in one launch: their layouts, hierarchies and triangle rows laid end to end
// (each mesh's child rows offset by the rows before it, its faces' rows its own), and per
// query the mesh it asks, whose roots its walk starts from (batch_root_select.h).
#pragma once

#include <cstdint>

// Columns of a row of the roots table.
constexpr int kLayoutRoot = 0;
constexpr int kHierarchyRoot = 1;
constexpr int kRootColumns = 2;

struct BatchRoots {
  const int32_t* query_mesh;  // [num queries], the mesh of each; null for one mesh alone
  const int32_t* roots;       // [num_meshes, kRootColumns]
  int32_t num_meshes;
};
