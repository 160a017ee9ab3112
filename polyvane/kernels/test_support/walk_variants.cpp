// polyvane._test_support.walk_variants: the BVH distance and ray queries' walk variants on CPU
// tensors, for the tests that the shipped walks return what the plain ones do and for the
// benchmark's counts.
#include <torch/extension.h>

#include "bvh_kernels/bvh_ray_arguments.h"
#include "bvh_kernels/bvh_records.h"
#include "host/ray_batch.h"
#include "ray_walk_variants.h"
#include "udf_walk_variants.h"

namespace {

std::vector<at::Tensor> bvh_udf_variant(const at::Tensor& nodes, const at::Tensor& triangles,
                                        const at::Tensor& points, bool seeded, bool nearest_first,
                                        bool row_weights, bool counted) {
  // The number of dimensions is settled here first, because the width check below reads size(1).
  // Contiguity matters for the casts further down, which read each tensor row as one struct.
  for (const at::Tensor* t : {&nodes, &triangles, &points}) {
    TORCH_CHECK(t->is_cpu() && t->is_contiguous() && t->scalar_type() == at::kFloat && t->dim() == 2,
                "nodes, triangles and points must be contiguous 2-D float32 CPU tensors");
  }
  TORCH_CHECK(nodes.size(1) == kNodeWords && triangles.size(1) == kTriangleWords && points.size(1) == 3,
              "nodes, triangles and points must be [N, 9], [F, 10] and [P, 3]");
  const auto n = points.size(0);
  at::Tensor dist = at::empty({n}, points.options());
  at::Tensor face_idx = at::empty({n}, points.options().dtype(at::kInt));
  at::Tensor closest = at::empty({n, 3}, points.options());
  at::Tensor bary = at::empty({n, 3}, points.options());
  // Zeroed, unlike the results above, because without counting the kernel gets no pointer to it
  // and the tensor is still returned: the list has five entries either way.
  at::Tensor counts = at::zeros({n, 4}, points.options().dtype(at::kInt));
  UdfWalkVariantKernelParams p{};
  // The view borrows the tensors' memory without copying, so they must stay alive until the launch
  // is done; on the CPU it is done when the call returns.
  p.udf.bvh = HierarchyView{reinterpret_cast<const BVHNode*>(nodes.data_ptr<float>()),
                            reinterpret_cast<const Triangle*>(triangles.data_ptr<float>()),
                            static_cast<int32_t>(nodes.size(0)),
                            static_cast<int32_t>(triangles.size(0))};
  p.udf.points = points.data_ptr<float>();
  p.udf.num_points = static_cast<int32_t>(n);
  p.udf.dist = dist.data_ptr<float>();
  p.udf.face_idx = face_idx.data_ptr<int32_t>();
  p.udf.closest = closest.data_ptr<float>();
  p.udf.bary = bary.data_ptr<float>();
  p.counts = counted ? counts.data_ptr<int32_t>() : nullptr;
  // The four flags are matched by position to the struct's fields. All are bool, so a swapped pair
  // would still compile and run another variant.
  launch_udf_walk_variant(UdfWalkVariant{seeded, nearest_first, row_weights, counted}, p);
  return {dist, face_idx, closest, bary, counts};
}

std::vector<at::Tensor> bvh_ray_variant(const at::Tensor& nodes, const at::Tensor& triangles,
                                        const at::Tensor& rays_o, const at::Tensor& rays_d,
                                        float max_t, bool nearest_first, bool counted) {
  RayWalkVariantKernelParams p{};
  int32_t num_rays = 0;
  // Also writes num_rays, which sizes everything below, so it has to come first.
  p.ray.bvh = polyvane::check_bvh_ray_arguments(nodes, triangles, rays_o, rays_d, &num_rays);
  const polyvane::MissResults results = polyvane::miss_results(rays_o, num_rays, max_t);
  at::Tensor counts = at::zeros({num_rays, 2}, results.face_idx.options());
  // The view is given the tensors of results, so the launch writes into the very tensors that are
  // returned.
  p.ray.rays = polyvane::ray_batch_view(rays_o, rays_d, num_rays, max_t, results);
  p.nearest_first = nearest_first;
  // The pointer alone turns counting on: this variant has no separate flag, unlike the distance
  // query's. Uncounted, the returned counts are all zero.
  p.counts = counted ? counts.mutable_data_ptr<int32_t>() : nullptr;
  launch_ray_walk_variant(p);
  return {results.hit, results.hit_t, results.face_idx, results.hit_point, counts};
}

}  // namespace

void define_walk_variants(pybind11::module_ m) {
  m.def("bvh_udf_variant", &bvh_udf_variant,
        "bvh_udf with the seeded first walk, the nearest-first order and the best-row weights "
        "each on or off, and its node and triangle reads counted: "
        "[dist, face_idx, closest, bary, counts]");
  m.def("bvh_ray_variant", &bvh_ray_variant,
        "bvh_ray_intersect walked in stored order or nearest first, with its boxes measured and "
        "triangle rows tested counted: [hit, hit_t, face_idx, hit_point, counts]");
}
