// Host entries of the BVH module: each checks its arguments, allocates its results and
// hands raw pointers to a kernel launcher. Bound one to one by the module definition.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

// build_bvh: the hierarchy over a mesh, as [nodes tensor, triangles tensor] on the device
// of vertices. Runs on the host whatever the flavour.
std::vector<at::Tensor> build_arbor_gpu(at::Tensor vertices, at::Tensor faces, int max_leaf_size);
