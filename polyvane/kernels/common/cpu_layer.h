// The CPU side of the kernel dialect: what a CUDA kernel expects of its platform, for the
// host compiler. A grid runs block by block on torch's intra-op pool; the threads of one
// block run on one worker, as a plain loop until a thread first waits at __syncthreads and
// from then on as fibers, so that barriers, shared memory and atomics mean what they mean
// on the GPU while kernels without barriers never pay for a context switch.
#pragma once

#include <atomic>
#include <cmath>  // fminf, fmaxf, sqrtf, ... as kernels call them
#include <cstddef>

#include "portable_types.h"

// A block's static shared arrays: one instance per worker, shared by the fibers it runs.
#define __shared__ static thread_local

// The built-in coordinates of the calling thread, set by the scheduler before it runs or
// resumes a thread.
extern thread_local uint3 blockIdx;
extern thread_local uint3 threadIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// Waits until every thread of the block that has not finished arrives here.
void __syncthreads();

template <typename T>
inline T __ldg(const T* address) {
  return *address;
}

// CUDA's overloaded min and max; the float ones follow fminf/fmaxf, which return the
// other operand when one is NaN, written as comparisons the compiler can inline.
inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
// Written so that GCC emits minss/maxss and a conditional move rather than branches.
inline float min(float a, float b) {
  const float m = a < b ? a : b;
  return b != b ? a : m;
}
inline float max(float a, float b) {
  const float m = a > b ? a : b;
  return b != b ? a : m;
}

// Device atomics are relaxed: they order nothing but the counter itself.
inline int atomicAdd(int* address, int value) {
  return std::atomic_ref<int>(*address).fetch_add(value, std::memory_order_relaxed);
}

inline unsigned int atomicAdd(unsigned int* address, unsigned int value) {
  return std::atomic_ref<unsigned int>(*address).fetch_add(value, std::memory_order_relaxed);
}

inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long value) {
  return std::atomic_ref<unsigned long long>(*address).fetch_add(value, std::memory_order_relaxed);
}

namespace cpu_layer {

// The current block's dynamic shared memory: shared_bytes of the launch, 16-byte aligned.
void* dynamic_shared_memory();

// For a block-wide step that every thread of a block reaches in the same order (see
// block_passes.h): true for the first thread of the block to reach its next such step,
// which then runs the step for the whole block; false for every other thread.
bool claim_block_step();

// Runs body(call) once for every thread of every block of the grid and returns when all
// have finished: nullptr, or, for a launch that CUDA would refuse, its reason (and nothing
// runs). An empty grid or block runs nothing.
using ThreadBody = void (*)(const void* call);
const char* run_grid(dim3 grid, dim3 block, std::size_t shared_bytes, ThreadBody body,
                     const void* call);

}  // namespace cpu_layer
