"""The demo from start to end: mesh, BVH, picture, distance plane, agreement check, table."""

import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import torch

from ..device import kernel_device
from . import agreement, distance_slice, signed_slice, voxel_area
from .camera import frame_mesh
from .errors import DemoError
from .png import save_png
from .progress import Progress
from .queries import DeviceMesh, Timing
from .render import render

RENDER_FILE = "render.png"
SLICE_FILE = "distance_slice.png"
VOXEL_FILE = "voxel_area.png"
SIGNED_FILE = "signed_distance_slice.png"


@dataclass
class DemoOptions:
    mesh: Path | None = None  # None: the generated torus knot
    out: Path = Path("demo-output")
    resolution: int = 640  # long side of the picture; the distance plane gets a third
    voxels: int = 24  # voxels along the mesh's longest side, for the surface area per voxel
    knot_triangles: int = 300_000
    max_leaf_size: int = 8
    up: str = "auto"
    slice_axis: str | None = None
    samples: int | None = None  # None: as many as a time budget for brute force allows
    quiet: bool = False


@dataclass
class DemoResult:
    mesh_name: str
    num_vertices: int
    num_faces: int
    device: torch.device
    device_name: str
    timings: dict[str, Timing]
    agreement: agreement.Agreement
    pictures: list[Path]
    seconds: float


def run_demo(options: DemoOptions, progress: Progress | None = None) -> DemoResult:
    start = time.perf_counter()
    progress = progress or Progress(quiet=options.quiet)
    vertices, faces, name, up = _mesh(options, progress)
    device = kernel_device()
    if device.type == "cuda" and not torch.cuda.is_available():
        raise DemoError("this polyvane build runs its queries on a CUDA GPU, and torch finds none")
    try:
        options.out.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise DemoError(f"{options.out}: cannot create the output folder ({error.strerror})") from None

    with progress.step(f"building the BVH over {len(faces):,} triangles"):
        mesh = DeviceMesh(vertices, faces, options.max_leaf_size)

    # The knot lies flat around its axis: look down on it more, to see it cross itself.
    camera = frame_mesh(vertices, up, options.resolution,
                        elevation=40.0 if options.mesh is None else 28.0)
    picture = render(mesh, vertices, faces, camera, up, progress)
    pictures = [options.out / RENDER_FILE, options.out / SLICE_FILE, options.out / VOXEL_FILE,
                options.out / SIGNED_FILE]
    _saving(pictures[0], lambda: _save_png(picture, pictures[0]))

    plane = distance_slice.plane_through(vertices, max(16, options.resolution // 3), options.slice_axis)
    distance = distance_slice.sample(mesh, plane, progress)
    title = f"Unsigned distance to {name} on the plane {'xyz'[plane.axis]} = {plane.offset:.3g}"
    _saving(pictures[1], lambda: distance_slice.draw(distance, plane, pictures[1], title))
    holed = signed_slice.with_holes(vertices, faces)
    signed = signed_slice.sample(vertices, holed, plane, progress)
    title = (f"Signed distance to {name} with {len(faces) - len(holed):,} faces cut out in "
             f"{signed_slice.HOLES} holes, on {'xyz'[plane.axis]} = {plane.offset:.3g}")
    _saving(pictures[3], lambda: signed_slice.draw(signed, plane, pictures[3], title))

    grid = voxel_area.grid_over(vertices, options.voxels)
    area = voxel_area.surface_area(mesh, grid, progress)
    title = f"Surface area of {name} per voxel ({grid.size:.3g} wide)"
    _saving(pictures[2], lambda: voxel_area.draw(area, grid, pictures[2], title))

    origins, directions = camera.rays()
    check = agreement.check(mesh, vertices, origins, directions, camera.reach(vertices), plane.points,
                            options.samples, progress,
                            areas=(voxel_area.mesh_area(vertices, faces), float(area.sum())))
    return DemoResult(name, len(vertices), len(faces), device, _describe(device), mesh.timings, check,
                      pictures, time.perf_counter() - start)


def _mesh(options: DemoOptions, progress: Progress):
    if options.mesh is None:
        from .torus_knot import torus_knot

        with progress.step(f"making a torus knot of about {options.knot_triangles:,} triangles"):
            vertices, faces = torus_knot(options.knot_triangles)
        return vertices, faces, "a torus knot", "z" if options.up == "auto" else options.up
    from .mesh_file import load_mesh

    with progress.step(f"reading {options.mesh}"):
        vertices, faces = load_mesh(options.mesh)
    # Most formats are y-up by custom; STL files mostly come from z-up CAD tools.
    auto_up = "z" if options.mesh.suffix.lower() == ".stl" else "y"
    return vertices, faces, options.mesh.name, auto_up if options.up == "auto" else options.up


def _describe(device: torch.device) -> str:
    if device.type == "cuda":
        return f"{device} ({torch.cuda.get_device_name(device)})"
    return f"the CPU ({torch.get_num_threads()} threads)"


def _saving(path: Path, save) -> None:
    try:
        save()
    except OSError as error:
        raise DemoError(f"{path}: cannot write the picture ({error.strerror or error})") from None


def _save_png(picture: np.ndarray, path: Path) -> None:
    from PIL import Image

    save_png(Image.fromarray(picture), path)
