"""What `python -m polyvane info` prints: the facts a bug report needs about this install."""

import importlib.metadata
import importlib.util
import platform
import sys
from pathlib import Path

import torch


def info_lines() -> list[str]:
    """One 'name: value' line per fact: versions, flavour, kernel device, compilers and the
    build's options."""
    from . import __version__
    from .device import kernel_device

    build = _build_facts()
    lines = [f"polyvane: {__version__}",
             f"python: {platform.python_version()} ({sys.executable})",
             f"torch: {torch.__version__} (CUDA {torch.version.cuda or 'none'}, "
             f"{'a GPU is' if torch.cuda.is_available() else 'no GPU'} available, "
             f"{torch.get_num_threads()} intra-op threads)"]
    if build is None:
        return lines + ["build: unknown (polyvane is not installed: the build writes its facts "
                        "when it installs it)"]
    lines.append(f"flavour: {build.flavour}")
    lines.append(f"kernel device: {_kernel_device_text(kernel_device)}")
    built_against = build.torch_version
    if built_against != torch.__version__:
        built_against += " (differs from the torch installed: rebuild polyvane against it)"
    lines += [f"built against torch: {built_against}",
              f"build type: {build.build_type}",
              f"host compiler: {build.cxx_compiler}",
              f"host flags of the build type: {build.cxx_flags or '(none)'}"]
    targets = getattr(build, "cpu_kernel_targets", [])
    if build.flavour == "CPU" and targets:
        chosen = "x86-64-v3" if "x86-64-v3" in targets and _cpu_runs_x86_64_v3() else targets[0]
        lines.append(f"CPU kernel loops: built for {' and '.join(targets)}; this CPU runs {chosen}")
    if build.cuda_compiler:
        lines += [f"CUDA compiler: {build.cuda_compiler}",
                  f"CUDA flags of the build type: {build.cuda_flags or '(none)'}",
                  f"CUDA architectures: {build.cuda_architectures}"]
    lines.append("options: " + ", ".join(f"{name}={value}" for name, value in build.options.items()))
    import arbor_gpu
    import quarn_gpu

    lines += [f"arbor_gpu: {arbor_gpu.__file__}", f"quarn_gpu: {quarn_gpu.__file__}"]
    return lines


# The CPU features that x86-64-v3 adds to the baseline, as /proc/cpuinfo names them (the
# loader's own choice reads the same bits through CPUID).
_X86_64_V3_FLAGS = {"avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "abm", "movbe", "xsave"}


def _cpu_runs_x86_64_v3() -> bool:
    try:
        text = Path("/proc/cpuinfo").read_text()
    except OSError:
        return False
    for line in text.splitlines():
        if line.startswith("flags"):
            return _X86_64_V3_FLAGS <= set(line.split(":", 1)[1].split())
    return False


def _build_facts():
    """The module the build wrote, polyvane/_build_info.py: this package's, or when this is
    a source tree (python -m polyvane run in a clone), the installed package's."""
    try:
        from . import _build_info

        return _build_info
    except ImportError:
        pass
    try:
        path = Path(importlib.metadata.distribution("polyvane").locate_file("polyvane/_build_info.py"))
    except importlib.metadata.PackageNotFoundError:
        return None
    if not path.is_file():
        return None
    loader_spec = importlib.util.spec_from_file_location("polyvane._build_info", path)
    facts = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(facts)
    return facts


def _kernel_device_text(kernel_device) -> str:
    try:
        return str(kernel_device())
    except Exception as error:  # a CUDA build on a machine without a usable GPU
        return f"unavailable ({str(error).strip().splitlines()[0]})"
