// How many corners a clipped polygon keeps, for the clip and for the results' shape.
#pragma once

// Nine corners suffice for a triangle: a plane cuts a convex polygon in at most two
// crossings, and when it does, the run of vertices beyond it (at least one) is dropped, so
// each of the six planes adds at most one corner to the triangle's three. The pieces are
// convex only up to rounding; a step that rounding would make emit more than nine keeps the
// first nine in emission order and stores nothing past them.
constexpr int kMaxClipCorners = 9;
