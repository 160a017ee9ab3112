// A block's threads sharing out a list of items, thread t taking items t, t + width,
// t + 2 width, ... (width = the block's size): neighbouring threads read neighbouring rows,
// so each warp's loads coalesce. No barriers and no shared memory. On the CPU layer the
// threads of a block run one after another, so that order would sweep the list once per
// thread; there the first thread of the block to get here runs every item in list order
// (as block_passes.h does) and the others pass by.
//
// The contract that makes both the same: body(j) reads and writes only what item j needs
// (the global inputs, atomics, its own outputs) and values that are the same in every
// thread of the block; it never reads threadIdx. Every thread of the block must get here
// (no thread may have left the kernel), as the checking CPU layer verifies.
#pragma once

#include "dialect.h"

template <typename Body>
__device__ __forceinline__ void block_item_loop(int count, Body body) {
#if defined(__CUDACC__)
  const long long width = blockDim.x;
  for (long long j = threadIdx.x; j < count; j += width) body(static_cast<int>(j));  // no wrap
#else
  if (!cpu_layer::claim_block_step()) return;
  for (int j = 0; j < count; ++j) body(j);
#endif
}
