// The CPU layer's checks: CUDA's launch limits, in every build, and what the layer does
// differently in its checking and GPU-arithmetic builds (see cpu_layer.h): the order blocks
// run in, garbage in shared memory, the barrier rule and the floating-point mode of the
// threads that run kernels. In the normal build each of the latter is a no-op the compiler
// removes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_layer.h"

namespace cpu_layer {

// The order a launch's blocks are handed out in: a permutation of [0, num_blocks), fresh
// for every launch in the checking mode (so that nothing can come to rely on blocks
// running in index order, as nothing may on a GPU), the identity otherwise.
class BlockOrder {
 public:
  explicit BlockOrder(std::uint64_t num_blocks);
  std::uint64_t block(std::uint64_t n) const {
    if constexpr (!kChecking) return n;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(stride_) * n + offset_) % count_);
  }

 private:
  std::uint64_t count_ = 1;
  std::uint64_t stride_ = 1;  // coprime with count_, so n -> stride n + offset is a bijection
  std::uint64_t offset_ = 0;
};

// CUDA's limits for a launch without opt-in, which every build keeps: nullptr within them,
// else CUDA's message for a launch beyond them, with the limit.
const char* launch_refusal(dim3 grid, dim3 block, std::size_t shared_bytes);

// Fills the block's dynamic shared memory (bytes at dynamic) and the calling thread's
// static shared arrays with all bits set, as a GPU leaves them holding whatever the last
// block wrote.
void poison_shared_memory(void* dynamic, std::size_t bytes);

// Aborts with a message unless every thread of the block passed the same number of
// `what` (barriers, or block-wide steps); `passed` counts them per thread, and thread
// `reference` is the one the others are compared with.
void require_uniform(const std::vector<unsigned int>& passed, unsigned int reference, const char* what);

// While alive, the calling thread computes as GPU kernels built with fast math do, with
// denormal inputs and results flushed to zero (in the GPU-arithmetic build only).
class KernelArithmetic {
 public:
  KernelArithmetic();
  ~KernelArithmetic();
  KernelArithmetic(const KernelArithmetic&) = delete;
  KernelArithmetic& operator=(const KernelArithmetic&) = delete;

 private:
  unsigned int saved_ = 0;
};

}  // namespace cpu_layer
