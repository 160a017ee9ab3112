// The one way every kernel is launched, in both flavours: a kernel takes a single
// parameter struct, and launch_kernel runs it with a grid, block and dynamic shared-memory
// size on the tensors' device and current stream, then checks the launch. A launch that
// the platform refuses (no code for this GPU, a grid beyond the limits, a driver older
// than the toolkit) raises a RuntimeError naming the function instead of leaving the
// results' fill values to pass for answers. An empty grid launches nothing. On the GPU the
// launch is asynchronous; on the CPU it has finished when this returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dialect.h"
#include "launch_host.h"

// The block every kernel runs, and how many of them an SM keeps resident: kernels are
// compiled with __launch_bounds__(kThreadsPerBlock, kBlocksPerSM), so that six blocks of
// 256 fill an sm_86 SM (48 warps, full occupancy) within 40 registers a thread. Names
// beside the dialect's own built-ins, for every kernel file.
constexpr int kThreadsPerBlock = 256;
constexpr int kBlocksPerSM = 6;

namespace polyvane {

struct LaunchShape {
  dim3 grid;
  dim3 block;
  std::size_t shared_bytes = 0;
};

// Enough blocks of `threads` threads for one thread per item, n items (none for n <= 0).
// 64-bit so that the block count itself cannot wrap; CUDA's x limit is far above any
// 32-bit item count divided by a block.
inline LaunchShape one_thread_per_item(int64_t n, unsigned int threads) {
  if (n <= 0) return LaunchShape{dim3(0), dim3(threads)};
  return LaunchShape{dim3(static_cast<unsigned int>((n + threads - 1) / threads)), dim3(threads)};
}

template <typename Params>
void launch_kernel(const char* function, void (*kernel)(Params), const LaunchShape& shape,
                   const KernelStream& where, const Params& params) {
  if (shape.grid.x == 0 || shape.grid.y == 0 || shape.grid.z == 0) return;
#if defined(__CUDACC__)
  const LaunchDevice on(where.device, function);
  kernel<<<shape.grid, shape.block, shape.shared_bytes, static_cast<cudaStream_t>(where.stream)>>>(
      params);
  const cudaError_t status = cudaGetLastError();
  if (status != cudaSuccess) raise_launch_failure(function, cudaGetErrorString(status));
#else
  static_cast<void>(where);
  const auto call = [&] { kernel(params); };
  using Call = decltype(call);
  const char* failure =
      cpu_layer::run_grid(shape.grid, shape.block, shape.shared_bytes,
                          [](const void* c) { (*static_cast<const Call*>(c))(); }, &call);
  if (failure != nullptr) raise_launch_failure(function, failure);
#endif
}

}  // namespace polyvane
