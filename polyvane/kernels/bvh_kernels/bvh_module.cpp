// The arbor_gpu module: its functions, in the order the module defines them, each bound
// directly to its host entry with positional arguments only.
#include <torch/extension.h>

#include "bvh_entries.h"

PYBIND11_MODULE(arbor_gpu, m) {
  m.def("build_bvh", &build_arbor_gpu, "Build BVH from mesh");
  m.def("bvh_udf", &bvh_udf_cuda, "BVH UDF query");
  m.def("bvh_ray_intersect", &bvh_ray_intersect_cuda, "BVH ray intersection");
}
