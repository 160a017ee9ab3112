#include "host/kernel_device.h"

namespace polyvane {

// Kernels run on the calling thread's pool and have finished when their launch returns.
KernelStream kernel_stream(const at::Tensor&) { return KernelStream{}; }

}  // namespace polyvane
