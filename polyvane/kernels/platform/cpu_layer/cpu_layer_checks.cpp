/*
 * Backs both runners with launch limits, a floating-point mode and, in the checking build, a
 * shuffled order of work and tests of the barrier rules. A launch passes launch_refusal before it
 * takes a BlockOrder, and each worker holds a KernelArithmetic while it runs kernels. In that
 * build the block runner calls poison_shared_memory before a block's first thread and
 * require_uniform after its last.
 */
#include "cpu_layer_checks.h"

#include "cpu_block_barriers.h"

#include <link.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(POLYVANE_CPU_GPU_ARITHMETIC)
#include <xmmintrin.h>
#endif

// The bounds of the section that holds every static shared array of this module (see
// __shared__ in cpu_layer.h). The layer keeps one byte there itself, so the section exists
// in every module, with or without shared arrays of its own.
extern "C" char __start_polyvane_static_shared[];
extern "C" char __stop_polyvane_static_shared[];
__shared__ char static_shared_marker __attribute__((used));

namespace cpu_layer {
namespace {

std::uint64_t mixed(std::uint64_t x) {  // splitmix64's finaliser
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The counter keeps two launches in the same clock tick from sharing a seed; the clock varies the
// seeds from one process to the next.
std::uint64_t launch_seed() {
  static std::atomic<std::uint64_t> launches{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return mixed(static_cast<std::uint64_t>(now) ^ mixed(launches.fetch_add(1)));
}

// Where the calling thread's copy of the section lies: its offset inside the module's TLS
// segment, applied to this thread's instance of that segment.
struct StaticShared {
  char* begin = nullptr;
  std::size_t bytes = 0;
};

int find_in_module(dl_phdr_info* info, std::size_t, void* found) {
  const auto start = reinterpret_cast<std::uintptr_t>(__start_polyvane_static_shared);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_TLS) continue;
    const std::uintptr_t image = info->dlpi_addr + segment.p_vaddr;
    // Only the module whose TLS image contains the section matches: with an image at 0x1000 of
    // 0x80 bytes and the section at 0x1040, the offset is 0x40 into this thread's block. A null
    // dlpi_tls_data means that this thread has no block for the module yet.
    if (start < image || start >= image + segment.p_memsz || info->dlpi_tls_data == nullptr) continue;
    auto& where = *static_cast<StaticShared*>(found);
    where.begin = static_cast<char*>(info->dlpi_tls_data) + (start - image);
    where.bytes = static_cast<std::size_t>(__stop_polyvane_static_shared - __start_polyvane_static_shared);
    return 1;
  }
  return 0;
}

StaticShared locate_static_shared() {
  static_shared_marker = 0;  // makes sure this thread's TLS block of the module exists
  StaticShared found;
  dl_iterate_phdr(find_in_module, &found);
  if (found.begin == nullptr) {
    std::fputs("polyvane CPU layer: cannot find this thread's static shared memory\n", stderr);
    std::abort();
  }
  return found;
}

}  // namespace

// num_blocks must not be zero, as it is a divisor here; the runners return early on empty
// launches.
BlockOrder::BlockOrder(std::uint64_t num_blocks) {
  if constexpr (!kChecking) return;
  count_ = num_blocks;
  const std::uint64_t seed = launch_seed();
  offset_ = seed % num_blocks;
  // A stride coprime to the count visits each block once before repeating. For 6 blocks, a first
  // stride of 4 shares the factor 2, so the loop moves on to 5; a stride of 0 moves on to 1.
  stride_ = mixed(seed) % num_blocks;
  while (std::gcd(stride_, num_blocks) != 1) stride_ = (stride_ + 1) % num_blocks;
}

const char* launch_refusal(dim3 grid, dim3 block, std::size_t shared_bytes) {
  if (grid.x > 2147483647u) return "invalid configuration argument (grid x is at most 2147483647 blocks)";
  if (grid.y > 65535 || grid.z > 65535)
    return "invalid configuration argument (grid y and z are at most 65535 blocks)";
  if (block.x > 1024 || block.y > 1024 || block.z > 64)
    return "invalid configuration argument (block x and y are at most 1024 threads, z at most 64)";
  if (std::uint64_t{block.x} * block.y * block.z > 1024)
    return "invalid configuration argument (more than 1024 threads per block)";
  if (shared_bytes > 48 * 1024)
    return "invalid argument (more than 48 KiB of dynamic shared memory per block)";
  return nullptr;
}


void poison_shared_memory(void* dynamic, std::size_t bytes) {
  thread_local const StaticShared static_shared = locate_static_shared();
  std::memset(static_shared.begin, 0xff, static_shared.bytes);
  // The dynamic pointer may be null when the launch asks for no bytes.
  if (bytes > 0) std::memset(dynamic, 0xff, bytes);
}

// Barrier counts are compared with the anchor's: if thread 2 is the first to wait, threads 0 and 1
// have returned with 0 and the check stops at thread 0. The message reads blockIdx, so call this
// on the worker before it moves to another block.
void require_uniform(const std::vector<unsigned int>& passed, unsigned int reference, const char* what) {
  const unsigned int expected = passed[reference];
  for (unsigned int t = 0; t < passed.size(); ++t) {
    if (passed[t] == expected) continue;
    std::fprintf(stderr,
                 "polyvane CPU layer: in block (%u, %u, %u), thread %u passed %u %s before "
                 "returning but thread %u passed %u: every thread of a block must reach "
                 "every barrier (on a GPU this kernel hangs or corrupts the block)\n",
                 blockIdx.x, blockIdx.y, blockIdx.z, t, passed[t], what, reference, expected);
    std::abort();
  }
}

#if defined(POLYVANE_CPU_GPU_ARITHMETIC)
// MXCSR's flush-to-zero (bit 15) and denormals-are-zero (bit 6) bits.
constexpr unsigned int kFlushDenormals = 0x8040;
// MXCSR belongs to the thread, so each worker needs its own instance; restoring it gives the pool
// thread back its earlier mode.
KernelArithmetic::KernelArithmetic() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushDenormals); }
KernelArithmetic::~KernelArithmetic() { _mm_setcsr(saved_); }
#else
KernelArithmetic::KernelArithmetic() = default;
KernelArithmetic::~KernelArithmetic() = default;
#endif

}  // namespace cpu_layer
