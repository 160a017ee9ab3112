// What a launch takes from the host and how it reports failure, shared by the launch
// template (kernel files) and its host side: free of the tensor library and of CUDA syntax.
#pragma once

namespace polyvane {

// Where a kernel launch goes, as kernels' launchers see it: plain data, so that the .cu
// files that launch take it without the tensor library.
struct KernelStream {
  int device = -1;         // CUDA device ordinal of the tensors; -1 on the host
  void* stream = nullptr;  // that device's current torch stream (a cudaStream_t); null is
                           // the legacy default stream
};

// Raises the RuntimeError "<function>: kernel launch failed: <message>".
[[noreturn]] void raise_launch_failure(const char* function, const char* message);

#if defined(POLYVANE_CUDA)
// Makes `device` current for a launch and restores the caller's device afterwards, as
// torch's own operators do; a failing runtime call raises like a failed launch.
class LaunchDevice {
 public:
  LaunchDevice(int device, const char* function);
  ~LaunchDevice();
  LaunchDevice(const LaunchDevice&) = delete;
  LaunchDevice& operator=(const LaunchDevice&) = delete;

 private:
  int previous_ = -1;
};
#endif

}  // namespace polyvane
