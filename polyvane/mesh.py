"""`polyvane.Mesh`: a triangle mesh held on the kernel device, with named queries.

The mesh keeps its vertices (float32) and faces (int32) as the kernels read them and builds
its bounding-volume hierarchy once, at the first query that walks it (or `build()`). Every
query takes rows of three coordinates of any real dtype, as tensors, NumPy arrays or nested
lists, with any leading shape, and returns a named tuple of tensors of that leading shape on
the mesh's device. Queries run in float32: other dtypes are converted (float64 loses its
extra precision; see `closest_points` for the distance of float64 points, which is
recomputed in float64), and inputs on another device are copied to the mesh's. A tensor
that already is float32, contiguous and on the mesh's device is read where it lies.
"""

import math

import torch
from torch import Tensor

import arbor_gpu
import quarn_gpu

from . import _queries, ops
from .conversions import (as_tensor, check_rows, face_rows, float_rows, index_list, kernel_device_of,
                          kernel_floats)
from .device import kernel_device
from .distance_grad import needs_refinement, refined_distance, working_dtype
from .exact_winding import exact_winding_numbers
from .pseudonormals import Pseudonormals, inside_by_pseudonormal, pseudonormals
from .refit import REBUILD_RATIO, tree_cost
from .results import (AllRayHits, BoxOverlaps, ClippedPolygons, ClosestPoints, RayHits, SegmentCrossings,
                      SignedDistances)


class Mesh:
    """A triangle mesh for queries: `Mesh(vertices, faces)` or `Mesh(trimesh_mesh)`.

    - `vertices`: [V, 3] coordinates of any real dtype (tensor, NumPy array or nested lists);
      kept as float32. When it is a floating-point tensor that requires grad, distances
      are differentiable with respect to it.
    - `faces`: [F, 3] integer vertex rows (any integer dtype), kept as int32; every index
      must lie in [0, V). Omit it to pass a `trimesh.Trimesh` (or a `trimesh.Scene`, whose
      meshes are joined with their placements) as the first argument.
    - `leaf_size`: the hierarchy's largest leaf (`max_leaf_size` of `build_bvh`), default 8.
    - `device`: where the mesh and every result live; default and only choice of type: the
      kernel device (the CPU in a CPU build, the current CUDA device in a CUDA build).

    Raises ValueError for arguments of the wrong shape, dtype or range.
    """

    def __init__(self, vertices, faces=None, *, leaf_size: int = 8, device=None):
        if faces is None:
            vertices, faces = _trimesh_arrays(vertices)
        self.device = kernel_device_of(device, kernel_device())
        source = as_tensor(vertices, "vertices")
        check_rows(source, "vertices", "[V, 3]")
        self.vertices = kernel_floats(source, self.device)
        """float32 [V, 3] on the mesh's device, as the kernels read them."""
        self.faces = face_rows(faces, "faces", source.shape[0], self.device)
        """int32 [F, 3] on the mesh's device."""
        if isinstance(leaf_size, bool) or not isinstance(leaf_size, int) or not 1 <= leaf_size < 2**31:
            raise ValueError(f"leaf_size must be a whole number from 1 to 2**31 - 1, got {leaf_size!r}")
        self.leaf_size = leaf_size
        # The vertices gradients flow back to: the caller's own tensor when it is a float one.
        self._grad_vertices = source.to(self.device) if source.is_floating_point() else self.vertices
        self._hierarchy: tuple[Tensor, Tensor] | None = None
        self._layout: Tensor | None = None
        # What a refit needs of the tree's shape, and the tree's cost when it was built.
        self._refit_plan: tuple[Tensor, Tensor, Tensor] | None = None
        # The hierarchy rows behind the layout's slots, for the layout's refits.
        self._slot_rows: Tensor | None = None
        self._built_cost: Tensor | None = None
        self._drop_derived()

    def _drop_derived(self) -> None:
        """Forgets what is derived from the vertices beside the hierarchy and its layout."""
        self._soup: tuple[Tensor, Tensor, Tensor] | None = None
        self._face_records: Tensor | None = None
        self._winding_nodes: Tensor | None = None
        self._pseudonormals: Pseudonormals | None = None

    def __repr__(self) -> str:
        return f"polyvane.Mesh({self.num_vertices} vertices, {self.num_faces} faces, device={self.device})"

    @property
    def num_vertices(self) -> int:
        return self.vertices.shape[0]

    @property
    def num_faces(self) -> int:
        return self.faces.shape[0]

    @property
    def hierarchy(self) -> tuple[Tensor, Tensor]:
        """(nodes, triangles): the tensors of `arbor_gpu.build_bvh`, built on first use."""
        if self._hierarchy is None:
            self._hierarchy = tuple(ops.query(ops.build_bvh, arbor_gpu.build_bvh, self.vertices,
                                              self.faces, self.leaf_size))
        return self._hierarchy

    @property
    def traversal_layout(self) -> Tensor:
        """float32 [W, 32]: the four-wide tree that the ray and distance queries walk, derived
        from `hierarchy` on first use and kept beside it (its boxes and triangle rows are the
        hierarchy's, so its answers are the hierarchy's documented queries' answers)."""
        if self._layout is None:
            self._layout = ops.query(ops.derive_wide_bvh, _queries.derive_wide_bvh, *self.hierarchy)
            self._slot_rows = None
        return self._layout

    @property
    def winding_nodes(self) -> Tensor:
        """float32 [N, 8], a row per row of the hierarchy's nodes: each node's faces seen from
        afar as one dipole (their area-weighted centre, summed area vectors, a radius that
        bounds the node's box from that centre, and their area), which the fast winding
        number reads; derived from `hierarchy` on first use and kept."""
        if self._winding_nodes is None:
            self._winding_nodes = ops.query(ops.derive_winding_nodes, _queries.derive_winding_nodes,
                                            *self.hierarchy)
        return self._winding_nodes

    def build(self) -> "Mesh":
        """Builds the hierarchy and its traversal layout now rather than at the first query;
        returns the mesh."""
        self.traversal_layout  # noqa: B018 (the property builds it)
        return self

    def update_vertices(self, vertices, *, rebuild: bool | None = None) -> bool:
        """Moves the mesh's vertices to `vertices` [V, 3] (any real dtype, the mesh's V rows;
        the faces stay), and its hierarchy with them: every box is refitted bottom-up on the
        mesh's device, in place (the tensors of `hierarchy` and `traversal_layout` are
        rewritten), the tree kept, in a fraction of a build's time. Every query's answer
        is then exact for the new vertices, as after a build; only the walks' work may grow,
        as the boxes of a tree built for the old vertices swell and overlap.

        `rebuild=None` (the default) refits, then rebuilds the tree at the next query that
        walks it when the refitted tree's surface area cost (`polyvane.refit.tree_cost`)
        exceeds `polyvane.refit.REBUILD_RATIO` times its cost when it was built: rigid
        motions, uniform scaling and moderate deformations keep the tree, tearing and jitter
        beyond the faces' size do not (this reads one number back from the device).
        `rebuild=True` always rebuilds, `rebuild=False` never does.

        Distances stay differentiable with respect to `vertices` when it requires grad.
        Returns whether the tree is rebuilt. Raises ValueError for vertices of another shape
        or dtype, leaving the mesh as it was.
        """
        source = as_tensor(vertices, "vertices")
        check_rows(source, "vertices", "[V, 3]")
        if source.shape[0] != self.num_vertices:
            raise ValueError(f"vertices must have the mesh's {self.num_vertices} rows, got {source.shape[0]}")
        if rebuild is not None and not isinstance(rebuild, bool):
            raise ValueError(f"rebuild must be None, True or False, got {rebuild!r}")
        moved = kernel_floats(source, self.device)
        rebuilt = self._hierarchy is not None and rebuild is True
        if self._hierarchy is not None and rebuild is not True:
            self._refit(moved)
            rebuilt = rebuild is None and self._needs_rebuild()
        self.vertices = moved
        self._grad_vertices = source.to(self.device) if source.is_floating_point() else moved
        self._drop_derived()
        if rebuilt:
            self._hierarchy = self._layout = self._refit_plan = self._slot_rows = self._built_cost = None
        return rebuilt

    def _refit(self, moved: Tensor) -> None:
        """Refits the hierarchy and (when derived) its layout in place to `moved` vertices."""
        nodes, triangles = self._hierarchy
        if self._refit_plan is None:
            leaves, parents = ops.query(ops.refit_plan, _queries.refit_plan, nodes, triangles)
            # The faces in the triangles' order, which the refit then reads in order.
            row_faces = self.faces[triangles[:, 9].view(torch.int32).long()]
            self._refit_plan = leaves, parents, row_faces
            self._built_cost = tree_cost(nodes)
        if self._layout is not None and self._slot_rows is None:
            # The nodes are still those the layout was derived from: no refit since.
            self._slot_rows = ops.query(ops.wide_bvh_slot_rows, _queries.wide_bvh_slot_rows, nodes, triangles)
        leaves, parents, row_faces = self._refit_plan
        ops.query(ops.refit_bvh, _queries.refit_bvh, nodes, triangles, moved, row_faces, leaves, parents)
        if self._layout is not None:
            ops.query(ops.refit_wide_bvh, _queries.refit_wide_bvh, self._layout, nodes, self._slot_rows)

    def _needs_rebuild(self) -> bool:
        return bool(tree_cost(self._hierarchy[0]) > REBUILD_RATIO * self._built_cost)

    def _walked(self) -> tuple[Tensor, Tensor, Tensor]:
        """The layout and the hierarchy, as the layout's queries take them."""
        return (self.traversal_layout, *self.hierarchy)

    def _every_face(self) -> tuple[Tensor, Tensor, Tensor]:
        """What the layout's queries take to test every face in the order of `faces`, by brute
        force (no layout, no nodes, and the faces' corners as triangle rows)."""
        if self._face_records is None:
            corners = self.triangle_soup[0].reshape(-1, 9)
            rows = torch.arange(self.num_faces, dtype=torch.int32, device=self.device)
            self._face_records = torch.cat([corners, rows.view(torch.float32)[:, None]], 1)
        no_rows = self.vertices.new_empty((0, 32)), self.vertices.new_empty((0, 9))
        return (*no_rows, self._face_records)

    def _rays(self, origins, directions, t_min, max_t) -> tuple[Tensor, Tensor, Tensor, float, tuple]:
        """Rays as the layout's queries take them: origins and directions [n, 3], t_min
        float32 [1] or [n], max_t, and the leading shape of the results."""
        rays_o, lead = _flat_rows(float_rows(origins, "origins", self.device))
        rays_d = self._rows_like(directions, "directions", rays_o, lead, "origins")
        return rays_o, rays_d, self._t_min(t_min, lead), _real_number(max_t, "max_t"), lead

    def _t_min(self, value, lead: tuple[int, ...]) -> Tensor:
        """t_min, one real number for every ray or one per ray ([...] like the rays), as
        float32 [1] or [n]."""
        if _is_number(value):
            return torch.full((1,), float(value), dtype=torch.float32, device=self.device)
        tensor = as_tensor(value, "t_min")
        if tuple(tensor.shape) != lead:
            raise ValueError(f"t_min must be a real number or have the rays' shape {list(lead)}, "
                             f"got {list(tensor.shape)}")
        return kernel_floats(tensor, self.device).reshape(-1)

    def closest_points(self, points, *, brute_force: bool = False) -> ClosestPoints:
        """The nearest point of the mesh to each of `points` [..., 3].

        Returns ClosestPoints(distance [...], face int32 [...], point [..., 3],
        barycentric float32 [..., 3]). The query runs in float32, through the hierarchy,
        or with `brute_force=True` over every face (for checks: the results agree, except
        that among faces at exactly the same distance brute force names the lowest row).

        `distance` is differentiable with respect to `points` and to the mesh's vertices
        (when they require grad): d = |p - q| with the nearest point q held on its triangle
        by its weights, whose derivative is exact wherever the nearest point is unique. For
        float64 `points`, `distance` and `point` are float64, recomputed from the float32
        query's face and weights on the triangle of the vertices as given (float64 ones
        when the mesh was made from them); otherwise they are the float32 query's own.

        With no face within 1e15 (a mesh without faces) `distance` is 1e15 and `face` 0
        (-1 with brute force), as the raw functions give them.
        """
        source = as_tensor(points, "points")
        flat, lead = _flat_rows(float_rows(source, "points", self.device))
        if brute_force:
            dist, face, closest, bary = ops.query(ops.point_mesh_udf, quarn_gpu.point_mesh_udf,
                                                  self.vertices, self.faces, flat)
        else:
            dist, face, closest, bary = ops.query(ops.wide_closest_point, _queries.wide_closest_point,
                                                  *self._walked(), flat)
        if needs_refinement(source, self._grad_vertices):
            dist, closest = refined_distance(source.to(self.device).reshape(-1, 3), self._grad_vertices,
                                             self.faces, face, bary, dist, closest)
        return _shaped(ClosestPoints(dist, face, closest, bary), lead)

    def ray_hits(self, origins, directions, *, t_min=0.0, max_t: float = math.inf,
                 brute_force: bool = False) -> RayHits:
        """The nearest hit of each ray o + t d, t in [t_min, max_t) and t > 1e-8, for
        `origins` and `directions` [..., 3] of one shape (directions of any length, not
        normalised); `t_min` is one number or one per ray ([...]).

        Returns RayHits(hit bool [...], t float32 [...], face int32 [...], point float32
        [..., 3]); a miss has t = max_t, face -1 and a zero point. Both sides of a triangle
        are hit, its edges and corners included. The query runs in float32 (other dtypes
        are converted), through the hierarchy or with `brute_force=True` over every face
        (among hits at exactly the same t, brute force names the lowest row). Not
        differentiable.

        To continue rays past their hits, query again from the same origins with
        `t_min=torch.nextafter(hits.t, torch.tensor(math.inf))`: a face's t is the same bits
        in every query from the same ray, so the face just hit is passed over (and so is any
        other hit at exactly that t). Casting again from the hit point instead can hit the
        same face a second time, just behind the rounded point.
        """
        # With no t_min above the self-hit rule's, brute force is the raw module's own.
        default_window = _is_number(t_min) and t_min <= 1e-8
        rays_o, rays_d, t_min, max_t, lead = self._rays(origins, directions, t_min, max_t)
        if brute_force and default_window:
            hit, t, face, point, _ = ops.query(ops.ray_mesh_intersect, quarn_gpu.ray_mesh_intersect,
                                               self.vertices, self.faces, rays_o, rays_d, max_t)
        else:
            walked = self._every_face() if brute_force else self._walked()
            hit, t, face, point = ops.query(ops.wide_ray_intersect, _queries.wide_ray_intersect,
                                            *walked, rays_o, rays_d, t_min, max_t, brute_force)
        return _shaped(RayHits(hit, t, face, point), lead)

    def all_hits(self, origins, directions, *, t_min=0.0, max_t: float = math.inf,
                 brute_force: bool = False) -> AllRayHits:
        """Every hit along each ray o + t d with t in [t_min, max_t) and t > 1e-8, for
        `origins` and `directions` [..., 3] of one shape; `t_min` is one number or one per
        ray ([...]).

        Returns AllRayHits(ray int64 [K], face int32 [K], t float32 [K], point float32
        [K, 3], barycentric float32 [K, 3]), sorted by ray (a row of the rays flattened to
        [n, 3]), then t, then face. The test is watertight: a ray through an edge or vertex
        shared by faces of a closed surface hits exactly one of them where it crosses the
        surface, and none or two where it only touches it; a face the ray lies in the plane
        of is never hit. Every hit is listed, however many (more than 2^31 - 1 raise). Runs
        in float32, through the hierarchy or with `brute_force=True` over every face (the
        same hits).
        """
        rays_o, rays_d, t_min, max_t, _ = self._rays(origins, directions, t_min, max_t)
        walked = self._every_face() if brute_force else self._walked()
        ray, face, t, u, v = ops.query(ops.wide_ray_hits, _queries.wide_ray_hits, *walked, rays_o,
                                       rays_d, t_min, max_t, brute_force)
        order = _row_then_t_order(ray, t, face)
        ray, face, t, u, v = ray[order], face[order], t[order], u[order], v[order]
        point = rays_o[ray] + t[:, None] * rays_d[ray]
        return AllRayHits(ray, face, t, point, torch.stack([1 - u - v, u, v], 1))

    def hit_counts(self, origins, directions, *, t_min=0.0, max_t: float = math.inf,
                   brute_force: bool = False) -> Tensor:
        """How many hits each ray has, int32 [...]: the hits `all_hits` lists, counted
        without listing them (see there for the window and the watertight test)."""
        rays_o, rays_d, t_min, max_t, lead = self._rays(origins, directions, t_min, max_t)
        walked = self._every_face() if brute_force else self._walked()
        return ops.query(ops.wide_ray_hit_count, _queries.wide_ray_hit_count, *walked, rays_o, rays_d,
                         t_min, max_t, brute_force).reshape(lead)

    def any_hit(self, origins, directions, *, t_min=0.0, max_t: float = math.inf,
                brute_force: bool = False) -> Tensor:
        """Whether each ray has any hit, bool [...] (occlusion: is anything in the way
        between t_min and max_t): `hit_counts(...) > 0`, each ray's walk ending at the first
        hit it finds."""
        rays_o, rays_d, t_min, max_t, lead = self._rays(origins, directions, t_min, max_t)
        walked = self._every_face() if brute_force else self._walked()
        return ops.query(ops.wide_ray_any_hit, _queries.wide_ray_any_hit, *walked, rays_o, rays_d,
                         t_min, max_t, brute_force).reshape(lead)

    def winding_number(self, points, *, exact: bool = False, beta: float = 2.0) -> Tensor:
        """The generalised winding number of the mesh at each of `points` [..., 3], float32
        [...]: the sum of the faces' signed solid angles over 4 pi (Jacobson, Kavan and
        Sorkine-Hornung 2013), 1 inside a closed mesh with outward faces, 0 outside, k inside k
        nested or overlapping closed parts, and for open meshes and soups a value between that
        says how much of the surface surrounds the point.

        By default a node of the hierarchy whose faces' centre lies farther from the point
        than `beta` (at least 1) times the node's radius counts as one dipole (Barill et al.
        2018, first order), and nearer faces by their exact solid angles: within 0.02 of the
        exact sum at beta 2 on the tested meshes, surface included (see docs/python.md for
        the bound at other beta), at about the cost of a closest-point query. `exact=True`
        sums every face's solid angle (its cost grows with the number of faces). Solid
        angles by Van Oosterom and Strackee's formula, summed in float32 with Kahan's
        compensation; for float64 `points` the exact sum is float64, in float64 on the
        vertices as given (float64 ones when the mesh was made from them). A point on the
        surface has no winding number of its own: there it is whatever the faces around it
        give. Not differentiable.
        """
        source = as_tensor(points, "points")
        rows, lead = _flat_rows(float_rows(source, "points", self.device))
        beta = _real_number(beta, "beta")
        if not (math.isfinite(beta) and beta >= 1.0):
            raise ValueError(f"beta must be a finite number of at least 1, got {beta!r}")
        if exact and working_dtype(source) == torch.float64:
            return exact_winding_numbers(self._grad_vertices.detach(), self.faces,
                                         source.detach().to(self.device).reshape(-1, 3)).reshape(lead)
        winding = ops.query(ops.winding_number, _queries.winding_number, *self.hierarchy,
                            self.winding_nodes, rows, beta, bool(exact))
        return winding.reshape(lead)

    def contains(self, points, *, method: str = "winding", brute_force: bool = False) -> Tensor:
        """Whether each of `points` [..., 3] lies inside the mesh, bool [...].

        `method="winding"` (the default): the fast winding number is at least 0.5. Right for
        closed meshes and robust where they are not: holes, duplicated and flipped faces,
        soups and overlapping parts (inside any of them is inside).

        `method="parity"`: a point is inside when a ray from it crosses the surface an odd
        number of times (`hit_counts` along one fixed direction, whose length is the power
        of two nearest the mesh's bounding diagonal). Exact for a closed mesh (every edge
        shared by an even number of faces), whatever its scale or offset, except for points
        within about 1e-8 of the diagonal of the surface, which may go either way. For an
        open mesh, a soup or one with holes, the answer is that of the one ray, which may
        leave through a hole; inside two overlapping closed parts is outside.

        `method="pseudonormal"`: the side of the angle-weighted pseudonormal at the nearest
        point (Baerentzen and Aanaes 2005). Exact for a closed, manifold, outward-facing
        mesh without self-intersections, except within float32 rounding of the surface; it
        needs the nearest point, a closest-point query. Wrong near holes, on flipped faces
        and wherever parts overlap or touch.

        `brute_force=True` counts the parity ray's crossings, or finds the nearest point, over
        every face.
        """
        if method not in _SIGN_METHODS:
            raise ValueError(f"method must be 'winding', 'parity' or 'pseudonormal', got {method!r}")
        if method == "winding":
            return self.winding_number(points) >= 0.5
        if method == "pseudonormal":
            return self._pseudonormal_side(points, self.closest_points(points, brute_force=brute_force))
        rows, lead = _flat_rows(float_rows(points, "points", self.device))
        direction = _PARITY_DIRECTION.to(self.device) * self._diagonal_scale()
        counts = self.hit_counts(rows, direction.expand_as(rows), brute_force=brute_force)
        return (counts % 2 == 1).reshape(lead)

    def signed_distance(self, points, *, sign: str = "winding") -> SignedDistances:
        """The distance to the mesh of each of `points` [..., 3], negative inside, with the
        nearest point, its face and weights: `closest_points` and `contains(points,
        method=sign)` in one named result, SignedDistances(distance, face, point,
        barycentric, inside).

        `sign="winding"` (the default) takes the side from the fast winding number, right
        for meshes with holes, soups and flipped faces; `sign="parity"` from one ray's
        crossings, exact for closed meshes, wrong where the ray leaves through a hole;
        `sign="pseudonormal"` from the angle-weighted pseudonormal at the nearest point, for
        closed manifold meshes, the cheapest (no second walk), wrong near holes and flipped
        faces. `distance` is differentiable like `closest_points`' distance, the sign held
        constant (the distance's gradient is flipped inside).
        """
        if sign not in _SIGN_METHODS:
            raise ValueError(f"sign must be 'winding', 'parity' or 'pseudonormal', got {sign!r}")
        nearest = self.closest_points(points)
        if sign == "pseudonormal":
            inside = self._pseudonormal_side(points, nearest)
        else:
            inside = self.contains(points, method=sign)
        distance = torch.where(inside, -nearest.distance, nearest.distance)
        return SignedDistances(distance, nearest.face, nearest.point, nearest.barycentric, inside)

    def _pseudonormal_side(self, points, nearest: ClosestPoints) -> Tensor:
        """Inside by the pseudonormal at each point's nearest point, bool of the points' shape."""
        if self._pseudonormals is None:
            self._pseudonormals = pseudonormals(self._grad_vertices.detach(), self.faces)
        rows, lead = _flat_rows(as_tensor(points, "points").to(self.device))
        inside = inside_by_pseudonormal(self._pseudonormals, rows, nearest.point.detach().reshape(-1, 3),
                                        nearest.face.reshape(-1), nearest.barycentric.reshape(-1, 3))
        return inside.reshape(lead)

    def _diagonal_scale(self) -> Tensor:
        """The power of two nearest the length of the vertices' bounding diagonal (1 for a
        mesh without extent), a length that scales with the mesh and scales exactly; a
        tensor, so that no value is read back."""
        if self.num_vertices == 0:
            return self.vertices.new_ones(())
        diagonal = torch.linalg.vector_norm(self.vertices.amax(0) - self.vertices.amin(0))
        scale = torch.exp2(torch.round(torch.log2(diagonal)))
        return torch.where(torch.isfinite(scale) & (scale > 0), scale, torch.ones_like(scale))

    def box_overlaps(self, box_min, box_max, *, brute_force: bool = False) -> BoxOverlaps:
        """Which faces each axis-aligned box overlaps, for boxes given by their corners
        `box_min` and `box_max` [..., 3] of one shape, by the exact separating-axis test
        (a face that touches a box overlaps it).

        Returns BoxOverlaps(box_hit bool [...], box int32 [K], face int32 [K]): per box
        whether it overlaps any face, and every overlapping (box, face) pair, the box as a
        row of the boxes flattened to [n, 3], in no fixed order. The query runs in float32
        through the hierarchy, or with `brute_force=True` over every face (the same pairs,
        except where the triangle's plane decides a pair within float rounding: the two form
        its normal from different edges).
        """
        low, lead = _flat_rows(float_rows(box_min, "box_min", self.device))
        high = self._rows_like(box_max, "box_max", low, lead, "box_min")
        if brute_force:
            hit, box, face = ops.query(ops.triangle_aabb_intersect, quarn_gpu.triangle_aabb_intersect,
                                       self.vertices, self.faces, low, high)
        else:
            hit, box, face = ops.query(ops.bvh_aabb_intersect, arbor_gpu.bvh_aabb_intersect,
                                       *self.hierarchy, low, high)
        return BoxOverlaps(hit.reshape(lead), box, face)

    def segment_crossings(self, segments, *, eps: float = 0.0, brute_force: bool = False) -> SegmentCrossings:
        """Every crossing of the mesh by the segments [..., 2, 3] (each a start and an end
        point); segments no longer than `eps` are passed over.

        Returns SegmentCrossings(segment int64 [K], face int64 [K], fraction float32 [K]):
        per crossing the segment (a row of the segments flattened to [n, 2, 3]), the row of
        `faces` and where along the segment it lies (0 at the start, 1 at the end; within
        1e-6 beyond the end counts, none nearer the start than 1e-8), sorted by segment,
        then fraction, then face. The test is watertight, as in `all_hits`; faces the segment
        runs parallel to are passed over. Runs in float32, through the hierarchy or with
        `brute_force=True` over every face (`quarn_gpu.segment_tri_intersect`: the same
        crossings and fractions).
        """
        rows = float_rows(segments, "segments", self.device, tail=(2, 3))
        flat = rows if rows.ndim == 3 else rows.reshape(-1, 2, 3)
        eps = _real_number(eps, "eps")
        if brute_force:
            corners, low, high = self.triangle_soup
            segment, face, fraction = ops.query(ops.segment_tri_intersect, quarn_gpu.segment_tri_intersect,
                                                flat, corners, low, high, eps)
        else:
            segment, face, fraction = ops.query(ops.wide_segment_crossings, _queries.wide_segment_crossings,
                                                *self._walked(), flat, eps, False)
        order = _row_then_t_order(segment, fraction, face)
        return SegmentCrossings(segment[order], face[order], fraction[order])

    def clip_boxes(self, box_min, box_max, box, face, *, eps: float = 0.0,
                   polygons: bool = False) -> ClippedPolygons:
        """The polygon in which face `face[i]` meets box `box[i]`, for every candidate pair
        i (as `box_overlaps` gives them), with boxes by their corners `box_min` and
        `box_max` [..., 3] (rows of the boxes flattened to [n, 3]) and `eps` the clip's
        tolerance.

        Returns ClippedPolygons(hit bool [n], count int32 [n], polygon float32 [n, 9, 3]
        (None unless `polygons=True`), centroid float32 [n, 3], area float32 [n]): a pair
        whose face misses its box, or whose indices name no box or face, gets hit false
        and zeros. Runs in float32.
        """
        low, lead = _flat_rows(float_rows(box_min, "box_min", self.device))
        high = self._rows_like(box_max, "box_max", low, lead, "box_min")
        boxes = index_list(box, "box", self.device)
        faces = index_list(face, "face", self.device)
        if faces.shape != boxes.shape:
            raise ValueError(f"face must have the shape of box, {list(boxes.shape)}, got {list(faces.shape)}")
        corners = self.triangle_soup[0]
        hit, count, polygon, centroid, area, _, _ = ops.query(
            ops.sat_clip_polygon, quarn_gpu.sat_clip_polygon, low, high, corners, boxes, faces,
            2 if polygons else 0, _real_number(eps, "eps"))
        return ClippedPolygons(hit, count, polygon if polygons else None, centroid, area)

    @property
    def triangle_soup(self) -> tuple[Tensor, Tensor, Tensor]:
        """(corners float32 [F, 3, 3], box minima [F, 3], box maxima [F, 3]) of the faces, as
        the segment and clip queries take them; made on first use."""
        if self._soup is None:
            corners = self.vertices[self.faces.long()]
            self._soup = corners, corners.amin(1), corners.amax(1)
        return self._soup

    def _rows_like(self, value, name: str, rows: Tensor, lead: tuple[int, ...], other: str) -> Tensor:
        """`value` as float32 rows [n, 3] like `rows`, which came from `other` of shape
        [*lead, 3]; a ValueError unless `value` has that shape."""
        tensor = float_rows(value, name, self.device)
        if tuple(tensor.shape[:-1]) != lead:
            raise ValueError(f"{name} must have the shape of {other}, {[*lead, 3]}, got {list(tensor.shape)}")
        return tensor.reshape(rows.shape)


def _flat_rows(rows: Tensor) -> tuple[Tensor, tuple[int, ...]]:
    """[n, 3] rows of `rows` [..., 3] (a view), and the leading shape to give results."""
    lead = tuple(rows.shape[:-1])
    return (rows, lead) if rows.ndim == 2 else (rows.reshape(-1, 3), lead)


def _shaped(result, lead: tuple[int, ...]):
    """`result`, a named tuple of per-row tensors, with leading shape `lead` (unchanged,
    without a reshape, when the query took rows)."""
    if len(lead) == 1:
        return result
    return type(result)(*(field.reshape((*lead, *field.shape[1:])) for field in result))


# The direction of the parity rays, of length 1 (0.36 + 0.4096 + 0.2304): along no axis or
# diagonal, where meshes' faces and edges line up most.
_PARITY_DIRECTION = torch.tensor([0.6, 0.64, 0.48])
_SIGN_METHODS = ("winding", "parity", "pseudonormal")


def _is_number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _row_then_t_order(row: Tensor, t: Tensor, face: Tensor) -> Tensor:
    """The order that sorts hits by row (ray or segment), then t, then face: two stable
    sorts, the second on a key of the row and the bits of t, which order as t does for the
    positive t the queries report."""
    order = torch.argsort(face, stable=True)
    key = row[order] * 2**32 + t[order].view(torch.int32).to(torch.int64)
    return order[torch.argsort(key, stable=True)]


def _real_number(value, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"{name} must be a real number, got {value!r}")
    return float(value)


def _trimesh_arrays(mesh):
    """Vertices and faces of a trimesh.Trimesh, or of a trimesh.Scene's meshes joined with
    their placements. trimesh is imported only when a mesh without faces is given."""
    try:
        import trimesh
    except ImportError:
        trimesh = None
    if trimesh is not None and isinstance(mesh, trimesh.Scene):
        mesh = mesh.to_mesh()
    if trimesh is None or not isinstance(mesh, trimesh.Trimesh):
        raise ValueError("faces must be given, unless the first argument is a trimesh.Trimesh "
                         f"or trimesh.Scene; got {type(mesh).__name__} alone")
    return mesh.vertices, mesh.faces
