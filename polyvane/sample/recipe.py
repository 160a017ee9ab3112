"""Where the samples go: DeepSDF's recipe of Gaussian perturbations of area-weighted surface
points at a few scales, plus a share of uniform points in the grown bounding box (Park et
al. 2019, DeepSDF, sec. 5)."""

import hashlib

import numpy as np

from .load import triangle_areas
from .options import SampleOptions


def generator(content_sha256: str, options: SampleOptions) -> np.random.Generator:
    """The samples' random stream: a function of the file's content, the options and the
    seed only, so that any worker on any machine draws the same points."""
    digest = hashlib.sha256(f"{content_sha256}\n{options.canonical()}".encode()).digest()
    words = np.frombuffer(digest, dtype="<u4").tolist()
    return np.random.Generator(np.random.PCG64(np.random.SeedSequence(words)))


def draw_points(vertices: np.ndarray, faces: np.ndarray, options: SampleOptions,
                rng: np.random.Generator) -> np.ndarray:
    """float64 [points, 3] samples in the frame of `vertices`: the near ones first, one
    block per sigma in the options' order, then the uniform ones."""
    uniform = round(options.points * options.uniform)
    near = options.points - uniform
    blocks = []
    if near:
        surface = surface_points(vertices, faces, near, rng)
        sigmas = np.repeat(options.near_sigma, _shares(near, len(options.near_sigma)))
        blocks.append(surface + rng.standard_normal((near, 3)) * sigmas[:, None])
    if uniform:
        used = vertices[np.unique(faces)]
        low, high = used.min(axis=0), used.max(axis=0)
        grow = options.padding * (high - low).max()
        blocks.append(rng.uniform(low - grow, high + grow, size=(uniform, 3)))
    return np.concatenate(blocks)


def surface_points(vertices: np.ndarray, faces: np.ndarray, count: int,
                   rng: np.random.Generator) -> np.ndarray:
    """`count` points uniform on the surface: faces by area, then uniform in the triangle."""
    areas = triangle_areas(vertices, faces)
    cumulative = np.cumsum(areas)
    chosen = np.searchsorted(cumulative, rng.random(count) * cumulative[-1], side="right")
    chosen = np.minimum(chosen, len(faces) - 1)
    u, v = rng.random((2, count))
    folded = u + v > 1  # the reflection keeps the point in the triangle, uniformly
    u[folded], v[folded] = 1 - u[folded], 1 - v[folded]
    a, b, c = (vertices[faces[chosen, k]] for k in range(3))
    return a + u[:, None] * (b - a) + v[:, None] * (c - a)


def _shares(total: int, parts: int) -> list[int]:
    base, extra = divmod(total, parts)
    return [base + (k < extra) for k in range(parts)]
