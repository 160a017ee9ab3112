"""The options that decide a mesh's samples, and their canonical form for hashes and manifests."""

import json
import math
from dataclasses import asdict, dataclass

NORMALISATIONS = ("unit-sphere", "unit-cube", "none")


@dataclass(frozen=True)
class SampleOptions:
    """What to draw for each mesh (the defaults follow DeepSDF's recipe).

    - `points`: samples per mesh.
    - `near_sigma`: standard deviations of the Gaussian perturbations of surface points, in
      the normalised frame; the near samples are shared evenly between them.
    - `uniform`: fraction of the samples drawn uniformly in the mesh's bounding box.
    - `padding`: the box grows by this fraction of its longest side on every side.
    - `normalise`: `unit-sphere` (centre of the box at 0, farthest vertex at distance 1),
      `unit-cube` (centre of the box at 0, longest side 1) or `none`.
    - `closest`: also store each sample's closest surface point and its face.
    - `seed`: mixed with the file's content hash and the other options.
    """

    points: int = 250_000
    near_sigma: tuple[float, ...] = (0.005, 0.0005)
    uniform: float = 0.1
    padding: float = 0.05
    normalise: str = "unit-sphere"
    closest: bool = False
    seed: int = 0

    def __post_init__(self):
        object.__setattr__(self, "near_sigma", tuple(float(s) for s in self.near_sigma))
        if isinstance(self.points, bool) or not isinstance(self.points, int) or not 1 <= self.points <= 1 << 30:
            raise ValueError(f"points must be a whole number from 1 to 2**30, got {self.points!r}")
        if not self.near_sigma or not all(math.isfinite(s) and s > 0 for s in self.near_sigma):
            raise ValueError(f"near_sigma must be one or more positive numbers, got {self.near_sigma!r}")
        if not 0.0 <= self.uniform <= 1.0:
            raise ValueError(f"uniform must be a fraction from 0 to 1, got {self.uniform!r}")
        if not (math.isfinite(self.padding) and self.padding >= 0):
            raise ValueError(f"padding must be a non-negative number, got {self.padding!r}")
        if self.normalise not in NORMALISATIONS:
            raise ValueError(f"normalise must be one of {', '.join(NORMALISATIONS)}, got {self.normalise!r}")
        if isinstance(self.seed, bool) or not isinstance(self.seed, int) or self.seed < 0:
            raise ValueError(f"seed must be a non-negative whole number, got {self.seed!r}")

    def as_dict(self) -> dict:
        """The options that decide the samples, as the manifest and the outputs record them."""
        values = asdict(self)
        values["near_sigma"] = list(self.near_sigma)
        return values

    def canonical(self) -> str:
        """One fixed text for the options (sorted keys, repr of floats), for hashes."""
        return json.dumps(self.as_dict(), sort_keys=True, separators=(",", ":"))
