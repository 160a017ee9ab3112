// The quarn_gpu module: its functions, in the order the module defines them, each bound
// directly to its host entry with positional arguments only.
#include <torch/extension.h>

#include "quarn_entries.h"

PYBIND11_MODULE(quarn_gpu, m) {
  m.def("ray_mesh_intersect", &ray_mesh_intersect_cuda, "Ray-Mesh intersection (CUDA)");
  m.def("point_mesh_udf", &point_mesh_udf_cuda, "Point-Mesh UDF query (CUDA)");
}
