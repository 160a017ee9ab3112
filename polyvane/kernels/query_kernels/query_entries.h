// Host entries of polyvane's own query module: each checks its arguments, allocates its
// results and hands raw pointers to a kernel launcher. Bound one to one by the module
// definition. The queries take the traversal layout beside the hierarchy it was derived
// from and answer exactly as the hierarchy's documented queries do.
#pragma once

#include <ATen/core/Tensor.h>

#include <vector>

// The wide layout of a built hierarchy, float32 [W, 32] on the device of nodes (derived on
// the host). Raises for a hierarchy that build_bvh does not make.
at::Tensor derive_wide_bvh(at::Tensor nodes, at::Tensor triangles);

// bvh_ray_intersect's results, [hit, hit_t, face_idx, hit_point], through the layout, of the
// hits at t >= t_min (float32 [R] or [1], one for all); with every_triangle, by brute force
// over the rows of triangles (layout and nodes unread), which among hits at the same t
// names the lowest row.
std::vector<at::Tensor> wide_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor rays_o,
                                           at::Tensor rays_d, at::Tensor t_min, float max_t,
                                           bool every_triangle);

// Every hit of every ray at t in the window (t > 1e-8, t >= t_min, t < max_t) by the
// watertight test, [ray int64, face int32, t, u, v] in no fixed order (u, v the weights of
// the face's second and third vertex), complete in one run or two; more than 2^31 - 1
// hits raise. every_triangle as above, for all the crossing queries.
std::vector<at::Tensor> wide_ray_hits(at::Tensor layout, at::Tensor nodes, at::Tensor triangles,
                                      at::Tensor rays_o, at::Tensor rays_d, at::Tensor t_min,
                                      float max_t, bool every_triangle);

// The number of those hits per ray, int32 [R].
at::Tensor wide_ray_hit_count(at::Tensor layout, at::Tensor nodes, at::Tensor triangles,
                              at::Tensor rays_o, at::Tensor rays_d, at::Tensor t_min, float max_t,
                              bool every_triangle);

// Whether a ray has any of those hits, bool [R].
at::Tensor wide_ray_any_hit(at::Tensor layout, at::Tensor nodes, at::Tensor triangles,
                            at::Tensor rays_o, at::Tensor rays_d, at::Tensor t_min, float max_t,
                            bool every_triangle);

// segment_tri_intersect's crossings of seg_verts [S, 2, 3] (segments no longer than eps
// skipped), [segment int64, face int64, fraction], in no fixed order, through the layout.
std::vector<at::Tensor> wide_segment_crossings(at::Tensor layout, at::Tensor nodes,
                                               at::Tensor triangles, at::Tensor seg_verts,
                                               float eps, bool every_triangle);

// The fast winding number's per-node data of a built hierarchy, float32 [N, 8] (a row per
// row of nodes) on the nodes' device, derived on the host. Raises for a hierarchy that
// build_bvh does not make.
at::Tensor derive_winding_nodes(at::Tensor nodes, at::Tensor triangles);

// The generalised winding number at each of points [P, 3], float32 [P]: exact sums every
// triangle's solid angle, otherwise nodes farther than beta (finite, >= 1) radii count as
// their dipoles.
at::Tensor winding_number(at::Tensor nodes, at::Tensor triangles, at::Tensor winding_nodes,
                          at::Tensor points, float beta, bool exact);

// bvh_udf's results, [dist, face_idx, closest, bary], through the layout.
std::vector<at::Tensor> wide_closest_point(at::Tensor layout, at::Tensor nodes,
                                           at::Tensor triangles, at::Tensor points);

// What a refit of nodes needs to know of its shape, derived on the host: [leaves int32 [L]
// (the leaf rows in increasing order), parents int32 [N] (-1 for the root)], on the nodes'
// device. Raises for a hierarchy that build_bvh does not make.
std::vector<at::Tensor> refit_plan(at::Tensor nodes, at::Tensor triangles);

// The row of nodes behind each slot of the layout that derive_wide_bvh derives from these
// very nodes, int32 [W, 4] (-1 for an unused slot), on the nodes' device: taken before the
// nodes are refitted, since the layout's shape follows their boxes.
at::Tensor wide_bvh_slot_rows(at::Tensor nodes, at::Tensor triangles);

// Refits nodes and triangles in place to moved vertices [V, 3]: the triangles' corners taken
// anew from row_faces [F, 3] (the vertex rows of each triangle row, F the rows of triangles),
// every box the exact bounds of its subtree's new corners, as build_bvh makes them; leaves
// and parents from refit_plan. The tree's own words (children, leaf rows, skips, face rows)
// are left as they are.
void refit_bvh(at::Tensor nodes, at::Tensor triangles, at::Tensor vertices, at::Tensor row_faces,
               at::Tensor leaves, at::Tensor parents);

// Refits the layout in place: every slot's box taken from the row of nodes (refitted) that
// slot_rows names, its children and counts as they were.
void refit_wide_bvh(at::Tensor layout, at::Tensor nodes, at::Tensor slot_rows);

// The batch queries: layouts, hierarchies and triangles of several meshes laid end to end,
// roots int32 [M, 2] (each mesh's layout root and hierarchy root), query_mesh int32 [n] the
// mesh of each query row. Results as the single mesh's queries give them, faces the rows of
// each query's own mesh.
std::vector<at::Tensor> batch_closest_point(at::Tensor layout, at::Tensor nodes,
                                            at::Tensor triangles, at::Tensor roots,
                                            at::Tensor query_mesh, at::Tensor points);
std::vector<at::Tensor> batch_ray_intersect(at::Tensor layout, at::Tensor nodes,
                                            at::Tensor triangles, at::Tensor roots,
                                            at::Tensor query_mesh, at::Tensor rays_o,
                                            at::Tensor rays_d, at::Tensor t_min, float max_t);
std::vector<at::Tensor> batch_box_overlaps(at::Tensor nodes, at::Tensor triangles,
                                           at::Tensor roots, at::Tensor query_mesh,
                                           at::Tensor query_min, at::Tensor query_max);
