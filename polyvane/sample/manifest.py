"""The run's record, `manifest.jsonl` in the output folder: one JSON row per mesh (input and
its SHA-256, options, output and its SHA-256, status, error, seconds, time). Rows are
appended as meshes finish, so a killed run keeps what it finished, and the file is rewritten
with one row per mesh at the end of a run. Only the driver writes it."""

import json
import os
from pathlib import Path

MANIFEST_NAME = "manifest.jsonl"


def read_rows(out: Path) -> dict[str, dict]:
    """The latest row of each output name; a line a killed run left torn is passed over."""
    rows = {}
    path = Path(out) / MANIFEST_NAME
    if path.exists():
        for line in path.read_text().splitlines():
            try:
                row = json.loads(line)
            except ValueError:
                continue
            if isinstance(row, dict) and isinstance(row.get("output"), str):
                rows[row["output"]] = row
    return rows


def append_row(out: Path, row: dict) -> None:
    with open(Path(out) / MANIFEST_NAME, "a") as stream:
        stream.write(json.dumps(row, sort_keys=True) + "\n")
        stream.flush()
        os.fsync(stream.fileno())


def rewrite(out: Path, rows: dict[str, dict]) -> None:
    """The manifest with exactly `rows`, in name order, replaced whole."""
    path = Path(out) / MANIFEST_NAME
    temporary = path.with_name(f".{path.name}.{os.getpid()}.partial")
    with open(temporary, "w") as stream:
        for name in sorted(rows):
            stream.write(json.dumps(rows[name], sort_keys=True) + "\n")
        stream.flush()
        os.fsync(stream.fileno())
    os.replace(temporary, path)
