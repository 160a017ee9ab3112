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

from . import ops
from .conversions import as_tensor, check_rows, face_rows, float_rows, kernel_device_of, kernel_floats
from .device import kernel_device
from .distance_grad import needs_refinement, refined_distance
from .results import ClosestPoints, RayHits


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

    def build(self) -> "Mesh":
        """Builds the hierarchy now rather than at the first query; returns the mesh."""
        self.hierarchy  # noqa: B018 (the property builds it)
        return self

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
            dist, face, closest, bary = ops.query(ops.bvh_udf, arbor_gpu.bvh_udf, *self.hierarchy, flat)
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
        rays_d = float_rows(directions, "directions", self.device)
        if rays_d.shape[:-1] != lead:
            raise ValueError(f"directions must have the shape of origins, {[*lead, 3]}, "
                             f"got {list(rays_d.shape)}")
        rays_d = rays_d.reshape(rays_o.shape)
        max_t = _real_number(max_t, "max_t")
        if brute_force:
            hit, t, face, point, _ = ops.query(ops.ray_mesh_intersect, quarn_gpu.ray_mesh_intersect,
                                               self.vertices, self.faces, rays_o, rays_d, max_t)
        else:
            hit, t, face, point = ops.query(ops.bvh_ray_intersect, arbor_gpu.bvh_ray_intersect,
                                            *self.hierarchy, rays_o, rays_d, max_t)
        return _shaped(RayHits(hit, t, face, point), lead)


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
