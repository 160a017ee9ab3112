"""Training data for a dataset of meshes: signed-distance and occupancy samples per mesh,
computed on a local or existing Dask cluster (`polyvane sample`, `sample_dataset`)."""

from .dataset import Summary, sample_dataset
from .errors import SampleError
from .labels import Labels, signed_distance, winding_numbers
from .options import SampleOptions

__all__ = ["Labels", "SampleError", "SampleOptions", "Summary", "sample_dataset", "signed_distance",
           "winding_numbers"]
