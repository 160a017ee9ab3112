"""polyvane: geometry queries on triangle meshes held in PyTorch tensors.

The queries live in two extension modules, ``arbor_gpu`` (a BVH and the queries that walk
it) and ``quarn_gpu`` (brute-force queries over every triangle); import torch first.
"""

__version__ = "0.1.0"
