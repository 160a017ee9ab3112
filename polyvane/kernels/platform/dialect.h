// The one kernel dialect that both compilers read: CUDA C++ as nvcc knows it, and on the
// host compiler the same names supplied by the project's CPU layer.
#pragma once

#include <cstddef>

#include "portable_types.h"

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#elif defined(POLYVANE_CUDA)
#error "kernel code in a host file of the CUDA flavour: include only plain-data headers there"
#else
#include "platform/cpu_layer/cpu_layer.h"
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

