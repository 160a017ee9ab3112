// Passes of a block over a list of items, a block's width at a time, each item staged in
// shared memory between two barriers: the GPU pattern that keeps loads and tests in step.
// On the GPU it is exactly that loop. On the CPU layer the barriers would be a fiber
// switch per thread and barrier, far dearer than the work between them, so the first thread
// of the block to get here runs each phase for every thread in one loop (the barriers'
// meaning, without a switch) and the others pass by.
//
// The contract that makes both the same: stage(t, j) and use(t, j) read and write only what
// thread t's item j needs (its own shared slot, the global inputs, atomics) and values that
// are the same in every thread of the block; they take the thread as t and never read
// threadIdx. Every thread of the block must get here (no thread may have left the kernel).
#pragma once

#include "block_barriers.h"

template <typename Stage, typename Use>
__device__ __forceinline__ void block_staged_passes(int count, Stage stage, Use use) {
  const int width = static_cast<int>(blockDim.x);
#if defined(__CUDACC__)
  const int t = static_cast<int>(threadIdx.x);
  // Every thread runs every pass and meets both barriers, even past the last item.
  for (long long base = 0; base < count; base += width) {  // 64-bit: no wrap near 2^31
    const int j = static_cast<int>(base) + t;
    if (j < count) stage(t, j);
    __syncthreads();
    if (j < count) use(t, j);
    __syncthreads();
  }
#else
  if (!cpu_layer::claim_block_step()) return;
  for (long long base = 0; base < count; base += width) {
    const int first = static_cast<int>(base);
    const int in_pass = min(count - first, width);
    for (int t = 0; t < in_pass; ++t) stage(t, first + t);
    for (int t = 0; t < in_pass; ++t) use(t, first + t);
  }
#endif
}
