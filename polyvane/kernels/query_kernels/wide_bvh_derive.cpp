// The wide layout's derivation: one pass over the binary hierarchy in pre-order, each
// binary node read once.
#include "wide_bvh_derive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace polyvane {
namespace {

bool is_leaf(const BVHNode& node) { return node.range_begin < 0; }

// Half the surface area of a node's box, the chance that a ray through its parent meets it
// (the surface area heuristic: MacDonald and Booth, 1990). NaN for a box with NaN corners,
// which is then never opened first.
double half_area(const BVHNode& node) {
  const double dx = static_cast<double>(node.bbox_max.x) - node.bbox_min.x;
  const double dy = static_cast<double>(node.bbox_max.y) - node.bbox_min.y;
  const double dz = static_cast<double>(node.bbox_max.z) - node.bbox_min.z;
  return dx * dy + dy * dz + dz * dx;
}

WideNode empty_wide_node() {
  WideNode node{};
  for (int k = 0; k < kWideArity; ++k) {
    for (int a = 0; a < 3; ++a) {
      node.box[kBoxMinRow + a][k] = std::numeric_limits<float>::infinity();
      node.box[kBoxMaxRow + a][k] = -std::numeric_limits<float>::infinity();
    }
    node.child[k] = -1;
    node.count[k] = 0;
  }
  return node;
}

class Derivation {
 public:
  Derivation(const BVHNode* nodes, int32_t num_nodes, int32_t num_triangles,
             std::vector<int32_t>* slot_rows)
      : nodes_(nodes), num_nodes_(num_nodes), num_triangles_(num_triangles),
        slot_rows_(slot_rows), reached_(static_cast<size_t>(num_nodes), false) {}

  std::vector<WideNode> run() {
    std::vector<WideNode> wide;
    if (num_nodes_ < 1) return wide;
    // Leaves take about one binary node in two, and a wide node stands for three internal ones.
    wide.reserve(static_cast<size_t>(num_nodes_) / 6 + 1);
    reach(0);
    std::vector<Pending> pending{{-1, 0, 0}};
    while (!pending.empty()) {
      const Pending next = pending.back();
      pending.pop_back();
      const int32_t row = static_cast<int32_t>(wide.size());
      wide.push_back(empty_wide_node());
      if (next.parent >= 0) wide[next.parent].child[next.slot] = row;
      int32_t slots[kWideArity];
      const int used = gather_children(next.binary_row, slots);
      for (int k = 0; k < used; ++k) fill_slot(wide[row], k, slots[k]);
      if (slot_rows_ != nullptr) {
        for (int k = 0; k < kWideArity; ++k) slot_rows_->push_back(k < used ? slots[k] : -1);
      }
      for (int k = used - 1; k >= 0; --k) {
        if (!is_leaf(nodes_[slots[k]])) pending.push_back({row, k, slots[k]});
      }
    }
    return wide;
  }

 private:
  struct Pending {
    int32_t parent;  // wide row whose slot gets the new node, -1 for the root
    int slot;
    int32_t binary_row;
  };

  [[noreturn]] void malformed(int32_t row, const char* what) const {
    throw std::runtime_error("nodes row " + std::to_string(row) + " " + what +
                             ": not a hierarchy from build_bvh");
  }

  void reach(int32_t row) {
    if (reached_[static_cast<size_t>(row)]) malformed(row, "is the child of two nodes");
    reached_[static_cast<size_t>(row)] = true;
  }

  // The two children of internal node `row`, checked and marked as reached.
  int32_t first_child(int32_t row) {
    const int32_t begin = nodes_[row].range_begin;
    if (begin <= row || begin > num_nodes_ - 2) malformed(row, "has children outside the nodes");
    reach(begin);
    reach(begin + 1);
    return begin;
  }

  // The slots of the wide node standing for binary node `row`: the root leaf alone, or the
  // children of an internal node with the largest internal ones opened. Returns their count.
  int gather_children(int32_t row, int32_t slots[kWideArity]) {
    if (is_leaf(nodes_[row])) {
      slots[0] = row;
      return 1;
    }
    int used = 0;
    const int32_t begin = first_child(row);
    slots[used++] = begin;
    slots[used++] = begin + 1;
    while (used < kWideArity) {
      int widest = -1;
      double widest_area = -std::numeric_limits<double>::infinity();
      for (int k = 0; k < used; ++k) {
        const BVHNode& node = nodes_[slots[k]];
        if (!is_leaf(node) && half_area(node) > widest_area) {
          widest = k;
          widest_area = half_area(node);
        }
      }
      if (widest < 0) break;
      const int32_t left = first_child(slots[widest]);
      std::copy_backward(slots + widest + 1, slots + used, slots + used + 1);
      slots[widest] = left;
      slots[widest + 1] = left + 1;
      ++used;
    }
    return used;
  }

  // Slot k of `wide` from binary node `row`: its box bit for bit; a leaf's rows as the
  // documented walk visits them, [~range_begin, min(~range_end, num_triangles)).
  void fill_slot(WideNode& wide, int k, int32_t row) const {
    const BVHNode& node = nodes_[row];
    const float lo[3] = {node.bbox_min.x, node.bbox_min.y, node.bbox_min.z};
    const float hi[3] = {node.bbox_max.x, node.bbox_max.y, node.bbox_max.z};
    for (int a = 0; a < 3; ++a) {
      wide.box[kBoxMinRow + a][k] = lo[a];
      wide.box[kBoxMaxRow + a][k] = hi[a];
    }
    if (is_leaf(node)) {
      const int64_t first = ~static_cast<int64_t>(node.range_begin);
      const int64_t last = std::min<int64_t>(~static_cast<int64_t>(node.range_end), num_triangles_);
      wide.child[k] = node.range_begin;
      wide.count[k] = static_cast<int32_t>(std::max<int64_t>(last - first, 0));
    }
  }

  const BVHNode* nodes_;
  int32_t num_nodes_;
  int32_t num_triangles_;
  std::vector<int32_t>* slot_rows_;
  std::vector<bool> reached_;
};

}  // namespace

std::vector<WideNode> derive_wide_bvh(const BVHNode* nodes, int32_t num_nodes,
                                      int32_t num_triangles, std::vector<int32_t>* slot_rows) {
  if (slot_rows != nullptr) slot_rows->clear();
  return Derivation(nodes, num_nodes, num_triangles, slot_rows).run();
}

}  // namespace polyvane
