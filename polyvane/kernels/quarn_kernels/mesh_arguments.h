// An indexed mesh as the brute-force queries take it: its two tensors as rows of the entry's
// argument table, and the view a kernel reads once they are checked.
#pragma once

#include <ATen/core/Tensor.h>

#include <cstdint>

#include "host/tensor_checks.h"
#include "mesh_view.h"

namespace polyvane {

// float32 vertices and int32 faces, rows of three within 32-bit row offsets. Face indices
// are not checked on the host (that would wait for the device): kernels pass over faces
// that name a row outside the vertices. A faces tensor without dimensions fails with the
// tensor library's own error.
inline TensorArgument vertices_argument(const at::Tensor& vertices) {
  return {vertices, "vertices", Element::kFloat32, Shape::rows_of(3)};
}

inline TensorArgument faces_argument(const at::Tensor& faces) {
  return {faces, "faces", Element::kFaces, Shape::rows_of(3), true};
}

// The view of tensors that passed the checks above.
inline MeshView mesh_view(const at::Tensor& vertices, const at::Tensor& faces) {
  return MeshView{vertices.const_data_ptr<float>(), faces.const_data_ptr<int32_t>(),
                  static_cast<int32_t>(vertices.size(0)), static_cast<int32_t>(faces.size(0))};
}

}  // namespace polyvane
