// Self-test kernels of the CPU layer's plain runner: files without barriers run their
// kernels as a loop over ranges of threads.
#include "platform/launch.h"
#include "probe_kernels.h"
#include "runner_probe_kernels.h"

namespace {

__global__ void scale_kernel(const ProbeKernelParams p) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < p.n) p.values[i] *= p.factor;
}

__global__ void idle_kernel(const ProbeKernelParams p) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < p.n) asm volatile("" ::"r"(i));  // kept, costing nothing: the thread has "run"
}

}  // namespace

void launch_cover_plain(int* counter, int* cells, const ProbeShape& shape) {
  launch_cover_here(counter, cells, shape);
}

void launch_arrival_order_plain(int* counter, int* out, int blocks) {
  launch_arrival_order_here(counter, out, blocks);
}

void launch_count_threads_plain(int* counter, const ProbeShape& shape) {
  launch_count_threads_here(counter, shape);
}

void launch_scale(float* values, int n, float factor) {
  ProbeKernelParams p{};
  p.values = values;
  p.n = n;
  p.factor = factor;
  polyvane::launch_kernel<scale_kernel>("scale", polyvane::one_thread_per_item(n, 256),
                                        polyvane::KernelStream{}, p);
}

void launch_idle(int n) {
  ProbeKernelParams p{};
  p.n = n;
  polyvane::launch_kernel<idle_kernel>("idle", polyvane::one_thread_per_item(n, 256),
                                       polyvane::KernelStream{}, p);
}
