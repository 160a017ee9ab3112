"""Where the tasks run: in this process, on a local Dask cluster of worker processes that
starts and stops with the run, or on an existing Dask cluster. Yields each mesh's row as it
finishes, in no fixed order."""

import os
import traceback
import uuid
from collections.abc import Iterator

from .task import Job, sample_mesh

# A task whose worker raised (not a bad mesh: those return a failed row) runs again this many
# times; a task whose worker died is rescheduled by the scheduler itself
# (distributed.scheduler.allowed-failures times).
RETRIES = 2


def available_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def run_in_process(jobs: list[Job]) -> Iterator[tuple[Job, dict]]:
    for job in jobs:
        yield job, _attempt(job)


def run_on_dask(jobs: list[Job], *, workers: int | None = None, scheduler: str | None = None,
                ) -> Iterator[tuple[Job, dict]]:
    """`jobs` on the Dask cluster at `scheduler`, or else on a local cluster of `workers`
    single-threaded worker processes on the loopback interface, closed when done."""
    from dask.distributed import Client, LocalCluster, as_completed

    cluster = None
    if scheduler is None:
        # No dashboard; the scheduler's HTTP routes on a free loopback port rather than 8787,
        # which another cluster on the machine may hold.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=":0", scheduler_kwargs={"dashboard": False})
        client = Client(cluster)
    else:
        client = Client(scheduler, timeout="30s")
    try:
        run = uuid.uuid4().hex[:12]  # tasks of two runs on one cluster never share a key
        futures = {client.submit(sample_mesh, job, key=f"polyvane-sample-{run}-{k}", pure=False,
                                 retries=RETRIES): job for k, job in enumerate(jobs)}
        # Results are gathered as they finish (a task whose worker died before handing its
        # result over runs again; its output file is rewritten with the same bytes).
        for future, result in as_completed(futures, with_results=True, raise_errors=False):
            job = futures.pop(future)
            yield job, result if future.status == "finished" else _failed_task(job, result)
            future.release()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _attempt(job: Job) -> dict:
    for attempt in range(RETRIES + 1):
        try:
            return sample_mesh(job)
        except Exception as error:  # as the cluster's retries would see it
            if attempt == RETRIES:
                return _failed_task(job, error)


def _failed_task(job: Job, error: BaseException) -> dict:
    summary = "".join(traceback.format_exception_only(type(error), error)).strip().splitlines()
    return {"input": job.source, "output": job.output, "options": job.options.as_dict(),
            "status": "failed", "error": f"{job.source}: {summary[-1] if summary else type(error).__name__}"}
