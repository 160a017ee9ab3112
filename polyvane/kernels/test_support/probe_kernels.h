// Launchers of the CPU layer's self-test kernels (raw pointers and counts only).
#pragma once

#include <cstddef>

// A launch's grid, block and dynamic shared-memory size as given, unchecked.
struct ProbeShape {
  unsigned int grid[3];
  unsigned int block[3];
  std::size_t shared_bytes;
};

// Which of the CPU layer's runners a probe kernel runs on: the plain loop over threads, or
// the block runner of the kernel files with barriers.
enum class ProbeRunner { plain, blocks };

// Kernels with barriers or shared memory (probe_kernels.cu, the block runner):
// out[i] = sum over a round of block-mates' values exchanged through static shared memory
// across barriers; see probe_kernels.cu for the exact pattern.
void launch_exchange_static(const int* in, int* out, int n);
// The same exchange through dynamic shared memory of block_threads ints.
void launch_exchange_dynamic(const int* in, int* out, int n, int block_threads);
// out[block] = sum of in over the block, by a tree reduction with a barrier per level.
void launch_block_sum(const int* in, int* out, int n, int block_threads);
// Each of `blocks` blocks passes over all n items with block_staged_passes, adding in[j]
// times its block number plus one to out[j]; optionally after a first barrier.
void launch_staged_passes(const int* in, int* out, int n, int blocks, int block_threads,
                          bool barrier_first);
// out[2 b] and out[2 b + 1] = what block b's static and dynamic shared int held before it
// wrote them (its own index) there; blocks of 32 threads.
void launch_read_before_write(int* out, int blocks);
// One block whose lower half returns while its upper half waits at a barrier (or, staged,
// runs block_staged_passes), then counts.
void launch_diverging_barrier(int* counter, int block_threads, bool staged);

// Kernels on either runner (runner_probe_kernels.h):
// Every thread of the launch adds 1 to counter and to the cell of its global (x, y, z)
// coordinates in cells (x fastest, then y, then z).
void launch_cover(int* counter, int* cells, const ProbeShape& shape, ProbeRunner runner);
// Every thread of the launch adds 1 to counter.
void launch_count_threads(int* counter, const ProbeShape& shape, ProbeRunner runner);
// out[b] = the rank at which block b started among all blocks (from an atomic counter).
void launch_arrival_order(int* counter, int* out, int blocks, ProbeRunner runner);

// Kernels without barriers (plain_probe_kernels.cu, the plain runner):
// values[i] *= factor in a kernel: the kernels' floating-point mode, seen on denormals.
void launch_scale(float* values, int n, float factor);
// n threads in blocks of 256 that do nothing but find their index and leave: what the
// layer itself costs per thread.
void launch_idle(int n);
