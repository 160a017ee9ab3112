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
