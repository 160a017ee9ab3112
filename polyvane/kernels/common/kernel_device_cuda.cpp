/*
 * Switches the current CUDA device to the tensor's and records the old one only when the switch
 * succeeded, so the destructor restores only what changed.
 */
#include <cuda_runtime_api.h>

#include "kernel_device.h"

namespace polyvane {

KernelDeviceScope::KernelDeviceScope(const at::Tensor& t) {
  const int wanted = t.device().index();
  int current = -1;
  if (cudaGetDevice(&current) == cudaSuccess && current != wanted && wanted >= 0 &&
      cudaSetDevice(wanted) == cudaSuccess) {
    previous_ = current;
  }
}

KernelDeviceScope::~KernelDeviceScope() {
  if (previous_ >= 0) cudaSetDevice(previous_);
}

}  // namespace polyvane
