"""What `python -m polyvane info` prints: the facts a bug report needs about this install."""

import platform
import sys

import torch


def info_lines() -> list[str]:
    """One 'name: value' line per fact: versions, flavour, kernel device, compilers and the
    build's options."""
    from . import __version__
    from .device import kernel_device

    try:
        from . import _build_info as build
    except ImportError:  # a source tree whose modules were not installed by the build
        build = None
    lines = [f"polyvane: {__version__}",
             f"python: {platform.python_version()} ({sys.executable})",
             f"torch: {torch.__version__} (CUDA {torch.version.cuda or 'none'}, "
             f"{'a GPU is' if torch.cuda.is_available() else 'no GPU'} available, "
             f"{torch.get_num_threads()} intra-op threads)"]
    if build is None:
        return lines + ["build: unknown (polyvane/_build_info.py is written when the build installs polyvane)"]
    lines.append(f"flavour: {build.flavour}")
    lines.append(f"kernel device: {_kernel_device_text(kernel_device)}")
    built_against = build.torch_version
    if built_against != torch.__version__:
        built_against += f" (differs from the torch installed: rebuild polyvane against it)"
    lines += [f"built against torch: {built_against}",
              f"build type: {build.build_type}",
              f"host compiler: {build.cxx_compiler}",
              f"host flags: {build.cxx_flags or '(none)'}"]
    if build.cuda_compiler:
        lines += [f"CUDA compiler: {build.cuda_compiler}",
                  f"CUDA flags: {build.cuda_flags or '(none)'}",
                  f"CUDA architectures: {build.cuda_architectures}"]
    lines.append("options: " + ", ".join(f"{name}={value}" for name, value in build.options.items()))
    import arbor_gpu
    import quarn_gpu

    lines += [f"arbor_gpu: {arbor_gpu.__file__}", f"quarn_gpu: {quarn_gpu.__file__}"]
    return lines


def _kernel_device_text(kernel_device) -> str:
    try:
        return str(kernel_device())
    except Exception as error:  # a CUDA build on a machine without a usable GPU
        return f"unavailable ({str(error).strip().splitlines()[0]})"
