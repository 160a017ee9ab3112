// A float's bit pattern and back, for kernels and host code alike.
#pragma once

#include <cstdint>
#include <cstring>

#include "dialect.h"

__host__ __device__ __forceinline__ int32_t float_bits(float x) {
#if defined(__CUDA_ARCH__)
  return __float_as_int(x);
#else
  int32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
#endif
}

__host__ __device__ __forceinline__ float float_of_bits(int32_t bits) {
#if defined(__CUDA_ARCH__)
  return __int_as_float(bits);
#else
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
#endif
}
