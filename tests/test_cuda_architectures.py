"""TORCH_CUDA_ARCH_LIST, translated into the CUDA flavour's nvcc targets by the rules of
torch's own extension builder, checked against the installed torch's reading of it."""

import importlib.util
from pathlib import Path

import pytest
import torch.utils.cpp_extension

HELPER = Path(__file__).resolve().parent.parent / "cmake" / "cuda_architectures.py"
loader_spec = importlib.util.spec_from_file_location("cuda_architectures", HELPER)
cuda_architectures = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(cuda_architectures)
cmake_architectures = cuda_architectures.cmake_architectures

CASES = [
    (None, ["86-real", "86-virtual"]),
    ("", ["86-real", "86-virtual"]),
    ("8.6", ["86-real"]),
    ("8.0;8.6;9.0+PTX", ["80-real", "86-real", "90-real", "90-virtual"]),
    ("7.5 8.6", ["75-real", "86-real"]),
    ("7.5 8.0;8.6+PTX", ["75-real", "80-real", "86-real", "86-virtual"]),
    ("Ampere", ["80-real", "86-real", "86-virtual"]),
    ("Ampere+Tegra", ["87-real"]),
    ("Turing;Hopper", ["75-real", "75-virtual", "90-real", "90-virtual"]),
    ("9.0a+PTX", ["90a-real", "90a-virtual"]),
    ("12.0;12.0", ["120-real"]),
    ("native", ["native"]),
]
REFUSED = ["bogus", "86", "8.6;", "8.6+SASS", "8.8", "sm_86", "8.6,9.0"]


@pytest.mark.parametrize("arch_list, expected", CASES)
def test_translation(arch_list, expected):
    assert cmake_architectures(arch_list) == expected


@pytest.mark.parametrize("arch_list", REFUSED)
def test_unknown_architectures_are_refused_like_torch_does(arch_list, monkeypatch):
    with pytest.raises(ValueError, match=f"unknown CUDA architecture"):
        cmake_architectures(arch_list)
    monkeypatch.setenv("TORCH_CUDA_ARCH_LIST", arch_list)
    with pytest.raises(ValueError):
        torch.utils.cpp_extension._get_cuda_arch_flags()


def gencode_flags(entries):
    """nvcc's -gencode flags for CMake's CUDA_ARCHITECTURES entries."""
    flags = set()
    for entry in entries:
        number, kind = entry.split("-")
        code = "sm" if kind == "real" else "compute"
        flags.add(f"-gencode=arch=compute_{number},code={code}_{number}")
    return sorted(flags)


# Every name and every architecture torch knows, alone and with its PTX, and the lists above.
EVERY_SETTING = (
    list(cuda_architectures.NAMED_ARCHITECTURES)
    + cuda_architectures.SUPPORTED
    + [arch + "+PTX" for arch in cuda_architectures.SUPPORTED]
    + [arch_list for arch_list, _ in CASES if arch_list and arch_list != "native"]
)


@pytest.mark.parametrize("arch_list", EVERY_SETTING)
def test_same_targets_as_torchs_extension_builder(arch_list, monkeypatch):
    monkeypatch.setenv("TORCH_CUDA_ARCH_LIST", arch_list)
    assert gencode_flags(cmake_architectures(arch_list)) == torch.utils.cpp_extension._get_cuda_arch_flags()
