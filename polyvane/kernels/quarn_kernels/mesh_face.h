// One face of an indexed mesh as the brute-force queries read it: its three vertex rows,
// then those rows of the vertices. A face that names a row outside [0, num_vertices)
// is passed over, so that no index reads past the vertices; checking here, on the device,
// keeps the host from waiting for the faces' values.
#pragma once

#include <cstdint>

#include "device/vec3.h"
#include "platform/dialect.h"
#include "mesh_view.h"

// The vertices a, b, c of face f; false (and a, b, c untouched) when a row is out of range.
__device__ __forceinline__ bool load_face(const MeshView& mesh, int f, float3* a, float3* b,
                                          float3* c) {
  const unsigned int n = static_cast<unsigned int>(mesh.num_vertices);
  const int ia = __ldg(mesh.faces + 3 * f);
  const int ib = __ldg(mesh.faces + 3 * f + 1);
  const int ic = __ldg(mesh.faces + 3 * f + 2);
  if (static_cast<unsigned int>(ia) >= n || static_cast<unsigned int>(ib) >= n ||
      static_cast<unsigned int>(ic) >= n) {
    return false;
  }
  *a = load_row3(mesh.vertices, ia);
  *b = load_row3(mesh.vertices, ib);
  *c = load_row3(mesh.vertices, ic);
  return true;
}
