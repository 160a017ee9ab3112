// Host checks of an indexed mesh that the brute-force queries take, beyond those their
// callers are promised: what would make a kernel read past the vertices or faces.
#pragma once

#include <ATen/core/Tensor.h>

#include "host/tensor_checks.h"
#include "mesh_view.h"

namespace polyvane {

// Rows of three in both tensors within 32-bit row offsets (dtypes already checked). Face
// indices are not checked here (that would wait for the device): kernels pass over faces
// that name a row outside the vertices.
inline MeshView mesh_view(const at::Tensor& vertices, const at::Tensor& faces) {
  check_rows(vertices, "vertices", 3);
  const int32_t num_vertices = count_of(vertices, "vertices");
  check_rows(faces, "faces", 3);
  return MeshView{vertices.const_data_ptr<float>(), faces.const_data_ptr<int32_t>(), num_vertices,
                  count_of(faces, "faces")};
}

}  // namespace polyvane
