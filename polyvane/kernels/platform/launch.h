// The one way every kernel is launched, in both flavours: a kernel takes a single
// parameter struct, and launch_kernel runs it with a grid, block and dynamic shared-memory
// size on the tensors' device and current stream, then checks the launch. A launch that
// the platform refuses (no code for this GPU, a grid beyond the limits, a driver older
// than the toolkit) raises a RuntimeError naming the function instead of leaving the
// results' fill values to pass for answers. An empty grid launches nothing. On the GPU the
// launch is asynchronous; on the CPU it has finished when this returns.
#pragma once
#define POLYVANE_LAUNCH_H 1

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dialect.h"
#include "launch_host.h"

#if !defined(__CUDACC__)
#include "platform/cpu_layer/cpu_layer.h"
#if defined(POLYVANE_BLOCK_BARRIERS)
#include "platform/cpu_layer/cpu_block_barriers.h"
#else
#include "platform/cpu_layer/thread_range.h"
#endif
#endif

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

inline bool is_empty(const LaunchShape& shape) {
  return shape.grid.x == 0 || shape.grid.y == 0 || shape.grid.z == 0;
}

#if defined(__CUDACC__)
template <typename Params>
void launch_on_device(const char* function, void (*kernel)(Params), const LaunchShape& shape,
                      const KernelStream& where, const Params& params) {
  const LaunchDevice on(where.device, function);
  kernel<<<shape.grid, shape.block, shape.shared_bytes, static_cast<cudaStream_t>(where.stream)>>>(
      params);
  const cudaError_t status = cudaGetLastError();
  if (status != cudaSuccess) raise_launch_failure(function, cudaGetErrorString(status));
}
#endif

// The kernel is a template argument, so that the CPU layer's runner is instantiated for it
// here, in the kernel's file, and its body inlines there. A file that includes
// platform/block_barriers.h runs its kernels on the block runner, every other file on the
// plain runner (see cpu_layer.h).
template <auto kernel, typename Params>
void launch_kernel(const char* function, const LaunchShape& shape, const KernelStream& where,
                   const Params& params) {
  static_assert(std::is_same_v<decltype(kernel), void (*)(Params)>,
                "a kernel takes its launch's parameter struct, by value");
  if (is_empty(shape)) return;
#if defined(__CUDACC__)
  launch_on_device(function, kernel, shape, where, params);
#else
  static_cast<void>(where);
#if defined(POLYVANE_BLOCK_BARRIERS)
  const char* failure = cpu_layer::run_blocks(
      shape.grid, shape.block, shape.shared_bytes,
      [](const void* p) { kernel(*static_cast<const Params*>(p)); }, &params);
#else
  const char* failure = cpu_layer::run_thread_ranges(
      shape.grid, shape.block, shape.shared_bytes, &cpu_layer::run_range<kernel, Params>, &params);
#endif
  if (failure != nullptr) raise_launch_failure(function, failure);
#endif
}

#if defined(POLYVANE_BLOCK_BARRIERS)
// The same launch with the kernel as an argument, for launchers of files with barriers that
// name it so; it runs on the block runner, a call through a pointer per thread.
template <typename Params>
void launch_kernel(const char* function, void (*kernel)(Params), const LaunchShape& shape,
                   const KernelStream& where, const Params& params) {
  if (is_empty(shape)) return;
#if defined(__CUDACC__)
  launch_on_device(function, kernel, shape, where, params);
#else
  static_cast<void>(where);
  const auto call = [&] { kernel(params); };
  using Call = decltype(call);
  const char* failure =
      cpu_layer::run_blocks(shape.grid, shape.block, shape.shared_bytes,
                            [](const void* c) { (*static_cast<const Call*>(c))(); }, &call);
  if (failure != nullptr) raise_launch_failure(function, failure);
#endif
}
#endif

}  // namespace polyvane
