"""polyvane sample: a small generated dataset sampled in this process, on a real local Dask
cluster (with a worker killed mid-run) and on a separately started scheduler, compared bit
for bit; the manifest, reruns, the sign on closed meshes and the preview."""

import contextlib
import hashlib
import io
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest
import torch

trimesh = pytest.importorskip("trimesh")
distributed = pytest.importorskip("distributed")

from polyvane.__main__ import main  # noqa: E402
from polyvane.sample import sample_dataset, signed_distance, winding_numbers  # noqa: E402
from reference_distance import mesh_distances  # noqa: E402

POINTS = 2000
GOOD = ["box.obj", "nested/box_copy.obj", "nested/deeper/torus.stl", "nested/soup.obj", "scene.glb",
        "sphere.ply"]
# (file, the error's words)
BAD = [("broken.glb", "not a mesh file that can be read"), ("empty.obj", "holds no triangles"),
       ("flat.ply", "not a surface")]


def _write_dataset(root):
    (root / "nested" / "deeper").mkdir(parents=True)
    trimesh.creation.box().export(root / "box.obj")
    shutil.copyfile(root / "box.obj", root / "nested" / "box_copy.obj")
    trimesh.creation.torus(1.0, 0.3, major_sections=16, minor_sections=8).export(
        root / "nested" / "deeper" / "torus.stl")
    sphere = trimesh.creation.icosphere(subdivisions=2)
    sphere.export(root / "sphere.ply")
    # An open soup: every other face of a sphere.
    trimesh.Trimesh(sphere.vertices, sphere.faces[::2], process=False).export(root / "nested" / "soup.obj")
    scene = trimesh.Scene()
    scene.add_geometry(trimesh.creation.box(), transform=trimesh.transformations.translation_matrix([2, 0, 0]))
    scene.add_geometry(trimesh.creation.icosphere(subdivisions=1))
    scene.export(root / "scene.glb")
    (root / "broken.glb").write_bytes(b"glTF\x02\x00\x00\x00" + bytes(range(60)))
    (root / "empty.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\n")
    trimesh.Trimesh([[0, 0, 0], [1, 0, 0], [2, 0, 0]], [[0, 1, 2]], process=False).export(root / "flat.ply")
    (root / "notes.md").write_text("not a mesh format: passed over\n")


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    root = tmp_path_factory.mktemp("meshes")
    _write_dataset(root)
    return root


@pytest.fixture(scope="module")
def reference(data, tmp_path_factory):
    """The dataset sampled in this process through the command line: (out, exit status, stdout)."""
    out = tmp_path_factory.mktemp("reference")
    stdout = io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(io.StringIO()):
        status = main(["sample", str(data), "--out", str(out), "--points", str(POINTS), "--workers", "0",
                       "--closest"])
    return out, status, stdout.getvalue()


def _outputs(out):
    return {path.relative_to(out).as_posix(): path.read_bytes() for path in out.rglob("*.npz")}


def _manifest(out):
    import json

    return [json.loads(line) for line in (out / "manifest.jsonl").read_text().splitlines()]


def _leftovers(out):
    return [path for path in out.rglob("*") if path.name.endswith(".partial")]


def test_command_line_counts_and_exit_status(reference):
    out, status, stdout = reference
    assert status == 1  # some meshes failed
    assert stdout.strip().splitlines()[-1].startswith(f"polyvane sample: {len(GOOD)} succeeded, 0 skipped, "
                                                      f"{len(BAD)} failed")
    assert sorted(_outputs(out)) == sorted(f"{name}.npz" for name in GOOD)


@pytest.mark.parametrize(("name", "error"), [(name, None) for name in GOOD] + BAD)
def test_manifest_rows(data, reference, name, error):
    out = reference[0]
    (row,) = [row for row in _manifest(out) if row["output"] == f"{name}.npz"]
    assert row["input"] == str(data / name)
    assert row["input_sha256"] == hashlib.sha256((data / name).read_bytes()).hexdigest()
    assert row["options"]["points"] == POINTS and row["options"]["closest"] is True
    if error is None:
        assert row["status"] == "ok" and row["error"] is None
        assert row["output_sha256"] == hashlib.sha256((out / f"{name}.npz").read_bytes()).hexdigest()
    else:
        assert row["status"] == "failed" and "output_sha256" not in row
        assert row["error"].startswith(str(data / name)) and error in row["error"]


def test_output_contents(data, reference):
    out = reference[0]
    files = _outputs(out)
    # Samples are a function of the file's content, not its name or place.
    assert files["box.obj.npz"] == files["nested/box_copy.obj.npz"]
    with np.load(out / "sphere.ply.npz") as samples:
        points, sdf, occupancy = samples["points"], samples["sdf"], samples["occupancy"]
        assert points.shape == (POINTS, 3) and points.dtype == np.float32 and sdf.dtype == np.float32
        np.testing.assert_array_equal(occupancy, sdf < 0)
        assert samples["closest"].shape == (POINTS, 3) and samples["face"].dtype == np.int32
        np.testing.assert_allclose(np.linalg.norm(points - samples["closest"], axis=1), np.abs(sdf), atol=1e-6)
    # The normalisation is recorded: the unit box's corners lie at sqrt(3) / 2 from its centre.
    with np.load(out / "box.obj.npz") as samples:
        assert str(samples["normalise"]) == "unit-sphere"
        assert float(samples["scale"]) == np.sqrt(0.75) and not samples["centre"].any()
    assert not _leftovers(out)


def test_local_cluster_matches_in_process_bit_for_bit(data, reference, tmp_path):
    summary = sample_dataset([data], tmp_path, workers=2, points=POINTS, closest=True)
    assert (summary.succeeded, summary.skipped, summary.failed) == (len(GOOD), 0, len(BAD))
    assert _outputs(tmp_path) == _outputs(reference[0])
    assert not _leftovers(tmp_path)


def test_rerun_skips_and_changes_recompute(data, reference, tmp_path):
    out = tmp_path / "out"
    shutil.copytree(reference[0], out)
    again = sample_dataset([data], out, workers=0, points=POINTS, closest=True)
    # Failed meshes are tried again; finished ones are skipped.
    assert (again.succeeded, again.skipped, again.failed) == (0, len(GOOD), len(BAD))

    inputs = tmp_path / "inputs"
    shutil.copytree(data, inputs)
    (inputs / "box.obj").write_text((inputs / "box.obj").read_text() + "\n# the same box\n")
    # The dataset moved, one file changed: samples depend on content, so only that one is
    # recomputed; then a changed input and a damaged output, nothing else.
    moved = sample_dataset([inputs], out, workers=0, points=POINTS, closest=True)
    assert [row["output"] for row in moved.rows if row["status"] == "ok"] == ["box.obj.npz"]
    assert moved.skipped == len(GOOD) - 1
    with open(out / "sphere.ply.npz", "r+b") as damaged:
        damaged.truncate(100)
    (inputs / "nested" / "soup.obj").write_text((inputs / "nested" / "soup.obj").read_text() + "\n")
    changed = sample_dataset([inputs], out, workers=0, points=POINTS, closest=True)
    assert sorted(row["output"] for row in changed.rows if row["status"] == "ok") == [
        "nested/soup.obj.npz", "sphere.ply.npz"]
    reseeded = sample_dataset([inputs], out, workers=0, points=POINTS, closest=True, seed=1)
    assert (reseeded.succeeded, reseeded.skipped) == (len(GOOD), 0)
    with np.load(out / "sphere.ply.npz") as new, np.load(reference[0] / "sphere.ply.npz") as old:
        assert not np.array_equal(new["points"], old["points"])
    rows = _manifest(out)
    assert len(rows) == len({row["output"] for row in rows}) == len(GOOD) + len(BAD)
    assert all(row["options"]["seed"] == 1 for row in rows)


@pytest.fixture
def cluster():
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=":0", scheduler_kwargs={"dashboard": False}) as local, \
            Client(local, set_as_default=False) as client:
        yield local, client


def test_killed_worker_every_mesh_done_once(data, cluster, tmp_path):
    local, client = cluster
    killed = []

    def kill_a_busy_worker(row):
        if killed or row["status"] != "ok":
            return
        pids = client.run(os.getpid)
        busy = [address for address, keys in client.processing().items() if keys]
        assert busy, "no task left running to interrupt"
        os.kill(pids[busy[0]], signal.SIGKILL)
        killed.append(busy[0])

    # More points per mesh, so that tasks run long enough to be interrupted.
    summary = sample_dataset([data], tmp_path, scheduler=local.scheduler_address, points=3 * POINTS,
                             on_row=kill_a_busy_worker)
    assert killed
    assert (summary.succeeded, summary.failed) == (len(GOOD), len(BAD))
    assert sorted(row["output"] for row in summary.rows) == sorted(
        f"{name}.npz" for name in GOOD + [bad for bad, _ in BAD])
    assert sorted(_outputs(tmp_path)) == sorted(f"{name}.npz" for name in GOOD)
    for name in GOOD:
        with np.load(tmp_path / f"{name}.npz") as samples:
            assert samples["points"].shape == (3 * POINTS, 3)
    assert not _leftovers(tmp_path)


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def scheduler_address(tmp_path):
    """A `dask scheduler` and two `dask worker` processes on the loopback interface."""
    from dask.distributed import Client

    address = f"tcp://127.0.0.1:{_free_port()}"
    logs = tmp_path / "dask-logs"
    logs.mkdir()
    commands = [[sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                 "--port", address.rsplit(":", 1)[1], "--no-dashboard",
                 "--dashboard-address", "127.0.0.1:0"]]
    commands += [[sys.executable, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                  "--nthreads", "1", "--no-dashboard", "--no-nanny"]] * 2
    processes = []
    try:
        for k, command in enumerate(commands):
            with open(logs / f"{k}.log", "w") as log:
                processes.append(subprocess.Popen(command, cwd=tmp_path, stdout=log, stderr=subprocess.STDOUT))
        with Client(address, timeout="30s") as client:
            client.wait_for_workers(2, timeout=60)
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
        deadline = time.monotonic() + 5
        for process in reversed(processes):
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)


def test_separate_scheduler_matches_in_process(data, reference, scheduler_address, tmp_path):
    out = tmp_path / "out"
    summary = sample_dataset([data], out, scheduler=scheduler_address, points=POINTS, closest=True)
    assert (summary.succeeded, summary.failed) == (len(GOOD), len(BAD))
    assert _outputs(out) == _outputs(reference[0])


def _largest_plane_height(mesh, points):
    """Signed height of each point over the farthest face plane of a convex mesh: negative
    exactly inside (float64)."""
    corners = mesh.vertices[mesh.faces]
    normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    heights = np.einsum("pfj,fj->pf", points[:, None, :] - corners[None, :, 0], normals)
    return heights.max(axis=1)


@pytest.mark.parametrize("make", [trimesh.creation.box, lambda: trimesh.creation.icosphere(subdivisions=2)],
                         ids=["box", "icosphere"])
def test_sign_on_closed_meshes(make):
    mesh = make()
    points = np.random.default_rng(7).uniform(-1.2, 1.2, size=(1000, 3))
    height = _largest_plane_height(mesh, points)
    points = points[np.abs(height) > 1e-3]
    inside = height[np.abs(height) > 1e-3] < 0
    assert 0 < inside.sum() < len(inside)
    winding = winding_numbers(mesh.vertices, mesh.faces, points)
    np.testing.assert_allclose(winding, inside.astype(float), atol=1e-9)
    labels = signed_distance(mesh.vertices, mesh.faces, points)
    np.testing.assert_array_equal(labels.occupancy, inside)
    np.testing.assert_array_equal(labels.sdf < 0, inside)
    nearest = mesh_distances(points, mesh.vertices, mesh.faces).min(axis=1)
    np.testing.assert_allclose(np.abs(labels.sdf), nearest, atol=1e-5)


def test_sign_is_the_exact_winding_numbers_on_open_meshes():
    """A sphere with a hole and a soup of every other face of one: many points lie within the
    fast winding number's bound of 1/2, and their side is the exact (float64) one's."""
    sphere = trimesh.creation.icosphere(subdivisions=3)
    holed = sphere.faces[sphere.triangles_center[:, 2] < 0.7]
    points = np.random.default_rng(11).uniform(-1.2, 1.2, size=(4000, 3))
    for faces in (holed, sphere.faces[::2]):
        exact = winding_numbers(sphere.vertices, faces, points)
        clear = np.abs(exact - 0.5) > 1e-4
        assert (np.abs(exact - 0.5) < 0.06).sum() > 20
        labels = signed_distance(sphere.vertices, faces, points)
        np.testing.assert_array_equal(labels.occupancy[clear], exact[clear] >= 0.5)


def test_labels_do_not_depend_on_threads():
    mesh = trimesh.creation.torus(1.0, 0.3, major_sections=16, minor_sections=8)
    points = np.random.default_rng(3).uniform(-1.5, 1.5, size=(500, 3))
    threads = torch.get_num_threads()
    try:
        torch.set_num_threads(1)
        one = signed_distance(mesh.vertices, mesh.faces, points)
        torch.set_num_threads(4)
        four = signed_distance(mesh.vertices, mesh.faces, points)
    finally:
        torch.set_num_threads(threads)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(one, four))


def test_preview_writes_a_png(reference, tmp_path):
    image = tmp_path / "preview.png"
    with contextlib.redirect_stdout(io.StringIO()):
        assert main(["sample", "--preview", str(reference[0] / "nested" / "deeper" / "torus.stl.npz"),
                     "--image", str(image)]) == 0
    assert image.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(("arguments", "words"), [
    (["sample"], "MESHES and --out DIR are required"),
    (["sample", "x.obj", "--out", "o", "--workers", "1", "--scheduler", "tcp://127.0.0.1:1"], "not allowed with"),
    (["sample", "x.obj", "--out", "o", "--uniform", "2"], "must be from 0 to 1"),
    (["sample", "--preview", "a.npz", "x.obj"], "--preview takes one output file"),
])
def test_usage_errors_are_one_line(arguments, words, capsys):
    assert main(arguments) == 2
    error = capsys.readouterr().err
    assert words in error and error.count("\n") == 1


def test_progress_bar_only_on_a_terminal():
    from polyvane.sample.progress import RunProgress

    class Terminal(io.StringIO):
        def isatty(self):
            return True

    for stream, shown in ((io.StringIO(), False), (Terminal(), True)):
        progress = RunProgress(3, 1, stream=stream)
        progress.finished({"status": "ok", "points": POINTS})
        progress.finished({"status": "failed"})
        progress.close()
        assert ("3/3" in stream.getvalue() and "1 failed" in stream.getvalue()) == shown
