#pragma once
// The UI drawing window's polygon clipper, in its two steps: the outcodes
// of a polygon against the clip rectangle, and one edge's clip of a convex
// or concave polygon (Sutherland-Hodgman). Coordinates are screen pixels.
#include "lumarc/graphics/gfxUIWindow.h"

#include <vector>

// Outcode bits: x < left 1, x > right 2, y < top 4, y > bottom 8 (strict:
// a vertex on an edge is inside; a coordinate that is not a number sets no
// bit). 255 when every vertex lies outside one same edge (or there are
// none), else the OR of the outcodes.
int gfxComputeClipOutcodes(const gfxUIRect& clip, const gfxUIVertex* vertices, int count);

// Appends to `out` the part of the polygon where a x + b y + c >= 0: the
// last source vertex first when inside, each crossing after the vertex that
// starts its edge; answers the number appended. The output may hold up to
// twice the input's count (a concave polygon crossing the edge often).
int gfxClipPolygonToEdge(int count, const gfxUIVertex* source, std::vector<gfxUIVertex>& out, float a, float b,
                         float c);

// The whole clip: outcodes, then the edges whose bits are set, in the order
// top, left, right, bottom. Answers the clipped polygon's vertex count (0
// when nothing is left: fewer than 3 vertices) with the vertices in `out`.
int gfxClipPolygonToRect(const gfxUIRect& clip, const gfxUIVertex* polygon, int count, std::vector<gfxUIVertex>& out,
                         std::vector<gfxUIVertex>& scratch);
