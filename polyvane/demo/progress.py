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
        if total > 0:
            self._show(done / total)

    def share(self, begin: float, end: float) -> "Share":
        """A part of the current step, from fraction `begin` to `end` of it, that counts its
        own items."""
        return Share(self, begin, end)

    def _show(self, fraction: float) -> None:
        if self._live:
            filled = round(24 * fraction)
            bar = "#" * filled + "." * (24 - filled)
            self._write(f"\r{self._label} [{bar}] {100 * fraction:3.0f}%")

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


class Share:
    def __init__(self, progress: Progress, begin: float, end: float):
        self._progress, self._begin, self._end = progress, begin, end

    def update(self, done: int, total: int) -> None:
        if total > 0:
            self._progress._show(self._begin + (self._end - self._begin) * done / total)

    def share(self, begin: float, end: float) -> "Share":
        width = self._end - self._begin
        return Share(self._progress, self._begin + width * begin, self._begin + width * end)
