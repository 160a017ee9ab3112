#include <c10/core/Stream.h>
#include <c10/core/impl/VirtualGuardImpl.h>

#include "host/kernel_device.h"

namespace polyvane {

// Through c10's device-guard interface, which torch's CUDA library fills in when torch is
// imported: the modules link no torch CUDA library of their own.
KernelStream kernel_stream(const at::Tensor& t) {
  const c10::impl::VirtualGuardImpl cuda(c10::DeviceType::CUDA);
  const c10::Stream current = cuda.getStream(t.device());
  return KernelStream{t.device().index(), current.native_handle()};
}

}  // namespace polyvane
