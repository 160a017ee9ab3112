// What a refit needs to know of a built hierarchy's shape, derived on the host once per
// hierarchy: plain records in, plain records out, no tensors.
#pragma once

#include <cstdint>
#include <vector>

#include "bvh_kernels/bvh_records.h"

namespace polyvane {

struct RefitPlan {
  std::vector<int32_t> leaves;   // the leaf rows, in increasing order
  std::vector<int32_t> parents;  // per node, its parent's row; -1 for the root
};

// The plan of nodes [num_nodes]. Throws std::runtime_error, naming the row, for a hierarchy
// that build_bvh does not make: a child row outside the nodes or not after its parent, a
// node that is the child of two nodes, or one that no node reaches.
RefitPlan refit_plan(const BVHNode* nodes, int32_t num_nodes);

}  // namespace polyvane
