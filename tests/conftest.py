"""The suite tests the installed polyvane (or a test build put first on PYTHONPATH), never
the source tree: `python -m pytest` puts the working directory first on the module path,
where the source folder polyvane/ (which holds no built module) would shadow the installed
package and its CPU-layer and walk-variant modules would silently go missing.

Every BVH ray and distance query that a test makes on a hierarchy from build_bvh is made a
second time by the stored-order walks of the test-only variants module (CPU flavour), and
must return the same bits: the shipped walks visit boxes nearest first, which may change
how much they read but never what they return. The queries through the traversal layout
that polyvane.Mesh derives are held to the same stored-order walks of the hierarchy the
layout came from, and so are those through a hierarchy and layout refitted to moved
vertices."""

import os
import sys
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parent.parent
# Before anything below imports polyvane.
sys.path[:] = [entry for entry in sys.path if Path(entry or os.curdir).resolve() != SOURCE_ROOT]

import numpy as np
import pytest
import torch

import arbor_gpu
from polyvane import _build_info, _queries

# The CPU flavour's suite runs on the test-support module too; a build without it would pass
# over the stored-order checks and the CPU layer's tests in silence.
if _build_info.flavour == "CPU":
    try:
        from polyvane._test_support import cpu_layer_probe, walk_variants as variants
    except ImportError as error:
        raise ImportError("the suite needs polyvane's test-support module: build polyvane with "
                          "-C cmake.define.POLYVANE_TEST_SUPPORT=ON, as ./dev does") from error
else:
    cpu_layer_probe = variants = None

# The module functions as built, before any test's wrapping.
SHIPPED = {name: getattr(arbor_gpu, name) for name in ("build_bvh", "bvh_ray_intersect", "bvh_udf")}
LAYOUT_QUERIES = {name: getattr(_queries, name) for name in ("wide_ray_intersect", "wide_closest_point")}
REFITS = {name: getattr(_queries, name) for name in ("refit_bvh", "refit_wide_bvh")}


def words(tensor):
    return tensor.contiguous().view(torch.int32)


def bits(tensor):
    return tensor.numpy().view(np.uint8 if tensor.dtype == torch.bool else np.int32)


class StoredOrderCheck:
    def __init__(self):
        # (nodes, triangles) as build_bvh returned them (or a refit of such), by value.
        self.built = []
        self.refitted_layouts = []  # layouts refitted from hierarchies in `built`

    def refit_bvh(self, nodes, triangles, *args):
        refitted = self.from_build(nodes, triangles)
        REFITS["refit_bvh"](nodes, triangles, *args)
        if refitted:
            self.built.append((words(nodes).clone(), words(triangles).clone()))

    def refit_wide_bvh(self, layout, nodes, slot_rows):
        REFITS["refit_wide_bvh"](layout, nodes, slot_rows)
        self.refitted_layouts.append(words(layout).clone())

    def build_bvh(self, *args, **kwargs):
        out = SHIPPED["build_bvh"](*args, **kwargs)
        self.built.append((words(out[0]).clone(), words(out[1]).clone()))
        return out

    def from_build(self, nodes, triangles):
        if nodes.dtype != torch.float32 or triangles.dtype != torch.float32 or nodes.device.type != "cpu":
            return False
        return any(torch.equal(words(nodes), n) and torch.equal(words(triangles), t) for n, t in self.built)

    @staticmethod
    def same_bits(got, want, what):
        for k, (a, b) in enumerate(zip(got, want)):
            assert np.array_equal(bits(a), bits(b)), f"{what}: result {k} differs from the stored-order walk's"

    def bvh_ray_intersect(self, *args, **kwargs):
        out = SHIPPED["bvh_ray_intersect"](*args, **kwargs)
        if not kwargs and len(args) == 5 and self.from_build(*args[:2]):
            self.same_bits(out, variants.bvh_ray_variant(*args, False, False)[:4], "bvh_ray_intersect")
        return out

    def bvh_udf(self, *args, **kwargs):
        out = SHIPPED["bvh_udf"](*args, **kwargs)
        if not kwargs and len(args) == 3 and self.from_build(*args[:2]):
            self.same_bits(out, variants.bvh_udf_variant(*args, False, False, False, False)[:4], "bvh_udf")
        return out

    def derived(self, layout, nodes, triangles):
        """Whether `layout` is the one derived from a hierarchy of build_bvh."""
        if not self.from_build(nodes, triangles):
            return False
        return any(torch.equal(words(layout), w) for w in self.refitted_layouts) or torch.equal(
            words(layout), words(_queries.derive_wide_bvh(nodes, triangles)))

    def wide_ray_intersect(self, layout, *args, **kwargs):
        out = LAYOUT_QUERIES["wide_ray_intersect"](layout, *args, **kwargs)
        # With no t_min above the self-hit rule's 1e-8, the layout's walk answers as the
        # documented one; brute force (every_triangle) is checked against the walk elsewhere.
        if not kwargs and len(args) == 7 and not args[6] and self.derived(layout, *args[:2]):
            nodes, triangles, rays_o, rays_d, t_min, max_t, _ = args
            if bool((t_min <= 1e-8).all()):
                self.same_bits(out, variants.bvh_ray_variant(nodes, triangles, rays_o, rays_d, max_t,
                                                             False, False)[:4], "wide_ray_intersect")
        return out

    def wide_closest_point(self, layout, *args, **kwargs):
        out = LAYOUT_QUERIES["wide_closest_point"](layout, *args, **kwargs)
        if not kwargs and len(args) == 3 and self.derived(layout, *args[:2]):
            self.same_bits(out, variants.bvh_udf_variant(*args, False, False, False, False)[:4],
                           "wide_closest_point")
        return out


@pytest.fixture(autouse=True)
def stored_order_check(request, monkeypatch):
    # The module-table and stub tests look at the functions themselves, not at what they
    # return; the lock tests time the shipped calls alone (the rerun, many times slower and
    # holding the lock, would leave the shipped call a sliver of the time they measure).
    if variants is not None and request.module.__name__ not in ("test_modules", "test_package",
                                                                "test_interpreter_free"):
        check = StoredOrderCheck()
        for name in SHIPPED:
            monkeypatch.setattr(arbor_gpu, name, getattr(check, name))
        for name in (*LAYOUT_QUERIES, *REFITS):
            monkeypatch.setattr(_queries, name, getattr(check, name))
    yield


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "ieee_exact: asserts a result that holds with IEEE float arithmetic only (uncontracted, "
        "denormals kept), not on a GPU; skipped in the GPU-arithmetic build",
    )


def gpu_arithmetic():
    return cpu_layer_probe is not None and cpu_layer_probe.gpu_arithmetic


def pytest_collection_modifyitems(config, items):
    if not gpu_arithmetic():
        return
    skip = pytest.mark.skip(reason="holds with IEEE float arithmetic only, not the GPU's")
    for item in items:
        if "ieee_exact" in item.keywords:
            item.add_marker(skip)
