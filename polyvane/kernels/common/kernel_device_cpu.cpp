/*
 * Entering and leaving the scope both do nothing, so previous_ stays -1.
 */
#include "kernel_device.h"

namespace polyvane {

KernelDeviceScope::KernelDeviceScope(const at::Tensor&) {}
KernelDeviceScope::~KernelDeviceScope() = default;

}  // namespace polyvane
