// polyvane._test_support: what the test suite and the benchmarks need beside the product,
// built only for them (POLYVANE_TEST_SUPPORT) and never part of a wheel: the CPU layer's
// self-test kernels and the BVH walks' plain and counted variants, one submodule each.
#pragma once

#include <pybind11/pybind11.h>

void define_cpu_layer_probe(pybind11::module_ m);
void define_walk_variants(pybind11::module_ m);
