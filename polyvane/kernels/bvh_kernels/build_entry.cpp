// Host entry of build_bvh: argument checks, host views of the mesh, the build into host
// tensors and their copy to the device of vertices.
#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>
#include <c10/util/Exception.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bvh_kernels/build/bvh_build.h"
#include "bvh_kernels/build/host_parallel.h"
#include "host/huge_pages.h"
#include "host/tensor_checks.h"
#include "bvh_entries.h"

namespace {

// Every index in [0, num_vertices); otherwise an error naming the first face that is not.
void check_face_indices(const int32_t* faces, int64_t num_faces, int64_t num_vertices) {
  constexpr int64_t kChunk = 1 << 16;
  const int64_t chunks = (num_faces + kChunk - 1) / kChunk;
  std::vector<char> bad(static_cast<size_t>(chunks));
  run_tasks(chunks, [&](int64_t c) {
    const int32_t* begin = faces + 3 * c * kChunk;
    const int32_t* end = faces + 3 * std::min(num_faces, (c + 1) * kChunk);
    int32_t lo = 0;
    int32_t hi = 0;
    for (const int32_t* p = begin; p < end; ++p) {
      lo = std::min(lo, *p);
      hi = std::max(hi, *p);
    }
    bad[c] = lo < 0 || hi >= num_vertices;
  });
  const auto first_bad = std::find(bad.begin(), bad.end(), 1);
  if (first_bad == bad.end()) return;
  // That chunk holds an index out of range: name the first.
  for (int64_t i = 3 * (first_bad - bad.begin()) * kChunk;; ++i) {
    TORCH_CHECK(faces[i] >= 0 && faces[i] < num_vertices, "faces must index vertices in [0, ",
                num_vertices, "), got ", faces[i], " in face ", i / 3);
  }
}

}  // namespace

std::vector<at::Tensor> build_arbor_gpu(at::Tensor vertices, at::Tensor faces, int max_leaf_size) {
  // The tensor library's own dimension and element-type errors come first, in this order;
  // asking for typed data is what raises them.
  static_cast<void>(faces.size(0));
  vertices.const_data_ptr<float>();
  faces.const_data_ptr<int32_t>();

  // The build reads size(0) flat triples from each; anything less would read past the data.
  polyvane::check_rows(vertices, "vertices", 3);
  polyvane::check_rows(faces, "faces", 3);
  // Within this count the node rows (at most 2F - 1) fit their int32 words as well.
  const int32_t num_faces = polyvane::count_of(faces, "faces");
  TORCH_CHECK(max_leaf_size >= 1, "max_leaf_size must be at least 1, got ", max_leaf_size);

  // Copies only when the data is on a GPU or not contiguous.
  const at::Tensor host_vertices = vertices.to(at::kCPU).contiguous();
  const at::Tensor host_faces = faces.to(at::kCPU).contiguous();
  const int32_t* face_data = host_faces.const_data_ptr<int32_t>();
  check_face_indices(face_data, num_faces, host_vertices.size(0));

  const auto options = host_vertices.options();
  at::Tensor nodes =
      at::empty({hierarchy_node_count(num_faces, max_leaf_size), kNodeWords}, options);
  at::Tensor triangles = at::empty({num_faces, kTriangleWords}, options);
  advise_huge_pages(nodes.mutable_data_ptr(), nodes.nbytes());
  advise_huge_pages(triangles.mutable_data_ptr(), triangles.nbytes());
  build_hierarchy(host_vertices.const_data_ptr<float>(), face_data, num_faces, max_leaf_size,
                  reinterpret_cast<BVHNode*>(nodes.mutable_data_ptr<float>()),
                  reinterpret_cast<Triangle*>(triangles.mutable_data_ptr<float>()));
  return {nodes.to(vertices.device()), triangles.to(vertices.device())};
}
