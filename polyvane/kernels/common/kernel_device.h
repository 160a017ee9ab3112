// The device this build runs its kernels on, as host entries see it: a CUDA GPU in the
// CUDA flavour, the host CPU in the CPU flavour.
#pragma once

#include <ATen/core/Tensor.h>

namespace polyvane {

#if defined(POLYVANE_CUDA)
constexpr c10::DeviceType kKernelDeviceType = c10::DeviceType::CUDA;
#else
constexpr c10::DeviceType kKernelDeviceType = c10::DeviceType::CPU;
#endif

inline bool on_kernel_device(const at::Tensor& t) { return t.device().type() == kKernelDeviceType; }

// Makes the device of `t` the current one for a call, as torch's own operators do, so that
// kernels run where the tensors live even when the caller's current device is another;
// the caller's device is restored on leaving. Nothing to do on the CPU.
class KernelDeviceScope {
 public:
  explicit KernelDeviceScope(const at::Tensor& t);
  ~KernelDeviceScope();
  KernelDeviceScope(const KernelDeviceScope&) = delete;
  KernelDeviceScope& operator=(const KernelDeviceScope&) = delete;

 private:
  int previous_ = -1;
};

}  // namespace polyvane
