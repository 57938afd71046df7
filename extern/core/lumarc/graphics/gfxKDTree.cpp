/*
 * Finds where a pick ray first meets triangle geometry by sorting the triangles into trees of
 * boxes split along one axis at a time. The triangle tree keeps its own copy of the geometry and
 * gives each node a range of one shared array of triangle numbers. The general tree stores boxed
 * atoms and leaves the exact test to a helper, and the vertex-buffer tree feeds it triangles from
 * locked or copied buffers. Whatever crosses a split goes to a third, straddling child. Both
 * buffer-based trees rebuild during a query when the vertex buffer's change stamp has moved, and
 * each hit lowers record.distance, which prunes the boxes tested later.
 */
#include "lumarc/graphics/gfxKDTree.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxFirst.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/physics/phyIntersectTest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// A hit normal is computed when at least one of these bits is set.
constexpr uint32_t kAnyHitFlags = gfxPickNearer | gfxPickHitPoint | gfxPickHitNormal;

// Bounds are inclusive, so a point on the plane shared by two boxes lies in both; Split relies on
// this. A NaN coordinate is in no box.
bool Inside(const matVector3& p, const matVector3& lo, const matVector3& hi)
{
    return lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y && lo.z <= p.z && p.z <= hi.z;
}

float& Axis(matVector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
float Axis(const matVector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Entry distance of a ray into a box, faces tried y, x, z; a face counts when
// the entry point lies strictly inside its extent on the other two axes.
bool RayEntersBox(const matVector3& o, const matVector3& d, const matVector3& lo, const matVector3& hi, float* entry)
{
    if (Inside(o, lo, hi)) {
        *entry = 0.0f;
        return true;
    }
    static const int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    static const int kOrder[3] = {1, 0, 2};
    for (int axis : kOrder) {
        // For a box from 0 to 1, origin (-1, 0.5, 0.5) and direction (1, 0, 0), the y axis passes
        // neither side test because its direction is zero, which also avoids dividing by it. On x
        // the low face gives t = (0 + 1) / 1 = 1, and y and z are both 0.5 there, so the entry
        // distance is 1.
        const float oa = Axis(o, axis), da = Axis(d, axis);
        for (int side = 0; side < 2; ++side) {
            float t;
            if (side == 0) {
                if (!(da < 0.0f && oa > Axis(lo, axis)))
                    continue;
                t = (Axis(hi, axis) - oa) / da;
            } else {
                if (!(da > 0.0f && oa < Axis(hi, axis)))
                    continue;
                t = (Axis(lo, axis) - oa) / da;
            }
            if (!(t > 0.0f))
                continue;
            bool inFace = true;
            for (int other : kOthers[axis]) {
                const float p = Axis(o, other) + t * Axis(d, other);
                if (!(Axis(lo, other) < p && p < Axis(hi, other)))
                    inFace = false;
            }
            if (inFace) {
                *entry = t;
                return true;
            }
        }
    }
    return false;
}

// Copies the first position (usage index 0) of every vertex; false when the
// declaration has no full float3 position (a three-float type inside the
// vertex) or the lock fails.
bool CopyPositions(gfxVertexBufferImpl* vb, std::vector<matVector3>& out)
{
    out.clear();
    const uint32_t count = vb->GetCount();
    out.reserve(count);
    const D3DVERTEXELEMENT9* e = vb->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION);
    const uint32_t stride = vb->GetStride();
    if (!e || (e->Type != D3DDECLTYPE_FLOAT3 && e->Type != D3DDECLTYPE_FLOAT4) || uint32_t(e->Offset) + 12 > stride)
        return false;
    if (count == 0)
        return true;
    const uint8_t* data = vb->Lock(0, count, D3DLOCK_READONLY);
    if (!data)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        float p[3];
        // Copied bytewise because the element's offset and the stride need not suit access through
        // a float pointer.
        std::memcpy(p, data + size_t(i) * stride + e->Offset, sizeof p);
        out.emplace_back(p[0], p[1], p[2]);
    }
    vb->Unlock();
    return true;
}

// An empty buffer succeeds with an empty list; only a failed lock returns false.
bool CopyIndices(gfxIndexBufferImpl* ib, std::vector<uint16_t>& out)
{
    out.clear();
    const uint32_t count = ib->GetCount();
    if (count == 0)
        return true;
    const uint16_t* data = ib->Lock(0, count, D3DLOCK_READONLY);
    if (!data)
        return false;
    out.assign(data, data + count);
    ib->Unlock();
    return true;
}

// GetTriangle does no range checks, so indexed geometry has to pass this test before it is read.
bool IndicesWithin(const uint16_t* indices, size_t count, size_t vertices)
{
    for (size_t i = 0; i < count; ++i)
        if (indices[i] >= vertices)
            return false;
    return true;
}

} // namespace

// Ten entries make 3 triangles as a list and 8 as a strip or fan. The test for fewer than 3 keeps
// the unsigned subtraction from wrapping.
uint32_t gfxTriangleCount(int faceType, uint32_t entries)
{
    switch (faceType) {
    case D3DPT_TRIANGLELIST: return entries / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return entries < 3 ? 0 : entries - 2;
    default: return 0;
    }
}

// --- pick helper

void TrianglePickHelper::Init(const void* positions, int stride, const uint16_t* indices, int faceType)
{
    m_positions = static_cast<const uint8_t*>(positions);
    m_stride = stride;
    m_indices = indices;
    GetTriangleVertexSteps(faceType, &m_step0, &m_step1, &m_step2);
    m_strip = faceType == D3DPT_TRIANGLESTRIP;
}

void TrianglePickHelper::GetTriangle(uint32_t n, matVector3& a, matVector3& b, matVector3& c) const
{
    // With steps of 3, triangle 2 reads entries 6, 7 and 8; with steps 0, 1, 1 it reads 0, 3 and
    // 4, the pattern of a fan. No bounds are checked here.
    size_t entry[3] = {size_t(n) * size_t(m_step0), size_t(n) * size_t(m_step1) + 1, size_t(n) * size_t(m_step2) + 2};
    if (m_strip && (n & 1))
        std::swap(entry[0], entry[1]);
    matVector3* out[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        const size_t vertex = m_indices ? m_indices[entry[k]] : entry[k];
        float p[3];
        std::memcpy(p, m_positions + vertex * size_t(m_stride), sizeof p);
        out[k]->Set(p[0], p[1], p[2]);
    }
}

bool TrianglePickHelper::TestAtom(gfxPickRecord& record, uint32_t item)
{
    matVector3 a, b, c;
    GetTriangle(item, a, b, c);
    // The corners in stored order: a hit from the side (b - a) x (c - a)
    // faces, the outside the shape builders wind and the effects draw.
    float t, u, v;
    if (!matIntersectRayTriangle(a, b, c, record.origin, record.direction, &t, &u, &v))
        return false;
    // Only a strictly nearer hit replaces the recorded one, so of two triangles at equal distance
    // the first tested stays. Written with a negation, the test also rejects a NaN distance.
    if (t < 0.0f || !(t < record.distance))
        return false;
    record.distance = t;
    record.triangle = item;
    record.u = u;
    record.v = v;
    if (record.flags & kAnyHitFlags) {
        matVector3 n = CrossProduct(b - a, c - a);
        record.hitNormal = n.Normalize();
    }
    return true;
}

// --- triangle tree

gfxKDTriangleTree::~gfxKDTriangleTree()
{
    Clear();
    std::vector<matVector3>().swap(m_positions);
    std::vector<uint16_t>().swap(m_indices);
    std::vector<uint32_t>().swap(m_triangles);
}

void gfxKDTriangleTree::FreeNode(Node* node)
{
    if (!node)
        return;
    FreeNode(node->low);
    FreeNode(node->high);
    FreeNode(node->straddle);
    delete node;
}

// Drops the nodes and the copied geometry but keeps the buffer handles, face type and stamp, so a
// later change of the vertices can still trigger a rebuild.
void gfxKDTriangleTree::Clear()
{
    FreeNode(m_root);
    m_root = nullptr;
    m_positions.clear();
    m_indices.clear();
    m_triangles.clear();
}

// Copies the geometry, numbers its triangles and splits them from a single root. On unreadable
// geometry, an index outside the vertices or too many triangles the tree is left without a root
// and queries miss.
void gfxKDTriangleTree::Build(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int faceType)
{
    if (m_root)
        Clear();
    // Hold the new buffers before letting go of the old ones (they may be the same).
    m_vertexBuffer = vertices;
    m_indexBuffer = vertices ? indices : nullptr;
    if (!vertices)
        return;
    m_faceType = faceType;
    // Recorded before the copy, so a failed build is not retried on each query but only once the
    // vertices change again.
    m_builtStamp = vertices->GetChangeStamp();
    if (!CopyPositions(vertices, m_positions) || (indices && !CopyIndices(indices, m_indices)) ||
        !IndicesWithin(m_indices.data(), m_indices.size(), m_positions.size())) {
        Clear();
        return;
    }
    const uint32_t entries = indices ? uint32_t(m_indices.size()) : uint32_t(m_positions.size());
    int s0, s1, s2;
    const bool known = GetTriangleVertexSteps(faceType, &s0, &s1, &s2) == 0;
    const uint32_t triangles = known ? gfxTriangleCount(faceType, entries) : 0;
    if (triangles > kMaxTriangles) {
        Clear();
        return;
    }
    m_triangles.resize(triangles);
    for (uint32_t i = 0; i < triangles; ++i)
        m_triangles[i] = i;
    // An unknown face type or fewer entries than one triangle needs still gives a root, with count
    // 0, which IntersectRay treats as a miss.
    Node* root = new Node();
    if (triangles) {
        // The stride of 12 relies on matVector3 being exactly three packed floats.
        TrianglePickHelper helper(m_positions.data(), 12, m_indices.empty() ? nullptr : m_indices.data(), faceType);
        root->count = triangles;
        Bound(root, helper);
        Split(root, 0, helper);
    }
    m_root = root;
}

// Fits the node's box tightly around the corners of its triangles. The node must hold at least
// one, or the box stays inside out.
void gfxKDTriangleTree::Bound(Node* node, const TrianglePickHelper& helper) const
{
    matVector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (uint32_t i = node->first; i < node->first + node->count; ++i) {
        matVector3 v[3];
        helper.GetTriangle(m_triangles[i], v[0], v[1], v[2]);
        for (const matVector3& p : v) {
            lo.Set(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi.Set(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
    }
    node->minimum = lo;
    node->maximum = hi;
}

// Halves the node's box on its longest axis and sorts its triangles into low, high and straddling
// children. Low and high are handled by recursion and the straddling one by the loop. A node stays
// a leaf when it has few triangles, its longest side is 1 or less, or too many splits above it
// separated nothing.
void gfxKDTriangleTree::Split(Node* node, int degenerate, const TrianglePickHelper& helper)
{
    while (node && degenerate <= 3) {
        if (node->count <= kLeafTriangles)
            return;
        const matVector3 extent = node->maximum - node->minimum;
        int axis;
        if (extent.x > extent.y)
            axis = extent.x > extent.z ? 0 : 2;
        else
            axis = extent.y > extent.z ? 1 : 2;
        // Also stops on a box that is not finite.
        if (!(Axis(extent, axis) > 1.0f))
            return;

        // Low and high take exact halves of the parent's box without being fitted again; the
        // straddling child gets a tight box of its own below.
        const float split = (Axis(node->minimum, axis) + Axis(node->maximum, axis)) * 0.5f;
        Node* low = new Node();
        Node* high = new Node();
        Node* straddle = new Node();
        for (Node* child : {low, high, straddle}) {
            child->minimum = node->minimum;
            child->maximum = node->maximum;
        }
        Axis(low->maximum, axis) = split;
        Axis(high->minimum, axis) = split;

        // Which of the low and high boxes hold a corner of triangle n.
        auto sides = [&](uint32_t n, bool* inLow, bool* inHigh) {
            matVector3 v[3];
            helper.GetTriangle(n, v[0], v[1], v[2]);
            *inLow = *inHigh = false;
            for (const matVector3& p : v) {
                *inLow = *inLow || Inside(p, low->minimum, low->maximum);
                *inHigh = *inHigh || Inside(p, high->minimum, high->maximum);
            }
        };
        const uint32_t end = node->first + node->count;
        // Two passes reorder the range in place into low, straddling, high. For L H S L H starting
        // at 0, the first pass gathers the two L and stops with i = 2; the second moves the S next
        // to them and ends with k = 3. Low then covers 0 and 1, straddling 2, high 3 and 4. A
        // triangle touching the split plane counts as being in both boxes and so straddles.
        uint32_t i = node->first, j = end;
        while (i < j) {
            bool inLow, inHigh;
            sides(m_triangles[i], &inLow, &inHigh);
            if (inLow && !inHigh)
                ++i;
            else
                std::swap(m_triangles[i], m_triangles[--j]);
        }
        uint32_t k = i;
        j = end;
        while (k < j) {
            bool inLow, inHigh;
            sides(m_triangles[k], &inLow, &inHigh);
            if (inLow && inHigh)
                ++k;
            else
                std::swap(m_triangles[k], m_triangles[--j]);
        }
        low->first = node->first;
        low->count = i - node->first;
        straddle->first = i;
        straddle->count = k - i;
        high->first = k;
        high->count = end - k;

        int remaining = 3;
        Node* kids[3] = {low, high, straddle};
        // Empty children are removed, and a node with no children left at all is what Query takes
        // for a leaf.
        for (Node*& c : kids)
            if (c->count == 0) {
                delete c;
                c = nullptr;
                --remaining;
            }
        node->low = kids[0];
        node->high = kids[1];
        node->straddle = kids[2];
        if (node->straddle)
            Bound(node->straddle, helper);
        // One surviving child means nothing was separated. If all triangles straddle, that child
        // has the same triangles and box as its parent, so without this count the loop would not
        // end. The count is passed down and never reset.
        if (remaining == 1)
            ++degenerate;
        Split(node->low, degenerate, helper);
        Split(node->high, degenerate, helper);
        node = node->straddle;
    }
}

bool gfxKDTriangleTree::IntersectRay(gfxPickRecord& record)
{
    gfxVertexBufferImpl* vb = m_vertexBuffer.Get();
    if (vb && vb->GetChangeStamp() != m_builtStamp) {
        // Build reassigns the members these buffers are held by, so extra references keep both
        // alive throughout the rebuild.
        utlRefHandle<gfxVertexBufferImpl> keepVertices(vb);
        utlRefHandle<gfxIndexBufferImpl> keepIndices(m_indexBuffer.Get());
        Build(vb, keepIndices.Get(), m_faceType);
    }
    if (!m_root || m_root->count == 0)
        return false;
    TrianglePickHelper helper(m_positions.data(), 12, m_indices.empty() ? nullptr : m_indices.data(), m_faceType);
    // Without the flag the record's distance means nothing yet, so the search starts unlimited.
    // Setting the flag lets the same record go on to further pieces and keep the nearest hit over
    // all of them.
    if (!(record.flags & gfxPickNearer)) {
        record.distance = FLT_MAX;
        record.flags |= gfxPickNearer;
    }
    return Query(m_root, record, helper);
}

bool gfxKDTriangleTree::Query(const Node* node, gfxPickRecord& record, TrianglePickHelper& helper) const
{
    float entry;
    // A box entered beyond the best hit so far cannot hold a nearer one, so its whole subtree is
    // skipped.
    if (!RayEntersBox(record.origin, record.direction, node->minimum, node->maximum, &entry) ||
        entry > record.distance)
        return false;
    if (node->low || node->high || node->straddle) {
        bool hit = false;
        // All children are visited because their order does not follow the ray; a hit in one only
        // shortens the distance for the next.
        for (const Node* child : {node->straddle, node->low, node->high})
            if (child && Query(child, record, helper))
                hit = true;
        return hit;
    }
    bool hit = false;
    for (uint32_t i = node->first; i < node->first + node->count; ++i)
        if (helper.TestAtom(record, m_triangles[i]))
            hit = true;
    return hit;
}

// --- general tree

gfxKDTree::Node::Node()
    : minimum(FLT_MAX, FLT_MAX, FLT_MAX), maximum(-FLT_MAX, -FLT_MAX, -FLT_MAX), centre(0.0f, 0.0f, 0.0f)
{
}

gfxKDTree::gfxKDTree() : m_root(new Node()) {}

gfxKDTree::~gfxKDTree() { Clear(); }

void gfxKDTree::FreeNode(Node* node)
{
    if (!node)
        return;
    FreeNode(node->high);
    FreeNode(node->low);
    FreeNode(node->straddle);
    for (Atom* a : node->atoms)
        delete a;
    delete node;
}

void gfxKDTree::Clear()
{
    FreeNode(m_root);
    m_root = nullptr;
}

// Unlike Clear, this leaves an empty root, ready to take atoms.
void gfxKDTree::Reset()
{
    Clear();
    m_root = new Node();
}

// Atoms simply collect in the root with their boxes; Build must run afterwards to compute the node
// bounds that queries test. The tree owns the atom and deletes it with its node.
void gfxKDTree::AddAtom(const matVector3& minimum, const matVector3& maximum, int32_t item)
{
    if (!m_root)
        m_root = new Node();
    Atom* a = new Atom();
    a->minimum = minimum;
    a->maximum = maximum;
    a->item = item;
    m_root->atoms.push_back(a);
}

void gfxKDTree::Build()
{
    if (m_root)
        BuildNode(m_root);
}

// Computes the node's bounds, then looks for a plane that balances the atoms on either side and
// moves those lying wholly to one side into children. Atoms the plane cuts stay in the node when
// there are at most 32, otherwise they go to the straddling child.
void gfxKDTree::BuildNode(Node* node)
{
    // Straddle children are built in this loop, low and high ones by recursion.
    for (; node; ) {
        matVector3& lo = node->minimum;
        matVector3& hi = node->maximum;
        for (const Atom* a : node->atoms) {
            lo.Set(std::min(lo.x, a->minimum.x), std::min(lo.y, a->minimum.y), std::min(lo.z, a->minimum.z));
            hi.Set(std::max(hi.x, a->maximum.x), std::max(hi.y, a->maximum.y), std::max(hi.z, a->maximum.z));
        }
        node->centre = (lo + hi) * 0.5f;
        float farthest = 0.0f;
        for (const Atom* a : node->atoms) {
            float sq = 0.0f;
            for (int axis = 0; axis < 3; ++axis) {
                const float c = Axis(node->centre, axis);
                // Taking the farther face on each axis gives the atom's farthest corner, so the
                // sphere encloses every atom. A lone box from -1 to 1 on all axes gets radius
                // sqrt(3), about 1.73.
                const float e = std::max(std::fabs(Axis(a->minimum, axis) - c), std::fabs(Axis(a->maximum, axis) - c));
                sq += e * e;
            }
            farthest = std::max(farthest, sq);
        }
        node->radius = std::sqrt(farthest);
        if (node->atoms.size() < 32)
            return;

        matVector3 extent = hi - lo;
        std::vector<Atom*> byMin = node->atoms, byMax = node->atoms;
        int sortedAxis = -1;
        bool found = false;
        float s = 0.0f;
        // Tries the longest axis first. An axis that puts nothing on one side has its extent
        // zeroed, so the next try picks another; once all three are zero, the extent test ends the
        // search and the node remains a leaf.
        for (int tries = 0; tries < 4 && !found; ++tries) {
            int axis;
            if (extent.x > extent.y)
                axis = extent.x < extent.z ? 2 : 0;
            else
                axis = extent.y < extent.z ? 2 : 1;
            node->axis = axis;
            if (!(Axis(extent, axis) > 0.0f))
                break;
            if (sortedAxis != axis) {
                std::sort(byMin.begin(), byMin.end(), [axis](const Atom* a, const Atom* b) {
                    const float am = Axis(a->minimum, axis), bm = Axis(b->minimum, axis);
                    return am < bm || (am == bm && Axis(a->maximum, axis) < Axis(b->maximum, axis));
                });
                std::sort(byMax.begin(), byMax.end(), [axis](const Atom* a, const Atom* b) {
                    const float am = Axis(a->maximum, axis), bm = Axis(b->maximum, axis);
                    return am < bm || (am == bm && Axis(a->minimum, axis) < Axis(b->minimum, axis));
                });
                // Remembers the order the two lists are in, since the binary searches below are
                // valid only for lists sorted on the current axis.
                sortedAxis = axis;
            }
            // above: minimum >= s; below: (maximum, minimum) before (s, s).
            auto count = [&](float split, size_t* above, size_t* below) {
                *above = size_t(byMin.end() - std::lower_bound(byMin.begin(), byMin.end(), split,
                                                               [axis](const Atom* a, float v) {
                                                                   return Axis(a->minimum, axis) < v;
                                                               }));
                *below = size_t(std::lower_bound(byMax.begin(), byMax.end(), split,
                                                 [axis](const Atom* a, float v) {
                                                     const float m = Axis(a->maximum, axis);
                                                     return m < v || (m == v && Axis(a->minimum, axis) < v);
                                                 }) -
                                byMax.begin());
            };
            float low = Axis(lo, axis), high = Axis(hi, axis);
            s = (low + high) * 0.5f;
            size_t above, below;
            count(s, &above, &below);
            // Bisects towards equal counts. On an axis from 0 to 100 the first plane is 50; with 5
            // atoms above and 30 below, high becomes 50 and the next plane is 25. Eleven steps
            // narrow the interval to 1/2048 of the extent, and an uneven split is accepted after
            // that.
            for (int step = 0; step < 11 && above != below; ++step) {
                if (above < below)
                    high = s;
                else
                    low = s;
                s = (low + high) * 0.5f;
                count(s, &above, &below);
            }
            // The atoms counted as below are exactly those moved to the low child further down, so
            // an accepted plane takes at least one atom out of the node. That makes each
            // straddling child smaller than its parent and ends the loop.
            if (above && below)
                found = true;
            else
                Axis(extent, axis) = 0.0f;
        }
        if (!found)
            return;
        node->split = s;
        const int axis = node->axis;

        std::vector<Atom*>& list = node->atoms;
        for (size_t i = 0; i < list.size();) {
            Atom* a = list[i];
            const float mn = Axis(a->minimum, axis), mx = Axis(a->maximum, axis);
            Node** side = nullptr;
            // A box that merely touches the plane goes to the side it lies on. One that is flat
            // and lies exactly in the plane matches neither test and stays with the straddling
            // atoms.
            if (mn >= s && mx > s)
                side = &node->high;
            else if (mx <= s && mn < s)
                side = &node->low;
            if (!side) {
                ++i;
                continue;
            }
            if (!*side)
                *side = new Node();
            (*side)->atoms.push_back(a);
            // Filling the gap with the last atom avoids shifting the list; i is not advanced,
            // because the atom moved in has yet to be examined.
            list[i] = list.back();
            list.pop_back();
        }
        if (list.size() > 32) {
            node->straddle = new Node();
            node->straddle->atoms.swap(list);
        }
        list.shrink_to_fit();
        BuildNode(node->high);
        BuildNode(node->low);
        node = node->straddle;
    }
}

bool gfxKDTree::IntersectRay(gfxPickRecord& record, AtomPickHelper& helper) const
{
    // record.distance must already hold the farthest distance of interest, since it is the initial
    // end of the search interval.
    return m_root && Query(m_root, record, helper, 0.0f, record.distance);
}

// Clips the ray interval from tNear to tFar against the node's box, then tests the node's own
// atoms, the straddling child, and the two sides in the order the ray meets them. The helper must
// lower record.distance on a hit, as that value becomes the new tFar.
bool gfxKDTree::Query(const Node* node, gfxPickRecord& record, AtomPickHelper& helper, float tNear, float tFar)
{
    for (int axis = 0; axis < 3; ++axis) {
        const float o = Axis(record.origin, axis), d = Axis(record.direction, axis);
        const float lo = Axis(node->minimum, axis), hi = Axis(node->maximum, axis);
        // A ray nearly parallel to these faces would divide by almost zero, so it is enough that
        // its origin lies between them.
        if (std::fabs(d) < 0.000001f) {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        const float t1 = (lo - o) / d, t2 = (hi - o) / d;
        tNear = std::max(tNear, std::min(t1, t2));
        tFar = std::min(tFar, std::max(t1, t2));
        if (tFar < tNear)
            return false;
    }
    bool hit = false;
    for (const Atom* a : node->atoms)
        if (helper.TestAtom(record, uint32_t(a->item))) {
            hit = true;
            tFar = record.distance;
        }
    if (node->straddle && Query(node->straddle, record, helper, tNear, tFar)) {
        hit = true;
        tFar = record.distance;
    }
    const float o = Axis(record.origin, node->axis), d = Axis(record.direction, node->axis);
    // Running along the split plane, the ray has no nearer side, so both children are tried and
    // their own boxes decide.
    if (std::fabs(d) < 0.000001f) {
        if (node->low && Query(node->low, record, helper, tNear, tFar)) {
            hit = true;
            tFar = record.distance;
        }
        if (node->high && Query(node->high, record, helper, tNear, tFar))
            hit = true;
        return hit;
    }
    // Distance at which the ray crosses the split plane. From x = 0 along +x with the plane at 10,
    // ts is 10; a hit at 4 on the near side sets tFar to 4 and the far side is skipped. From x =
    // 12, ts is -2, so only the far side is visited.
    const float ts = (node->split - o) / d;
    const Node* nearSide = d > 0.0f ? node->low : node->high;
    const Node* farSide = d > 0.0f ? node->high : node->low;
    if (ts > tNear && nearSide && Query(nearSide, record, helper, tNear, std::min(tFar, ts))) {
        hit = true;
        tFar = record.distance;
    }
    if (ts < tFar && farSide && Query(farSide, record, helper, std::max(tNear, ts), tFar))
        hit = true;
    return hit;
}

// --- vertex-buffer tree

void gfxVertexBufferKDTree::SetBuffers(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int faceType,
                                       bool keepCopy)
{
    // An unsupported face type leaves the previous buffers and tree in place.
    if (faceType != D3DPT_TRIANGLELIST && faceType != D3DPT_TRIANGLESTRIP && faceType != D3DPT_TRIANGLEFAN)
        return;
    m_vertexBuffer = vertices;
    m_indexBuffer = indices;
    m_keepCopy = keepCopy;
    m_faceType = faceType;
    m_positions.clear();
    m_indices.clear();
    if (keepCopy)
        CopyBuffers();
    TrianglePickHelper helper;
    const bool ready = MakeHelper(helper);
    m_tree.Reset();
    if (ready)
        BuildTree(helper);
    if (vertices)
        m_builtStamp = vertices->GetChangeStamp();
    // Needed even when MakeHelper failed, because it may have locked one buffer before rejecting
    // the geometry.
    ReleaseHelper();
}

void gfxVertexBufferKDTree::CopyBuffers()
{
    gfxVertexBufferImpl* vb = m_vertexBuffer.Get();
    if (!vb || !CopyPositions(vb, m_positions))
        m_positions.clear();
    gfxIndexBufferImpl* ib = m_indexBuffer.Get();
    if (ib && !CopyIndices(ib, m_indices))
        m_positions.clear(); // without its indices the geometry cannot be read
}

// Points the helper at the private copy or at freshly locked buffers, and returns false when the
// geometry cannot be read. Locks are noted in m_locked and m_indexLocked, so each call has to be
// followed by ReleaseHelper once the helper is no longer used.
bool gfxVertexBufferKDTree::MakeHelper(TrianglePickHelper& helper)
{
    const uint8_t* positions = nullptr;
    int stride = 12;
    const uint16_t* indices = nullptr;
    size_t vertexCount = 0, indexCount = 0;
    gfxIndexBufferImpl* ib = m_indexBuffer.Get();
    if (m_keepCopy) {
        positions = m_positions.empty() ? nullptr : reinterpret_cast<const uint8_t*>(m_positions.data());
        indices = m_indices.empty() ? nullptr : m_indices.data();
        vertexCount = m_positions.size();
        indexCount = m_indices.size();
    } else if (gfxVertexBufferImpl* vb = m_vertexBuffer.Get()) {
        const D3DVERTEXELEMENT9* e = vb->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION);
        stride = int(vb->GetStride());
        if (e && uint32_t(e->Offset) + 12 <= uint32_t(stride) && vb->GetCount()) {
            const uint8_t* data = vb->Lock(0, vb->GetCount(), D3DLOCK_READONLY);
            if (data) {
                m_locked = true;
                positions = data + e->Offset;
                vertexCount = vb->GetCount();
            }
        }
        if (positions && ib && ib->GetCount()) {
            indices = ib->Lock(0, ib->GetCount(), D3DLOCK_READONLY);
            if (indices) {
                m_indexLocked = true;
                indexCount = ib->GetCount();
            } else {
                positions = nullptr;
            }
        }
    }
    // Geometry whose indices leave the vertices is never read.
    if (ib && !indices)
        positions = nullptr;
    if (!IndicesWithin(indices, indexCount, vertexCount))
        positions = nullptr;
    helper.Init(positions, stride, positions ? indices : nullptr, m_faceType);
    return positions != nullptr;
}

void gfxVertexBufferKDTree::ReleaseHelper()
{
    if (m_locked && m_vertexBuffer.IsValid())
        m_vertexBuffer->Unlock();
    if (m_indexLocked && m_indexBuffer.IsValid())
        m_indexBuffer->Unlock();
    m_locked = m_indexLocked = false;
}

// Makes one atom per triangle, with its number as the item, which the helper turns back into
// corners at query time. The helper must therefore describe the same geometry in both places.
void gfxVertexBufferKDTree::BuildTree(const TrianglePickHelper& helper)
{
    m_tree.Reset();
    gfxVertexBufferImpl* vb = m_vertexBuffer.Get();
    gfxIndexBufferImpl* ib = m_indexBuffer.Get();
    const uint32_t entries = ib ? ib->GetCount() : (vb ? vb->GetCount() : 0);
    const uint32_t triangles = gfxTriangleCount(m_faceType, entries);
    for (uint32_t n = 0; n < triangles; ++n) {
        matVector3 v[3];
        helper.GetTriangle(n, v[0], v[1], v[2]);
        matVector3 lo = v[0], hi = v[0];
        for (const matVector3& p : v) {
            lo.Set(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi.Set(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        m_tree.AddAtom(lo, hi, int32_t(n));
    }
    m_tree.Build();
}

// Works in a fixed order: refresh the copy if the vertices changed, make the helper from it,
// rebuild the tree, then query. The helper points into the copy or the locks, so they must stay
// untouched until the query is done.
bool gfxVertexBufferKDTree::IntersectRay(gfxPickRecord& record)
{
    gfxVertexBufferImpl* vb = m_vertexBuffer.Get();
    if (!vb)
        return false;
    const bool stale = vb->GetChangeStamp() != m_builtStamp;
    if (stale && m_keepCopy)
        CopyBuffers();
    TrianglePickHelper helper;
    bool hit = false;
    if (MakeHelper(helper)) {
        if (stale)
            BuildTree(helper);
        hit = m_tree.IntersectRay(record, helper);
    } else if (stale) {
        // The old atoms name triangles of geometry that can no longer be read, so the tree is
        // emptied.
        m_tree.Reset();
    }
    // Stored on failure as well, so the emptied tree remains until the vertices change again.
    m_builtStamp = vb->GetChangeStamp();
    ReleaseHelper();
    return hit;
}
