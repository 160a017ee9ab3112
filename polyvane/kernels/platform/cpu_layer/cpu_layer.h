// The CPU side of the kernel dialect: what a CUDA kernel expects of its platform, for the
// host compiler. A kernel without barriers runs as a plain loop over ranges of its threads,
// inlined into the kernel's own file (thread_range.h), the ranges spread over torch's
// intra-op pool; the kernels of a file that includes platform/block_barriers.h run a block
// at a time on the block runner instead (cpu_block_barriers.h), so that barriers, shared
// memory and atomics mean what they mean on the GPU.
#pragma once

#include <atomic>
#include <cmath>  // fminf, fmaxf, sqrtf, ... as kernels call them
#include <cstddef>
#include <cstdint>

#include "platform/portable_types.h"

// The built-in coordinates of the calling thread, which the runners set as they go.
// Initial-exec thread-locals: an offset from the thread pointer, one instruction to read,
// not a call into the dynamic linker per access (the modules are loaded by dlopen, and the
// few bytes fit in the static TLS space glibc keeps for such modules).
#define POLYVANE_KERNEL_BUILTIN inline thread_local __attribute__((tls_model("initial-exec")))
POLYVANE_KERNEL_BUILTIN uint3 blockIdx;
POLYVANE_KERNEL_BUILTIN uint3 threadIdx;
POLYVANE_KERNEL_BUILTIN dim3 blockDim;
POLYVANE_KERNEL_BUILTIN dim3 gridDim;
#undef POLYVANE_KERNEL_BUILTIN

template <typename T>
inline T __ldg(const T* address) {
  return *address;
}

// A load that the GPU serves from L2, past an SM's own cache, for data another thread wrote
// in this launch; the CPU's caches are coherent, so it is a plain load here.
template <typename T>
inline T __ldcg(const T* address) {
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

// One plus the index of the lowest set bit of x, 0 for x = 0, as CUDA's intrinsic.
inline int __ffs(int x) { return __builtin_ffs(x); }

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

// Orders this thread's earlier writes before its later atomics as other threads see them,
// and, after an atomic that read another thread's count, that thread's earlier writes before
// this one's later reads: with the relaxed atomics above, the fence pair of the GPU idiom
// "write, fence, count; count, fence, read", which needs release and acquire (on x86 these
// cost no instruction, only the compiler's ordering).
inline void __threadfence() { std::atomic_thread_fence(std::memory_order_acq_rel); }

namespace cpu_layer {

// Runs body(call, begin, end) over the launch's threads, split into ranges of the linear
// thread index (block by block, and within a block x fastest, as CUDA numbers them), on
// torch's intra-op pool, and returns when all have finished: nullptr, or, for a launch
// that CUDA would refuse (a grid, block or dynamic shared-memory size beyond its limits),
// CUDA's message and the limit (and nothing runs). blockDim and gridDim are set before
// body runs. An empty grid or block runs nothing.
//
// Built with POLYVANE_CPU_LAYER_CHECKS, every range is one block and blocks run in a
// different order every launch. Built with POLYVANE_CPU_GPU_ARITHMETIC, the workers run
// with denormals flushed to zero, as GPU kernels compiled with fast math do.
using RangeBody = void (*)(const void* call, std::uint64_t begin, std::uint64_t end);
const char* run_thread_ranges(dim3 grid, dim3 block, std::size_t shared_bytes, RangeBody body,
                              const void* call);

// Whether this build runs the checks above (the probe module reports it to the tests).
constexpr bool kChecking =
#if defined(POLYVANE_CPU_LAYER_CHECKS)
    true;
#else
    false;
#endif

}  // namespace cpu_layer
