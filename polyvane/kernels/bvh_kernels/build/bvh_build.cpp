// Host build of the hierarchy. The result is exactly that of the sequential top-down build
// (each node: box, split axis from float32 centroid sums in row order, median split, left
// subtree before right), produced faster in two ways:
//  - Splits move 16-byte {centroid, face} references between two buffers; a triangle's
//    40-byte row is gathered once, when its leaf is made, straight into the result.
//  - Subtrees are built in parallel. A subtree's rows follow from triangle counts alone
//    (hierarchy_node_count), so each subtree can be written in place, independently.
// Boxes come bottom-up (leaf rows, then unions of children), which is the box over the
// subtree's vertices because min and max here do not depend on the order of their inputs.
//
// Float sums must be evaluated as written: no contraction into fused multiply-adds and no
// reassociation (no fast-math) for this file, or the split axes would differ.
#include "bvh_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bvh_kernels/box_bounds.h"
#include "host/huge_pages.h"
#include "host_parallel.h"
#include "rank_select.h"

namespace {

// What a split moves: one triangle's centroid and its face row.
struct TriangleRef {
  float3 centroid;
  int32_t index;
};
static_assert(sizeof(TriangleRef) == 16, "references stay small to keep splits cheap");

// Where the triangles of a node are and what rows it and its subtree take.
struct NodeTask {
  int32_t row;       // the node's own row
  int32_t free_row;  // first row of its descendants
  int32_t start;     // its triangle positions start .. end - 1
  int32_t end;
  int32_t skip;      // the row that follows its subtree in pre-order, -1 when none does
  int parity;        // which reference buffer holds its triangles
  int axis;          // its split axis, when it has more than max_leaf_size triangles
};

struct Build {
  const float* vertices;
  const int32_t* faces;
  int32_t max_leaf_size;
  BVHNode* nodes;
  Triangle* triangles;
  // A split reads its node's positions in one buffer and writes them to the other, which
  // its children then read. Disjoint subtrees touch disjoint positions of both.
  TriangleRef* refs[2];
  uint32_t* keys;  // selection scratch, indexed by position like refs
};

// Subtrees smaller than this are not worth a task of their own.
constexpr int32_t kParallelFaces = 1 << 14;
// Whole subtrees per worker that the top of the tree is split into, for balance.
constexpr int32_t kSubtreesPerWorker = 4;

float component(const float3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// The order of a split key as an unsigned integer: numbers by value with -0 equal to +0,
// and every NaN equal to every other and above all numbers.
uint32_t key_rank(float v) {
  if (v != v) return 0xFFFFFFFFu;
  if (v == 0.0f) return 0x80000000u;
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

float3 vertex(const Build& b, int32_t k) {
  const float* p = b.vertices + 3 * static_cast<int64_t>(k);
  return make_float3(p[0], p[1], p[2]);
}

void make_leaf(const Build& b, const NodeTask& t) {
  BVHNode node{make_float3(kEmptyBoxFar, kEmptyBoxFar, kEmptyBoxFar),
               make_float3(-kEmptyBoxFar, -kEmptyBoxFar, -kEmptyBoxFar), ~t.start,
               ~t.end, t.skip};
  const TriangleRef* refs = b.refs[t.parity];
  for (int32_t r = t.start; r < t.end; ++r) {
    const int32_t face = refs[r].index;
    const int32_t* abc = b.faces + 3 * static_cast<int64_t>(face);
    Triangle& tri = b.triangles[r];
    tri.vert0 = vertex(b, abc[0]);
    tri.vert1 = vertex(b, abc[1]);
    tri.vert2 = vertex(b, abc[2]);
    tri.face_index = face;
    enclose(node, tri.vert0, tri.vert0);
    enclose(node, tri.vert1, tri.vert1);
    enclose(node, tri.vert2, tri.vert2);
  }
  b.nodes[t.row] = node;
}

float3 zero3() { return make_float3(0.0f, 0.0f, 0.0f); }

void add_centroid(float3& sum, const TriangleRef& r) {
  sum.x += r.centroid.x;
  sum.y += r.centroid.y;
  sum.z += r.centroid.z;
}

void add_squared_deviation(float3& spread, const TriangleRef& r, const float3& mean) {
  const float dx = r.centroid.x - mean.x;
  const float dy = r.centroid.y - mean.y;
  const float dz = r.centroid.z - mean.z;
  spread.x += dx * dx;
  spread.y += dy * dy;
  spread.z += dz * dz;
}

float3 mean_of(const float3& sum, int32_t count) {
  const float n = static_cast<float>(count);
  return make_float3(sum.x / n, sum.y / n, sum.z / n);
}

// Ties and NaN spreads keep the lower axis.
int widest_axis(const float3& spread) {
  int axis = 0;
  if (spread.y > spread.x) axis = 1;
  if (spread.z > component(spread, axis)) axis = 2;
  return axis;
}

// The axes in which the centroids of two nodes (n1 <= n2 references; n1 = 0 for only the
// second) spread most: per axis the mean, a float32 sum in row order over the count, then
// the sum of squared deviations in the same order. Each sum is one long chain of
// dependent additions; two nodes' chains interleaved take about the time of one.
void split_axes(const TriangleRef* r1, int32_t n1, const TriangleRef* r2, int32_t n2, int& axis1,
                int& axis2) {
  float3 sum1 = zero3();
  float3 sum2 = zero3();
  int32_t i = 0;
  for (; i < n1; ++i) {
    add_centroid(sum1, r1[i]);
    add_centroid(sum2, r2[i]);
  }
  for (; i < n2; ++i) add_centroid(sum2, r2[i]);
  const float3 mean1 = mean_of(sum1, n1);
  const float3 mean2 = mean_of(sum2, n2);
  float3 spread1 = zero3();
  float3 spread2 = zero3();
  for (i = 0; i < n1; ++i) {
    add_squared_deviation(spread1, r1[i], mean1);
    add_squared_deviation(spread2, r2[i], mean2);
  }
  for (; i < n2; ++i) add_squared_deviation(spread2, r2[i], mean2);
  if (n1 > 0) axis1 = widest_axis(spread1);
  axis2 = widest_axis(spread2);
}

// Makes t a leaf, or splits it: moves its references, below-median keys first, then keys
// equal to the median, then the rest (each group in its previous order), writes the node's
// links and describes the two children. The right child's free_row is left to the caller,
// and the node's box to enclose_children once the children have theirs.
bool split_node(const Build& b, const NodeTask& t, NodeTask& left, NodeTask& right) {
  const int32_t count = t.end - t.start;
  if (b.max_leaf_size >= count) {
    make_leaf(b, t);
    return false;
  }
  const TriangleRef* src = b.refs[t.parity] + t.start;
  TriangleRef* dst = b.refs[t.parity ^ 1] + t.start;
  const int axis = t.axis;
  const int32_t half = count / 2;

  uint32_t* keys = b.keys + t.start;
  uint32_t lowest = 0xFFFFFFFFu;
  uint32_t highest = 0;
  for (int32_t i = 0; i < count; ++i) {
    keys[i] = key_rank(component(src[i].centroid, axis));
    lowest = std::min(lowest, keys[i]);
    highest = std::max(highest, keys[i]);
  }
  const RankedKey median = select_rank(keys, count, half, lowest, highest);
  int32_t lower_at = 0;
  int32_t equal_at = median.below;
  int32_t upper_at = median.below + median.equal;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = key_rank(component(src[i].centroid, axis));
    const bool is_lower = key < median.key;
    const bool is_upper = key > median.key;
    dst[is_lower ? lower_at : (is_upper ? upper_at : equal_at)] = src[i];
    lower_at += is_lower;
    upper_at += is_upper;
    equal_at += !is_lower && !is_upper;
  }

  BVHNode& node = b.nodes[t.row];
  node.range_begin = t.free_row;
  node.range_end = t.free_row + 2;
  node.skip = t.skip;
  const int32_t mid = t.start + half;
  // A left child is followed by its sibling, a right child by what follows its parent.
  left = NodeTask{t.free_row, t.free_row + 2, t.start, mid, t.free_row + 1, t.parity ^ 1, 0};
  right = NodeTask{t.free_row + 1, 0, mid, t.end, t.skip, t.parity ^ 1, 0};
  // Children of up to max_leaf_size triangles become leaves and need no axis; a right
  // child has at least as many triangles as its left sibling.
  const auto to_split = [&](int32_t n) { return n > b.max_leaf_size ? n : 0; };
  split_axes(dst, to_split(half), dst + half, to_split(count - half), left.axis, right.axis);
  return true;
}

void enclose_children(const Build& b, int32_t row) {
  BVHNode& node = b.nodes[row];
  set_empty_box(node);
  for (int32_t c = node.range_begin; c < node.range_end; ++c) {
    enclose(node, b.nodes[c].bbox_min, b.nodes[c].bbox_max);
  }
}

// Builds t's subtree in sequential order, its left subtree first; returns the first row
// after the subtree.
int32_t build_bvh_recursive(const Build& b, const NodeTask& t) {
  NodeTask left;
  NodeTask right;
  if (!split_node(b, t, left, right)) return t.free_row;
  right.free_row = build_bvh_recursive(b, left);
  const int32_t after = build_bvh_recursive(b, right);
  enclose_children(b, t.row);
  return after;
}

void compute_centroids(const Build& b, int32_t num_faces) {
  constexpr int32_t kChunk = 1 << 14;
  run_tasks((num_faces + kChunk - 1) / kChunk, [&](int64_t chunk) {
    const int32_t begin = static_cast<int32_t>(chunk * kChunk);
    const int32_t end = std::min(num_faces, begin + kChunk);
    for (int32_t i = begin; i < end; ++i) {
      const int32_t* abc = b.faces + 3 * static_cast<int64_t>(i);
      const float3 v0 = vertex(b, abc[0]);
      const float3 v1 = vertex(b, abc[1]);
      const float3 v2 = vertex(b, abc[2]);
      b.refs[0][i] = TriangleRef{make_float3(((v0.x + v1.x) + v2.x) / 3.0f,
                                             ((v0.y + v1.y) + v2.y) / 3.0f,
                                             ((v0.z + v1.z) + v2.z) / 3.0f),
                                 i};
    }
  });
}

// Rows of the right child of a node split into `left` and it: after the left subtree.
int32_t right_free_row(const NodeTask& left, int32_t max_leaf_size) {
  return left.free_row +
         static_cast<int32_t>(hierarchy_node_count(left.end - left.start, max_leaf_size) - 1);
}

// The top of the tree as a shared work list: a worker takes a node, splits it and lists
// its children, until nodes are small enough to be built whole by one worker. Workers
// never wait for each other except for work, so no level waits for its slowest node.
void build_in_parallel(const Build& b, const NodeTask& root) {
  const int workers = host_worker_count();
  const int32_t grain = std::max(kParallelFaces, root.end / (kSubtreesPerWorker * workers));
  // Every listed node but the root is a child of a split one (count > grain), so the lists
  // stay within these sizes and never reallocate while workers hold places in them.
  const size_t most_splits = 2 * static_cast<size_t>(root.end / grain) + 1;
  std::vector<NodeTask> listed;
  listed.reserve(2 * most_splits + 1);
  listed.push_back(root);
  std::vector<int32_t> split_rows;
  split_rows.reserve(most_splits);
  size_t taken = 0;
  size_t unfinished = 1;
  std::mutex mutex;
  std::condition_variable changed;
  run_tasks(workers, [&](int64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return taken < listed.size() || unfinished == 0; });
      if (taken == listed.size()) return;
      const NodeTask t = listed[taken++];
      lock.unlock();
      NodeTask left;
      NodeTask right;
      bool split = false;
      if (t.end - t.start > grain) {
        split = split_node(b, t, left, right);
      } else {
        build_bvh_recursive(b, t);
      }
      lock.lock();
      if (split) {
        right.free_row = right_free_row(left, b.max_leaf_size);
        listed.push_back(left);
        listed.push_back(right);
        split_rows.push_back(t.row);
        unfinished += 2;
      }
      if (--unfinished == 0 || split) changed.notify_all();
    }
  });
  // Children have higher rows than their parent: boxes go bottom-up in decreasing row order.
  std::sort(split_rows.begin(), split_rows.end(), std::greater<int32_t>());
  for (int32_t row : split_rows) enclose_children(b, row);
}

}  // namespace

int64_t hierarchy_node_count(int64_t num_faces, int32_t max_leaf_size) {
  // Walks n down to n / 2 carrying (nodes(n), nodes(n + 1)): the children of n and n + 1
  // have only the sizes n / 2 and n / 2 + 1 between them.
  struct Pair {
    int64_t at_n, at_next;
  };
  auto counts = [max_leaf_size](auto& self, int64_t n) -> Pair {
    if (n + 1 <= max_leaf_size) return {1, 1};
    const Pair half = self(self, n / 2);
    const int64_t odd = 1 + half.at_n + half.at_next;  // n or n + 1 is odd: halves k, k + 1
    if (n % 2 == 0) return {n <= max_leaf_size ? 1 : 1 + 2 * half.at_n, odd};
    return {n <= max_leaf_size ? 1 : odd, 1 + 2 * half.at_next};
  };
  return counts(counts, num_faces).at_n;
}

void build_hierarchy(const float* vertices, const int32_t* faces, int32_t num_faces,
                     int32_t max_leaf_size, BVHNode* nodes, Triangle* triangles) {
  const size_t n = static_cast<size_t>(num_faces);
  auto refs0 = std::make_unique_for_overwrite<TriangleRef[]>(n);
  auto refs1 = std::make_unique_for_overwrite<TriangleRef[]>(n);
  auto keys = std::make_unique_for_overwrite<uint32_t[]>(n);
  advise_huge_pages(refs0.get(), n * sizeof(TriangleRef));
  advise_huge_pages(refs1.get(), n * sizeof(TriangleRef));
  advise_huge_pages(keys.get(), n * sizeof(uint32_t));
  const Build b{vertices, faces, max_leaf_size, nodes, triangles, {refs0.get(), refs1.get()},
                keys.get()};
  compute_centroids(b, num_faces);
  NodeTask root{0, 1, 0, num_faces, -1, 0, 0};
  if (num_faces > max_leaf_size) split_axes(nullptr, 0, refs0.get(), num_faces, root.axis, root.axis);
  if (num_faces >= 2 * kParallelFaces && host_worker_count() > 1) {
    build_in_parallel(b, root);
  } else {
    build_bvh_recursive(b, root);
  }
}
