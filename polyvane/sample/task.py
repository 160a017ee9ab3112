"""One mesh, one task: read, normalise, draw, label, write. Runs on a worker (or in the
driver's process) and returns the mesh's manifest row; the driver alone writes the manifest."""

import hashlib
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .errors import SampleError
from .labels import signed_distance
from .load import load_mesh_bytes
from .normalise import normalisation
from .options import SampleOptions
from .output import write_npz
from .recipe import draw_points, generator


@dataclass(frozen=True)
class Job:
    source: str
    """The mesh file, as the workers see it."""
    output: str
    """Its output file."""
    options: SampleOptions
    threads: int
    """torch's intra-op threads for this task (per worker, so workers share cores evenly)."""


def sample_mesh(job: Job) -> dict:
    """The row of `job`'s mesh: `ok` with its output's checksum, or `failed` with the error
    when the file is no mesh to sample. Other errors propagate, for the engine to retry."""
    import torch

    torch.set_num_threads(job.threads)
    began = time.perf_counter()
    row = {"input": job.source, "output": job.output, "options": job.options.as_dict()}
    try:
        data = Path(job.source).read_bytes()
    except OSError as error:
        return _failed(row, f"{job.source}: cannot be read ({error.strerror or error})", began)
    row["input_sha256"] = hashlib.sha256(data).hexdigest()
    try:
        arrays = sample_arrays(data, Path(job.source), row["input_sha256"], job.options)
    except SampleError as error:
        return _failed(row, str(error), began)
    row["output_sha256"] = write_npz(Path(job.output), arrays)
    row.update(status="ok", error=None, points=job.options.points, faces=int(arrays["num_faces"]),
               seconds=round(time.perf_counter() - began, 3))
    return row


def sample_arrays(data: bytes, path: Path, content_sha256: str, options: SampleOptions) -> dict:
    """The arrays of one mesh's output file, a pure function of its arguments."""
    vertices, faces = load_mesh_bytes(data, path)
    centre, scale = normalisation(vertices, faces, options.normalise)
    normalised = (vertices - centre) / scale
    points = draw_points(normalised, faces, options, generator(content_sha256, options)).astype(np.float32)
    labels = signed_distance(normalised, faces, points)
    arrays = {
        "points": points,
        "sdf": labels.sdf.astype(np.float32),
        "occupancy": labels.occupancy,
        "centre": centre,
        "scale": np.float64(scale),
        "normalise": np.str_(options.normalise),
        "options": np.str_(options.canonical()),
        "source_sha256": np.str_(content_sha256),
        "num_faces": np.int64(len(faces)),
    }
    if options.closest:
        arrays["closest"] = labels.closest.astype(np.float32)
        arrays["face"] = labels.face.astype(np.int32)
    return arrays


def _failed(row: dict, error: str, began: float) -> dict:
    row.update(status="failed", error=error, seconds=round(time.perf_counter() - began, 3))
    return row
