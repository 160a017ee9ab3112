"""What `polyvane.Mesh` takes (torch tensors of any real dtype, NumPy arrays, nested lists)
turned into what the kernels take (float32 or int32, contiguous, on the kernel device), with
one ValueError naming the argument and the shape expected when the input cannot be.

A tensor that already has the kernels' dtype, device and layout passes through as it is:
no copy."""

import sys

import torch


def as_tensor(value, name: str) -> torch.Tensor:
    """`value` as a tensor (tensors and writable NumPy arrays without a copy), holding real
    numbers."""
    if not isinstance(value, torch.Tensor):
        # A tensor shares a NumPy array's memory but cannot keep it read-only (torch warns
        # that writing it is undefined): a read-only array, such as a trimesh primitive's
        # vertices, is copied.
        convert = torch.tensor if _read_only_array(value) else torch.as_tensor
        try:
            value = convert(value)
        except (TypeError, ValueError, RuntimeError) as error:
            raise ValueError(f"{name} must be a tensor, an array or nested lists of numbers "
                             f"({_first_line(error)})") from None
    if value.dtype == torch.bool or value.is_complex():
        raise ValueError(f"{name} must hold real numbers, got {value.dtype}")
    return value


def check_rows(value: torch.Tensor, name: str, shape: str, width: int = 3, batched: bool = False,
               tail: tuple[int, ...] | None = None):
    """Raises unless `value` is [n, width] (or [..., width] when `batched`; [..., *tail] when
    `tail` is given)."""
    tail = tail or (width,)
    rows_fit = value.ndim >= len(tail) if batched else value.ndim == len(tail) + 1
    if not rows_fit or tuple(value.shape[value.ndim - len(tail):]) != tail:
        raise ValueError(f"{name} must have shape {shape}, got {list(value.shape)}")


def float_rows(value, name: str, device: torch.device, tail: tuple[int, ...] = (3,)) -> torch.Tensor:
    """Rows of coordinates, [..., *tail], float32, contiguous, on `device`, detached: the
    tensor the kernels read. Any real dtype is converted (float64 loses precision)."""
    tensor = as_tensor(value, name)
    check_rows(tensor, name, f"[..., {', '.join(map(str, tail))}]", batched=True, tail=tail)
    return kernel_floats(tensor, device)


def index_list(value, name: str, device: torch.device) -> torch.Tensor:
    """A list of row indices, [n], as int64 on `device` (the dtype the clip query takes)."""
    tensor = as_tensor(value, name)
    if tensor.is_floating_point():
        raise ValueError(f"{name} must hold integers (row indices), got {tensor.dtype}")
    if tensor.ndim != 1:
        raise ValueError(f"{name} must have shape [n], got {list(tensor.shape)}")
    return tensor.to(device=device, dtype=torch.int64).contiguous()


def kernel_floats(tensor: torch.Tensor, device: torch.device) -> torch.Tensor:
    """float32, contiguous, on `device`, detached from any graph; the same storage when it
    already is."""
    return tensor.detach().to(device=device, dtype=torch.float32).contiguous()


def face_rows(value, name: str, num_vertices: int, device: torch.device) -> torch.Tensor:
    """Faces int32 [F, 3], contiguous, on `device`, every index a row of the vertices."""
    tensor = as_tensor(value, name)
    if tensor.is_floating_point():
        raise ValueError(f"{name} must hold integers (vertex rows), got {tensor.dtype}")
    check_rows(tensor, name, "[F, 3]")
    if not tensor.dtype.is_signed:
        tensor = tensor.long()  # torch has no min or max for the wider unsigned types
    if tensor.numel() and not torch.compiler.is_compiling():
        # One read-back, when the mesh is made: the kernels' index checks would otherwise
        # pass bad faces over silently (brute force) or refuse them only at the build.
        # A compiled graph cannot branch on data: there the build's own check refuses them.
        low, high = int(tensor.min()), int(tensor.max())
        if low < 0 or high >= num_vertices:
            raise ValueError(f"{name} must be rows of the {num_vertices} vertices, in [0, "
                             f"{num_vertices}), got indices from {low} to {high}")
    return tensor.detach().to(device=device, dtype=torch.int32).contiguous()


def kernel_device_of(device, kernel: torch.device) -> torch.device:
    """The device a mesh's tensors live on: `kernel` when `device` is None, otherwise
    `device`, which must be of the kernel device's type."""
    if device is None:
        return kernel
    device = torch.device(device)
    if device.type != kernel.type:
        raise ValueError(f"device must be a {kernel.type} device in this build of polyvane "
                         f"(its kernels run there), got {device}")
    if device.type == "cuda" and device.index is None:
        device = torch.device("cuda", torch.cuda.current_device())
    return device


def _read_only_array(value) -> bool:
    # A NumPy array exists only once NumPy is loaded: other inputs cost no import.
    numpy = sys.modules.get("numpy")
    return numpy is not None and isinstance(value, numpy.ndarray) and not value.flags.writeable


def _first_line(error: Exception) -> str:
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__
