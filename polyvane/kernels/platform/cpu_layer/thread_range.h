// The plain runner of the CPU layer: a range of a launch's threads as one loop, instantiated
// for each kernel in the kernel's own file, so that the kernel's body inlines into it and a
// GPU thread costs a loop step. The thread's coordinates are loop state, stored into the
// built-ins as they advance (by increment: x within a row, then y, z and the block), where
// the inlined body reads them back without a memory access; the parameter struct is copied
// once per range, never per thread.
#pragma once

#include <cstdint>

#include "cpu_layer.h"

namespace cpu_layer {

// Threads [begin, end) of the launch, in CUDA's linear order: block by block (x fastest),
// and within a block x fastest. flatten inlines the kernel and all it calls.
// With POLYVANE_CPU_TARGET_CLONES (the product build on x86-64), each runner is compiled twice,
// for baseline x86-64 and for x86-64-v3 (AVX2), and the loader binds the one the CPU can run
// (an ifunc), so that one wheel runs everywhere. Contraction stays off in both, so they
// compute the same results; the walks gain most from the wider vectors.
#if defined(POLYVANE_CPU_TARGET_CLONES)
#define POLYVANE_RANGE_TARGETS __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define POLYVANE_RANGE_TARGETS
#endif

template <auto kernel, typename Params>
__attribute__((flatten)) POLYVANE_RANGE_TARGETS void run_range(const void* params,
                                                               std::uint64_t begin,
                                                               std::uint64_t end) {
  // A copy of the launcher's struct per range, whose address never escapes: the kernel's
  // stores (through pointers that might alias the launcher's struct, as far as the compiler
  // knows) cannot change it, so the inlined body keeps its fields in registers rather than
  // reloading them for every thread.
  const Params p = *static_cast<const Params*>(params);
  const dim3 block = blockDim;
  const dim3 grid = gridDim;
  const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
  // The one division of the range: where it starts.
  const std::uint64_t first_block = begin / per_block;
  const std::uint64_t first_thread = begin % per_block;
  const std::uint64_t blocks_per_layer = std::uint64_t{grid.x} * grid.y;
  uint3 b{static_cast<unsigned int>(first_block % grid.x),
          static_cast<unsigned int>(first_block % blocks_per_layer / grid.x),
          static_cast<unsigned int>(first_block / blocks_per_layer)};
  uint3 t{static_cast<unsigned int>(first_thread % block.x),
          static_cast<unsigned int>(first_thread / block.x % block.y),
          static_cast<unsigned int>(first_thread / (std::uint64_t{block.x} * block.y))};
  std::uint64_t left = end - begin;
  for (;;) {
    blockIdx = b;
    threadIdx.y = t.y;
    threadIdx.z = t.z;
    // One row of one block: x runs up to the row's end or the range's.
    const unsigned int row = block.x - t.x;
    const unsigned int run = left < row ? static_cast<unsigned int>(left) : row;
    for (unsigned int x = t.x, stop = t.x + run; x < stop; ++x) {
      threadIdx.x = x;
      kernel(p);
    }
    left -= run;
    if (left == 0) return;
    t.x = 0;
    if (++t.y < block.y) continue;
    t.y = 0;
    if (++t.z < block.z) continue;
    t.z = 0;
    if (++b.x < grid.x) continue;
    b.x = 0;
    if (++b.y < grid.y) continue;
    b.y = 0;
    ++b.z;
  }
}

}  // namespace cpu_layer
