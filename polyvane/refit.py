"""How good a hierarchy's tree is for its boxes, which decides when a refitted tree is
rebuilt instead.

A refit keeps the tree and moves its boxes. While the vertices move together (a rigid
motion, a uniform scale, a smooth bend) the boxes keep their shape and the walks do the
work they did; when neighbours part (large stretches, jitter of a size beyond the faces')
the boxes swell and overlap, and every query opens more of them. The surface area heuristic
measures that (MacDonald and Booth 1990): the expected number of boxes and triangles a
random ray through the root's box tests, the sum of every internal box's area and every
leaf's area times its triangles, over the root's area. It is cheap (one pass over the nodes
on their device) and it does not change under rigid motions or uniform scaling.
"""

import torch
from torch import Tensor

REBUILD_RATIO = 1.5
"""A refitted tree is rebuilt once its cost exceeds this multiple of the cost it had when it
was built (see docs/python.md for the measurements behind it)."""


def tree_cost(nodes: Tensor) -> Tensor:
    """The surface area heuristic's cost of a hierarchy's nodes [N, 9], a float64 scalar on
    their device: NaN when the root's box has no area (a mesh without faces, or collapsed to a
    point or a line), which no threshold exceeds."""
    extent = (nodes[:, 3:6] - nodes[:, 0:3]).double().clamp(min=0)
    area = extent[:, 0] * extent[:, 1] + extent[:, 1] * extent[:, 2] + extent[:, 2] * extent[:, 0]
    begin = nodes[:, 6].view(torch.int32)
    end = nodes[:, 7].view(torch.int32)
    leaf = begin < 0
    # A leaf's rows are [~begin, ~end); an internal node counts once, as one box test.
    count = torch.where(leaf, (~end - ~begin).double(), torch.ones_like(area))
    return (area * count).sum() / area[0]
