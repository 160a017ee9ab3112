// The device this build runs its kernels on, as host entries see it: a CUDA GPU in the
// CUDA flavour, the host CPU in the CPU flavour.
#pragma once

#include <ATen/core/Tensor.h>

#include "platform/launch_host.h"

namespace polyvane {

#if defined(POLYVANE_CUDA)
constexpr c10::DeviceType kKernelDeviceType = c10::DeviceType::CUDA;
#else
constexpr c10::DeviceType kKernelDeviceType = c10::DeviceType::CPU;
#endif

inline bool on_kernel_device(const at::Tensor& t) { return t.device().type() == kKernelDeviceType; }

// Where kernels over `t` run: its device, on torch's current stream there (the legacy
// default stream unless the caller chose another, e.g. with torch.cuda.stream), so that
// they are ordered after the work that made their inputs and the results' fills, and
// before whatever the caller queues next.
KernelStream kernel_stream(const at::Tensor& t);

}  // namespace polyvane
