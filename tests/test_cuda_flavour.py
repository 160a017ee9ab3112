"""The CUDA flavour, checked on a machine without a GPU: every kernel that a module defines
is carried as machine code and as PTX for the architectures TORCH_CUDA_ARCH_LIST names (by
default sm_86 code and compute_86 PTX) and for no others, keeps within the register budget
of full occupancy without spilling or using a stack, the modules and the package import
without a driver, and tensors on the host are refused with the device check's message.

POLYVANE_CUDA_BUILD names the folder that holds the CUDA build's modules: a build folder
(./dev test builds one) or the site-packages of an environment where it is installed
(./dev check-cuda-torch); without it these tests are skipped. TORCH_CUDA_ARCH_LIST must be
as it was for the build."""

import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from function_tables import TABLES
from test_cuda_architectures import cmake_architectures

BUILD = os.environ.get("POLYVANE_CUDA_BUILD")
pytestmark = pytest.mark.skipif(not BUILD, reason="POLYVANE_CUDA_BUILD names no CUDA-flavour build")

KERNEL_SOURCES = Path(__file__).resolve().parent.parent / "polyvane" / "kernels"
MODULE_SOURCES = {"arbor_gpu": "bvh_kernels", "quarn_gpu": "quarn_kernels"}


def cuobjdump():
    found = shutil.which("cuobjdump")
    if found:
        return found
    try:
        import nvidia.cu13  # the nvidia-cuda-cuobjdump wheel
    except ImportError:
        pytest.fail("cuobjdump is needed: pip install nvidia-cuda-cuobjdump")
    return str(Path(nvidia.cu13.__path__[0]) / "bin" / "cuobjdump")


def library(module_name):
    (path,) = Path(BUILD).glob(f"{module_name}.*.so")
    return path


def kernels_in_source(module_name):
    names = set()
    for source in (KERNEL_SOURCES / MODULE_SOURCES[module_name]).glob("*.cu"):
        names |= set(re.findall(r"__global__\s+void\s+(?:__launch_bounds__\([^)]*\)\s+)?(\w+)\s*\(", source.read_text()))
    return names


def mangled_names_by_arch(text, arch_pattern, name_pattern):
    """{arch: set of mangled names} from a cuobjdump listing with one 'arch = ...' header
    or '.target ...' line per embedded file."""
    found, arch = {}, None
    for line in text.splitlines():
        header = re.search(arch_pattern, line)
        if header:
            arch = header.group(1)
        for name in re.findall(name_pattern, line):
            found.setdefault(arch, set()).add(name)
    return found


def contains_kernel(mangled_names, kernel):
    # Itanium mangling spells an identifier as its length followed by its characters.
    return any(f"{len(kernel)}{kernel}" in mangled for mangled in mangled_names)


def architectures_asked_for():
    """The sm_XX names of the machine code and of the PTX that the build was asked for."""
    entries = cmake_architectures(os.environ.get("TORCH_CUDA_ARCH_LIST"))
    if entries == ["native"]:
        pytest.skip("TORCH_CUDA_ARCH_LIST=native: the architectures are the build machine's GPUs'")
    def named(kind):
        return {"sm_" + entry.split("-")[0] for entry in entries if entry.endswith(kind)}
    return named("-real"), named("-virtual")


@pytest.mark.parametrize("module_name", sorted(MODULE_SOURCES))
def test_every_kernel_carries_the_architectures_asked_for(module_name):
    kernels = kernels_in_source(module_name)
    if not kernels:
        pytest.skip(f"{module_name} has no kernels yet")
    machine_code, ptx_code = architectures_asked_for()
    tool, lib = cuobjdump(), str(library(module_name))
    elf = subprocess.run([tool, "-elf", lib], capture_output=True, text=True, check=True).stdout
    ptx = subprocess.run([tool, "-ptx", lib], capture_output=True, text=True, check=True).stdout
    sass = mangled_names_by_arch(elf, r"arch = (sm_\d+a?)", r"\.text\.(\S+)")
    entries = mangled_names_by_arch(ptx, r"\.target\s+(sm_\d+a?)", r"\.entry\s+(\w+)")
    assert set(sass) == machine_code and set(entries) == ptx_code, (sorted(sass), sorted(entries))
    for kernel in sorted(kernels):
        for arch in sorted(machine_code):
            assert contains_kernel(sass[arch], kernel), f"{kernel}: no {arch} code"
        for arch in sorted(ptx_code):
            assert contains_kernel(entries[arch], kernel), f"{kernel}: no {arch} PTX"


# __launch_bounds__(256, 6) asks for six resident blocks of 256 threads; an SM of 65,536
# registers then leaves each thread that many, rounded down to the allocation unit of 8,
# where the architecture holds six (sm_75 holds 1,024 threads, four such blocks).
THREADS_PER_SM = {"sm_75": 1024}


def register_budget(arch):
    resident = min(6 * 256, THREADS_PER_SM.get(arch, 1536))
    return 65536 // resident // 8 * 8


# Local memory a kernel keeps on purpose, in bytes per thread, with why; every other
# kernel must use none, and a frame above its allowance (a spill, or an array grown by a
# change) fails.
LOCAL_ARRAYS = {
    # Two polygon buffers of nine corners (two times 9 x 12 bytes, plus their counts),
    # indexed by the running corner count, so they cannot live in registers.
    "sat_clip_polygon_kernel": 272,
    # The nearest-first walks' stack of 32 pending (row, distance) entries, plus alignment.
    "bvh_ray_intersect_kernel": 264,
    "bvh_udf_kernel": 264,
}


def kernel_cases():
    for module_name in sorted(MODULE_SOURCES):
        for kernel in sorted(kernels_in_source(module_name)):
            yield pytest.param(module_name, kernel, id=kernel)


@pytest.mark.parametrize("module_name, kernel", list(kernel_cases()))
def test_every_kernel_fits_its_register_budget_and_local_memory(module_name, kernel):
    """From the resource table ptxas leaves in the machine code (spilled registers live in
    local memory), so that the check holds whether or not the build recompiled anything."""
    listing = subprocess.run(
        [cuobjdump(), "-res-usage", str(library(module_name))], capture_output=True, text=True, check=True
    ).stdout
    usage, arch = [], None  # (arch, mangled name, resources), one per kernel and architecture
    for line, following in zip(listing.splitlines(), listing.splitlines()[1:] + [""]):
        header = re.search(r"arch = (sm_\d+)", line)
        arch = header.group(1) if header else arch
        function = re.search(r"Function (\w+):", line)
        if function:
            usage.append((arch, function.group(1), following.strip()))
    found = [(arch, resources) for arch, mangled, resources in usage if contains_kernel([mangled], kernel)]
    assert found, f"{kernel}: no resource usage in the machine code"
    for arch, resources in found:
        counts = {key: int(value) for key, value in re.findall(r"(\w+):(\d+)", resources)}
        allowed = LOCAL_ARRAYS.get(kernel, 0)
        assert counts["STACK"] <= allowed and counts["LOCAL"] <= allowed, (
            f"{kernel} ({arch}) spills or uses more local memory than its {allowed} bytes: {resources}"
        )
        assert counts["REG"] <= register_budget(arch), f"{kernel} ({arch}): {resources}"


def test_modules_and_package_import_without_a_driver_and_refuse_host_tensors():
    script = textwrap.dedent(
        f"""
        import sys
        sys.path.insert(0, {BUILD!r})
        import torch
        import arbor_gpu, quarn_gpu, polyvane, polyvane.device
        from function_tables import TABLES, registered

        assert polyvane.device.kernel_device().type == "cuda"
        host = torch.zeros(4, 3)
        for module in (arbor_gpu, quarn_gpu):
            assert module.__file__.startswith({BUILD!r}), module.__file__
            table = {{name: first for name, _, first in TABLES[module.__name__]}}
            for name in registered(module):
                if table[name] is None:
                    continue
                arity = getattr(module, name).__doc__.split("->")[0].count(":")
                args = [host] * arity
                if name in ("ray_mesh_intersect", "bvh_ray_intersect", "segment_tri_intersect"):
                    args[-1] = 1.0
                if name == "sat_clip_polygon":
                    args[-2:] = [8, 1e-6]
                try:
                    getattr(module, name)(*args)
                except RuntimeError as error:
                    assert str(error).startswith(table[name] + " must be a CUDA tensor"), str(error)
                else:
                    raise AssertionError(name + " accepted host tensors")
                print("refused", name)
        if "build_bvh" in registered(arbor_gpu):
            # The build runs on the host in every flavour and returns host tensors here.
            nodes, triangles = arbor_gpu.build_bvh(torch.eye(3), torch.tensor([[0, 1, 2]], dtype=torch.int32), 1)
            assert nodes.shape == (1, 9) and triangles.shape == (1, 10) and nodes.device.type == "cpu"
            print("built on the host")
        """
    )
    env = dict(os.environ, PYTHONPATH=str(Path(__file__).parent))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd="/")
    assert result.returncode == 0, result.stdout + result.stderr


OTHER_PYTHON = os.environ.get("POLYVANE_OTHER_PYTHON")


@pytest.mark.skipif(not OTHER_PYTHON, reason="POLYVANE_OTHER_PYTHON names no interpreter of another version with torch")
@pytest.mark.parametrize("module_name", sorted(MODULE_SOURCES))
def test_another_python_version_refuses_the_modules(module_name):
    script = textwrap.dedent(
        f"""
        import importlib.machinery, importlib.util, sys
        import torch  # its libraries, which the module links
        loader = importlib.machinery.ExtensionFileLoader({module_name!r}, {str(library(module_name))!r})
        try:
            importlib.util.module_from_spec(importlib.util.spec_from_loader({module_name!r}, loader))
        except ImportError as error:
            print(error)
            sys.exit(0 if str(error) == "Python version mismatch: module was compiled for Python "
                     "{sys.version_info.major}.{sys.version_info.minor}, but the interpreter version "
                     "is incompatible: " + sys.version + "." else 1)
        sys.exit("imported")
        """
    )
    result = subprocess.run([OTHER_PYTHON, "-c", script], capture_output=True, text=True, cwd="/")
    assert result.returncode == 0, result.stdout + result.stderr
