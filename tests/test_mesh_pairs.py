"""polyvane.Mesh's pair queries (box overlaps, segment crossings, clipping against boxes):
the raw functions' results, named, eager and compiled. Each runs once the modules define
its function."""

import pytest
import torch

import arbor_gpu
import quarn_gpu
import polyvane
from layer_meshes import knot, points_around
from polyvane import ops


def needs(module, name):
    return pytest.mark.skipif(not hasattr(module, name), reason=f"{module.__name__} has no {name}")


BOXES = needs(arbor_gpu, "bvh_aabb_intersect")
BRUTE_BOXES = needs(quarn_gpu, "triangle_aabb_intersect")
SEGMENTS = needs(quarn_gpu, "segment_tri_intersect")
CLIP = needs(quarn_gpu, "sat_clip_polygon")

MESH = polyvane.Mesh(*knot(600), leaf_size=4).build()
CENTRES = torch.tensor(points_around(MESH.vertices.cpu().numpy(), 100, seed=9), device=MESH.device)
HALF = torch.rand(100, 1, generator=torch.Generator().manual_seed(1)).to(MESH.device) * 0.3
LOW, HIGH = CENTRES - HALF, CENTRES + HALF
SEGMENT_ENDS = torch.stack([CENTRES, -CENTRES.flip(0)], 1)  # [100, 2, 3]


def pair_set(*lists):
    return sorted(zip(*(t.tolist() for t in lists)))


@BOXES
@BRUTE_BOXES
def test_box_overlaps_are_the_raw_functions_pairs():
    raw = arbor_gpu.bvh_aabb_intersect(*MESH.hierarchy, LOW, HIGH)
    brute = quarn_gpu.triangle_aabb_intersect(MESH.vertices, MESH.faces, LOW, HIGH)
    for got, expected in [(MESH.box_overlaps(LOW, HIGH), raw),
                          (MESH.box_overlaps(LOW, HIGH, brute_force=True), brute)]:
        assert isinstance(got, polyvane.results.BoxOverlaps)
        assert torch.equal(got.box_hit, expected[0])
        assert pair_set(got.box, got.face) == pair_set(*expected[1:])
    assert len(raw[1]) > 100
    shaped = MESH.box_overlaps(LOW.reshape(4, 25, 3), HIGH.reshape(4, 25, 3))
    assert torch.equal(shaped.box_hit, raw[0].reshape(4, 25))
    assert pair_set(shaped.box, shaped.face) == pair_set(*raw[1:])


@SEGMENTS
def test_segment_crossings_are_the_raw_functions_pairs():
    corners = MESH.vertices[MESH.faces.long()]
    raw = quarn_gpu.segment_tri_intersect(SEGMENT_ENDS, corners, corners.amin(1), corners.amax(1), 0.0)
    got = MESH.segment_crossings(SEGMENT_ENDS)
    assert pair_set(got.segment, got.face, got.fraction) == pair_set(*raw)
    assert len(raw[0]) > 50
    shaped = MESH.segment_crossings(SEGMENT_ENDS.reshape(10, 10, 2, 3))
    assert pair_set(shaped.segment, shaped.face) == pair_set(*raw[:2])


@BOXES
@CLIP
@pytest.mark.parametrize("polygons", [False, True])
def test_clipping_the_overlapping_pairs_gives_the_raw_functions_results(polygons):
    pairs = MESH.box_overlaps(LOW, HIGH)
    got = MESH.clip_boxes(LOW, HIGH, pairs.box, pairs.face, polygons=polygons)
    raw = quarn_gpu.sat_clip_polygon(LOW, HIGH, MESH.vertices[MESH.faces.long()], pairs.box.long(),
                                     pairs.face.long(), 2 if polygons else 0, 0.0)
    for field, expected in zip(got, raw[:5]):
        if field is None:
            assert not polygons
        else:
            assert torch.equal(field, expected)
    assert got.hit.float().mean() > 0.9 and got.area.sum() > 0


def compiled(function):
    torch._dynamo.reset()
    return torch.compile(function, fullgraph=True, backend="aot_eager")


@BOXES
@SEGMENTS
@CLIP
def test_compiled_pair_queries_equal_eager():
    def queries(mesh, low, high, segments):
        overlaps = mesh.box_overlaps(low, high)
        clipped = mesh.clip_boxes(low, high, overlaps.box, overlaps.face)
        return overlaps, mesh.segment_crossings(segments), clipped.area.sum()

    (overlaps, crossings, area), (eager_overlaps, eager_crossings, eager_area) = (
        compiled(queries)(MESH, LOW, HIGH, SEGMENT_ENDS), queries(MESH, LOW, HIGH, SEGMENT_ENDS))
    assert torch.equal(overlaps.box_hit, eager_overlaps.box_hit)
    assert pair_set(overlaps.box, overlaps.face) == pair_set(eager_overlaps.box, eager_overlaps.face)
    assert pair_set(*crossings) == pair_set(*eager_crossings)
    torch.testing.assert_close(area, eager_area)


# The pair lists' order varies between runs, which opcheck's comparison of eager and traced
# results cannot allow for: they are compared as sets above.
UNORDERED = ("test_schema", "test_autograd_registration", "test_faketensor")


@BOXES
@BRUTE_BOXES
@SEGMENTS
@CLIP
def test_the_pair_operators_pass_opcheck():
    corners, low, high = MESH.triangle_soup
    torch.library.opcheck(ops.bvh_aabb_intersect, (*MESH.hierarchy, LOW, HIGH), test_utils=UNORDERED)
    torch.library.opcheck(ops.triangle_aabb_intersect, (MESH.vertices, MESH.faces, LOW, HIGH), test_utils=UNORDERED)
    torch.library.opcheck(ops.segment_tri_intersect, (SEGMENT_ENDS, corners, low, high, 0.0), test_utils=UNORDERED)
    pairs = MESH.box_overlaps(LOW, HIGH)
    for mode in (0, 2):
        torch.library.opcheck(ops.sat_clip_polygon, (LOW, HIGH, corners, pairs.box.long(), pairs.face.long(),
                                                     mode, 0.0))
