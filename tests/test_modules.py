"""Both modules import and define their functions in table order, with their docstrings,
taking positional arguments only."""

import importlib
import re

import pytest
import torch

from function_tables import TABLES, registered


@pytest.mark.parametrize("module_name", sorted(TABLES))
def test_functions_follow_the_table_in_order_with_their_docstrings(module_name):
    module = importlib.import_module(module_name)
    table = TABLES[module_name]
    names = registered(module)
    assert names, f"{module_name} defines no functions"
    assert names == [name for name, _, _ in table if name in names], "order or unknown names"
    for name, doc, _ in table:
        if name in names:
            # The binding library puts the generated signature first, then the docstring.
            assert getattr(module, name).__doc__.startswith(name + "(")
            assert doc in getattr(module, name).__doc__


def sample_value(kind):
    """A value of a type the binding's signature names, enough to get past its dispatch."""
    for marker, value in (("Tensor", torch.zeros(1)), ("Float", 1.0), ("float", 1.0), ("Int", 1), ("int", 1)):
        if marker in kind:
            return value
    raise AssertionError(f"no sample value for parameters of type {kind}")


def signature(function):
    """(name, type) of each parameter, as the binding's generated signature gives them."""
    header = re.match(rf"{function.__name__}\((.*?)\) ->", function.__doc__).group(1)
    parameters = [p.split(": ") for p in header.split(", ") if p not in ("/", "*", "")]
    return [(name, kind) for name, kind in parameters]


@pytest.mark.parametrize("module_name", sorted(TABLES))
def test_functions_refuse_their_own_parameter_names_as_keywords(module_name):
    module = importlib.import_module(module_name)
    for name in registered(module):
        function = getattr(module, name)
        parameters = signature(function)
        values = [sample_value(kind) for _, kind in parameters]
        # Positionally the binding takes these values (the function's own checks may then
        # refuse them); by name, with the names the binding itself reports, it must not.
        try:
            function(*values)
        except RuntimeError:
            pass
        with pytest.raises(TypeError, match="incompatible function arguments"):
            function(**{parameter: value for (parameter, _), value in zip(parameters, values)})
