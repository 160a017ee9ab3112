// An indexed mesh as the brute-force kernels receive it: plain data that host entries fill
// and kernels read, free of the tensor library and of the kernel dialect.
#pragma once

#include <cstdint>

struct MeshView {
  const float* vertices;  // [num_vertices, 3]
  const int32_t* faces;   // [num_faces, 3]
  int32_t num_vertices;
  int32_t num_faces;
};
