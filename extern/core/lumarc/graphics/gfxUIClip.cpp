/*
 * Clips a textured, coloured UI polygon to a rectangle. The outcodes first reject a polygon lying
 * wholly beyond one edge and tell which edges need work; each of those edges then takes the
 * previous edge's output as its input. Cut points get position, both texture coordinate pairs and
 * colour interpolated by the same factor. The two vectors passed by the caller serve as working
 * storage, so their capacity can be reused between calls.
 */
#include "lumarc/graphics/gfxUIClip.h"

#include <algorithm>
#include <cmath>

namespace {

// Per 8-bit channel, the factor clamped to 0..1.
uint32_t LerpColour(uint32_t a, uint32_t b, float t)
{
    // Written as a negated comparison so that a NaN factor also becomes 0; a plain t < 0 test
    // would let it through to lround.
    if (!(t >= 0.0f))
        t = 0.0f;
    t = std::min(t, 1.0f);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
        // Rounds to nearest: from 0 to 255 at t = 0.5 gives 127.5, stored as 128.
        const uint32_t c = uint32_t(std::lround(ca + (cb - ca) * t));
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

unsigned Outcode(const gfxUIRect& clip, const gfxUIVertex& v)
{
    unsigned code = 0;
    if (v.x < float(clip.left))
        code |= 1;
    if (v.x > float(clip.right))
        code |= 2;
    if (v.y < float(clip.top))
        code |= 4;
    if (v.y > float(clip.bottom))
        code |= 8;
    return code;
}

}  // namespace

int gfxComputeClipOutcodes(const gfxUIRect& clip, const gfxUIVertex* vertices, int count)
{
    // With no vertices the loop leaves all at 15, so an empty polygon is also reported as 255.
    unsigned all = 15, any = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned code = Outcode(clip, vertices[i]);
        all &= code;
        any |= code;
    }
    return all ? 255 : int(any);
}

// The source must not lie inside out, since push_back may move that storage while it is being
// read.
int gfxClipPolygonToEdge(int count, const gfxUIVertex* source, std::vector<gfxUIVertex>& out, float a, float b,
                         float c)
{
    if (count <= 0)
        return 0;
    const std::size_t start = out.size();
    // Starting from the last vertex makes the closing edge the first one tested.
    const gfxUIVertex* prev = &source[count - 1];
    float dprev = a * prev->x + b * prev->y + c;
    bool prevInside = dprev >= 0.0f;
    for (int i = 0; i < count; ++i) {
        const gfxUIVertex& cur = source[i];
        if (prevInside)
            out.push_back(*prev);
        const float dcur = a * cur.x + b * cur.y + c;
        const bool curInside = dcur >= 0.0f;
        if (prevInside != curInside) {
            // One distance is negative and the other is not, so the divisor cannot be zero for
            // finite values. Distances 3 and -1 give 3 / 4 = 0.75 of the way to cur.
            const float t = float(dprev / (dprev - dcur));
            gfxUIVertex v;
            v.x = prev->x + (cur.x - prev->x) * t;
            v.y = prev->y + (cur.y - prev->y) * t;
            v.z = prev->z + (cur.z - prev->z) * t;
            v.u0 = prev->u0 + (cur.u0 - prev->u0) * t;
            v.v0 = prev->v0 + (cur.v0 - prev->v0) * t;
            v.u1 = prev->u1 + (cur.u1 - prev->u1) * t;
            v.v1 = prev->v1 + (cur.v1 - prev->v1) * t;
            v.colour = LerpColour(prev->colour, cur.colour, t);
            out.push_back(v);
        }
        prev = &cur;
        dprev = dcur;
        prevInside = curInside;
    }
    return int(out.size() - start);
}

int gfxClipPolygonToRect(const gfxUIRect& clip, const gfxUIVertex* polygon, int count, std::vector<gfxUIVertex>& out,
                         std::vector<gfxUIVertex>& scratch)
{
    out.clear();
    if (count < 3)
        return 0;
    // Computed once for all edges: cut points lie between existing vertices, so cutting one edge
    // does not push the polygon over another.
    const int codes = gfxComputeClipOutcodes(clip, polygon, count);
    if (codes == 255)
        return 0;
    struct Edge {
        int bit;
        float a, b, c;
    };
    // Each line is a signed distance, positive inside: with right = 100, x = 120 gives -20 and is
    // cut.
    const Edge edges[4] = {{4, 0.0f, 1.0f, -float(clip.top)},
                           {1, 1.0f, 0.0f, -float(clip.left)},
                           {2, -1.0f, 0.0f, float(clip.right)},
                           {8, 0.0f, -1.0f, float(clip.bottom)}};
    // Two lists used in turn; each edge's output is the next one's input.
    // They grow as needed: a concave polygon can more than double.
    std::vector<gfxUIVertex>* in = &scratch;
    std::vector<gfxUIVertex>* next = &out;
    // The polygon must not point into out or scratch, because both are overwritten here.
    in->assign(polygon, polygon + count);
    for (const Edge& e : edges) {
        if (!(codes & e.bit))
            continue;
        next->clear();
        next->reserve(2 * in->size() + 4);
        gfxClipPolygonToEdge(int(in->size()), in->data(), *next, e.a, e.b, e.c);
        std::swap(in, next);
        if (in->size() < 3) {
            out.clear();
            return 0;
        }
    }
    // An odd number of cuts ends in out, an even number (or none) in scratch, which then has to be
    // swapped over.
    if (in != &out)
        out.swap(*in);
    return int(out.size());
}
