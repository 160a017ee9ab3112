// Launchers of the CPU layer's self-test kernels (raw pointers and counts only).
#pragma once

#include <cstddef>

// out[i] = sum over a round of block-mates' values exchanged through static shared memory
// across barriers; see probe_kernels.cu for the exact pattern.
void launch_exchange_static(const int* in, int* out, int n);
// The same exchange through dynamic shared memory of block_threads ints.
void launch_exchange_dynamic(const int* in, int* out, int n, int block_threads);
// out[block] = sum of in over the block, by a tree reduction with a barrier per level.
void launch_block_sum(const int* in, int* out, int n, int block_threads);
// Every thread of a grid_x by grid_y grid of 16x8 blocks adds 1 to counter and to the
// cell of its global (x, y) coordinates in cells (width 16 * grid_x, row-major).
void launch_cover_2d(int* counter, int* cells, int grid_x, int grid_y);
// Each of `blocks` blocks passes over all n items with block_staged_passes, adding in[j]
// times its block number plus one to out[j]; optionally after a first barrier.
void launch_staged_passes(const int* in, int* out, int n, int blocks, int block_threads,
                          bool barrier_first);

// out[2 b] and out[2 b + 1] = what block b's static and dynamic shared int held before it
// wrote them (its own index) there; blocks of 32 threads.
void launch_read_before_write(int* out, int blocks);
// out[b] = the rank at which block b started among all blocks (from an atomic counter).
void launch_arrival_order(int* counter, int* out, int blocks);
// One block whose lower half returns while its upper half waits at a barrier (or, staged,
// runs block_staged_passes), then counts.
void launch_diverging_barrier(int* counter, int block_threads, bool staged);

// A launch's grid, block and dynamic shared-memory size as given, unchecked.
struct ProbeShape {
  unsigned int grid[3];
  unsigned int block[3];
  std::size_t shared_bytes;
};
// Every thread of the launch adds 1 to counter.
void launch_count_threads(int* counter, const ProbeShape& shape);
// values[i] *= factor in a kernel: the kernels' floating-point mode, seen on denormals.
void launch_scale(float* values, int n, float factor);
