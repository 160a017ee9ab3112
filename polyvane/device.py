"""The device the query functions take their tensors on.

One kernel source is built either for CUDA GPUs or for the host CPU; the modules do not say
which, but their argument checks do: a query refuses tensors that are not on its build's
kernel device. A call over zero rows launches nothing, so asking costs nothing.
"""

import functools

import torch


# torch.compile calls it rather than tracing it (it cannot trace the module's function):
# the answer is a constant of the build.
@torch.compiler.assume_constant_result
def kernel_device() -> torch.device:
    """The CPU in a CPU build of the modules, the current CUDA device in a CUDA build."""
    return _probed_kernel_device()


@functools.cache
def _probed_kernel_device() -> torch.device:
    import quarn_gpu

    empty = torch.zeros(0, 3)
    try:
        quarn_gpu.point_mesh_udf(empty, torch.zeros(0, 3, dtype=torch.int32), empty)
    except RuntimeError as error:
        if "must be a CUDA tensor" not in str(error):
            raise
        return torch.device("cuda", torch.cuda.current_device() if torch.cuda.is_available() else 0)
    return torch.device("cpu")


def wait_for_kernels(device: torch.device) -> None:
    """Block until the kernels queued on `device` have finished (they run asynchronously on a
    GPU); needed before reading a clock or showing progress."""
    if device.type == "cuda":
        torch.cuda.synchronize(device)
