"""The demo's one kind of expected failure."""


class DemoError(Exception):
    """Something wrong with what the user asked for (a missing file, a file that is not a
    mesh, an empty mesh): reported as one line, without a traceback."""
