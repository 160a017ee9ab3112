"""`sample_dataset`: every mesh of a dataset to its training samples, skipping the ones a
previous run finished with the same options and input, recording each in the manifest."""

import time
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

from . import manifest
from .engine import available_cores, run_in_process, run_on_dask
from .errors import SampleError
from .inputs import MeshInput, find_meshes
from .options import SampleOptions
from .output import file_sha256, partial_files
from .progress import RunProgress
from .task import Job


@dataclass
class Summary:
    succeeded: int = 0
    skipped: int = 0
    failed: int = 0
    points: int = 0
    """Samples computed in this run."""
    seconds: float = 0.0
    rows: list[dict] = field(default_factory=list)
    """This run's manifest rows, one per mesh (skipped meshes keep their earlier row)."""

    def line(self) -> str:
        return (f"{self.succeeded} succeeded, {self.skipped} skipped, {self.failed} failed "
                f"({self.points:,} points in {self.seconds:.1f} s)")


def sample_dataset(paths, out, *, workers: int | None = None, scheduler: str | None = None,
                   threads: int | None = None, quiet: bool = True, on_row=None,
                   **options) -> Summary:
    """Samples every mesh that `paths` name (files, folders searched recursively, text files
    listing paths) into `out`, one `.npz` per mesh mirroring the input tree.

    `options` are SampleOptions' fields (points, near_sigma, uniform, padding, normalise,
    closest, seed). The work runs on a local Dask cluster of `workers` processes (default:
    one per core, at most one per mesh), on the existing cluster at `scheduler` (its workers
    must see the same paths), or with `workers=0` in this process. `threads`: torch threads
    per task (default: the cores shared among the local workers; 1 on a cluster). `quiet`:
    no progress bar; `on_row(row)` is called in this process as each mesh finishes.
    """
    began = time.perf_counter()
    sample_options = SampleOptions(**options)
    out = Path(out)
    meshes = find_meshes(paths if isinstance(paths, (list, tuple)) else [paths], out)
    if not meshes:
        raise SampleError("no mesh files found in " + ", ".join(str(p) for p in paths))
    out.mkdir(parents=True, exist_ok=True)
    previous = manifest.read_rows(out)
    todo = [mesh for mesh in meshes if not _finished(previous.get(mesh.output), mesh, out, sample_options)]
    _remove_partial_files(out, meshes)
    cores = available_cores()
    if scheduler is None and workers is None:
        workers = max(1, min(cores, len(todo)))
    if threads is None:
        threads = 1 if scheduler is not None else max(1, cores // max(workers, 1))
    # Absolute paths: a cluster's workers need not share this process's working folder.
    jobs = [Job(str(mesh.path.absolute()), str((out / mesh.output).absolute()), sample_options, threads)
            for mesh in todo]
    names = {job.output: mesh.output for job, mesh in zip(jobs, todo)}

    summary = Summary(skipped=len(meshes) - len(todo))
    rows = dict(previous)
    if jobs:
        progress = RunProgress(len(meshes), summary.skipped, quiet=quiet)
        results = (run_in_process(jobs) if scheduler is None and workers == 0
                   else run_on_dask(jobs, workers=workers, scheduler=scheduler))
        try:
            for job, row in results:
                row.update(output=names[job.output],
                           finished=datetime.now(timezone.utc).isoformat(timespec="seconds"))
                manifest.append_row(out, row)
                rows[row["output"]] = row
                summary.rows.append(row)
                if row["status"] == "ok":
                    summary.succeeded += 1
                    summary.points += row["points"]
                else:
                    summary.failed += 1
                progress.finished(row)
                if on_row is not None:
                    on_row(row)
        finally:
            progress.close()
            _remove_partial_files(out, meshes)
    manifest.rewrite(out, rows)
    summary.seconds = time.perf_counter() - began
    return summary


def _finished(row: dict | None, mesh: MeshInput, out: Path, options: SampleOptions) -> bool:
    """Whether a previous run's row stands: same options, same input bytes, output intact."""
    if row is None or row.get("status") != "ok" or row.get("options") != options.as_dict():
        return False
    output = out / mesh.output
    try:
        return (output.is_file() and row.get("input_sha256") == file_sha256(mesh.path)
                and row.get("output_sha256") == file_sha256(output))
    except OSError:
        return False


def _remove_partial_files(out: Path, meshes: list[MeshInput]) -> None:
    """Temporary outputs of writers that died (no live writer is left: the cluster is idle)."""
    for mesh in meshes:
        for partial in partial_files(out / mesh.output):
            partial.unlink(missing_ok=True)
