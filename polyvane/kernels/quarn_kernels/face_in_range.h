// The guard of every brute-force query that reads faces: a face is measured only when all
// three of its vertex rows lie in [0, num_vertices), so that no index reads past the
// vertices. Checking on the device keeps the host from waiting for the faces' values.
#pragma once

#include "../common/dialect.h"

__device__ __forceinline__ bool face_in_range(int a, int b, int c, int num_vertices) {
  const unsigned int n = static_cast<unsigned int>(num_vertices);
  return static_cast<unsigned int>(a) < n && static_cast<unsigned int>(b) < n &&
         static_cast<unsigned int>(c) < n;
}
