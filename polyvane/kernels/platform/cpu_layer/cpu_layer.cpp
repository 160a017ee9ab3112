// The CPU layer's plain runner: ranges of a launch's threads go to workers of torch's
// intra-op pool through an atomic counter; each range runs as the loop that thread_range.h
// instantiates in the kernel's file.
#include "cpu_layer.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "cpu_layer_checks.h"

namespace cpu_layer {
namespace {

// What the latest plain launch of this module kept each worker busy with, for the
// benchmarks' account of scaling (polyvane_cpu_layer_last_launch): two clock reads per
// range, a few hundred per launch at most.
constexpr int kProfiledWorkers = 64;
struct LaunchProfile {
  std::atomic<std::int64_t> busy_ns[kProfiledWorkers];
  std::int64_t wall_ns = 0;
  int workers = 0;
};
LaunchProfile last_launch;

class LaunchTimer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LaunchTimer(std::int64_t workers) : start_(Clock::now()) {
    last_launch.workers = static_cast<int>(std::min<std::int64_t>(workers, kProfiledWorkers));
    for (auto& busy : last_launch.busy_ns) busy.store(0, std::memory_order_relaxed);
  }
  ~LaunchTimer() { last_launch.wall_ns = elapsed_ns(start_); }
  Clock::time_point now() const { return Clock::now(); }
  void add_busy(std::int64_t worker, Clock::time_point since) const {
    if (worker < kProfiledWorkers)
      last_launch.busy_ns[worker].fetch_add(elapsed_ns(since), std::memory_order_relaxed);
  }

 private:
  static std::int64_t elapsed_ns(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
  }
  Clock::time_point start_;
};

// How many threads of a plain launch a worker takes at a time: enough ranges for every
// worker to take several (uneven threads, such as rays, then even out), yet few enough that
// a range's start (an atomic increment and a division) is lost in the threads it runs. A
// small launch gets ranges of a thread or a few, so that it still spreads over the pool.
constexpr std::uint64_t kRangesPerWorker = 16;
constexpr std::uint64_t kMaxRangeThreads = std::uint64_t{1} << 16;

}  // namespace

const char* run_thread_ranges(dim3 grid, dim3 block, std::size_t shared_bytes, RangeBody body,
                              const void* call) {
  const std::uint64_t num_blocks = std::uint64_t{grid.x} * grid.y * grid.z;
  const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
  if (num_blocks == 0 || per_block == 0) return nullptr;
  if (const char* refusal = launch_refusal(grid, block, shared_bytes)) return refusal;

  const std::uint64_t threads = num_blocks * per_block;
  const std::uint64_t pool = static_cast<std::uint64_t>(std::max(at::get_num_threads(), 1));
  // The checking build hands out whole blocks in a shuffled order.
  const std::uint64_t range =
      kChecking ? per_block
                : std::clamp<std::uint64_t>(threads / (pool * kRangesPerWorker), 1, kMaxRangeThreads);
  const std::uint64_t num_ranges = (threads + range - 1) / range;
  const BlockOrder order(kChecking ? num_ranges : 1);
  std::atomic<std::uint64_t> next_range{0};
  const std::int64_t workers = static_cast<std::int64_t>(std::min(pool, num_ranges));
  LaunchTimer timer(workers);
  const auto work = [&](std::int64_t w) {
    const KernelArithmetic arithmetic;
    blockDim = block;
    gridDim = grid;
    for (std::uint64_t n; (n = next_range.fetch_add(1, std::memory_order_relaxed)) < num_ranges;) {
      const std::uint64_t first = order.block(n) * range;
      const auto start = timer.now();
      body(call, first, std::min(first + range, threads));
      timer.add_busy(w, start);
    }
  };
  if (workers == 1) {
    work(0);
    return nullptr;
  }
  at::parallel_for(0, workers, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t w = begin; w < end; ++w) work(w);
  });
  return nullptr;
}

}  // namespace cpu_layer

// The latest plain launch of this module: its workers (the return value) and, for up to
// `capacity` of them, the time each spent running ranges, then the launch's wall time, in
// seconds. Exported for the benchmarks alone (bench/bench_scaling.py, through ctypes);
// no module's function table names it.
extern "C" __attribute__((visibility("default"))) int polyvane_cpu_layer_last_launch(
    double* seconds, int capacity) {
  using cpu_layer::last_launch;
  const int shown = std::min(capacity - 1, last_launch.workers);
  for (int w = 0; w < shown; ++w) seconds[w] = last_launch.busy_ns[w].load() * 1e-9;
  if (shown >= 0) seconds[shown] = last_launch.wall_ns * 1e-9;
  return last_launch.workers;
}
