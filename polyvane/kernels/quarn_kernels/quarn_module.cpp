// The quarn_gpu module: its functions, in the order the module defines them, each bound
// directly to its host entry with positional arguments only. The entries touch no Python
// object once their arguments are converted, so each runs with the interpreter lock
// released: a long query leaves other Python threads free. `kernel_device_type` names the
// type of device its queries take tensors on ("cpu" or "cuda", as torch spells it).
#include <torch/extension.h>

#include "host/kernel_device.h"
#include "quarn_entries.h"

PYBIND11_MODULE(quarn_gpu, m) {
  using released = pybind11::call_guard<pybind11::gil_scoped_release>;
  m.def("triangle_aabb_intersect", &triangle_aabb_intersect_cuda,
        "Triangle-AABB SAT intersection (CUDA)", released());
  m.def("ray_mesh_intersect", &ray_mesh_intersect_cuda, "Ray-Mesh intersection (CUDA)",
        released());
  m.def("point_mesh_udf", &point_mesh_udf_cuda, "Point-Mesh UDF query (CUDA)", released());
  m.def("segment_tri_intersect", &segment_tri_intersect_cuda,
        "Segment-Triangle intersection (CUDA)", released());
  m.def("sat_clip_polygon", &sat_clip_polygon_cuda,
        "SAT clip polygon - returns intersection polygon, centroid, area (CUDA)", released());
  m.attr("kernel_device_type") =
      c10::DeviceTypeName(polyvane::kKernelDeviceType, /*lower_case=*/true);
}
