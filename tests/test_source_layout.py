"""The kernel tree's folders say which side of the host/device line a file lives on; these
tests hold every file to what its folder allows, through everything it includes."""

import re
from functools import cache
from pathlib import Path

import pytest

KERNELS = Path(__file__).resolve().parent.parent / "polyvane" / "kernels"
SOURCES = sorted(p for p in KERNELS.rglob("*") if p.suffix in (".h", ".cpp", ".cu"))
QUOTED = re.compile(r'^#include "([^"]+)"', re.M)
TORCH = re.compile(r"^#include <(ATen|c10|torch|pybind11)/", re.M)
DIALECT = KERNELS / "platform" / "dialect.h"


def resolve(source, name):
    local = source.parent / name
    return local if local.exists() else KERNELS / name


@cache
def closure(source):
    """The file and every project file it includes, directly or not."""
    seen = {source}
    for name in QUOTED.findall(source.read_text()):
        target = resolve(source, name)
        assert target.exists(), f"{source.relative_to(KERNELS)} includes {name}, which is not there"
        seen |= closure(target)
    return frozenset(seen)


def uses_torch(source):
    return any(TORCH.search(p.read_text()) for p in closure(source))


def in_folder(*folders):
    return [p for p in SOURCES if p.relative_to(KERNELS).parts[0] in folders]


def name(p):
    return p.relative_to(KERNELS).as_posix()


@pytest.mark.parametrize("source", in_folder("device", "geometry") + [p for p in SOURCES if p.suffix == ".cu"],
                         ids=name)
def test_device_code_is_free_of_torch(source):
    assert not uses_torch(source)


@pytest.mark.parametrize("source", in_folder("host"), ids=name)
def test_host_helpers_are_free_of_the_dialect(source):
    assert DIALECT not in closure(source)


@pytest.mark.parametrize("source", [p for p in SOURCES if p.name.endswith(("_entry.cpp", "_module.cpp"))], ids=name)
def test_host_entries_are_free_of_the_dialect(source):
    assert DIALECT not in closure(source)

