// The arbor_gpu module: its functions, in the order the module defines them, each bound
// directly to its host entry with positional arguments only. The entries touch no Python
// object once their arguments are converted, so each runs with the interpreter lock
// released: a long query leaves other Python threads free. `kernel_device_type` names the
// type of device its queries take tensors on ("cpu" or "cuda", as torch spells it).
#include <torch/extension.h>

#include "host/kernel_device.h"
#include "bvh_entries.h"

PYBIND11_MODULE(arbor_gpu, m) {
  using released = pybind11::call_guard<pybind11::gil_scoped_release>;
  m.def("build_bvh", &build_arbor_gpu, "Build BVH from mesh", released());
  m.def("bvh_udf", &bvh_udf_cuda, "BVH UDF query", released());
  m.def("bvh_ray_intersect", &bvh_ray_intersect_cuda, "BVH ray intersection", released());
  m.def("bvh_aabb_intersect", &bvh_aabb_intersect_cuda, "BVH AABB intersection", released());
  m.attr("kernel_device_type") =
      c10::DeviceTypeName(polyvane::kKernelDeviceType, /*lower_case=*/true);
}
