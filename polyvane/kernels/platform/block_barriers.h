// Barriers and shared memory, for the kernel files that use them. Including this header
// (before platform/launch.h) is what makes a file's launches run on the CPU layer's block
// runner, the one that can suspend a thread at __syncthreads; every other file's kernels
// run as a plain loop over their threads, and a barrier or shared array there does not
// compile. Nothing changes on the GPU: nvcc knows these names itself.
#pragma once

#if defined(POLYVANE_LAUNCH_H) && !defined(POLYVANE_BLOCK_BARRIERS)
#error "include platform/block_barriers.h before platform/launch.h, which takes its runner from it"
#endif
#define POLYVANE_BLOCK_BARRIERS 1

#include "dialect.h"

#if !defined(__CUDACC__)
#include "platform/cpu_layer/cpu_block_barriers.h"
#endif

// The block's dynamic shared memory (the launch's shared-memory bytes), viewed as T.
template <typename T>
__device__ __forceinline__ T* dynamic_shared_memory() {
#if defined(__CUDACC__)
  extern __shared__ __align__(16) unsigned char block_dynamic_shared[];
  return reinterpret_cast<T*>(block_dynamic_shared);
#else
  return static_cast<T*>(cpu_layer::dynamic_shared_memory());
#endif
}
