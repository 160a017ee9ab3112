"""A progress bar on stderr while meshes finish: meshes done of total, time left, points per
second and failures so far. No bar when stderr is not a terminal (logs, CI)."""

import sys
import time


class RunProgress:
    def __init__(self, total: int, already: int, quiet: bool = False, stream=None):
        from tqdm import tqdm

        stream = stream if stream is not None else sys.stderr
        live = not quiet and getattr(stream, "isatty", lambda: False)()
        self._bar = tqdm(total=total, initial=already, unit="mesh", file=stream, disable=not live,
                         dynamic_ncols=True, smoothing=0.1)
        self._points = 0
        self._failed = 0
        self._began = time.perf_counter()

    def finished(self, row: dict) -> None:
        if row["status"] == "ok":
            self._points += row.get("points", 0)
        else:
            self._failed += 1
        rate = self._points / max(time.perf_counter() - self._began, 1e-9)
        self._bar.set_postfix_str(f"{_short(rate)} points/s, {self._failed} failed", refresh=False)
        self._bar.update(1)

    def close(self) -> None:
        self._bar.close()


def _short(value: float) -> str:
    for unit, size in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= size:
            return f"{value / size:.3g} {unit}"
    return f"{value:.3g}"
