// Where a kernel launch goes, as kernels' launchers see it: free of the tensor library, so
// that the .cu files that launch take it as plain data.
#pragma once

namespace polyvane {

struct KernelStream {
  int device = -1;         // CUDA device ordinal of the tensors; -1 on the host
  void* stream = nullptr;  // that device's current torch stream (a cudaStream_t); null is
                           // the legacy default stream
};

}  // namespace polyvane
