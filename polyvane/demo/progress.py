"""Progress lines on stderr: a bar redrawn in place on a terminal, one line per step elsewhere."""

import sys
import time
from contextlib import contextmanager


class Progress:
    def __init__(self, stream=None, quiet: bool = False):
        self._stream = stream if stream is not None else sys.stderr
        self._quiet = quiet
        self._live = not quiet and getattr(self._stream, "isatty", lambda: False)()
        self._label = ""
        self._start = 0.0

    @contextmanager
    def step(self, label: str):
        """Reports `label` while the step runs and its wall time when it ends."""
        self._label, self._start = label, time.perf_counter()
        if self._live:
            self._write(f"\r{label} ...")
        try:
            yield self
        except BaseException:
            if self._live:
                self._write("\n")
            raise
        self._finish()

    def update(self, done: int, total: int) -> None:
        """Within a step: `done` of `total` items are finished."""
        if self._live and total > 0:
            filled = 24 * done // total
            bar = "#" * filled + "." * (24 - filled)
            self._write(f"\r{self._label} [{bar}] {100 * done // total:3d}%")

    def _finish(self) -> None:
        if self._quiet:
            return
        seconds = time.perf_counter() - self._start
        line = f"{self._label} ... done in {seconds:.2f} s"
        # Pad over the bar so no tail of it stays on the line.
        self._write(f"\r{line:<{len(self._label) + 36}}\n" if self._live else f"{line}\n")

    def _write(self, text: str) -> None:
        self._stream.write(text)
        self._stream.flush()
