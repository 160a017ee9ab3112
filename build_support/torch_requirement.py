"""The wheel's dependencies, with torch pinned to the release it is built against.

The extension modules link torch's C++ libraries, whose symbols and layouts are promised
to no other release, so a wheel names exactly the torch it was compiled with. The local
label (+cpu, +cu130) is dropped: the package index carries that release without it.
Requires the build to see the installed torch (pip's --no-build-isolation)."""


def torch_release():
    try:
        import torch
    except ImportError:
        raise RuntimeError(
            "polyvane builds against the torch already installed: install torch first, "
            "then build with pip's --no-build-isolation"
        ) from None
    return torch.__version__.split("+")[0]


def dynamic_metadata(field, settings=None):
    if field != "dependencies":
        raise RuntimeError(f"torch_requirement provides the dependencies, not {field!r}")
    return [f"torch=={torch_release()}", *(settings or {}).get("others", [])]
