// float3 arithmetic for kernels. Operations are written out in the order the queries
// specify them, so that both compilers evaluate the same expressions.
#pragma once

#include <cmath>

#include "platform/dialect.h"

__host__ __device__ __forceinline__ float3 operator+(float3 a, float3 b) {
  return make_float3(a.x + b.x, a.y + b.y, a.z + b.z);
}
__host__ __device__ __forceinline__ float3 operator-(float3 a, float3 b) {
  return make_float3(a.x - b.x, a.y - b.y, a.z - b.z);
}
__host__ __device__ __forceinline__ float3 operator*(float s, float3 a) {
  return make_float3(s * a.x, s * a.y, s * a.z);
}
__host__ __device__ __forceinline__ float3 operator*(float3 a, float s) {
  return make_float3(a.x * s, a.y * s, a.z * s);
}
__host__ __device__ __forceinline__ float dot(float3 a, float3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
__host__ __device__ __forceinline__ float3 cross(float3 a, float3 b) {
  return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The largest magnitude among a's components, a size that scales exactly with a (the
// comparisons: the host compiler calls a library function for fmaxf).
__host__ __device__ __forceinline__ float largest_magnitude(float3 a) {
  const float x = fabsf(a.x);
  const float y = fabsf(a.y);
  const float z = fabsf(a.z);
  const float xy = x > y ? x : y;
  return xy > z ? xy : z;
}

// Row i of a packed [n, 3] float array, read through the read-only data path.
__device__ __forceinline__ float3 load_row3(const float* rows, int i) {
  return make_float3(__ldg(rows + 3 * i), __ldg(rows + 3 * i + 1), __ldg(rows + 3 * i + 2));
}

__device__ __forceinline__ void store_row3(float* rows, int i, float3 v) {
  rows[3 * i] = v.x;
  rows[3 * i + 1] = v.y;
  rows[3 * i + 2] = v.z;
}

// a x b and a . b with each product and sum rounded on its own and never fused into a
// multiply-add, in the order of cross and dot: the bits IEEE arithmetic gives, whatever the
// compiler fuses elsewhere. Where a result is 0 in exact arithmetic because two products
// are equal (a x a, a triangle with two equal corners), the unfused difference is exactly
// 0; fused, the rounding error of one product survives, a tiny vector of no direction.
__host__ __device__ __forceinline__ float3 unfused_cross(float3 a, float3 b) {
#if defined(__CUDACC__) && !defined(__CUDA_ARCH__)
  return cross(a, b);  // nvcc's host pass: no kernel runs this
#else
  return make_float3(__fadd_rn(__fmul_rn(a.y, b.z), -__fmul_rn(a.z, b.y)),
                     __fadd_rn(__fmul_rn(a.z, b.x), -__fmul_rn(a.x, b.z)),
                     __fadd_rn(__fmul_rn(a.x, b.y), -__fmul_rn(a.y, b.x)));
#endif
}

__host__ __device__ __forceinline__ float unfused_dot(float3 a, float3 b) {
#if defined(__CUDACC__) && !defined(__CUDA_ARCH__)
  return dot(a, b);
#else
  return __fadd_rn(__fadd_rn(__fmul_rn(a.x, b.x), __fmul_rn(a.y, b.y)), __fmul_rn(a.z, b.z));
#endif
}
