// The host side of a list query's walks cut short (crossing_walk.h): a counter the kernel
// adds to, and the error when it did, which only a layout deeper than any derived from a
// hierarchy of build_bvh gives.
#pragma once

#include <ATen/ATen.h>
#include <c10/util/Exception.h>

namespace polyvane {

inline at::Tensor cut_short_counter(const at::Tensor& like) {
  return at::zeros({1}, like.options().dtype(at::kInt));
}

// `items` names what the kernel walked for ("rays", "segments").
inline void check_not_cut_short(const char* function, const char* items,
                                const at::Tensor& counter) {
  const int cut = counter.item<int>();
  TORCH_CHECK(cut == 0, function, ": the walks of ", cut, " ", items,
              " were cut short by a layout deeper than a hierarchy from build_bvh gives; build "
              "the hierarchy with build_bvh");
}

}  // namespace polyvane
