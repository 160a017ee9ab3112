// The CPU layer's block runner, for the kernel files with barriers (block_barriers.h): blocks
// go to workers of torch's intra-op pool through an atomic counter, and each worker runs
// the threads of its block, switching to fibers from Boost.Context only once a thread
// waits at a barrier. A module none of whose kernels has barriers links none of this.
#include <ATen/Parallel.h>

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "cpu_block_barriers.h"
#include "cpu_layer_checks.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace cpu_layer {
namespace {

namespace ctx = boost::context;

// Kernels keep their state in a few registers' worth of locals; 64 KiB, with a guard page
// below each stack, leaves ample room and turns an overflow into a fault, not corruption.
constexpr std::size_t kFiberStackBytes = 64 * 1024;

// A fiber stack with an inaccessible guard page below it.
class GuardedStack {
 public:
  GuardedStack() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_bytes_ = kFiberStackBytes + page;
    base_ = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    mprotect(base_, page, PROT_NONE);
  }
  ~GuardedStack() {
#if defined(__SANITIZE_ADDRESS__)
    // A fiber leaves its entry frames' red zones marked when it ends by switching away
    // rather than returning; the pages, unmapped, may come back as another allocation,
    // which AddressSanitizer would then take for a stack.
    ASAN_UNPOISON_MEMORY_REGION(base_, mapped_bytes_);
#endif
    munmap(base_, mapped_bytes_);
  }
  GuardedStack(const GuardedStack&) = delete;
  GuardedStack& operator=(const GuardedStack&) = delete;

  ctx::stack_context context() const {
    ctx::stack_context stack;
    stack.size = kFiberStackBytes;
    stack.sp = static_cast<char*>(base_) + mapped_bytes_;  // stacks grow down
    return stack;
  }

 private:
  void* base_ = nullptr;
  std::size_t mapped_bytes_ = 0;
};

// A stack handed to a fiber and kept by the worker afterwards, so that no block pays for
// mapping stacks.
struct BorrowedStack {
  ctx::stack_context stack;
  ctx::stack_context allocate() { return stack; }
  void deallocate(ctx::stack_context&) noexcept {}
};

// What one pool thread keeps across blocks and launches: fiber stacks, shared memory and
// the state of the block it is running.
struct Worker {
  std::vector<std::unique_ptr<GuardedStack>> stacks;
  std::unique_ptr<std::max_align_t[]> shared;
  std::size_t shared_capacity = 0;

  // The running block.
  ThreadBody body = nullptr;
  const void* call = nullptr;
  unsigned int num_threads = 0;
  bool fibers_started = false;
  unsigned int anchor = 0;   // the thread that runs on the worker's own stack
  unsigned int running = 0;  // the fiber being run, while in_fiber
  bool in_fiber = false;
  std::vector<ctx::fiber> fibers;     // where each fiber thread continues
  std::vector<ctx::fiber> to_anchor;  // how each fiber thread returns to the anchor
  std::vector<unsigned char> finished;
  // Block-wide steps: how many the block has run, and how many each thread has reached.
  unsigned int steps_claimed = 0;
  std::vector<unsigned int> steps_reached;
  std::vector<unsigned int> barriers_passed;  // per thread, counted in the checking mode
  std::size_t shared_bytes = 0;               // the launch's dynamic shared memory

  void reserve_shared(std::size_t bytes) {
    if (bytes <= shared_capacity) return;
    const std::size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    shared = std::make_unique<std::max_align_t[]>(words);
    shared_capacity = words * sizeof(std::max_align_t);
  }

  ctx::stack_context stack_for(unsigned int thread) {
    while (stacks.size() <= thread) stacks.push_back(std::make_unique<GuardedStack>());
    return stacks[thread]->context();
  }
};

// On the heap, so that the module's thread-local block stays a few bytes: the built-ins'
// initial-exec model puts all of it in the static TLS space that glibc keeps for modules
// loaded by dlopen, shared by every such module of the process.
Worker& this_worker() {
  thread_local const std::unique_ptr<Worker> worker = std::make_unique<Worker>();
  return *worker;
}

void enter_thread(unsigned int linear) {
  threadIdx.x = linear % blockDim.x;
  threadIdx.y = (linear / blockDim.x) % blockDim.y;
  threadIdx.z = linear / (blockDim.x * blockDim.y);
}

// Runs every fiber thread that has not finished until it waits at the next barrier or
// returns: one barrier phase for all of them.
void run_fibers_one_phase() {
  Worker& worker = this_worker();
  for (unsigned int t = worker.anchor + 1; t < worker.num_threads; ++t) {
    if (worker.finished[t]) continue;
    worker.running = t;
    worker.in_fiber = true;
    enter_thread(t);
    worker.fibers[t] = std::move(worker.fibers[t]).resume();
    worker.in_fiber = false;
  }
  enter_thread(worker.anchor);
}

// The first barrier of a block: the thread that reached it becomes the anchor, the threads
// before it have already returned, and every thread after it gets a fiber of its own.
void start_fibers() {
  Worker& worker = this_worker();
  worker.fibers_started = true;
  worker.fibers.resize(worker.num_threads);
  worker.to_anchor.resize(worker.num_threads);
  worker.finished.assign(worker.num_threads, 0);
  if constexpr (kChecking) worker.barriers_passed.assign(worker.num_threads, 0);
  for (unsigned int t = worker.anchor + 1; t < worker.num_threads; ++t) {
    worker.fibers[t] = ctx::fiber(std::allocator_arg, BorrowedStack{worker.stack_for(t)},
                                  [t, &worker](ctx::fiber&& anchor) {
                                    worker.to_anchor[t] = std::move(anchor);
                                    worker.body(worker.call);
                                    worker.finished[t] = 1;
                                    return std::move(worker.to_anchor[t]);
                                  });
  }
}

void run_block(uint3 block) {
  Worker& worker = this_worker();
  blockIdx = block;
  worker.fibers_started = false;
  worker.steps_claimed = 0;
  worker.steps_reached.assign(worker.num_threads, 0);
  if constexpr (kChecking) poison_shared_memory(worker.shared.get(), worker.shared_bytes);
  unsigned int t = 0;
  for (; t < worker.num_threads && !worker.fibers_started; ++t) {
    worker.anchor = t;
    enter_thread(t);
    worker.body(worker.call);
  }
  if (!worker.fibers_started) {
    if constexpr (kChecking) require_uniform(worker.steps_reached, 0, "block-wide steps");
    return;
  }
  // The anchor has returned; the rest keep meeting at barriers among themselves.
  auto unfinished = [&worker] {
    for (unsigned int u = worker.anchor + 1; u < worker.num_threads; ++u)
      if (!worker.finished[u]) return true;
    return false;
  };
  while (unfinished()) run_fibers_one_phase();
  if constexpr (kChecking) {
    require_uniform(worker.barriers_passed, worker.anchor, "__syncthreads()");
    require_uniform(worker.steps_reached, 0, "block-wide steps");
  }
}

}  // namespace

void* dynamic_shared_memory() { return this_worker().shared.get(); }

bool claim_block_step() {
  Worker& worker = this_worker();
  const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const bool first = worker.steps_reached[thread]++ == worker.steps_claimed;
  if (first) ++worker.steps_claimed;
  return first;
}

const char* run_blocks(dim3 grid, dim3 block, std::size_t shared_bytes, ThreadBody body,
                       const void* call) {
  const std::uint64_t blocks_per_layer = std::uint64_t{grid.x} * grid.y;
  const std::uint64_t num_blocks = blocks_per_layer * grid.z;
  const std::uint64_t threads = std::uint64_t{block.x} * block.y * block.z;
  if (num_blocks == 0 || threads == 0) return nullptr;
  if (const char* refusal = launch_refusal(grid, block, shared_bytes)) return refusal;

  const BlockOrder order(num_blocks);
  std::atomic<std::uint64_t> next_block{0};
  const std::int64_t workers =
      static_cast<std::int64_t>(std::min<std::uint64_t>(at::get_num_threads(), num_blocks));
  at::parallel_for(0, workers, 1, [&](std::int64_t begin, std::int64_t end) {
    const KernelArithmetic arithmetic;
    Worker& worker = this_worker();
    for (std::int64_t w = begin; w < end; ++w) {
      worker.reserve_shared(shared_bytes);
      worker.shared_bytes = shared_bytes;
      worker.body = body;
      worker.call = call;
      worker.num_threads = static_cast<unsigned int>(threads);
      blockDim = block;
      gridDim = grid;
      for (std::uint64_t n; (n = next_block.fetch_add(1, std::memory_order_relaxed)) < num_blocks;) {
        const std::uint64_t b = order.block(n);
        const std::uint64_t in_layer = b % blocks_per_layer;
        run_block(uint3{static_cast<unsigned int>(in_layer % grid.x),
                        static_cast<unsigned int>(in_layer / grid.x),
                        static_cast<unsigned int>(b / blocks_per_layer)});
      }
    }
  });
  return nullptr;
}

}  // namespace cpu_layer

void __syncthreads() {
  using namespace cpu_layer;
  Worker& worker = this_worker();
  if (!worker.in_fiber && !worker.fibers_started) start_fibers();
  if constexpr (kChecking) ++worker.barriers_passed[worker.in_fiber ? worker.running : worker.anchor];
  if (worker.in_fiber) {
    const unsigned int me = worker.running;
    worker.to_anchor[me] = std::move(worker.to_anchor[me]).resume();
    return;
  }
  run_fibers_one_phase();
}
