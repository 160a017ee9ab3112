"""This project on the CPU flavour: the hierarchy of build_bvh with the traversal layout that
polyvane.Mesh derives from it and walks (polyvane._queries), the BVH module's own walks of
the hierarchy tensors (bvh_ray_intersect, bvh_udf) and the brute-force module
(ray_mesh_intersect, point_mesh_udf).

The CPU layer runs kernel blocks on torch's intra-op pool, so torch.set_num_threads sets
their thread count (the comparison sets 2); the build's subtrees use the same pool."""

import torch

from . import Adapter, Closest, RayHits

# Leaf size of the hierarchy the BVH queries walk: polyvane.Mesh's default, whose leaves the
# grouped triangle tests take in one group of eight.
MAX_LEAF_SIZE = 8
# Query-triangle pairs one brute-force measurement may cost: seconds on two cores.
PAIR_BUDGET = 5e8
MIN_QUERIES = 500
# The distance query's walks as bvh_udf makes them: (seeded, nearest_first, row_weights).
SHIPPED_UDF_WALKS = (False, True, True)


class Ours(Adapter):
    """Both modules take (two mesh tensors, queries...): the hierarchy's nodes and triangles,
    or the mesh's vertices and faces."""

    threads = "torch.set_num_threads(2): kernel blocks and build subtrees run on torch's pool"

    def __init__(self, ray_query, point_query):
        super().__init__()
        self.ray_query, self.point_query = ray_query, point_query

    def ray(self, handle, origins, dirs, max_t):
        o, d = torch.from_numpy(origins), torch.from_numpy(dirs)

        def run():
            return self.ray_query(*handle, o, d, float(max_t))

        def collect(out):
            return RayHits(hit=out[0].numpy(), t=out[1].numpy(), face=out[2].numpy())

        return run, collect

    def closest(self, handle, points):
        if self.point_query is None:
            return None
        p = torch.from_numpy(points)

        def run():
            return self.point_query(*handle, p)

        def collect(out):
            return Closest(dist=out[0].numpy(), face=out[1].numpy(), point=out[2].numpy())

        return run, collect


class OursBVH(Ours):
    """What polyvane.Mesh runs: the hierarchy and its traversal layout, derived within the
    build's timing; the queries walk the layout."""

    name = "ours"
    distribution = None

    def __init__(self, max_leaf_size=MAX_LEAF_SIZE):
        import arbor_gpu
        from polyvane import _queries

        no_t_min = torch.zeros(1)

        def ray_query(layout, nodes, triangles, o, d, max_t):
            return _queries.wide_ray_intersect(layout, nodes, triangles, o, d, no_t_min, max_t, False)

        super().__init__(ray_query, _queries.wide_closest_point)
        self.build_bvh = arbor_gpu.build_bvh
        self.derive = _queries.derive_wide_bvh
        self.set_leaf_size(max_leaf_size)

    def set_leaf_size(self, max_leaf_size):
        self.max_leaf_size = max_leaf_size
        self.label = f"ours, BVH + wide layout (leaf {max_leaf_size})"

    def build(self, vertices, faces):
        nodes, triangles = self.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces), self.max_leaf_size)
        return self.derive(nodes, triangles), nodes, triangles

    def work(self, handle, kind, inputs, max_t):
        """Mean boxes and triangles one query reads, from the benchmark-only counting walks
        (polyvane._walk_stats, built with POLYVANE_WALK_STATS=ON, and
        polyvane._test_support), with those of the stored-order walk under "before";
        None when the modules are not built."""
        nodes, triangles = handle[-2:]
        tensors = [torch.from_numpy(a) for a in inputs]
        try:
            from polyvane._test_support import walk_variants as variants

            if kind in ("ray", "incoherent"):
                from polyvane import _walk_stats

                _, _, boxes, tested = _walk_stats.ray_walk_stats(nodes, triangles, *tensors, float(max_t))
                before = variants.bvh_ray_variant(nodes, triangles, *tensors, float(max_t), False, True)[4]
                return {"nodes": boxes.double().mean().item(), "triangles": tested.double().mean().item(),
                        "before": dict(zip(("nodes", "triangles"), before.double().mean(0).tolist()))}

            def walked(*variant):
                counts = variants.bvh_udf_variant(nodes, triangles, *tensors, *variant, True)[4]
                first_nodes, first_rows, second_nodes, second_rows = counts.double().mean(0).tolist()
                return {"nodes": first_nodes + second_nodes, "triangles": first_rows + second_rows}

            # The shipped walks, and the seeded stored-order walk before them.
            return {**walked(*SHIPPED_UDF_WALKS), "before": walked(True, False, True)}
        except ImportError:
            return None


class OursBrute(Ours):
    name = "ours_brute"
    label = "ours, brute force"
    distribution = None
    has_build = False
    # point_mesh_udf measures outside the triangle to the edge that the first negative
    # weight names, not always the nearest edge.
    exact_distance = False

    def __init__(self):
        import quarn_gpu

        super().__init__(quarn_gpu.ray_mesh_intersect, getattr(quarn_gpu, "point_mesh_udf", None))

    def build(self, vertices, faces):
        # Nothing to build: the mesh tensors are the whole input.
        return torch.from_numpy(vertices), torch.from_numpy(faces)

    def query_cap(self, kind, num_triangles):
        return max(MIN_QUERIES, int(PAIR_BUDGET / max(num_triangles, 1)))


class OursDocumented(OursBVH):
    """The BVH module's own walks of the hierarchy tensors, on a hierarchy built untimed:
    the walks before the layout, in the same rounds."""

    name = "ours_documented"
    has_build = False

    def __init__(self, max_leaf_size=MAX_LEAF_SIZE):
        import arbor_gpu

        super().__init__(max_leaf_size)
        self.ray_query, self.point_query = arbor_gpu.bvh_ray_intersect, arbor_gpu.bvh_udf

    def set_leaf_size(self, max_leaf_size):
        self.max_leaf_size = max_leaf_size
        self.label = "ours, hierarchy tensors' walk (before)"

    def build(self, vertices, faces):
        return self.build_bvh(torch.from_numpy(vertices), torch.from_numpy(faces), self.max_leaf_size)

    def work(self, handle, kind, inputs, max_t):
        return None


class OursStoredOrder(OursDocumented):
    """The walks as they were before the nearest-first order: the stored-order walks kept in
    the test-only variants module, on the same hierarchy, so that one run measures before
    and after on the same inputs in the same rounds."""

    name = "ours_stored"
    has_build = False  # the hierarchy is ours, built untimed

    def __init__(self, max_leaf_size=MAX_LEAF_SIZE):
        from polyvane._test_support import walk_variants as variants

        super().__init__(max_leaf_size)
        self.ray_query = lambda *args: variants.bvh_ray_variant(*args, False, False)
        # The distance query as it shipped: seeded stored-order walk, weights from the best row.
        self.point_query = lambda *args: variants.bvh_udf_variant(*args, True, False, True, False)

    def set_leaf_size(self, max_leaf_size):
        self.max_leaf_size = max_leaf_size
        self.label = "ours, stored-order walk (before)"

    def work(self, handle, kind, inputs, max_t):
        return None


def make():
    made = [OursBVH(), OursBrute(), OursDocumented()]
    try:
        made.append(OursStoredOrder())
    except ImportError:  # the variants module is built with the CPU flavour only
        pass
    return made
