// A value's bit pattern as another type of the same size (a float's bits as an int32_t and
// back), for kernels and host code alike: memcpy, which both compilers turn into a move.
#pragma once

#include <cstring>

#include "dialect.h"

template <typename To, typename From>
__host__ __device__ __forceinline__ To bits_as(From x) {
  static_assert(sizeof(To) == sizeof(From), "a bit pattern keeps its size");
  To to;
  memcpy(&to, &x, sizeof to);
  return to;
}
