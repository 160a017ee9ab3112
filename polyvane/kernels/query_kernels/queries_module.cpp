// polyvane._queries: the queries polyvane.Mesh answers through the traversal layout it
// derives once per mesh. Each function is bound directly to its host entry with positional
// arguments only and runs with the interpreter lock released.
#include <torch/extension.h>

#include "query_entries.h"

// Registers free functions that take and return tensors; the module itself holds no state, so the
// caller keeps what the derive functions return and hands it back to the queries. A refit has an
// order: wide_bvh_slot_rows reads the hierarchy while its boxes are still the old ones, refit_bvh
// then moves them, and refit_wide_bvh copies the moved boxes into the layout.
PYBIND11_MODULE(_queries, m) {
  using released = pybind11::call_guard<pybind11::gil_scoped_release>;
  // The guard starts after pybind11 has converted the arguments and ends before the result becomes
  // a Python object, so the C++ body alone runs unlocked and must not touch Python objects.
  m.def("derive_wide_bvh", &derive_wide_bvh, "Wide traversal layout of a built hierarchy",
        released());
  m.def("wide_ray_intersect", &wide_ray_intersect, "Nearest ray hits through the layout",
        released());
  m.def("wide_ray_hits", &wide_ray_hits, "Every ray hit in a window through the layout",
        released());
  m.def("wide_ray_hit_count", &wide_ray_hit_count, "Ray hit counts through the layout", released());
  m.def("wide_ray_any_hit", &wide_ray_any_hit, "Whether rays hit anything, through the layout",
        released());
  m.def("wide_segment_crossings", &wide_segment_crossings,
        "Segment-triangle crossings through the layout", released());
  m.def("derive_winding_nodes", &derive_winding_nodes,
        "Per-node dipoles of a built hierarchy, for the fast winding number", released());
  m.def("winding_number", &winding_number, "Generalised winding numbers at points", released());
  m.def("wide_closest_point", &wide_closest_point, "Nearest points through the layout",
        released());
  m.def("batch_closest_point", &batch_closest_point, "Nearest points over a batch of meshes",
        released());
  m.def("batch_ray_intersect", &batch_ray_intersect, "Nearest ray hits over a batch of meshes",
        released());
  m.def("batch_box_overlaps", &batch_box_overlaps, "Box-face overlaps over a batch of meshes",
        released());
  m.def("refit_plan", &refit_plan, "What a refit needs of a hierarchy's shape", released());
  m.def("wide_bvh_slot_rows", &wide_bvh_slot_rows, "The hierarchy rows behind a layout's slots",
        released());
  // Returns None: the results land in the caller's own nodes and triangles, which other Python
  // threads can reach meanwhile.
  m.def("refit_bvh", &refit_bvh, "Refits a hierarchy in place to moved vertices", released());
  m.def("refit_wide_bvh", &refit_wide_bvh, "Refits a layout in place to its refitted hierarchy",
        released());
}
