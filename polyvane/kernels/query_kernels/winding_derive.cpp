// The winding nodes' derivation: one pass over the hierarchy's rows from the last to the
// first, so that both children of a node are done before it (they follow it in the rows).
#include "winding_derive.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace polyvane {
namespace {

using Vec = std::array<double, 3>;

struct Sums {
  Vec dipole{};    // sum of area vectors
  Vec moment{};    // sum of area x centroid
  double area = 0.0;
};

double distance(const Vec& a, const Vec& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vec as_vec(const float3& p) { return {p.x, p.y, p.z}; }


Sums face_sums(const Triangle& t) {
  const Vec a = as_vec(t.vert0), b = as_vec(t.vert1), c = as_vec(t.vert2);
  const Vec e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const Vec n{0.5 * (e1[1] * e2[2] - e1[2] * e2[1]), 0.5 * (e1[2] * e2[0] - e1[0] * e2[2]),
              0.5 * (e1[0] * e2[1] - e1[1] * e2[0])};
  Sums s;
  s.dipole = n;
  s.area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 3; ++k) s.moment[k] = s.area * (a[k] + b[k] + c[k]) / 3.0;
  // A face with a coordinate that is not finite meets nothing, as in every query.
  if (!std::isfinite(s.area) || !std::isfinite(s.moment[0] + s.moment[1] + s.moment[2])) return {};
  return s;
}

void add(Sums& into, const Sums& s) {
  for (int k = 0; k < 3; ++k) {
    into.dipole[k] += s.dipole[k];
    into.moment[k] += s.moment[k];
  }
  into.area += s.area;
}

// The node's record but its radius, which the caller bounds.
WindingNode finished(const Sums& s, const BVHNode& node) {
  const Vec lo = as_vec(node.bbox_min), hi = as_vec(node.bbox_max);
  Vec centre;
  for (int k = 0; k < 3; ++k) {
    centre[k] = s.area > 0.0 ? s.moment[k] / s.area : 0.5 * (lo[k] + hi[k]);
  }
  WindingNode w{};
  w.centre = make_float3(static_cast<float>(centre[0]), static_cast<float>(centre[1]),
                         static_cast<float>(centre[2]));
  w.dipole = make_float3(static_cast<float>(s.dipole[0]), static_cast<float>(s.dipole[1]),
                         static_cast<float>(s.dipole[2]));
  w.area = static_cast<float>(s.area);
  return w;
}

}  // namespace

std::vector<WindingNode> derive_winding_nodes(const BVHNode* nodes, int32_t num_nodes,
                                              const Triangle* triangles, int32_t num_triangles) {
  std::vector<Sums> sums(static_cast<size_t>(std::max(num_nodes, 0)));
  std::vector<WindingNode> out(sums.size());
  // Each node's radius: the farthest of its faces' corners from its (float32) centre, for a
  // leaf; for an inner node the least of two bounds, the farthest corner of its box and the
  // farthest reach of its children (the distance to a child's centre plus its radius).
  // Rounded up a little: the radius must bound, not estimate.
  std::vector<double> radius(sums.size(), 0.0);
  for (int32_t row = num_nodes - 1; row >= 0; --row) {
    const BVHNode& node = nodes[row];
    Sums& s = sums[static_cast<size_t>(row)];
    WindingNode& w = out[static_cast<size_t>(row)];
    if (node.range_begin < 0) {
      const int64_t first = ~static_cast<int64_t>(node.range_begin);
      const int64_t last = std::min<int64_t>(~static_cast<int64_t>(node.range_end), num_triangles);
      for (int64_t k = first; k < last; ++k) add(s, face_sums(triangles[k]));
      w = finished(s, node);
      const Vec c = as_vec(w.centre);
      double far = 0.0;
      for (int64_t k = first; k < last; ++k) {
        for (const float3& v : {triangles[k].vert0, triangles[k].vert1, triangles[k].vert2}) {
          far = std::max(far, distance(as_vec(v), c));
        }
      }
      radius[static_cast<size_t>(row)] = far;
    } else {
      const int32_t begin = node.range_begin;
      if (begin <= row || begin > num_nodes - 2) {
        throw std::runtime_error("nodes row " + std::to_string(row) +
                                 " has children outside the nodes: not a hierarchy from build_bvh");
      }
      add(s, sums[static_cast<size_t>(begin)]);
      add(s, sums[static_cast<size_t>(begin) + 1]);
      w = finished(s, node);
      const Vec c = as_vec(w.centre);
      const Vec lo = as_vec(node.bbox_min), hi = as_vec(node.bbox_max);
      double box = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double d = std::max(std::fabs(lo[k] - c[k]), std::fabs(hi[k] - c[k]));
        box += d * d;
      }
      double children = 0.0;
      for (const int32_t child : {begin, begin + 1}) {
        children = std::max(children, distance(as_vec(out[static_cast<size_t>(child)].centre), c) +
                                          radius[static_cast<size_t>(child)]);
      }
      radius[static_cast<size_t>(row)] = std::min(std::sqrt(box), children);
    }
    const double r = radius[static_cast<size_t>(row)] * (1.0 + 1e-6);
    w.radius = std::isfinite(r) ? static_cast<float>(r) : INFINITY;
  }
  return out;
}

}  // namespace polyvane
