"""What the installed package tells its users about itself: the version, `python -m polyvane
info`, the modules' type stubs beside them and the layer's py.typed marker."""

import ast
import importlib
import importlib.metadata
import re
import subprocess
import sys
from pathlib import Path

import pytest
import torch

import polyvane
from function_tables import TABLES, registered


def test_the_version_is_the_package_metadata():
    assert polyvane.__version__ == importlib.metadata.version("polyvane")


def test_info_prints_what_a_bug_report_needs():
    out = subprocess.run([sys.executable, "-m", "polyvane", "info"], check=True, capture_output=True,
                         text=True).stdout
    facts = dict(line.split(": ", 1) for line in out.splitlines())
    from polyvane import _build_info
    from polyvane.device import kernel_device

    assert facts["polyvane"] == polyvane.__version__
    assert facts["flavour"] == _build_info.flavour in ("CPU", "CUDA")
    assert facts["kernel device"] == str(kernel_device())
    assert facts["torch"].startswith(torch.__version__ + " ")
    assert facts["built against torch"] == torch.__version__
    assert facts["host compiler"].split()[0] in ("GNU", "Clang", "MSVC", "AppleClang")
    assert "POLYVANE_TEST_SUPPORT=" in facts["options"]


def test_dir_lists_the_public_names_loaded_on_first_use():
    names = dir(polyvane)
    assert set(polyvane.__all__) <= set(names) and names == sorted(names)
    assert all(getattr(polyvane, name) is not None for name in names)


@pytest.mark.parametrize("module_name", sorted(TABLES))
def test_the_modules_name_the_type_of_their_kernel_device(module_name):
    from polyvane import _build_info
    from polyvane.device import kernel_device

    device_type = importlib.import_module(module_name).kernel_device_type
    assert device_type == _build_info.flavour.lower() == kernel_device().type


def stub_statements(module):
    """The top-level statements of the module's stub file, which lies beside the module."""
    return ast.parse((Path(module.__file__).parent / f"{module.__name__}.pyi").read_text()).body


def stub_functions(module):
    """{name: (argument kinds, docstring)} of the functions in the module's stub file, in the
    stub's order; the kinds as the binding's generated signature spells them."""
    return {node.name: ([KINDS[ast.unparse(a.annotation)] for a in node.args.posonlyargs], ast.get_docstring(node))
            for node in stub_statements(module) if isinstance(node, ast.FunctionDef)}


def stub_constants(module):
    """The names of the constants in the module's stub file, in the stub's order."""
    return [node.target.id for node in stub_statements(module) if isinstance(node, ast.AnnAssign)]


KINDS = {"Tensor": "torch.Tensor", "int": "typing.SupportsInt", "float": "typing.SupportsFloat"}


def generated_kinds(function):
    """The argument kinds of the signature the binding puts first in the docstring."""
    return re.findall(r"arg\d+: ([\w.]+)", function.__doc__.splitlines()[0])


@pytest.mark.parametrize("module_name", sorted(TABLES))
def test_stubs_beside_the_modules_give_their_functions_in_order(module_name):
    module = importlib.import_module(module_name)
    stubs = stub_functions(module)
    # Every function of the table has its stub, in the table's order; those the module
    # defines are checked against it. Its constants have theirs too.
    assert list(stubs) == [name for name, _, _ in TABLES[module_name]]
    assert stub_constants(module) == [name for name in vars(module) if not name.startswith("_")
                                      and name not in registered(module)]
    docstrings = {name: doc for name, doc, _ in TABLES[module_name]}
    for name, (kinds, doc) in stubs.items():
        if name not in registered(module):
            continue
        assert doc.startswith(docstrings[name] + "\n\n")
        assert kinds == generated_kinds(getattr(module, name)), name


def test_the_layer_is_marked_typed():
    assert (Path(polyvane.__file__).parent / "py.typed").is_file()


def test_a_first_query_does_not_import_the_compiler(tmp_path):
    # Importing it costs seconds; a process that never compiles should not pay them.
    script = ("import sys, torch, polyvane; mesh = polyvane.Mesh(torch.rand(3, 3), torch.tensor([[0, 1, 2]])); "
              "mesh.closest_points(torch.rand(2, 3)); mesh.ray_hits(torch.rand(2, 3), torch.rand(2, 3)); "
              "print('torch._dynamo' in sys.modules)")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path)
    assert result.stdout.strip() == "False", result.stderr
