// What the fast winding number keeps per node of the hierarchy, derived once per mesh from
// the hierarchy's tensors (winding_derive.h): a node's faces seen from afar as one dipole
// (Barill, Dickson, Schmidt, Levin and Jacobson, "Fast Winding Numbers for Soups and
// Clouds", 2018, to first order). A row of the tensor (float32 [N, 8], one per row of the
// nodes tensor) is one WindingNode.
#pragma once

#include "platform/portable_types.h"

struct WindingNode {
  float3 centre;  // the faces' area-weighted centroid
  float3 dipole;  // the sum of the faces' area vectors, (v1 - v0) x (v2 - v0) / 2
  float radius;   // no corner of the node's faces lies farther from the centre
  float area;     // the faces' total area
};

static_assert(sizeof(WindingNode) == 32, "a winding node is eight 32-bit words");

constexpr int kWindingNodeWords = 8;
