// polyvane._test_support.cpu_layer_probe: runs the CPU layer's self-test kernels on CPU
// tensors, so the tests can check barriers, shared memory, atomics and grids from Python;
// `barriers` chooses the block runner over the plain one where a kernel runs on either.
#include <torch/extension.h>

#include "probe_kernels.h"

namespace {

ProbeRunner runner_of(bool barriers) { return barriers ? ProbeRunner::blocks : ProbeRunner::plain; }

// Narrows the extents and the byte count to the launch's own types; beyond the two lengths,
// nothing about the values is checked.
ProbeShape shape_of(const std::vector<int64_t>& grid, const std::vector<int64_t>& block,
                    int64_t shared_bytes) {
  // Must run before the loop, which indexes both lists from 0 to 2.
  TORCH_CHECK(grid.size() == 3 && block.size() == 3, "grid and block are (x, y, z)");
  ProbeShape shape{};
  for (int axis = 0; axis < 3; ++axis) {
    shape.grid[axis] = static_cast<unsigned int>(grid[axis]);
    shape.block[axis] = static_cast<unsigned int>(block[axis]);
  }
  shape.shared_bytes = static_cast<std::size_t>(shared_bytes);
  return shape;
}

std::vector<at::Tensor> cover(const std::vector<int64_t>& grid, const std::vector<int64_t>& block,
                              bool barriers) {
  // Comes before the cells are sized, since shape_of throws unless both lists have the three
  // entries that the sizes below read.
  const ProbeShape shape = shape_of(grid, block, 0);
  at::Tensor counter = at::zeros({1}, at::kInt);
  // The dimensions run z, y, x because the kernel marks cell (z * height + y) * width + x. Grid
  // (2, 1, 1) with block (4, 2, 1) gives a [1, 2, 8] tensor; thread (1, 1, 0) of block 1 has
  // global x = 1 * 4 + 1 = 5 and y = 1, so it marks 1 * 8 + 5 = 13, which is cells[0][1][5].
  at::Tensor cells = at::zeros({grid[2] * block[2], grid[1] * block[1], grid[0] * block[0]}, at::kInt);
  launch_cover(counter.data_ptr<int>(), cells.data_ptr<int>(), shape, runner_of(barriers));
  // When each thread runs exactly once, every cell holds 1 and the counter equals the number of
  // cells, 16 in the example above. A thread with coordinates out of range raises the counter
  // alone, so the two then disagree.
  return {counter, cells};
}

at::Tensor arrival_order(int64_t blocks, bool barriers) {
  at::Tensor counter = at::zeros({1}, at::kInt);
  // Ranks start at 0, so a -1 that remains marks a block whose first thread never wrote. If three
  // blocks start in the order 2, 0, 1, the result is [1, 2, 0].
  at::Tensor out = at::full({blocks}, -1, at::kInt);
  launch_arrival_order(counter.data_ptr<int>(), out.data_ptr<int>(), static_cast<int>(blocks),
                       runner_of(barriers));
  return out;
}

int64_t count_threads(const std::vector<int64_t>& grid, const std::vector<int64_t>& block,
                      int64_t shared_bytes, bool barriers) {
  at::Tensor counter = at::zeros({1}, at::kInt);
  // Here the caller's shared_bytes reaches the launch, where cover passes 0; the kernel does
  // nothing but count.
  launch_count_threads(counter.data_ptr<int>(), shape_of(grid, block, shared_bytes),
                       runner_of(barriers));
  return counter.item<int>();
}

void idle(int64_t n) { launch_idle(static_cast<int>(n)); }

at::Tensor exchange(const at::Tensor& in, bool dynamic, int64_t block_threads) {
  // The kernels index the raw pointer with a stride of one int, so a strided view would give them
  // the wrong elements.
  TORCH_CHECK(in.is_cpu() && in.is_contiguous() && in.scalar_type() == at::kInt && in.dim() == 1,
              "in must be a contiguous 1-D int32 CPU tensor");
  at::Tensor out = at::zeros_like(in);
  const int n = static_cast<int>(in.numel());
  // block_threads counts only in the dynamic branch; the static launcher takes no block size, so
  // the argument is ignored there.
  if (dynamic) {
    launch_exchange_dynamic(in.data_ptr<int>(), out.data_ptr<int>(), n, static_cast<int>(block_threads));
  } else {
    launch_exchange_static(in.data_ptr<int>(), out.data_ptr<int>(), n);
  }
  return out;
}

at::Tensor block_sum(const at::Tensor& in, int64_t block_threads) {
  TORCH_CHECK(in.is_cpu() && in.is_contiguous() && in.scalar_type() == at::kInt && in.dim() == 1,
              "in must be a contiguous 1-D int32 CPU tensor");
  const int n = static_cast<int>(in.numel());
  // Rounds up so that a last, partly filled block gets a slot: 10 items in blocks of 4 give (10 +
  // 3) / 4 = 3 sums. No items give no sums. block_threads must be positive, as it is the divisor.
  at::Tensor out = at::zeros({(n + block_threads - 1) / block_threads}, in.options());
  launch_block_sum(in.data_ptr<int>(), out.data_ptr<int>(), n, static_cast<int>(block_threads));
  return out;
}

at::Tensor staged_passes(const at::Tensor& in, int64_t blocks, int64_t block_threads,
                         bool barrier_first) {
  TORCH_CHECK(in.is_cpu() && in.is_contiguous() && in.scalar_type() == at::kInt && in.dim() == 1,
              "in must be a contiguous 1-D int32 CPU tensor");
  // Has to start at zero because the blocks add to it. Block b adds in[j] * (b + 1), so three
  // blocks leave in[j] * (1 + 2 + 3) = 6 * in[j].
  at::Tensor out = at::zeros_like(in);
  launch_staged_passes(in.data_ptr<int>(), out.data_ptr<int>(), static_cast<int>(in.numel()),
                       static_cast<int>(blocks), static_cast<int>(block_threads), barrier_first);
  return out;
}

at::Tensor read_before_write(int64_t blocks) {
  // Row b belongs to block b: column 0 is its static int, column 1 its dynamic one. Blocks write
  // their own index afterwards, so a value left over from another block shows up as that block's
  // index.
  at::Tensor out = at::zeros({blocks, 2}, at::kInt);
  launch_read_before_write(out.data_ptr<int>(), static_cast<int>(blocks));
  return out;
}

int64_t diverging_barrier(int64_t block_threads, bool staged) {
  at::Tensor counter = at::zeros({1}, at::kInt);
  launch_diverging_barrier(counter.data_ptr<int>(), static_cast<int>(block_threads), staged);
  // Only threads that get past the wait are counted: in a block of 64, the lower 32 have returned,
  // so 32 is the count when the upper half is released.
  return counter.item<int>();
}

at::Tensor scale(const at::Tensor& values, double factor) {
  TORCH_CHECK(values.is_cpu() && values.scalar_type() == at::kFloat && values.dim() == 1,
              "values must be a 1-D float32 CPU tensor");
  // The kernel multiplies in place, so the copy keeps the caller's tensor unchanged. It also packs
  // a strided input, which is why the check above doesn't ask for contiguity.
  at::Tensor out = values.clone();
  launch_scale(out.data_ptr<float>(), static_cast<int>(out.numel()), static_cast<float>(factor));
  return out;
}

}  // namespace

// No binding releases the interpreter lock, so other Python threads wait while a probe runs.
void define_cpu_layer_probe(pybind11::module_ m) {
  m.def("exchange", &exchange, "Neighbour exchange through shared memory across barriers");
  m.def("block_sum", &block_sum, "Per-block tree reduction with a barrier per level");
  m.def("cover", &cover, "Atomic counts of every thread of a grid, at its global coordinates");
  m.def("staged_passes", &staged_passes, "Every block's staged passes over all items");
  m.def("read_before_write", &read_before_write, "What shared memory holds when a block starts");
  m.def("arrival_order", &arrival_order, "The order in which a grid's blocks started");
  m.def("diverging_barrier", &diverging_barrier, "A barrier that half of a block never reaches");
  m.def("count_threads", &count_threads, "Threads run by a launch of the given shape");
  m.def("idle", &idle, "n threads that do nothing: the plain runner's own cost");
  m.def("scale", &scale, "values * factor computed in a kernel");
  // Which of the layer's test builds this is (see cpu_layer.h).
#if defined(POLYVANE_CPU_LAYER_CHECKS)
  m.attr("checks") = true;
#else
  // Set in both builds, so that a test can read the attribute without first asking whether it
  // exists.
  m.attr("checks") = false;
#endif
#if defined(POLYVANE_CPU_GPU_ARITHMETIC)
  m.attr("gpu_arithmetic") = true;
#else
  m.attr("gpu_arithmetic") = false;
#endif
}
