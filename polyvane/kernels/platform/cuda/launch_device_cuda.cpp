#include <cuda_runtime_api.h>

#include "platform/launch_host.h"

namespace polyvane {

LaunchDevice::LaunchDevice(int device, const char* function) {
  int current = -1;
  cudaError_t status = cudaGetDevice(&current);
  if (status == cudaSuccess && device >= 0 && current != device) {
    status = cudaSetDevice(device);
    if (status == cudaSuccess) previous_ = current;
  }
  if (status != cudaSuccess) raise_launch_failure(function, cudaGetErrorString(status));
}

// Restoring cannot fail for a device that was current a moment ago; a destructor must not
// throw, so a failure here would surface at the next runtime call.
LaunchDevice::~LaunchDevice() {
  if (previous_ >= 0) cudaSetDevice(previous_);
}

}  // namespace polyvane
