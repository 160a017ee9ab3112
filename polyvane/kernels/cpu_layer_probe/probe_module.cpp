// polyvane._cpu_layer_probe: runs the CPU layer's self-test kernels on CPU tensors, so the
// tests can check barriers, shared memory, atomics and grids from Python.
#include <torch/extension.h>

#include "probe_kernels.h"

namespace {

at::Tensor exchange(const at::Tensor& in, bool dynamic, int64_t block_threads) {
  // The launchers take a bare int pointer and a count, so the values must be packed int32 in host
  // memory.
  TORCH_CHECK(in.is_cpu() && in.is_contiguous() && in.scalar_type() == at::kInt && in.dim() == 1,
              "in must be a contiguous 1-D int32 CPU tensor");
  at::Tensor out = at::zeros_like(in);
  const int n = static_cast<int>(in.numel());
  if (dynamic) {
    launch_exchange_dynamic(in.data_ptr<int>(), out.data_ptr<int>(), n, static_cast<int>(block_threads));
  } else {
    // block_threads has no effect on this path, since the static variant takes no block size.
    launch_exchange_static(in.data_ptr<int>(), out.data_ptr<int>(), n);
  }
  return out;
}

at::Tensor block_sum(const at::Tensor& in, int64_t block_threads) {
  TORCH_CHECK(in.is_cpu() && in.is_contiguous() && in.scalar_type() == at::kInt && in.dim() == 1,
              "in must be a contiguous 1-D int32 CPU tensor");
  const int n = static_cast<int>(in.numel());
  // One sum per block, rounded up so that a partial last block gets its own: 10 items in blocks of
  // 4 give (10 + 3) / 4 = 3. block_threads must not be zero.
  at::Tensor out = at::zeros({(n + block_threads - 1) / block_threads}, in.options());
  launch_block_sum(in.data_ptr<int>(), out.data_ptr<int>(), n, static_cast<int>(block_threads));
  return out;
}

std::vector<at::Tensor> cover_2d(int64_t grid_x, int64_t grid_y) {
  at::Tensor counter = at::zeros({1}, at::kInt);
  // Rows are y and columns x, matching the row-major width of 16 * grid_x; a 2 by 3 grid gives 24
  // rows of 32, and full coverage leaves 1 in each of the 768 cells and 768 in counter.
  at::Tensor cells = at::zeros({grid_y * 8, grid_x * 16}, at::kInt);
  launch_cover_2d(counter.data_ptr<int>(), cells.data_ptr<int>(), static_cast<int>(grid_x),
                  static_cast<int>(grid_y));
  return {counter, cells};
}

at::Tensor staged_passes(const at::Tensor& in, int64_t blocks, int64_t block_threads,
                         bool barrier_first) {
  TORCH_CHECK(in.is_cpu() && in.is_contiguous() && in.scalar_type() == at::kInt && in.dim() == 1,
              "in must be a contiguous 1-D int32 CPU tensor");
  // Starts at zero because the blocks accumulate into it: with 3 blocks each item ends as 1 + 2 +
  // 3 = 6 times its input.
  at::Tensor out = at::zeros_like(in);
  launch_staged_passes(in.data_ptr<int>(), out.data_ptr<int>(), static_cast<int>(in.numel()),
                       static_cast<int>(blocks), static_cast<int>(block_threads), barrier_first);
  return out;
}

}  // namespace

PYBIND11_MODULE(_cpu_layer_probe, m) {
  m.def("exchange", &exchange, "Neighbour exchange through shared memory across barriers");
  m.def("block_sum", &block_sum, "Per-block tree reduction with a barrier per level");
  m.def("cover_2d", &cover_2d, "Atomic counts of every thread of a 2-D grid of 16x8 blocks");
  m.def("staged_passes", &staged_passes, "Every block's staged passes over all items");
}
