// Launcher of the brute-force point-mesh distance query: raw device pointers and counts.
#pragma once

#include <cstdint>

// For each of num_points points, the nearest of the num_tris faces (rows of three vertex
// rows) by squared distance, the lowest face row among equals: dist, face_idx, closest and
// bary as the query returns them; a point with no face nearer than 1e15 keeps face -1 and
// zeros. Faces naming a vertex row outside [0, num_vertices) are passed over.
// Asynchronous on the GPU (stream 0); nothing is launched for no points.
void launch_point_mesh_udf(const float* vertices, const int32_t* faces, const float* points,
                           int32_t num_points, int32_t num_tris, float* dist, int32_t* face_idx,
                           float* closest, float* bary, int32_t num_vertices);
