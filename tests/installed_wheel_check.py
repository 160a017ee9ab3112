"""A wheel as a user gets it, checked where it is installed: run by ./dev check-wheel with the
fresh environment's interpreter, no compiler on PATH and the source tree out of reach.

    python installed_wheel_check.py WHEEL

The wheel holds the two modules, the package and its query module, and no sources or
headers; the modules need nothing at run time beyond torch's libraries and the C and C++
runtimes (no Boost, no CUDA runtime library: both are linked statically); the wheel pins the torch release it was built
against; and the installed modules import and answer a query like brute force does."""

import importlib.metadata
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import torch

import arbor_gpu
import polyvane
import polyvane._queries
import polyvane.device
import quarn_gpu

SYSTEM_RUNTIME = re.compile(r"lib(c|m|dl|rt|pthread|stdc\+\+|gcc_s)\.so\.\d+|ld-linux-x86-64\.so\.2")
SOURCE_FILES = re.compile(r"\.(h|hpp|cu|cuh|cpp)$")


def check_contents(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    sources = [name for name in names if SOURCE_FILES.search(name)]
    assert not sources, f"the wheel carries sources: {sources}"
    for module in ("arbor_gpu", "quarn_gpu", "polyvane/_queries"):
        assert any(re.fullmatch(rf"{module}\.[^/]+\.so", name) for name in names), f"no {module} in the wheel"
    # The product alone: the test suite's support module is built for the tests only.
    extensions = sorted(name for name in names if name.endswith(".so"))
    assert len(extensions) == 3, f"the wheel carries more than the three product modules: {extensions}"
    # The modules' type stubs beside them, the layer's typing marker and the build's facts.
    for name in ("arbor_gpu.pyi", "quarn_gpu.pyi", "polyvane/py.typed", "polyvane/_build_info.py"):
        assert name in names, f"no {name} in the wheel"


def check_installed_here():
    site = Path(sysconfig.get_paths()["platlib"])
    for module in (arbor_gpu, quarn_gpu, polyvane, polyvane._queries):
        assert Path(module.__file__).is_relative_to(site), f"{module.__name__} from {module.__file__}"
    for tool in ("cc", "gcc", "g++", "c++", "nvcc"):
        assert shutil.which(tool) is None, f"a compiler is reachable: {shutil.which(tool)}"


def needed_libraries(library):
    readelf = shutil.which("readelf", path="/usr/bin:/bin")
    dynamic = subprocess.run([readelf, "-d", library], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)


def check_run_time_libraries():
    torch_libraries = {path.name for path in (Path(torch.__file__).parent / "lib").iterdir()}
    for module in (arbor_gpu, quarn_gpu, polyvane._queries):
        for needed in needed_libraries(module.__file__):
            assert needed in torch_libraries or SYSTEM_RUNTIME.fullmatch(needed), (
                f"{Path(module.__file__).name} needs {needed}, which neither torch nor the C/C++ runtime provides"
            )


def check_torch_pin():
    release = torch.__version__.split("+")[0]
    requirements = importlib.metadata.requires("polyvane")
    assert f"torch=={release}" in requirements, requirements


def check_a_query():
    """A unit right triangle and two points: the BVH and brute force find the same distances.
    In a CUDA build on a machine without a GPU only the host build and the refusal run."""
    vertices = torch.tensor([[0.0, 0, 0], [1, 0, 0], [0, 1, 0]])
    faces = torch.tensor([[0, 1, 2]], dtype=torch.int32)
    points = torch.tensor([[0.25, 0.25, 2.0], [2.0, 0.0, 0.0]])
    device = polyvane.device.kernel_device()
    nodes, triangles = arbor_gpu.build_bvh(vertices, faces, 1)
    if device.type == "cuda" and not torch.cuda.is_available():
        return
    nodes, triangles = nodes.to(device), triangles.to(device)
    through_bvh = arbor_gpu.bvh_udf(nodes, triangles, points.to(device))[0].cpu()
    brute_force = quarn_gpu.point_mesh_udf(vertices.to(device), faces.to(device), points.to(device))[0].cpu()
    assert torch.allclose(through_bvh, torch.tensor([2.0, 1.0])), through_bvh
    assert torch.equal(through_bvh, brute_force), (through_bvh, brute_force)


def main(wheel):
    check_contents(wheel)
    check_installed_here()
    check_run_time_libraries()
    check_torch_pin()
    check_a_query()
    print(
        f"{Path(wheel).name}: installs and imports with torch {torch.__version__} and no compiler;"
        f" requires {', '.join(importlib.metadata.requires('polyvane')[:2])}; kernels on {polyvane.device.kernel_device()}"
    )


if __name__ == "__main__":
    main(sys.argv[1])
