"""`polyvane.MeshBatch`: many meshes queried in one launch per query kind.

The batch lays its meshes' hierarchies, traversal layouts and triangle rows end to end on
the kernel device (each mesh's child rows offset by the rows before it), and every query
row names its mesh: either packed rows with a mesh index per row, as pytorch3d packs them,
or a list of per-mesh tensors. Each query row's walk starts at its own mesh's root, so the
answers are those of the mesh's own queries, bit for bit, and faces are rows of each mesh's
own faces.
"""

import functools
import math
from collections.abc import Sequence

import torch
from torch import Tensor

from . import _queries, ops
from .conversions import as_tensor, check_rows, float_rows, kernel_device_of, kernel_floats
from .device import kernel_device
from .distance_grad import needs_refinement, refined_distance
from .mesh import Mesh, _is_number, _real_number
from .results import BoxOverlaps, ClosestPoints, RayHits


class MeshBatch:
    """A batch of meshes for queries in one launch per query kind.

    `MeshBatch(meshes)` takes a list of `polyvane.Mesh` (kept, not copied), of (vertices,
    faces) pairs or of trimesh meshes; `MeshBatch.from_packed(vertices, faces,
    vertex_counts, face_counts)` takes them packed, faces as rows of each mesh's own
    vertices. Meshes may have different sizes, one face or none.

    Every query takes its rows either packed, with `mesh_index` [n] (any integer dtype)
    naming each row's mesh, or as a list of one tensor per mesh (rows of mesh 0 first);
    results are packed in that order. Raises ValueError for a mesh index outside the batch.
    """

    def __init__(self, meshes: Sequence, *, leaf_size: int = 8, device=None):
        device = kernel_device_of(device, kernel_device())
        self.meshes: list[Mesh] = [m if isinstance(m, Mesh) else _mesh(m, leaf_size, device) for m in meshes]
        """The batch's meshes, in order."""
        for k, mesh in enumerate(self.meshes):
            if mesh.device != device:
                raise ValueError(f"meshes[{k}] is on {mesh.device}, not on the batch's device {device}")
        self.device = device
        self._packed: tuple[Tensor, Tensor, Tensor, Tensor] | None = None

    @classmethod
    def from_packed(cls, vertices, faces, vertex_counts, face_counts, *, leaf_size: int = 8,
                    device=None) -> "MeshBatch":
        """The batch of meshes packed as pytorch3d packs them: `vertices` [sum V, 3] and
        `faces` [sum F, 3] (each mesh's faces rows of its own vertices, from 0), with the
        meshes' vertex and face counts."""
        vertex_counts, face_counts = _counts(vertex_counts, "vertex_counts"), _counts(face_counts, "face_counts")
        if len(vertex_counts) != len(face_counts):
            raise ValueError(f"vertex_counts and face_counts must have one count per mesh, got "
                             f"{len(vertex_counts)} and {len(face_counts)}")
        source = as_tensor(vertices, "vertices")
        check_rows(source, "vertices", "[V, 3]")
        faces = as_tensor(faces, "faces")
        for name, tensor, counts in (("vertices", source, vertex_counts), ("faces", faces, face_counts)):
            if tensor.shape[0] != sum(counts):
                raise ValueError(f"{name} must have the {sum(counts)} rows its counts sum to, got {tensor.shape[0]}")
        meshes = [Mesh(v, f, leaf_size=leaf_size, device=device) for v, f in
                  zip(source.split(vertex_counts), faces.split(face_counts))]
        return cls(meshes, device=device)

    def __len__(self) -> int:
        return len(self.meshes)

    def __getitem__(self, k: int) -> Mesh:
        return self.meshes[k]

    def __repr__(self) -> str:
        return f"polyvane.MeshBatch({len(self)} meshes, {sum(m.num_faces for m in self.meshes)} faces, device={self.device})"

    @property
    def face_counts(self) -> Tensor:
        """int64 [M]: each mesh's number of faces."""
        return torch.tensor([m.num_faces for m in self.meshes], dtype=torch.int64)

    @property
    def vertex_counts(self) -> Tensor:
        """int64 [M]: each mesh's number of vertices."""
        return torch.tensor([m.num_vertices for m in self.meshes], dtype=torch.int64)

    def build(self) -> "MeshBatch":
        """Builds every mesh's hierarchy and the batch's packed layout now; returns the batch."""
        self._layouts()
        return self

    def update_vertices(self, vertices, *, rebuild: bool | None = None) -> list[bool]:
        """Moves every mesh's vertices (`Mesh.update_vertices`, one mesh after another):
        `vertices` packed [sum V, 3] or a list of one [V, 3] tensor per mesh. Returns per
        mesh whether its tree is rebuilt. Checks every mesh's rows before moving any."""
        parts = self._split(vertices, "vertices", [m.num_vertices for m in self.meshes])
        parts = [as_tensor(part, f"vertices[{k}]") for k, part in enumerate(parts)]
        for k, (mesh, part) in enumerate(zip(self.meshes, parts)):
            check_rows(part, f"vertices[{k}]", "[V, 3]")
            if part.shape[0] != mesh.num_vertices:
                raise ValueError(f"vertices must have each mesh's rows, got {part.shape[0]} for a mesh of "
                                 f"{mesh.num_vertices}")
        self._packed = None
        return [mesh.update_vertices(part, rebuild=rebuild) for mesh, part in zip(self.meshes, parts)]

    def closest_points(self, points, mesh_index=None) -> ClosestPoints:
        """The nearest point of its mesh to each of `points` [n, 3] (or a list of [n_k, 3]),
        as `Mesh.closest_points` gives it, packed; `distance` is differentiable with respect
        to the points and to every mesh's vertices, float64 for float64 points."""
        source, meshes = self._rows(points, "points", mesh_index)
        rows = float_rows(source, "points", self.device)
        dist, face, closest, bary = ops.query(ops.batch_closest_point, _queries.batch_closest_point,
                                              *self._layouts(), meshes, rows)
        grad_vertices = [m._grad_vertices for m in self.meshes]
        if any(needs_refinement(source, v) for v in grad_vertices):
            vertex_first, face_first = self._firsts()
            packed_faces = torch.cat([m.faces + int(first) for m, first in zip(self.meshes, vertex_first)])
            has_faces = (self.face_counts > 0).to(self.device)[meshes.long()]
            packed_face = torch.where(has_faces, face + face_first.to(self.device)[meshes.long()], -1)
            dist, closest = refined_distance(source.to(self.device), torch.cat(grad_vertices), packed_faces,
                                             packed_face, bary, dist, closest)
        return ClosestPoints(dist, face, closest, bary)

    def ray_hits(self, origins, directions, mesh_index=None, *, t_min=0.0, max_t: float = math.inf) -> RayHits:
        """The nearest hit on its mesh of each ray, as `Mesh.ray_hits` gives it, packed:
        `origins` and `directions` [n, 3] alike (or lists of [n_k, 3]); `t_min` one number
        or one per ray."""
        source, meshes = self._rows(origins, "origins", mesh_index)
        rays_o = float_rows(source, "origins", self.device)
        rays_d = float_rows(self._values(directions, "directions", mesh_index is None), "directions", self.device)
        if rays_d.shape != rays_o.shape:
            raise ValueError(f"directions must have the shape of origins, {list(rays_o.shape)}, got "
                             f"{list(rays_d.shape)}")
        t_min = self._t_min(t_min, rays_o.shape[0])
        hit, t, face, point = ops.query(ops.batch_ray_intersect, _queries.batch_ray_intersect,
                                        *self._layouts(), meshes, rays_o, rays_d, t_min, _real_number(max_t, "max_t"))
        return RayHits(hit, t, face, point)

    def box_overlaps(self, box_min, box_max, mesh_index=None) -> BoxOverlaps:
        """Which faces of its mesh each box overlaps, as `Mesh.box_overlaps` gives them:
        corners [n, 3] (or lists of [n_k, 3]); the pairs' boxes are packed rows, their
        faces rows of the box's mesh."""
        source, meshes = self._rows(box_min, "box_min", mesh_index)
        low = float_rows(source, "box_min", self.device)
        high = float_rows(self._values(box_max, "box_max", mesh_index is None), "box_max", self.device)
        if high.shape != low.shape:
            raise ValueError(f"box_max must have the shape of box_min, {list(low.shape)}, got {list(high.shape)}")
        _, nodes, triangles, roots = self._layouts()
        hit, box, face = ops.query(ops.batch_box_overlaps, _queries.batch_box_overlaps, nodes, triangles, roots,
                                   meshes, low, high)
        return BoxOverlaps(hit, box, face)

    def _layouts(self) -> tuple[Tensor, Tensor, Tensor, Tensor]:
        """(layout, nodes, triangles, roots) of the meshes laid end to end, made when first
        asked for after the batch was made or moved."""
        if self._packed is None:
            self._packed = _laid_end_to_end(self.meshes, self.device)
        return self._packed

    def _firsts(self) -> tuple[Tensor, Tensor]:
        """Each mesh's first row among the packed vertices and among the packed faces."""
        return (torch.cumsum(self.vertex_counts, 0) - self.vertex_counts,
                torch.cumsum(self.face_counts, 0) - self.face_counts)

    def _rows(self, value, name: str, mesh_index) -> tuple[Tensor, Tensor]:
        """Query rows [n, 3] and their meshes, int32 [n] on the batch's device, from packed
        rows and `mesh_index` or from a list of per-mesh rows."""
        rows, counts = self._values_and_counts(value, name, mesh_index is None)
        if mesh_index is None:
            meshes = torch.repeat_interleave(torch.arange(len(self), dtype=torch.int32), torch.tensor(counts))
            return rows, meshes.to(self.device)
        index = as_tensor(mesh_index, "mesh_index")
        if index.is_floating_point() or index.dtype == torch.bool or index.ndim != 1 or len(index) != len(rows):
            raise ValueError(f"mesh_index must be integers [n], one per row of {name} ({len(rows)}), got "
                             f"{index.dtype} {list(index.shape)}")
        if len(index):
            low, high = torch.aminmax(index)
            if low < 0 or high >= len(self):
                bad = int(low) if low < 0 else int(high)
                raise ValueError(f"mesh_index must name meshes of the batch, 0 to {len(self) - 1}, got {bad}")
        return rows, index.to(self.device, torch.int32)

    def _values(self, value, name: str, listed: bool) -> Tensor:
        """Query rows [n, 3]: packed rows as given, or a list of per-mesh rows (`listed`)
        joined in mesh order."""
        return self._values_and_counts(value, name, listed)[0]

    def _values_and_counts(self, value, name: str, listed: bool) -> tuple[Tensor, list[int] | None]:
        """`_values`, and for a list the rows of each mesh."""
        if not listed:
            rows = as_tensor(value, name)
            check_rows(rows, name, "[n, 3]")
            return rows, None
        if isinstance(value, Tensor) or not isinstance(value, (list, tuple)) or len(value) != len(self):
            raise ValueError(f"{name} must be a list of {len(self)} tensors (one per mesh), or rows with mesh_index")
        parts = [as_tensor(part, f"{name}[{k}]") for k, part in enumerate(value)]
        for k, part in enumerate(parts):
            check_rows(part, f"{name}[{k}]", "[n, 3]")
        dtype = functools.reduce(torch.promote_types, (p.dtype for p in parts), torch.float32)
        rows = torch.cat([p.to(self.device, dtype) for p in parts]) if parts else torch.zeros(0, 3)
        return rows, [len(p) for p in parts]

    def _split(self, value, name: str, counts: list[int]) -> list:
        if isinstance(value, (list, tuple)):
            if len(value) != len(self):
                raise ValueError(f"{name} must be packed rows or a list of {len(self)} tensors, got {len(value)}")
            return list(value)
        rows = as_tensor(value, name)
        check_rows(rows, name, "[V, 3]")
        if rows.shape[0] != sum(counts):
            raise ValueError(f"{name} must have the batch's {sum(counts)} rows, got {rows.shape[0]}")
        return list(rows.split(counts))

    def _t_min(self, value, num_rays: int) -> Tensor:
        if _is_number(value):
            return torch.full((1,), float(value), dtype=torch.float32, device=self.device)
        tensor = as_tensor(value, "t_min").reshape(-1) if not isinstance(value, (list, tuple)) else (
            torch.cat([as_tensor(v, "t_min").reshape(-1) for v in value]))
        if tensor.shape != (num_rays,):
            raise ValueError(f"t_min must be a real number or one per ray ({num_rays}), got {list(tensor.shape)}")
        return kernel_floats(tensor, self.device)


def _mesh(value, leaf_size: int, device) -> Mesh:
    if isinstance(value, (tuple, list)) and len(value) == 2:
        return Mesh(*value, leaf_size=leaf_size, device=device)
    return Mesh(value, leaf_size=leaf_size, device=device)


def _counts(value, name: str) -> list[int]:
    tensor = as_tensor(value, name)
    if tensor.is_floating_point() or tensor.ndim != 1 or (len(tensor) and int(tensor.min()) < 0):
        raise ValueError(f"{name} must be one count of at least 0 per mesh, got {value!r}")
    return [int(c) for c in tensor.tolist()]


def _laid_end_to_end(meshes: list[Mesh], device) -> tuple[Tensor, Tensor, Tensor, Tensor]:
    """(layout, nodes, triangles, roots int32 [M, 2]: each mesh's layout root and hierarchy
    root) of the meshes' traversal layouts and
    hierarchies laid end to end: a child row >= 0 moves by the rows before its mesh, a leaf's
    triangle rows (complemented, < 0) by the triangle rows before it; a skip of -1 stays."""
    layouts, node_rows, triangle_rows, roots = [], [], [], []
    wide_first = node_first = triangle_first = 0
    for mesh in meshes:
        layout = mesh.traversal_layout
        nodes, triangles = mesh.hierarchy
        wide = layout.view(torch.int32).clone()
        child = wide[:, 24:28]
        wide[:, 24:28] = torch.where(child >= 0, child + wide_first, child - triangle_first)
        words = nodes.view(torch.int32).clone()
        for column in (6, 7):
            words[:, column] = torch.where(words[:, column] >= 0, words[:, column] + node_first,
                                           words[:, column] - triangle_first)
        words[:, 8] = torch.where(words[:, 8] >= 0, words[:, 8] + node_first, words[:, 8])
        layouts.append(wide.view(torch.float32))
        node_rows.append(words.view(torch.float32))
        triangle_rows.append(triangles)
        roots.append((wide_first, node_first))
        wide_first += layout.shape[0]
        node_first += nodes.shape[0]
        triangle_first += triangles.shape[0]
    if wide_first >= 2**31 or node_first >= 2**31 or triangle_first >= 2**31 // 3:
        raise ValueError("the batch's meshes hold more rows together than 32-bit row offsets address")
    empty = torch.zeros(0, 32, device=device), torch.zeros(0, 9, device=device), torch.zeros(0, 10, device=device)
    packed = [torch.cat(rows) if rows else none for rows, none in zip((layouts, node_rows, triangle_rows), empty)]
    return (*packed, torch.tensor(roots, dtype=torch.int32, device=device).reshape(-1, 2))
