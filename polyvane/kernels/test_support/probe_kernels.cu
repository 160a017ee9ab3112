// Self-test kernels of the CPU layer. Each one gives the wrong answer if the threads of a
// block ran one after another instead of meeting at barriers, if shared memory were not
// shared by a block, or if atomics lost updates.
#include "platform/block_passes.h"
#include "platform/launch.h"
#include "probe_kernels.h"
#include "runner_probe_kernels.h"

namespace {

constexpr int kExchangeThreads = 128;

// Each thread publishes its value, reads its right neighbour's after a barrier, and after
// a second barrier (which keeps the neighbour's slot from being overwritten early)
// publishes that sum and reads its left neighbour's: out = in[t-1] + in[t] + in[t] + in[t+1]
// within the block, wrapping around.
__device__ int exchange_with_neighbours(int* slots, int value) {
  const int t = threadIdx.x;
  const int n = blockDim.x;
  slots[t] = value;
  __syncthreads();
  const int with_right = value + slots[(t + 1) % n];
  __syncthreads();
  slots[t] = with_right;
  __syncthreads();
  return with_right + slots[(t + n - 1) % n];
}

__global__ void exchange_static_kernel(const ProbeKernelParams p) {
  __shared__ int slots[kExchangeThreads];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  // Every thread of the block takes part in the barriers; only those inside the data
  // write a result.
  const int r = exchange_with_neighbours(slots, i < p.n ? p.in[i] : 0);
  if (i < p.n) p.out[i] = r;
}

__global__ void exchange_dynamic_kernel(const ProbeKernelParams p) {
  int* slots = dynamic_shared_memory<int>();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const int r = exchange_with_neighbours(slots, i < p.n ? p.in[i] : 0);
  if (i < p.n) p.out[i] = r;
}

__global__ void block_sum_kernel(const ProbeKernelParams p) {
  const int* in = p.in;
  const int n = p.n;
  int* partial = dynamic_shared_memory<int>();
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  partial[t] = i < n ? in[i] : 0;
  __syncthreads();
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) partial[t] += partial[t + stride];
    __syncthreads();
  }
  if (t == 0) p.out[blockIdx.x] = partial[0];
}

// Every block passes over all n items: thread t stages item j times the block's number plus
// one and then adds its own slot to out[j], so out[j] = in[j] (1 + 2 + ... + blocks). With
// p.width set the block first meets at a barrier, so that the passes begin on fibers.
__global__ void staged_passes_kernel(const ProbeKernelParams p) {
  int* slots = dynamic_shared_memory<int>();
  if (p.width != 0) __syncthreads();
  const int factor = static_cast<int>(blockIdx.x) + 1;
  block_staged_passes(
      p.n, [&](int t, int j) { slots[t] = p.in[j] * factor; },
      [&](int t, int j) { atomicAdd(&p.out[j], slots[t]); });
}

// Thread 0 of each block records what static and dynamic shared memory hold before the
// block writes them, then writes them: a kernel that reads shared memory it has not written.
__global__ void read_before_write_kernel(const ProbeKernelParams p) {
  __shared__ int unwritten;
  int* dynamic = dynamic_shared_memory<int>();
  if (threadIdx.x != 0) return;
  p.out[2 * blockIdx.x] = unwritten;
  p.out[2 * blockIdx.x + 1] = dynamic[0];
  unwritten = static_cast<int>(blockIdx.x);
  dynamic[0] = static_cast<int>(blockIdx.x);
}

// The lower half of the block returns while the upper half waits at a barrier, or (with
// p.width set) goes on to staged passes, whose barriers it meets alone.
__global__ void diverging_barrier_kernel(const ProbeKernelParams p) {
  if (threadIdx.x < blockDim.x / 2) return;
  if (p.width != 0) {
    block_staged_passes(1, [](int, int) {}, [&](int, int) { atomicAdd(p.counter, 1); });
  } else {
    __syncthreads();
  }
  atomicAdd(p.counter, 1);
}

polyvane::LaunchShape blocks_of(int n, int block_threads, std::size_t shared_bytes) {
  polyvane::LaunchShape shape = polyvane::one_thread_per_item(n, block_threads);
  shape.shared_bytes = shared_bytes;
  return shape;
}

}  // namespace

void launch_exchange_static(const int* in, int* out, int n) {
  ProbeKernelParams p{};
  p.in = in;
  p.out = out;
  p.n = n;
  polyvane::launch_kernel<exchange_static_kernel>(
      "exchange", blocks_of(n, kExchangeThreads, 0), polyvane::KernelStream{}, p);
}

void launch_exchange_dynamic(const int* in, int* out, int n, int block_threads) {
  ProbeKernelParams p{};
  p.in = in;
  p.out = out;
  p.n = n;
  polyvane::launch_kernel<exchange_dynamic_kernel>(
      "exchange", blocks_of(n, block_threads, block_threads * sizeof(int)),
      polyvane::KernelStream{}, p);
}

void launch_block_sum(const int* in, int* out, int n, int block_threads) {
  ProbeKernelParams p{};
  p.in = in;
  p.out = out;
  p.n = n;
  polyvane::launch_kernel<block_sum_kernel>(
      "block_sum", blocks_of(n, block_threads, block_threads * sizeof(int)),
      polyvane::KernelStream{}, p);
}

void launch_staged_passes(const int* in, int* out, int n, int blocks, int block_threads,
                          bool barrier_first) {
  ProbeKernelParams p{};
  p.in = in;
  p.out = out;
  p.n = n;
  p.width = barrier_first ? 1 : 0;
  polyvane::launch_kernel<staged_passes_kernel>(
      "staged_passes",
      polyvane::LaunchShape{dim3(blocks), dim3(block_threads), block_threads * sizeof(int)},
      polyvane::KernelStream{}, p);
}

void launch_read_before_write(int* out, int blocks) {
  ProbeKernelParams p{};
  p.out = out;
  polyvane::launch_kernel<read_before_write_kernel>(
      "read_before_write", polyvane::LaunchShape{dim3(blocks), dim3(32), sizeof(int)},
      polyvane::KernelStream{}, p);
}

void launch_diverging_barrier(int* counter, int block_threads, bool staged) {
  ProbeKernelParams p{};
  p.counter = counter;
  p.width = staged ? 1 : 0;
  polyvane::launch_kernel<diverging_barrier_kernel>(
      "diverging_barrier", polyvane::LaunchShape{dim3(1), dim3(block_threads)},
      polyvane::KernelStream{}, p);
}

void launch_cover(int* counter, int* cells, const ProbeShape& shape, ProbeRunner runner) {
  if (runner == ProbeRunner::plain) {
    launch_cover_plain(counter, cells, shape);
  } else {
    launch_cover_here(counter, cells, shape);
  }
}

void launch_arrival_order(int* counter, int* out, int blocks, ProbeRunner runner) {
  if (runner == ProbeRunner::plain) {
    launch_arrival_order_plain(counter, out, blocks);
  } else {
    launch_arrival_order_here(counter, out, blocks);
  }
}

void launch_count_threads(int* counter, const ProbeShape& shape, ProbeRunner runner) {
  if (runner == ProbeRunner::plain) {
    launch_count_threads_plain(counter, shape);
  } else {
    launch_count_threads_here(counter, shape);
  }
}
