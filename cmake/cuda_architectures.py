"""The GPU architectures of the CUDA flavour, from TORCH_CUDA_ARCH_LIST read by the rules of
torch's own extension builder, so that one setting serves torch extensions of every kind:

- entries are separated by ';' or spaces: "8.0;8.6;9.0+PTX", "7.5 8.6";
- each entry is a compute capability that torch knows ("8.6", "9.0a"), giving machine code
  for it, and with "+PTX" also its portable PTX, which newer GPUs compile at load time;
- architecture names stand for torch's lists ("Ampere" is "8.0;8.6+PTX"), combined names
  ("Ampere+Tegra") first;
- "native" asks for the GPUs of the build machine.

Unset or empty, the list is 8.6 with its PTX. Printed (run as a script, reading the
environment) as CMake's CUDA_ARCHITECTURES: "86-real;86-virtual"."""

import os
import sys

DEFAULT = "8.6+PTX"

# torch's names, in torch's order: a combined name is replaced before its first part.
NAMED_ARCHITECTURES = {
    "Kepler+Tesla": "3.7",
    "Kepler": "3.5+PTX",
    "Maxwell+Tegra": "5.3",
    "Maxwell": "5.0;5.2+PTX",
    "Pascal": "6.0;6.1+PTX",
    "Volta+Tegra": "7.2",
    "Volta": "7.0+PTX",
    "Turing": "7.5+PTX",
    "Ampere+Tegra": "8.7",
    "Ampere": "8.0;8.6+PTX",
    "Ada": "8.9+PTX",
    "Hopper": "9.0+PTX",
    "Blackwell+Tegra": "11.0",
    "Blackwell": "10.0;10.3;12.0;12.1+PTX",
}

SUPPORTED = (
    "3.5 3.7 5.0 5.2 5.3 6.0 6.1 6.2 7.0 7.2 7.5 8.0 8.6 8.7 8.9 9.0 9.0a "
    "10.0 10.0a 11.0 11.0a 10.3 10.3a 12.0 12.0a 12.1 12.1a"
).split()


def cmake_architectures(arch_list):
    """CMake's CUDA_ARCHITECTURES entries for a TORCH_CUDA_ARCH_LIST value (None: unset)."""
    if not arch_list:
        arch_list = DEFAULT
    if arch_list == "native":
        return ["native"]
    arch_list = arch_list.replace(" ", ";")
    for name, expansion in NAMED_ARCHITECTURES.items():
        arch_list = arch_list.replace(name, expansion)
    entries = []
    for arch in arch_list.split(";"):
        version, plus, suffix = arch.partition("+")
        if version not in SUPPORTED or (plus and suffix != "PTX"):
            raise ValueError(
                f"TORCH_CUDA_ARCH_LIST: unknown CUDA architecture {arch!r}; give compute "
                f"capabilities such as 8.6 or 9.0+PTX (';' or ' ' between them), or names "
                f"such as Turing, Ampere or Hopper"
            )
        number = version.replace(".", "")
        entries.append(f"{number}-real")
        if plus:
            entries.append(f"{number}-virtual")
    return sorted(set(entries), key=entries.index)


def main():
    try:
        print(";".join(cmake_architectures(os.environ.get("TORCH_CUDA_ARCH_LIST"))))
    except ValueError as error:
        sys.exit(str(error))


if __name__ == "__main__":
    main()
