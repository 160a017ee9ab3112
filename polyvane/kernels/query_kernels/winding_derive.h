// The fast winding number's per-node data, derived on the host from a built hierarchy:
// plain records in, plain records out, no tensors.
#pragma once

#include <cstdint>
#include <vector>

#include "bvh_kernels/bvh_records.h"
#include "winding_records.h"

namespace polyvane {

// One WindingNode per row of nodes [num_nodes] over triangles [num_triangles], summed bottom
// up in float64 and rounded once. A node's radius bounds the distance from its centre to
// every corner of its faces (so to every point of them), and never exceeds the distance to
// its box's farthest corner. Faces with a coordinate that is not finite add nothing. Throws std::runtime_error,
// naming the row, for a hierarchy that build_bvh does not make (a child row not after its
// parent or outside the nodes).
std::vector<WindingNode> derive_winding_nodes(const BVHNode* nodes, int32_t num_nodes,
                                              const Triangle* triangles, int32_t num_triangles);

}  // namespace polyvane
