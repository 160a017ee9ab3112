"""A sequential NumPy build of the hierarchy, step by step as the host build defines it, in
float32 throughout, for comparing the native build with bit for bit.

Selection at a split: the median key is the value of rank count // 2 in ascending order
with NaN above every number; the triangles are then stably grouped into keys below it,
keys equal to it (-0 equal to +0, NaN equal to NaN), and the rest. Box bounds ignore NaN
and rank -0 below +0. Boxes are taken from each node's own triangles.
"""

import numpy as np

F32 = np.float32
FAR = F32(1e30)


def _ordered(values):
    """Unsigned integers ordered as the float32 values, -0 below +0 (NaN-free input)."""
    bits = np.ascontiguousarray(values, dtype=F32).view(np.uint32)
    return np.where(bits >> 31 == 1, ~bits, bits | np.uint32(0x80000000))


def _bound(coords, start, pick):
    values = np.concatenate([[start], coords[~np.isnan(coords)]]).astype(F32)
    return values[pick(_ordered(values))]


def _sequential_sum(values):
    """Float32 sum in order, starting from 0."""
    return np.add.accumulate(np.concatenate([[F32(0)], values]).astype(F32), dtype=F32)[-1]


@np.errstate(invalid="ignore")  # NaN and infinite coordinates are valid input
def build_reference(vertices, faces, max_leaf_size):
    """(nodes, triangles): float32 arrays [N, 9] and [F, 10] as the native build returns."""
    vertices = np.asarray(vertices, dtype=F32).reshape(-1, 3)
    faces = np.asarray(faces, dtype=np.int32).reshape(-1, 3)
    corners = vertices[faces]  # [F, 3 corners, 3 axes]
    centroids = ((corners[:, 0] + corners[:, 1]) + corners[:, 2]) / F32(3)
    order = np.arange(len(faces))  # position -> face row
    nodes = [[0.0] * 6 + [0, 0, 0]]

    def build_recursive(start, end, node_index):
        while True:
            points = corners[order[start:end]].reshape(-1, 3)
            lo = [_bound(points[:, a], FAR, np.argmin) for a in range(3)]
            hi = [_bound(points[:, a], -FAR, np.argmax) for a in range(3)]
            nodes[node_index][:6] = lo + hi
            count = end - start
            if max_leaf_size >= count:
                nodes[node_index][6:8] = [~start, ~end]
                return
            c = centroids[order[start:end]]
            mean = np.array([_sequential_sum(c[:, a]) for a in range(3)], dtype=F32) / F32(count)
            d = (c - mean).astype(F32)
            spread = [_sequential_sum(d[:, a] * d[:, a]) for a in range(3)]
            axis = 0
            if spread[1] > spread[0]:
                axis = 1
            if spread[2] > spread[axis]:
                axis = 2
            mid = start + count // 2
            keys = c[:, axis]
            median = np.sort(keys)[count // 2]
            equal = (keys == median) | (np.isnan(keys) & np.isnan(median))
            below = (keys < median) | (np.isnan(median) & ~np.isnan(keys))
            group = np.where(below, 0, np.where(equal, 1, 2))
            order[start:end] = order[start:end][np.argsort(group, kind="stable")]
            first_child = len(nodes)
            nodes.extend([[0.0] * 6 + [0, 0, 0], [0.0] * 6 + [0, 0, 0]])
            nodes[node_index][6:8] = [first_child, first_child + 2]
            build_recursive(start, mid, first_child)
            node_index, start = first_child + 1, mid

    def thread_bvh(node_index, next_index):
        nodes[node_index][8] = next_index
        begin, end = nodes[node_index][6:8]
        if begin < 0:
            return
        for i in range(end - begin):
            thread_bvh(begin + i, begin + i + 1 if i + 1 < end - begin else next_index)

    build_recursive(0, len(faces), 0)
    thread_bvh(0, -1)

    out_nodes = np.zeros((len(nodes), 9), dtype=F32)
    out_nodes[:, :6] = np.array([n[:6] for n in nodes], dtype=F32).reshape(-1, 6)
    out_nodes.view(np.int32)[:, 6:] = np.array([n[6:] for n in nodes], dtype=np.int32)
    out_tris = np.zeros((len(faces), 10), dtype=F32)
    out_tris[:, :9] = corners[order].reshape(-1, 9)
    out_tris.view(np.int32)[:, 9] = order
    return out_nodes, out_tris
