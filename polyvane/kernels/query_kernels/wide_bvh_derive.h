// The wide layout's derivation from a built hierarchy, on the host: plain records in, plain
// records out, no tensors.
#pragma once

#include <cstdint>
#include <vector>

#include "wide_bvh_records.h"

namespace polyvane {

// The four-wide tree over the binary hierarchy's nodes [num_nodes] (whose leaves name rows
// of a triangles tensor of num_triangles rows), node 0 its root, every node after its parent
// in pre-order. Each wide node takes the children of a binary node and opens the largest
// (by surface area) internal one among them in its two children, until it holds four or only
// leaves. No wide node for no binary nodes. Throws std::runtime_error, naming the row, for a
// hierarchy that build_bvh does not make: a child row outside the nodes or not after its
// parent, or a node reached twice. With slot_rows, also fills it with the binary row behind
// each slot, kWideArity per wide node (-1 for an unused slot), which a refit copies the
// boxes from.
std::vector<WideNode> derive_wide_bvh(const BVHNode* nodes, int32_t num_nodes,
                                      int32_t num_triangles,
                                      std::vector<int32_t>* slot_rows = nullptr);

}  // namespace polyvane
