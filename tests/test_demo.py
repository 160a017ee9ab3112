"""The demo command end to end on small meshes, and its one-line errors."""

import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from polyvane.__main__ import main
from polyvane.demo.run import RENDER_FILE, SIGNED_FILE, SLICE_FILE, VOXEL_FILE
from polyvane.demo.torus_knot import torus_knot


def small_knot_file(folder, suffix):
    import trimesh

    vertices, faces = torus_knot(3000)
    path = folder / f"knot{suffix}"
    trimesh.Trimesh(vertices, faces, process=False).export(path)
    return path


@pytest.mark.parametrize("mesh", [None, ".obj", ".ply", ".stl", ".glb"])
def test_demo_draws_its_pictures_and_the_bvh_agrees_with_brute_force(tmp_path, capsys, mesh):
    out = tmp_path / "out"
    args = ["demo", "--out", str(out), "--resolution", "96", "--quiet"]
    args += ["--triangles", "3000"] if mesh is None else [str(small_knot_file(tmp_path, mesh))]

    assert main(args) == 0

    printed = capsys.readouterr().out
    assert "agreement check passed" in printed
    for function in ("build_bvh", "bvh_ray_intersect", "bvh_udf", "ray_mesh_intersect", "point_mesh_udf",
                     "bvh_aabb_intersect", "sat_clip_polygon"):
        assert function in printed
    render = Image.open(out / RENDER_FILE)
    assert render.width == 96
    # Not a blank picture: the mesh, the floor and the sky differ.
    assert np.asarray(render.convert("RGB")).std() > 10
    assert Image.open(out / SLICE_FILE).width > 0
    assert Image.open(out / VOXEL_FILE).width > 0
    assert Image.open(out / SIGNED_FILE).width > 0


def test_generated_knot_is_closed_and_faces_outward():
    vertices, faces = torus_knot(3000)
    assert vertices.dtype == np.float32 and faces.dtype == np.int32
    assert abs(len(faces) - 3000) < 300
    # Closed and consistently wound: every directed edge once, and its reverse once.
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    keys = set(map(tuple, edges))
    assert len(keys) == len(edges) and all((b, a) in keys for a, b in keys)
    a, b, c = (vertices[faces[:, k]].astype(np.float64) for k in range(3))
    assert np.einsum("ij,ij->i", a, np.cross(b, c)).sum() > 0


def write(folder, name, text):
    path = folder / name
    path.write_text(text)
    return path


BAD_INPUTS = [
    ("missing file", lambda d: [str(d / "nowhere.obj")], 1, "no such file"),
    ("folder", lambda d: [str(d)], 1, "not a file"),
    ("unknown format", lambda d: [str(write(d, "notes.txt", "hello"))], 1, "not a mesh file"),
    ("text as OBJ", lambda d: [str(write(d, "text.obj", "hello\n"))], 1, "no triangles"),
    ("points only", lambda d: [str(write(d, "points.obj", "v 0 0 0\nv 1 0 0\n"))], 1, "no triangles"),
    ("empty PLY", lambda d: [str(write(d, "empty.ply", "ply\nformat ascii 1.0\nelement vertex 0\n"
                                       "element face 0\nproperty list uchar int vertex_indices\n"
                                       "end_header\n"))], 1, "no triangles"),
    ("one point", lambda d: [str(write(d, "dot.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n"))],
     1, "one point"),
    ("resolution 0", lambda d: ["--resolution", "0"], 2, "--resolution"),
    ("unknown option", lambda d: ["--colour", "red"], 2, "unrecognized"),
]


@pytest.mark.parametrize("make_args, status, message", [case[1:] for case in BAD_INPUTS],
                         ids=[case[0] for case in BAD_INPUTS])
def test_bad_input_ends_in_one_line_and_a_failure_status(tmp_path, capsys, make_args, status, message):
    assert main(["demo", *make_args(tmp_path), "--out", str(tmp_path / "out"), "--quiet"]) == status
    captured = capsys.readouterr()
    assert captured.out == ""
    assert len(captured.err.strip().splitlines()) == 1 and message in captured.err


def test_the_command_line_entry_reports_without_a_traceback(tmp_path):
    run = subprocess.run([sys.executable, "-m", "polyvane", "demo", "missing.stl"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=120, check=False)
    assert run.returncode == 1
    assert run.stderr.strip() == "polyvane demo: error: missing.stl: no such file"
