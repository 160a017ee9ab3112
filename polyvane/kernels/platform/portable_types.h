// Function qualifiers and float3, uint3, dim3 as both kernels and host code see them. The
// CUDA flavour takes the toolkit's own (their headers serve plain C++ compilers too); the
// CPU flavour defines layout-identical ones, so the records that the host writes are the
// records that the kernels read, byte for byte, in both flavours.
#pragma once

#include <cstring>

#if defined(POLYVANE_CUDA)
#include <vector_functions.h>
#include <vector_types.h>
#else

#define __host__
#define __device__
#define __global__
#define __forceinline__ inline __attribute__((always_inline))
#define __launch_bounds__(...)

struct float3 {
  float x, y, z;
};

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

inline float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }

#endif

static_assert(sizeof(float3) == 12 && alignof(float3) == 4, "float3 must be three packed floats");

// A value's bit pattern as another type of the same size (a float's bits as an int32_t and
// back), for kernels and host code alike: memcpy, which both compilers turn into a move.
template <typename To, typename From>
__host__ __device__ __forceinline__ To bits_as(From x) {
  static_assert(sizeof(To) == sizeof(From), "a bit pattern keeps its size");
  To to;
  memcpy(&to, &x, sizeof to);
  return to;
}
