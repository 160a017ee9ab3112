"""The device the query functions take their tensors on.

One kernel source is built either for CUDA GPUs or for the host CPU; each module names the
type of device its build runs kernels on in `kernel_device_type` ("cuda" or "cpu"). A CUDA
build's kernels run on the current CUDA device, which the caller may change at any time
(torch.cuda.set_device), so it is read at every call.
"""

import torch

_HOST = torch.device("cpu")  # made once: a torch.device costs a microsecond to make


def kernel_device() -> torch.device:
    """The CPU in a CPU build of the modules, the current CUDA device in a CUDA build (device
    0 when torch sees no GPU)."""
    # Imported here rather than with this file: `python -m polyvane info` imports it where
    # the modules may be missing, and says so.
    import quarn_gpu

    if quarn_gpu.kernel_device_type == "cuda":
        return torch.device("cuda", torch.cuda.current_device() if torch.cuda.is_available() else 0)
    return _HOST


# torch.compile calls it rather than tracing it: within one compiled graph the kernel device
# is a constant. The mark that torch.compiler.assume_constant_result sets, set here without
# that call, which imports the compiler (2 to 3 s) into every process, compiling or not.
kernel_device._dynamo_marked_constant = True


def wait_for_kernels(device: torch.device) -> None:
    """Block until the kernels queued on `device` have finished (they run asynchronously on a
    GPU); needed before reading a clock or showing progress."""
    if device.type == "cuda":
        torch.cuda.synchronize(device)
