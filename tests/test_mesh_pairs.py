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
        assert isinstance(got, polyvane.BoxOverlaps)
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
@CLIP
def test_compiled_box_overlaps_and_clipping_equal_eager():
    def queries(mesh, low, high):
        overlaps = mesh.box_overlaps(low, high)
        return overlaps, mesh.clip_boxes(low, high, overlaps.box, overlaps.face).area.sum()

    (overlaps, area), (eager, eager_area) = compiled(queries)(MESH, LOW, HIGH), queries(MESH, LOW, HIGH)
    assert torch.equal(overlaps.box_hit, eager.box_hit)
    assert pair_set(overlaps.box, overlaps.face) == pair_set(eager.box, eager.face)
    torch.testing.assert_close(area, eager_area)


@SEGMENTS
def test_compiled_segment_crossings_equal_eager():
    crossings = compiled(lambda mesh, s: mesh.segment_crossings(s))(MESH, SEGMENT_ENDS)
    assert pair_set(*crossings) == pair_set(*MESH.segment_crossings(SEGMENT_ENDS))


# The pair lists' order varies between runs, which opcheck's comparison of eager and traced
# results cannot allow for: they are compared as sets above.
UNORDERED = ("test_schema", "test_autograd_registration", "test_faketensor")


def pair_operator_calls():
    corners, low, high = MESH.triangle_soup
    calls = [(BOXES, "bvh_aabb_intersect", lambda: ((*MESH.hierarchy, LOW, HIGH), UNORDERED)),
             (BRUTE_BOXES, "triangle_aabb_intersect", lambda: ((MESH.vertices, MESH.faces, LOW, HIGH), UNORDERED)),
             (SEGMENTS, "segment_tri_intersect", lambda: ((SEGMENT_ENDS, corners, low, high, 0.0), UNORDERED))]
    for mode in (0, 2):
        calls.append((CLIP, "sat_clip_polygon", lambda mode=mode: (
            (LOW, HIGH, corners, torch.arange(100, device=MESH.device), torch.arange(100, device=MESH.device) * 3,
             mode, 0.0), None)))
    return [pytest.param(name, arguments, marks=mark, id=name) for mark, name, arguments in calls]


@pytest.mark.parametrize("name, arguments", pair_operator_calls())
def test_the_pair_operators_pass_opcheck(name, arguments):
    args, tests = arguments()
    torch.library.opcheck(getattr(ops, name), args, **({"test_utils": tests} if tests else {}))
