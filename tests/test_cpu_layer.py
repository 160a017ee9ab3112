"""The CPU layer runs kernels with the GPU's semantics: the threads of a block meet at
barriers and share memory, atomics from many blocks at once lose no update, 2-D grids are
covered exactly once and an empty grid runs nothing. Each kernel here gives a different
answer if the layer ran a block's threads one after another. Launches beyond CUDA's limits
raise as a failed launch does on a GPU; the checking build also shuffles blocks, poisons
shared memory and aborts on a barrier that part of a block never reaches."""

import signal
import subprocess
import sys
import textwrap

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


@pytest.mark.parametrize("grid_x, grid_y", [(1, 1), (37, 5), (3, 400), (64, 64)])
def test_every_thread_of_a_2d_grid_runs_once_and_atomics_count_them_all(grid_x, grid_y):
    counter, cells = probe.cover_2d(grid_x, grid_y)
    assert counter.item() == grid_x * grid_y * 16 * 8
    assert torch.all(cells == 1)


@pytest.mark.parametrize("grid_x, grid_y", [(0, 3), (3, 0), (0, 0)])
def test_an_empty_grid_runs_nothing(grid_x, grid_y):
    counter, _ = probe.cover_2d(grid_x, grid_y)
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


@pytest.mark.parametrize("grid, block, shared_bytes", WITHIN_LIMITS)
def test_launches_within_cuda_limits_run_every_thread(grid, block, shared_bytes):
    assert probe.count_threads(grid, block, shared_bytes) == np.prod(grid) * np.prod(block)


@pytest.mark.parametrize("grid, block, shared_bytes, message", BEYOND_LIMITS)
def test_launches_beyond_cuda_limits_raise_as_failed_launches(grid, block, shared_bytes, message):
    with pytest.raises(RuntimeError, match=f"^count_threads: kernel launch failed: {message} "):
        probe.count_threads(grid, block, shared_bytes)


def test_a_refused_launch_raises_naming_its_function():
    with pytest.raises(RuntimeError, match="^cover_2d: kernel launch failed: invalid configuration argument"):
        probe.cover_2d(1, 65536)


checking_only = pytest.mark.skipif(not probe.checks, reason="the CPU layer's checking build only")


@checking_only
def test_blocks_start_with_poisoned_shared_memory():
    seen = probe.read_before_write(64)
    assert torch.all(seen == -1), "a block saw what another block wrote to shared memory"


@checking_only
def test_blocks_run_in_a_different_order_every_launch():
    previous = torch.get_num_threads()
    torch.set_num_threads(1)  # one worker: any order but index order comes from the layer
    try:
        orders = [probe.arrival_order(1000) for _ in range(3)]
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
