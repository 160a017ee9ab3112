/*
 * Creates the extension's two submodules and passes each to the function that fills it.
 */
#include <torch/extension.h>

#include "test_support.h"

PYBIND11_MODULE(_test_support, m) {
  define_cpu_layer_probe(m.def_submodule("cpu_layer_probe", "The CPU layer's self-test kernels"));
  define_walk_variants(m.def_submodule("walk_variants", "The BVH walks' plain and counted variants"));
}
