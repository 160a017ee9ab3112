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

inline void check_faces_int32(const at::Tensor& faces) {
  TORCH_CHECK(faces.scalar_type() == at::kInt, "faces must be int32, got ", faces.scalar_type());
}

// n packed rows of `width` values, n being the leading size: shape [n, width] (or any
// shape holding exactly n * width elements, such as [n, width, 1]).
inline void check_rows(const at::Tensor& t, const char* name, int64_t width) {
  TORCH_CHECK(t.dim() >= 1 && t.numel() == t.size(0) * width, name, " must have shape [n, ",
              width, "], got ", t.sizes());
}

// Leading sizes are narrowed to int32 counts; refuse what does not fit rather than wrap.
inline int32_t count_of(const at::Tensor& t, const char* name) {
  const int64_t n = t.size(0);
  TORCH_CHECK(n <= std::numeric_limits<int32_t>::max() / 3, name, " has ", n,
              " rows, more than 32-bit row offsets can address");
  return static_cast<int32_t>(n);
}

// The vertex and face counts of a mesh whose kernels read packed rows of three from both.
// Face indices are not checked here (that would wait for the device): kernels pass over
// faces that name a row outside the vertices.
struct MeshCounts {
  int32_t num_vertices;
  int32_t num_faces;
};

inline MeshCounts mesh_counts(const at::Tensor& vertices, const at::Tensor& faces) {
  check_rows(vertices, "vertices", 3);
  const int32_t num_vertices = count_of(vertices, "vertices");
  check_rows(faces, "faces", 3);
  return MeshCounts{num_vertices, count_of(faces, "faces")};
}

}  // namespace polyvane
