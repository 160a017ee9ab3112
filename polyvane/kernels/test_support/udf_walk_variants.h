// Launcher of the BVH distance query's variants for tests and benchmarks (raw pointers).
#pragma once

#include <cstdint>

#include "bvh_kernels/bvh_udf.h"

// Which of the query's two savings a variant makes, and whether it counts its work.
struct UdfWalkVariant {
  bool seeded;         // first walk pruned from the bound of a greedy descent, not from 1e30
  bool nearest_first;  // first walk nearer child first, not in stored order
  bool row_weights;    // weights from the best row, not from a second walk that searches it
  bool counted;        // counts in counts (else null): per point, the nodes and the triangle
                       // rows that the first walk (descent included) and the second walk read
};

// bvh_udf's parameters, and counts: [num_points, 4] int32 (first-walk nodes, first-walk
// rows, second-walk nodes, second-walk rows) when counted, else null.
struct UdfWalkVariantKernelParams {
  BVHUdfKernelParams udf;
  int32_t* counts;
};

// bvh_udf's results for each point, computed the way the variant says. Synchronous on the
// CPU.
void launch_udf_walk_variant(UdfWalkVariant variant, const UdfWalkVariantKernelParams& params);
