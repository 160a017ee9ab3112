"""Signed distance and containment as the other libraries compute them, for bench_winding:
each entry makes, for one mesh, a run on the points and the side it gives (True inside). A
library that is not installed is left out, with the line that installs it.

- Open3D's RaycastingScene: compute_signed_distance and compute_occupancy (one parity ray),
  2 threads.
- pysdf: SDF(vertices, faces), robust sign by several rays; its own threads (pinned).
- FCPW: contains (its inside test, for watertight meshes) plus its batched closest point.
- Warp on its CPU device (one thread): mesh_query_point_sign_winding_number, Barill's fast
  winding number at its default accuracy 2 (order 2), with the closest point.
"""

import numpy as np


def signed_peers(vertices: np.ndarray, faces: np.ndarray, points: np.ndarray) -> dict:
    """{name: (run, side)}: `run()` computes the peer's answer on `points` (float32 [n, 3]),
    `side(answer)` is bool [n], inside."""
    peers = {}
    for make in (_open3d, _pysdf, _fcpw, _warp):
        try:
            peers.update(make(vertices.astype(np.float32), faces.astype(np.int32), points.astype(np.float32)))
        except ImportError as error:
            print(f"left out: {error}")
    return peers


def _open3d(vertices, faces, points):
    try:
        import open3d.core as o3c

        from .open3d_scene import THREADS, Open3D
    except ImportError:
        raise ImportError("Open3D (pip install open3d-cpu)") from None
    scene = Open3D().build(vertices, faces)
    query = o3c.Tensor.from_numpy(points)
    return {
        "Open3D compute_signed_distance": (lambda: scene.compute_signed_distance(query, nthreads=THREADS),
                                           lambda d: d.numpy() < 0),
        "Open3D compute_occupancy": (lambda: scene.compute_occupancy(query, nthreads=THREADS),
                                     lambda o: o.numpy() > 0.5),
    }


def _pysdf(vertices, faces, points):
    try:
        from pysdf import SDF
    except ImportError:
        raise ImportError("pysdf (apt-get install libeigen3-dev; CPATH=/usr/include/eigen3 pip install pysdf)") from None
    sdf = SDF(vertices, faces)
    # pysdf's distance is positive inside.
    return {"pysdf SDF (robust)": (lambda: sdf(points), lambda d: np.asarray(d) > 0)}


def _fcpw(vertices, faces, points):
    try:
        import fcpw

        from .fcpw_scene import FCPW
    except ImportError:
        raise ImportError("FCPW (pip install fcpw)") from None
    scene = FCPW().build(vertices, faces)
    query = np.asfortranarray(points)
    radii = np.full(len(points), np.inf, dtype=np.float32)

    # Its contains for NumPy arrays answers 0 for every point (fcpw 1.2.0); its lists' overload
    # is right, so the points go in as a list, made before the timing.
    listed = fcpw.float_3D_list()
    for x in points:
        listed.append(x)
    answers = fcpw.uint32_list([0] * len(points))

    def run():
        scene.contains(listed, answers)
        inside = np.asarray(answers, dtype=np.int64)
        interactions = fcpw.interaction_3D_list()
        scene.find_closest_points(query, radii, interactions)
        distance = np.fromiter((i.d for i in interactions), dtype=np.float64, count=len(points))
        return np.where(inside > 0, -distance, distance)

    return {"FCPW contains + closest point": (run, lambda d: d < 0)}


def _warp(vertices, faces, points):
    try:
        import warp as wp
    except ImportError:
        raise ImportError("Warp (pip install warp-lang)") from None
    wp.config.quiet = True
    wp.init()
    kernel = _warp_kernel(wp)
    mesh = wp.Mesh(points=wp.array(vertices, dtype=wp.vec3, device="cpu"),
                   indices=wp.array(faces.reshape(-1), dtype=wp.int32, device="cpu"), support_winding_number=True)
    query = wp.array(points, dtype=wp.vec3, device="cpu")
    signed = wp.zeros(len(points), dtype=float, device="cpu")

    def run():
        wp.launch(kernel, dim=len(points), inputs=[mesh.id, query, 1e30, signed], device="cpu")
        wp.synchronize_device("cpu")
        return signed.numpy()

    return {"Warp sign_winding_number (1 thread)": (run, lambda d: d < 0)}


_KERNELS = {}


def _warp_kernel(wp):
    if "signed" not in _KERNELS:
        @wp.kernel
        def signed_distance(mesh: wp.uint64, points: wp.array(dtype=wp.vec3), max_dist: float,
                            out: wp.array(dtype=float)):
            i = wp.tid()
            q = wp.mesh_query_point_sign_winding_number(mesh, points[i], max_dist)
            if q.result:
                out[i] = q.sign * wp.length(points[i] - wp.mesh_eval_position(mesh, q.face, q.u, q.v))

        _KERNELS["signed"] = signed_distance
    return _KERNELS["signed"]
