"""One mesh's samples as an .npz file, written whole under a temporary name and renamed into
place, so that its final name only ever holds a complete file."""

import hashlib
import os
import zipfile
from pathlib import Path

import numpy as np

# Every temporary output ends so; a run removes those its killed predecessors left.
PARTIAL_SUFFIX = ".partial"


def write_npz(path: Path, arrays: dict[str, np.ndarray]) -> str:
    """Writes `arrays` to `path` (as np.savez would, uncompressed, with fixed entry dates so that
    equal arrays give equal bytes) and returns the file's SHA-256."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.{os.getpid()}{PARTIAL_SUFFIX}")
    try:
        with zipfile.ZipFile(temporary, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
            for name, array in arrays.items():
                entry = zipfile.ZipInfo(f"{name}.npy", date_time=(1980, 1, 1, 0, 0, 0))
                with archive.open(entry, "w", force_zip64=True) as stream:
                    np.lib.format.write_array(stream, np.asarray(array), allow_pickle=False)
        with open(temporary, "rb+") as stream:
            os.fsync(stream.fileno())
        checksum = file_sha256(temporary)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)
    return checksum


def file_sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def partial_files(path: Path) -> list[Path]:
    """Temporary files of `path` that a killed writer left behind."""
    return sorted(path.parent.glob(f".{path.name}.*{PARTIAL_SUFFIX}"))
