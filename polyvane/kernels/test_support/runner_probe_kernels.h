// Probe kernels that run on either of the CPU layer's runners: included by the file with
// barriers (block runner) and by the file without (plain runner), each instantiating them
// for its own runner, so that both are held to the same answers.
#pragma once

#include "platform/launch.h"
#include "probe_kernels.h"

// The plain runner's instances (plain_probe_kernels.cu), which the block runner's file
// dispatches to.
void launch_cover_plain(int* counter, int* cells, const ProbeShape& shape);
void launch_arrival_order_plain(int* counter, int* out, int blocks);
void launch_count_threads_plain(int* counter, const ProbeShape& shape);

namespace {

// Every probe kernel takes these; each reads the fields it needs.
struct ProbeKernelParams {
  const int* in;
  int* out;
  int n;
  int* counter;
  int* cells;
  int width;
  float* values;
  float factor;
};

// Every thread adds 1 to counter and to the cell of its global (x, y, z) coordinates; a
// thread whose coordinates lie outside its block or grid counts but marks no cell.
__global__ void cover_kernel(const ProbeKernelParams p) {
  atomicAdd(p.counter, 1);
  if (threadIdx.x >= blockDim.x || threadIdx.y >= blockDim.y || threadIdx.z >= blockDim.z ||
      blockIdx.x >= gridDim.x || blockIdx.y >= gridDim.y || blockIdx.z >= gridDim.z) {
    return;
  }
  const long long x = blockIdx.x * blockDim.x + threadIdx.x;
  const long long y = blockIdx.y * blockDim.y + threadIdx.y;
  const long long z = blockIdx.z * blockDim.z + threadIdx.z;
  const long long width = gridDim.x * blockDim.x;
  const long long height = gridDim.y * blockDim.y;
  atomicAdd(&p.cells[(z * height + y) * width + x], 1);
}

// out[block] = the order in which the blocks' first threads arrived.
__global__ void arrival_order_kernel(const ProbeKernelParams p) {
  if (threadIdx.x == 0) p.out[blockIdx.x] = atomicAdd(p.counter, 1);
}

__global__ void count_threads_kernel(const ProbeKernelParams p) { atomicAdd(p.counter, 1); }

polyvane::LaunchShape probe_shape(const ProbeShape& shape) {
  return polyvane::LaunchShape{dim3(shape.grid[0], shape.grid[1], shape.grid[2]),
                               dim3(shape.block[0], shape.block[1], shape.block[2]),
                               shape.shared_bytes};
}

void launch_cover_here(int* counter, int* cells, const ProbeShape& shape) {
  ProbeKernelParams p{};
  p.counter = counter;
  p.cells = cells;
  polyvane::launch_kernel<cover_kernel>("cover", probe_shape(shape), polyvane::KernelStream{}, p);
}

void launch_count_threads_here(int* counter, const ProbeShape& shape) {
  ProbeKernelParams p{};
  p.counter = counter;
  polyvane::launch_kernel<count_threads_kernel>("count_threads", probe_shape(shape),
                                                polyvane::KernelStream{}, p);
}

void launch_arrival_order_here(int* counter, int* out, int blocks) {
  ProbeKernelParams p{};
  p.counter = counter;
  p.out = out;
  polyvane::launch_kernel<arrival_order_kernel>("arrival_order",
                                                polyvane::LaunchShape{dim3(blocks), dim3(32)},
                                                polyvane::KernelStream{}, p);
}

}  // namespace
