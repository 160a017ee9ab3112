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

from torch import Tensor

import arbor_gpu
import quarn_gpu

from . import _queries, ops
from .conversions import (as_tensor, check_rows, face_rows, float_rows, index_list, kernel_device_of,
                          kernel_floats)
from .device import kernel_device
from .distance_grad import needs_refinement, refined_distance
from .results import BoxOverlaps, ClippedPolygons, ClosestPoints, RayHits, SegmentCrossings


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
        self._soup: tuple[Tensor, Tensor, Tensor] | None = None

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
        return self._layout

    def build(self) -> "Mesh":
        """Builds the hierarchy and its traversal layout now rather than at the first query;
        returns the mesh."""
        self.traversal_layout  # noqa: B018 (the property builds it)
        return self

    def _walked(self) -> tuple[Tensor, Tensor, Tensor]:
        """The layout and the hierarchy, as the layout's queries take them."""
        return (self.traversal_layout, *self.hierarchy)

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

    def ray_hits(self, origins, directions, *, max_t: float = math.inf,
                 brute_force: bool = False) -> RayHits:
        """The nearest hit of each ray o + t d, t in (1e-8, max_t), for `origins` and
        `directions` [..., 3] of one shape (directions of any length, not normalised).

        Returns RayHits(hit bool [...], t float32 [...], face int32 [...], point float32
        [..., 3]); a miss has t = max_t, face -1 and a zero point. Both sides of a triangle
        are hit, its edges and corners included. The query runs in float32 (other dtypes
        are converted), through the hierarchy or with `brute_force=True` over every face
        (among hits at exactly the same t, brute force names the lowest row). Not
        differentiable.
        """
        rays_o, lead = _flat_rows(float_rows(origins, "origins", self.device))
        rays_d = self._rows_like(directions, "directions", rays_o, lead, "origins")
        max_t = _real_number(max_t, "max_t")
        if brute_force:
            hit, t, face, point, _ = ops.query(ops.ray_mesh_intersect, quarn_gpu.ray_mesh_intersect,
                                               self.vertices, self.faces, rays_o, rays_d, max_t)
        else:
            hit, t, face, point = ops.query(ops.wide_ray_intersect, _queries.wide_ray_intersect,
                                            *self._walked(), rays_o, rays_d, max_t)
        return _shaped(RayHits(hit, t, face, point), lead)

    def box_overlaps(self, box_min, box_max, *, brute_force: bool = False) -> BoxOverlaps:
        """Which faces each axis-aligned box overlaps, for boxes given by their corners
        `box_min` and `box_max` [..., 3] of one shape, by the exact separating-axis test
        (a face that touches a box overlaps it).

        Returns BoxOverlaps(box_hit bool [...], box int32 [K], face int32 [K]): per box
        whether it overlaps any face, and every overlapping (box, face) pair, the box as a
        row of the boxes flattened to [n, 3], in no fixed order. The query runs in float32
        through the hierarchy, or with `brute_force=True` over every face (the same pairs).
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

    def segment_crossings(self, segments, *, eps: float = 0.0) -> SegmentCrossings:
        """Every crossing of the mesh by the segments [..., 2, 3] (each a start and an end
        point), by testing every segment against every face; segments no longer than `eps`
        are passed over.

        Returns SegmentCrossings(segment int64 [K], face int64 [K], fraction float32 [K]):
        per crossing the segment (a row of the segments flattened to [n, 2, 3]), the row of
        `faces` and where along the segment it lies (0 at the start, 1 at the end; within
        1e-6 beyond the end counts), in no fixed order. Runs in float32.
        """
        rows = float_rows(segments, "segments", self.device, tail=(2, 3))
        flat = rows if rows.ndim == 3 else rows.reshape(-1, 2, 3)
        corners, low, high = self.triangle_soup
        segment, face, fraction = ops.query(ops.segment_tri_intersect, quarn_gpu.segment_tri_intersect,
                                            flat, corners, low, high, _real_number(eps, "eps"))
        return SegmentCrossings(segment, face, fraction)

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
