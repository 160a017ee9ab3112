// A block's threads sharing out a list of items, thread t taking items t, t + width,
// t + 2 width, ... (width = the block's size): neighbouring threads read neighbouring rows,
// so each warp's loads coalesce. No barriers and no shared memory, so a kernel that uses it
// runs on the CPU layer's plain runner. There the threads of a block run one after another,
// so that order would sweep the list once per thread; instead the block's first thread
// runs every item in list order and the others pass by.
//
// The contract that makes both the same: body(j) reads and writes only what item j needs
// (the global inputs, atomics, its own outputs) and values that are the same in every
// thread of the block; it never reads threadIdx. Every thread of the block must get here
// (a kernel may leave before it only on a condition the whole block shares).
#pragma once

#include "dialect.h"

template <typename Body>
__device__ __forceinline__ void block_item_loop(int count, Body body) {
#if defined(__CUDACC__)
  const long long width = blockDim.x;
  for (long long j = threadIdx.x; j < count; j += width) body(static_cast<int>(j));  // no wrap
#else
  if ((threadIdx.x | threadIdx.y | threadIdx.z) != 0) return;
  // Unrolled: most items end at their first test, where the loop's own step would cost as
  // much as the test.
#pragma GCC unroll 4
  for (int j = 0; j < count; ++j) body(j);
#endif
}
