// The CPU side of barriers and shared memory (see platform/block_barriers.h): what only the
// block runner provides, which runs a block's threads on one worker, as a plain loop until
// a thread first waits at __syncthreads and from then on as fibers.
#pragma once

#include "cpu_layer.h"

// A block's static shared arrays: one instance per worker, shared by the fibers it runs.
// They all live in one thread-local section of their own, so that the checking mode can
// poison them at the start of every block without knowing their names. g++ cannot put the
// arrays of inline or template functions (each in a group of its own) into one section
// with those of plain functions: a kernel file that mixes the two fails to compile with a
// "section type conflict"; declare such arrays in plain __global__ functions, or use
// dynamic shared memory.
#define __shared__ static thread_local __attribute__((section("polyvane_static_shared")))

// Waits until every thread of the block that has not finished arrives here.
void __syncthreads();

namespace cpu_layer {

// The current block's dynamic shared memory: shared_bytes of the launch, 16-byte aligned.
void* dynamic_shared_memory();

// For a block-wide step that every thread of a block reaches in the same order (see
// block_passes.h): true for the first thread of the block to reach its next such step,
// which then runs the step for the whole block; false for every other thread.
bool claim_block_step();

// Runs body(call) once for every thread of every block of the grid, a block at a time on
// a worker of torch's intra-op pool, and returns when all have finished: nullptr, or, for
// a launch that CUDA would refuse, its message (see launch_refusal; nothing runs then).
//
// Built with POLYVANE_CPU_LAYER_CHECKS, the block runner is as unforgiving as a GPU:
// static and dynamic shared memory hold garbage (all bits set: NaN as a float, -1 as an
// int) when a block starts, and a block whose threads do not all pass the same number of
// barriers or block-wide steps aborts the process with a message (a GPU hangs or corrupts
// the block).
using ThreadBody = void (*)(const void* call);
const char* run_blocks(dim3 grid, dim3 block, std::size_t shared_bytes, ThreadBody body,
                       const void* call);

}  // namespace cpu_layer
