// Kernel launch in both flavours: grid, block, dynamic shared-memory bytes, on the legacy
// default stream (stream 0). An empty grid launches nothing. On the GPU the launch is
// asynchronous; on the CPU it has finished when this returns.
#pragma once

#include <cstddef>

#include "dialect.h"

template <typename... Params, typename... Args>
void launch_kernel(void (*kernel)(Params...), dim3 grid, dim3 block, std::size_t shared_bytes,
                   const Args&... args) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return;
#if defined(__CUDACC__)
  kernel<<<grid, block, shared_bytes, 0>>>(args...);
#else
  const auto call = [&] { kernel(args...); };
  using Call = decltype(call);
  cpu_layer::run_grid(grid, block, shared_bytes,
                      [](const void* c) { (*static_cast<const Call*>(c))(); }, &call);
#endif
}

// Blocks of `threads` threads that cover n items, one thread per item.
inline dim3 blocks_for(int n, int threads) {
  if (n <= 0) return dim3(0);
  return dim3(static_cast<unsigned int>((static_cast<long long>(n) + threads - 1) / threads));
}
