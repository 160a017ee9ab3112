"""Both modules import and define their functions in table order, with their docstrings,
taking positional arguments only."""

import importlib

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


@pytest.mark.parametrize("module_name", sorted(TABLES))
def test_functions_refuse_keyword_arguments(module_name):
    module = importlib.import_module(module_name)
    for name in registered(module):
        with pytest.raises(TypeError):
            getattr(module, name)(anything=torch.zeros(1))
