"""Keeping a benchmark on two cores of a shared machine: the idlest two, unless told which."""

import os


def idlest_cpus(allowed, count, seconds=1.0):
    """The `count` CPUs of `allowed` that were busy least over the next `seconds`, from
    /proc/stat: on a shared machine, others may be pinned to the first cores too."""
    import time

    def busy():
        ticks = {}
        with open("/proc/stat") as stat:
            for line in stat:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    values = [int(v) for v in fields]
                    ticks[int(name[3:])] = (sum(values) - values[3] - values[4], sum(values))
        return ticks

    before = busy()
    time.sleep(seconds)
    after = busy()
    load = {c: (after[c][0] - before[c][0]) / max(after[c][1] - before[c][1], 1) for c in allowed if c in after}
    return sorted(sorted(load, key=lambda c: (load[c], c))[:count])


def pin_process(cores: int, chosen=None) -> list[int]:
    """Keep this process (and every thread pool started later) on `cores` CPUs: the given
    ones, else the idlest of those allowed."""
    cpus = sorted(os.sched_getaffinity(0))
    if chosen is None and len(cpus) > cores:
        try:
            chosen = idlest_cpus(cpus, cores)
        except OSError:
            chosen = cpus[:cores]
    if chosen is not None:
        os.sched_setaffinity(0, chosen)
    for variable in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
        os.environ[variable] = str(cores)
    return sorted(os.sched_getaffinity(0))
