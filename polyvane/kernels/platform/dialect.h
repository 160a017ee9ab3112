// The one kernel dialect that both compilers read: CUDA C++ as nvcc knows it, and on the
// host compiler the same names supplied by the project's CPU layer.
#pragma once

#include <cstddef>

#include "portable_types.h"

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#elif defined(POLYVANE_CUDA)
#error "kernel code in a host file of the CUDA flavour: include only plain-data headers there"
#else
#include "platform/cpu_layer/cpu_layer.h"
#endif
