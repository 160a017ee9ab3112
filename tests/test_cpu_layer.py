"""The CPU layer runs kernels with the GPU's semantics: the threads of a block meet at
barriers and share memory, atomics from many blocks at once lose no update, every thread of
a grid runs once at its own coordinates on either runner (the plain loop over ranges of
threads, and the block runner of kernel files with barriers), and an empty grid runs
nothing. Each kernel with barriers gives a different answer if the layer ran a block's
threads one after another. Launches beyond CUDA's limits raise as a failed launch does on a
GPU; the checking build also shuffles blocks, poisons shared memory and aborts on a barrier
that part of a block never reaches. Only a kernel file that includes the barrier header
compiles barriers, and it must include it before the launch."""

import shutil
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
import torch

probe = pytest.importorskip("polyvane._test_support", reason="CPU flavour only").cpu_layer_probe


def neighbour_exchange_reference(values, block_threads):
    """out[t] = in[t-1] + 2 in[t] + in[t+1] inside each block, wrapping around; threads past
    the end of the data contribute 0."""
    out = np.empty_like(values)
    for start in range(0, len(values), block_threads):
        block = np.zeros(block_threads, dtype=np.int64)
        chunk = values[start : start + block_threads]
        block[: len(chunk)] = chunk
        with_right = block + np.roll(block, -1)
        out[start : start + len(chunk)] = (with_right + np.roll(with_right, 1))[: len(chunk)]
    return out


@pytest.mark.parametrize(
    "dynamic, block_threads, n",
    [
        (False, 128, 1000),  # static __shared__ array, last block partly filled
        (True, 32, 4096),
        (True, 256, 100_003),  # many blocks in flight on every worker at once
        (True, 1024, 3000),  # the largest block CUDA allows
        (True, 7, 50),  # a block size that is no power of two
    ],
)
def test_threads_exchange_values_through_shared_memory_across_barriers(dynamic, block_threads, n):
    values = torch.randint(-1000, 1000, (n,), dtype=torch.int32, generator=torch.Generator().manual_seed(n))
    out = probe.exchange(values, dynamic, block_threads)
    np.testing.assert_array_equal(out.numpy(), neighbour_exchange_reference(values.numpy(), block_threads))


@pytest.mark.parametrize("block_threads, n", [(256, 1), (256, 256), (64, 10_000), (1024, 5000)])
def test_tree_reduction_with_a_barrier_per_level(block_threads, n):
    values = torch.arange(n, dtype=torch.int32) % 97
    sums = probe.block_sum(values, block_threads)
    expected = [int(values[s : s + block_threads].sum()) for s in range(0, n, block_threads)]
    assert sums.tolist() == expected


RUNNERS = [pytest.param(False, id="plain"), pytest.param(True, id="blocks")]


@pytest.mark.parametrize("barriers", RUNNERS)
@pytest.mark.parametrize(
    "grid, block, threads",
    [
        ((1, 1, 1), (1, 1, 1), None),
        ((37, 5, 1), (16, 8, 1), None),  # ranges that start and end inside rows and blocks
        ((3, 400, 1), (16, 8, 1), 3),
        ((3, 2, 4), (7, 3, 2), None),  # every axis of grid and block in use, none a power of two
        ((5, 3, 2), (1, 1, 64), 1),
        ((4000, 1, 1), (256, 1, 1), None),  # many ranges per worker
        ((2, 1, 1), (1024, 1, 1), 7),  # fewer blocks than workers: the plain runner splits them
    ],
)
def test_every_thread_of_a_grid_runs_once_at_its_own_coordinates(grid, block, threads, barriers):
    previous = torch.get_num_threads()
    torch.set_num_threads(threads or previous)
    try:
        counter, cells = probe.cover(grid, block, barriers)
    finally:
        torch.set_num_threads(previous)
    assert counter.item() == np.prod(grid) * np.prod(block)
    assert torch.all(cells == 1)


@pytest.mark.parametrize("barriers", RUNNERS)
@pytest.mark.parametrize("grid", [(0, 3, 1), (3, 0, 1), (0, 0, 1), (2, 2, 0)])
def test_an_empty_grid_runs_nothing(grid, barriers):
    counter, _ = probe.cover(grid, (16, 8, 1), barriers)
    assert counter.item() == 0


def test_the_layer_works_on_one_thread_too():
    values = torch.arange(5000, dtype=torch.int32)
    previous = torch.get_num_threads()
    torch.set_num_threads(1)
    try:
        out = probe.exchange(values, True, 256)
    finally:
        torch.set_num_threads(previous)
    np.testing.assert_array_equal(out.numpy(), neighbour_exchange_reference(values.numpy(), 256))


@pytest.mark.parametrize(
    "n, blocks, block_threads, barrier_first",
    [
        (0, 3, 32, False),  # no pass at all
        (1, 1, 256, False),
        (1000, 5, 256, False),  # a last pass partly filled
        (257, 4, 32, True),  # the passes begin after a barrier, on fibers
        (100, 2, 7, True),
    ],
)
def test_staged_passes_run_every_item_of_every_block_once(n, blocks, block_threads, barrier_first):
    values = torch.arange(1, n + 1, dtype=torch.int32)
    out = probe.staged_passes(values, blocks, block_threads, barrier_first)
    assert torch.equal(out, values * (blocks * (blocks + 1) // 2))


# (grid, block, dynamic shared bytes) at CUDA's limits, which run, and one past each, which
# CUDA refuses with the message given.
WITHIN_LIMITS = [
    ((1, 65535, 1), (1, 1, 1), 0),
    ((1, 1, 65535), (1, 1, 1), 0),
    ((1, 1, 1), (1024, 1, 1), 0),
    ((1, 1, 1), (1, 1024, 1), 0),
    ((1, 1, 1), (16, 1, 64), 0),
    ((2, 1, 1), (32, 1, 1), 48 * 1024),
]
BEYOND_LIMITS = [
    ((1, 65536, 1), (1, 1, 1), 0, "invalid configuration argument"),
    ((1, 1, 65536), (1, 1, 1), 0, "invalid configuration argument"),
    ((2**31, 1, 1), (1, 1, 1), 0, "invalid configuration argument"),
    ((1, 1, 1), (1025, 1, 1), 0, "invalid configuration argument"),
    ((1, 1, 1), (32, 32, 2), 0, "invalid configuration argument"),
    ((1, 1, 1), (1, 1, 65), 0, "invalid configuration argument"),
    ((1, 1, 1), (32, 1, 1), 48 * 1024 + 1, "invalid argument"),
]


@pytest.mark.parametrize("barriers", RUNNERS)
@pytest.mark.parametrize("grid, block, shared_bytes", WITHIN_LIMITS)
def test_launches_within_cuda_limits_run_every_thread(grid, block, shared_bytes, barriers):
    assert probe.count_threads(grid, block, shared_bytes, barriers) == np.prod(grid) * np.prod(block)


@pytest.mark.parametrize("barriers", RUNNERS)
@pytest.mark.parametrize("grid, block, shared_bytes, message", BEYOND_LIMITS)
def test_launches_beyond_cuda_limits_raise_as_failed_launches(grid, block, shared_bytes, message, barriers):
    with pytest.raises(RuntimeError, match=f"^count_threads: kernel launch failed: {message} "):
        probe.count_threads(grid, block, shared_bytes, barriers)


def test_a_refused_launch_raises_naming_its_function():
    with pytest.raises(RuntimeError, match="^cover: kernel launch failed: invalid configuration argument"):
        probe.cover((1, 65536, 1), (16, 8, 1), False)


checking_only = pytest.mark.skipif(not probe.checks, reason="the CPU layer's checking build only")


@checking_only
def test_blocks_start_with_poisoned_shared_memory():
    seen = probe.read_before_write(64)
    assert torch.all(seen == -1), "a block saw what another block wrote to shared memory"


@checking_only
@pytest.mark.parametrize("barriers", RUNNERS)
def test_blocks_run_in_a_different_order_every_launch(barriers):
    previous = torch.get_num_threads()
    torch.set_num_threads(1)  # one worker: any order but index order comes from the layer
    try:
        orders = [probe.arrival_order(1000, barriers) for _ in range(3)]
    finally:
        torch.set_num_threads(previous)
    for order in orders:
        assert sorted(order.tolist()) == list(range(1000))
    assert not torch.equal(orders[0], orders[1]) or not torch.equal(orders[1], orders[2])
    assert not torch.equal(orders[0], torch.arange(1000, dtype=torch.int32))


@checking_only
@pytest.mark.parametrize("staged, what", [(False, "__syncthreads()"), (True, "block-wide steps")])
def test_a_barrier_part_of_a_block_never_reaches_aborts_with_a_message(staged, what):
    script = textwrap.dedent(
        f"""
        import torch
        from polyvane._test_support import cpu_layer_probe
        cpu_layer_probe.diverging_barrier(64, {staged})
        """
    )
    # Away from the source tree, whose polyvane/ folder would shadow the installed package.
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd="/")
    assert result.returncode == -signal.SIGABRT
    assert f"{what} before returning" in result.stderr, result.stderr
    assert "every thread of a block must reach every barrier" in result.stderr, result.stderr


def test_kernels_keep_denormals_unless_built_with_the_gpu_arithmetic():
    values = torch.tensor([1e-40, -1e-40, 1e-30], dtype=torch.float32)
    out = probe.scale(values, 1.0)
    expected = torch.tensor([0.0, 0.0, 1e-30]) if probe.gpu_arithmetic else values
    assert torch.equal(out, expected)


# A kernel file as the host compiler reads it (the CPU flavour), checked for syntax alone.
BARRIER_KERNEL = """
{includes}
__global__ void k(const int* p) {{ __syncthreads(); }}
"""


@pytest.mark.parametrize(
    "includes, error",
    [
        ('#include "platform/launch.h"', "__syncthreads"),  # barriers without the header
        ('#include "platform/block_barriers.h"\n#include "platform/launch.h"', None),
        ('#include "platform/launch.h"\n#include "platform/block_barriers.h"', "before platform/launch.h"),
    ],
)
def test_only_a_file_that_includes_the_barrier_header_compiles_barriers(includes, error, tmp_path):
    compiler = shutil.which("c++")
    if compiler is None:
        pytest.skip("no host compiler")
    source = tmp_path / "kernel.cu"
    source.write_text(BARRIER_KERNEL.format(includes=includes))
    kernels = Path(__file__).resolve().parent.parent / "polyvane" / "kernels"
    result = subprocess.run(
        [compiler, "-std=c++20", "-fsyntax-only", "-xc++", f"-I{kernels}", str(source)],
        capture_output=True,
        text=True,
    )
    if error is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode != 0 and error in result.stderr, result.stderr


def test_every_kernel_loop_carries_an_x86_64_v3_version_that_the_loader_picks():
    """Where the build compiles each kernel loop twice (the product build), every range runner
    of the three modules is an ifunc, bound when the module loads to the version the CPU
    runs. Contraction stays off in both versions, so they compute the same results (the one
    fused multiply-add in the kernels is an explicit fmaf, exact either way); the test builds,
    which keep the baseline loop alone, run the suite on that one."""
    from polyvane import _build_info, _queries

    import arbor_gpu
    import quarn_gpu

    if "x86-64-v3" not in _build_info.cpu_kernel_targets:
        pytest.skip("this build keeps the baseline kernel loop alone")
    if not shutil.which("readelf"):
        pytest.skip("readelf (binutils) is needed to read the modules' symbols")
    for module in (arbor_gpu, quarn_gpu, _queries):
        symbols = subprocess.run(["readelf", "-sW", module.__file__], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        runners = [line.split() for line in symbols
                   if "run_range" in line and not any(f".{part}" in line for part in ("resolver", "default", "arch_"))]
        assert runners and all(fields[3] == "IFUNC" for fields in runners), module.__name__
