// Host entries of the BVH module: each checks its arguments, allocates its results and
// hands raw pointers to a kernel launcher. Bound one to one by the module definition.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>
