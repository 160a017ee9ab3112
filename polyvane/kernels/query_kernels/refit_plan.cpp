// The refit plan: one pass over the nodes, each internal node naming itself the parent of
// its two children.
#include "refit_plan.h"

#include <stdexcept>
#include <string>

namespace polyvane {
namespace {

[[noreturn]] void malformed(int32_t row, const char* what) {
  throw std::runtime_error("nodes row " + std::to_string(row) + " " + what +
                           ": not a hierarchy from build_bvh");
}

}  // namespace

RefitPlan refit_plan(const BVHNode* nodes, int32_t num_nodes) {
  RefitPlan plan;
  plan.parents.assign(static_cast<size_t>(num_nodes), -1);
  for (int32_t row = 0; row < num_nodes; ++row) {
    const int32_t begin = nodes[row].range_begin;
    if (begin < 0) {
      plan.leaves.push_back(row);
      continue;
    }
    if (begin <= row || begin > num_nodes - 2) malformed(row, "has children outside the nodes");
    for (int32_t child = begin; child < begin + 2; ++child) {
      if (plan.parents[static_cast<size_t>(child)] >= 0) malformed(child, "is the child of two nodes");
      plan.parents[static_cast<size_t>(child)] = row;
    }
  }
  // Children come after their parents, so a row that no earlier row claimed is unreached.
  for (int32_t row = 1; row < num_nodes; ++row) {
    if (plan.parents[static_cast<size_t>(row)] < 0) malformed(row, "is the child of no node");
  }
  return plan;
}

}  // namespace polyvane
