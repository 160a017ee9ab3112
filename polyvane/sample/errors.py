"""The error a mesh's task reports as a failed row rather than a crash of the run."""


class SampleError(Exception):
    """A mesh that cannot be sampled (unreadable, empty, not a surface), or a usage mistake;
    its message is one line naming the file."""
