// Argument checks shared by the host entries. Each raises a torch check failure whose
// message begins with the argument's name.
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Exception.h>

#include <cstdint>
#include <limits>

#include "kernel_device.h"

namespace polyvane {

inline void check_device_and_layout(const at::Tensor& t, const char* name) {
  TORCH_CHECK(on_kernel_device(t), name, " must be a CUDA tensor");
  TORCH_CHECK(t.is_contiguous(), name, " must be contiguous");
}

inline void check_float32(const at::Tensor& t, const char* name) {
  TORCH_CHECK(t.scalar_type() == at::kFloat, name, " must be float32");
}

inline void check_int64(const at::Tensor& t, const char* name) {
  TORCH_CHECK(t.scalar_type() == at::kLong, name, " must be int64");
}

inline void check_faces_int32(const at::Tensor& faces) {
  TORCH_CHECK(faces.scalar_type() == at::kInt, "faces must be int32, got ", faces.scalar_type());
}

// n packed rows of `width` values, n being the leading size: shape [n, width] (or any
// shape whose trailing sizes hold exactly `width` elements, such as [n, width, 1] or
// [n, 3, 3] for width 9), checked whatever n is, zero included.
inline void check_rows(const at::Tensor& t, const char* name, int64_t width) {
  int64_t row = 1;
  for (int64_t d = 1; d < t.dim(); ++d) row *= t.size(d);
  TORCH_CHECK(t.dim() >= 2 && row == width, name, " must have shape [n, ", width, "], got ",
              t.sizes());
}

// Every tensor of a call on the device whose kernels run it (that of the results): a
// kernel handed another GPU's pointers would fault there instead of raising here.
inline void check_same_device(const at::Tensor& t, const char* name, const at::Tensor& anchor,
                              const char* anchor_name) {
  TORCH_CHECK(t.device() == anchor.device(), name, " must be on the same device as ",
              anchor_name, " (", anchor.device(), "), got ", t.device());
}

// Leading sizes are narrowed to int32 counts; refuse what does not fit rather than wrap,
// in the count or in the offsets of rows of `row_width` values.
inline int32_t count_of(const at::Tensor& t, const char* name, int64_t row_width = 3) {
  const int64_t n = t.size(0);
  TORCH_CHECK(n <= std::numeric_limits<int32_t>::max() / row_width, name, " has ", n,
              " rows, more than 32-bit row offsets can address");
  return static_cast<int32_t>(n);
}

// Two tensors read row by row together (ray origins and directions, box minima and maxima):
// rows of three in both, and at least one row of `second` per row of `first` (a kernel
// reads one of each per item). Returns the item count, the rows of `first`.
inline int32_t check_paired_rows(const at::Tensor& first, const char* first_name,
                                 const at::Tensor& second, const char* second_name) {
  check_rows(first, first_name, 3);
  check_rows(second, second_name, 3);
  const int32_t n = count_of(first, first_name);
  TORCH_CHECK(second.size(0) >= n, second_name, " must have at least as many rows as ",
              first_name, " (", n, "), got ", second.size(0));
  return n;
}

}  // namespace polyvane
