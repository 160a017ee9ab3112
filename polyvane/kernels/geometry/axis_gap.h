// How far a coordinate lies outside a range, the one-axis term of every point-box distance,
// and the sum of the three terms' squares; the range of three numbers, for the triangle
// queries of both modules.
#pragma once

#include "platform/dialect.h"

// max(max(lo - x, 0), x - hi), a NaN operand giving way to the other as in fmaxf; written as
// comparisons, since the host compiler calls a library function for fmaxf. A NaN x gives 0.
__host__ __device__ __forceinline__ float axis_gap(float x, float lo, float hi) {
  const float below = lo - x;
  const float at_least_0 = below > 0.0f ? below : 0.0f;
  const float above = x - hi;
  return above > at_least_0 ? above : at_least_0;
}

// The least and the greatest of three numbers, the range of a triangle's corners on an axis.
__host__ __device__ __forceinline__ float least_of(float u, float v, float w) {
  return u < v ? (u < w ? u : w) : (v < w ? v : w);
}

__host__ __device__ __forceinline__ float greatest_of(float u, float v, float w) {
  return u > v ? (u > w ? u : w) : (v > w ? v : w);
}

// gx^2 + gy^2 + gz^2 in that order, each product and sum rounded on its own and never fused
// into a multiply-add, whatever the compiler fuses elsewhere: every box distance is summed
// to the same bits in every kernel and every inlined copy, so that gaps at least another
// box's on each axis never give a smaller sum (a BVH prunes by comparing such sums).
__host__ __device__ __forceinline__ float squared_gap_sum(float gx, float gy, float gz) {
#if defined(__CUDACC__) && !defined(__CUDA_ARCH__)
  return gx * gx + gy * gy + gz * gz;  // nvcc's host pass: no kernel runs this
#else
  return __fadd_rn(__fadd_rn(__fmul_rn(gx, gx), __fmul_rn(gy, gy)), __fmul_rn(gz, gz));
#endif
}
