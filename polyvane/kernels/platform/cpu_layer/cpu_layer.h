// The CPU side of the kernel dialect: what a CUDA kernel expects of its platform, for the
// host compiler. A grid runs block by block on torch's intra-op pool; the threads of one
// block run on one worker, as a plain loop until a thread first waits at __syncthreads and
// from then on as fibers, so that barriers, shared memory and atomics mean what they mean
// on the GPU while kernels without barriers never pay for a context switch.
#pragma once

#include <atomic>
#include <cmath>  // fminf, fmaxf, sqrtf, ... as kernels call them
#include <cstddef>

#include "platform/portable_types.h"

// A block's static shared arrays: one instance per worker, shared by the fibers it runs.
// They all live in one thread-local section of their own, so that the checking mode can
// poison them at the start of every block without knowing their names. g++ cannot put the
// arrays of inline or template functions (each in a group of its own) into one section
// with those of plain functions: a kernel file that mixes the two fails to compile with a
// "section type conflict"; declare such arrays in plain __global__ functions, or use
// dynamic shared memory.
#define __shared__ static thread_local __attribute__((section("polyvane_static_shared")))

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

// CUDA's rounded product and sum, which a compiler never fuses into a multiply-add. Plain
// operations round the same way; in the GPU-arithmetic build, which lets the compiler fuse
// everything else as nvcc does, each operand is made opaque to it first (an empty asm on an
// SSE register, "x": that build targets x86-64 with FMA).
inline float __fmul_rn(float a, float b) {
#if defined(POLYVANE_CPU_GPU_ARITHMETIC)
  asm("" : "+x"(a), "+x"(b));
#endif
  float product = a * b;
#if defined(POLYVANE_CPU_GPU_ARITHMETIC)
  asm("" : "+x"(product));
#endif
  return product;
}

inline float __fadd_rn(float a, float b) {
#if defined(POLYVANE_CPU_GPU_ARITHMETIC)
  asm("" : "+x"(a), "+x"(b));
#endif
  return a + b;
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
// have finished: nullptr, or, for a launch that CUDA would refuse (a grid, block or
// dynamic shared-memory size beyond its limits), CUDA's message and the limit (and
// nothing runs). An empty grid or block runs nothing.
//
// Built with POLYVANE_CPU_LAYER_CHECKS, the layer is as unforgiving as a GPU: blocks run
// in a different order every launch, static and dynamic shared memory hold garbage (all
// bits set: NaN as a float, -1 as an int) when a block starts, and a block whose threads
// do not all pass the same number of barriers aborts the process with a message (a GPU
// hangs or corrupts the block). Built with POLYVANE_CPU_GPU_ARITHMETIC, blocks run with
// denormals flushed to zero, as GPU kernels compiled with fast math do.
using ThreadBody = void (*)(const void* call);
const char* run_grid(dim3 grid, dim3 block, std::size_t shared_bytes, ThreadBody body,
                     const void* call);

// Whether this build runs the checks above (the probe module reports it to the tests).
constexpr bool kChecking =
#if defined(POLYVANE_CPU_LAYER_CHECKS)
    true;
#else
    false;
#endif

}  // namespace cpu_layer
