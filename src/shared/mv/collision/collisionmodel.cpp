/*
 * Answers ray, sphere and model-against-model collision queries on a triangle mesh through a tree
 * of bounding boxes. Triangles are added first, Finalize then builds the tree once, and a
 * transform places the model in the world. The ray and sphere queries bring their input into model
 * space with the inverse transform and walk the tree with an explicit stack; the model query walks
 * pairs of nodes from both trees. A hit is stored in the model along with the kind of query, and
 * the hit getters read it back, in model space or through the current transform.
 */
#include "shared/mv/collision/collisionmodelimpl.h"

#include "compat/win32/clock.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Morvane {

namespace {

constexpr float kFar = 8999999488.0f;
constexpr float kParallel = 9.99999994e-09f;

float& At(matVector3& v, int k)
{
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

float At(const matVector3& v, int k)
{
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

matVector3 TransformPoint(const matVector3& p, const float* m)
{
    return matVector3(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                      p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
}

// Leaves out the translation row and does not renormalise, so a distance measured in multiples of
// the direction means the same in world and model space.
matVector3 TransformDirection(const matVector3& p, const float* m)
{
    return matVector3(p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
                      p.x * m[2] + p.y * m[6] + p.z * m[10]);
}

void Invert(const float* matrix, float* inverse)
{
    matMatrix4x4 m, inv;
    std::memcpy(&m, matrix, sizeof m);
    matMatrixInverseAdjoint(m, inv);
    std::memcpy(inverse, &inv, sizeof inv);
}

void Multiply(const float* a, const float* b, float* out)
{
    matMatrix4x4 ma, mb, r;
    std::memcpy(&ma, a, sizeof ma);
    std::memcpy(&mb, b, sizeof mb);
    matMatrixMultiply(ma, mb, r);
    std::memcpy(out, &r, sizeof r);
}

// Segment (midpoint m, half vector h) against a box whose half extent is
// taken as its full size on every axis.
bool SegmentTouchesBox(const matVector3& m, const matVector3& h, const Box& box)
{
    // A box spanning -1 to 1 has size 2 and is tested as -2 to 2. The enlargement only lets extra
    // nodes through, and the triangle test then decides.
    const matVector3& s = box.size;
    const matVector3 D = m - box.Centre();
    const float ax = std::fabs(h.x), ay = std::fabs(h.y), az = std::fabs(h.z);
    if (std::fabs(D.y * h.z - D.z * h.y) > ay * s.z + az * s.y)
        return false;
    if (std::fabs(D.z * h.x - D.x * h.z) > ax * s.z + az * s.x)
        return false;
    if (std::fabs(D.x * h.y - D.y * h.x) > ax * s.y + ay * s.x)
        return false;
    return !(std::fabs(D.x) > ax + s.x || std::fabs(D.y) > ay + s.y || std::fabs(D.z) > az + s.z);
}

// The result s counts multiples of d, and the triangle can be hit from both faces. From (0, 0, 5)
// along (0, 0, -1) towards the plane z = 0 with normal (0, 0, 1), q = -1 and s = -5 / -1 = 5. A
// start exactly on the plane (s = 0) is no hit, while s = end is.
bool SegmentHitsTriangle(const matVector3& o, const matVector3& d, float end, const Triangle& t, float& at,
                         matVector3& x)
{
    if (t.IsDegenerate())
        return false;
    const float q = t.normal.DotProduct(d);
    if (std::fabs(q) < kParallel || std::isnan(q))
        return false;
    const float s = -(t.normal.DotProduct(o) + t.d) / q;
    if (!(s > 0.0f && s <= end))
        return false;
    const matVector3 p = o + d * s;
    if (!t.ContainsProjected(p))
        return false;
    at = s;
    x = p;
    return true;
}

// Drops a perpendicular from the centre to the plane; a hit requires its foot to fall inside the
// triangle, and that foot is the touch point. dist is signed, so subtracting normal * dist works
// from either side.
bool SphereHitsTriangle(const matVector3& c, float radius, const Triangle& t, matVector3& touch)
{
    if (t.IsDegenerate())
        return false;
    const float dist = t.normal.DotProduct(c) + t.d;
    if (!(std::fabs(dist) <= radius))
        return false;
    const matVector3 p = c - t.normal * dist;
    if (!t.ContainsProjected(p))
        return false;
    touch = p;
    return true;
}

// Separating-axis test of A (axis-aligned here) against B carried by the
// frame, with a 0.001 allowance on every axis.
bool BoxesSeparated(const Box& a, const Box& b, const CollisionFrame& frame)
{
    const matVector3 ha = a.size * 0.5f;
    const matVector3 hb = b.size * 0.5f;
    const matVector3 T = frame.TransformPoint(b.Centre()) - a.Centre();
    const matVector3 bx[3] = {frame.axis[0] * hb.x, frame.axis[1] * hb.y, frame.axis[2] * hb.z};
    // L is not normalised, and the allowance is added to the scaled values. For parallel edges the
    // cross product is zero, so both sides vanish and the 0.001 keeps that axis from counting as
    // separating.
    const auto separated = [&](const matVector3& L) {
        const float ra = std::fabs(L.x) * ha.x + std::fabs(L.y) * ha.y + std::fabs(L.z) * ha.z;
        const float rb = std::fabs(bx[0].DotProduct(L)) + std::fabs(bx[1].DotProduct(L)) +
                         std::fabs(bx[2].DotProduct(L));
        return std::fabs(T.DotProduct(L)) > ra + rb + 0.001f;
    };
    const matVector3 e[3] = {matVector3(1, 0, 0), matVector3(0, 1, 0), matVector3(0, 0, 1)};
    for (const matVector3& L : e)
        if (separated(L))
            return true;
    for (const matVector3& L : frame.axis)
        if (separated(L))
            return true;
    for (const matVector3& ea : e)
        for (const matVector3& eb : frame.axis)
            if (separated(CrossProduct(ea, eb)))
                return true;
    return false;
}

float Volume(const Box& b)
{
    return b.size.x * b.size.y * b.size.z;
}

std::vector<const BoxTreeNode*>& SphereStack()
{
    // One stack for every model's sphere queries, kept between them.
    static std::vector<const BoxTreeNode*> stack;
    return stack;
}

}  // namespace

// ---- nodes --------------------------------------------------------------------

BoxedTriangle::BoxedTriangle(const matVector3& a, const matVector3& b, const matVector3& c) : Triangle(a, b, c)
{
    const matVector3 lo(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z}));
    const matVector3 hi(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z}));
    position = lo;
    size = hi - lo;
}

BoxedTriangle* BoxedTriangle::GetTriangle(int i) const
{
    return i == 0 ? const_cast<BoxedTriangle*>(this) : nullptr;
}

BoxTreeInnerNode::~BoxTreeInnerNode()
{
    // Owned inner children are detached and deleted from a list, so a deep
    // tree never recurses.
    std::vector<BoxTreeInnerNode*> doomed;
    // Values 1 and 2 in m_owned mark inner children made by DivideOne; a lone triangle used as a
    // child has its bit cleared, because it lives in the model's array. Clearing the links here
    // leaves the deleted nodes' own destructors nothing to do.
    const auto take = [&doomed](BoxTreeInnerNode& n) {
        if ((n.m_owned & 1u) && n.m_first)
            doomed.push_back(static_cast<BoxTreeInnerNode*>(n.m_first));
        if ((n.m_owned & 2u) && n.m_second)
            doomed.push_back(static_cast<BoxTreeInnerNode*>(n.m_second));
        n.m_owned = 0;
        n.m_first = n.m_second = nullptr;
    };
    take(*this);
    // take appends to the list while it is walked, so the loop goes by index and reads the size
    // afresh.
    for (std::size_t i = 0; i < doomed.size(); ++i)
        take(*doomed[i]);
    for (BoxTreeInnerNode* n : doomed)
        delete n;
}

int BoxTreeInnerNode::GetChildCount() const
{
    return (m_first ? 1 : 0) + (m_second ? 1 : 0);
}

BoxTreeNode* BoxTreeInnerNode::GetChild(int i) const
{
    return i == 0 ? m_first : (i == 1 ? m_second : nullptr);
}

BoxedTriangle* BoxTreeInnerNode::GetTriangle(int i) const
{
    return i >= 0 && std::size_t(i) < m_triangles.size() ? m_triangles[std::size_t(i)] : nullptr;
}

// The second child goes in first so that the first is popped next. False tells the caller it has
// reached a leaf and must test triangles.
bool BoxTreeInnerNode::PushChildren(std::vector<const BoxTreeNode*>& stack) const
{
    if (!m_first && !m_second)
        return false;
    if (m_first && m_second)
        stack.push_back(m_second);
    stack.push_back(m_first ? m_first : m_second);
    return true;
}

void BoxTreeInnerNode::Divide()
{
    std::vector<BoxTreeInnerNode*> work = {this};
    while (!work.empty()) {
        BoxTreeInnerNode* n = work.back();
        work.pop_back();
        n->DivideOne(work);
    }
}

void BoxTreeInnerNode::DivideOne(std::vector<BoxTreeInnerNode*>& work)
{
    if (m_triangles.empty())
        return;
    matVector3 mean(0.0f, 0.0f, 0.0f);
    matVector3 lo(8999999488.0f, 8999999488.0f, 8999999488.0f);
    matVector3 hi(-8999999488.0f, -8999999488.0f, -8999999488.0f);
    for (const BoxedTriangle* t : m_triangles) {
        mean = mean + t->centre;
        for (const matVector3* p : {&t->p1, &t->p2, &t->p3})
            for (int k = 0; k < 3; ++k) {
                At(lo, k) = std::min(At(lo, k), At(*p, k));
                At(hi, k) = std::max(At(hi, k), At(*p, k));
            }
    }
    const float count = float(m_triangles.size());
    mean.Set(mean.x / count, mean.y / count, mean.z / count);
    position = lo;
    size = hi - lo;
    // Flat nodes get a little thickness: one lying in z = 5 becomes 4.999 to 5.001.
    for (int k = 0; k < 3; ++k)
        if (At(size, k) == 0.0f) {
            At(size, k) = 0.002f;
            At(position, k) -= 0.001f;
        }

    // Picks the axis along which the centres spread most around their mean; a tie for the largest
    // falls to x.
    matVector3 dev(0.0f, 0.0f, 0.0f);
    for (const BoxedTriangle* t : m_triangles)
        for (int k = 0; k < 3; ++k)
            At(dev, k) += std::fabs(At(t->centre, k) - At(mean, k));
    const int axis = (dev.y > dev.x && dev.y > dev.z) ? 1 : ((dev.z > dev.x && dev.z > dev.y) ? 2 : 0);

    const float cut = At(mean, axis);
    auto* first = new BoxTreeInnerNode(position, size);
    auto* second = new BoxTreeInnerNode(position, size);
    // These halves are provisional: position 0, size 10 and cut 4 give 0..4 and 4..10, but a
    // triangle may reach across the cut. A child that stays a node goes on the work list, where
    // its own DivideOne refits the box to its corners.
    At(first->size, axis) = cut - At(position, axis);
    At(second->position, axis) = cut;
    At(second->size, axis) = At(position, axis) + At(size, axis) - cut;
    for (BoxedTriangle* t : m_triangles)
        (At(t->centre, axis) < cut ? first : second)->m_triangles.push_back(t);
    // Centres 1, 2 and 9 have mean 4 and split into two and one. Coinciding centres, or a single
    // triangle, cannot be split, and the node stays a leaf with its list. Otherwise both sides are
    // non-empty and therefore smaller, which makes the division end.
    if (first->m_triangles.empty() || second->m_triangles.empty()) {
        delete first;
        delete second;
        return;
    }
    // CollideModel takes a node with triangles for a leaf, so a split node must give up its list.
    m_triangles.clear();
    m_triangles.shrink_to_fit();
    m_first = first;
    m_second = second;
    m_owned = 3;
    BoxTreeNode** slots[2] = {&m_first, &m_second};
    for (int c = 0; c < 2; ++c) {
        auto* child = static_cast<BoxTreeInnerNode*>(*slots[c]);
        // A node around one triangle adds nothing, so the triangle itself becomes the child. Its
        // ownership bit must go, or the destructor would delete it as a node.
        if (child->m_triangles.size() == 1) {
            *slots[c] = child->m_triangles[0];
            m_owned &= ~(1u << c);
            delete child;
        } else {
            work.push_back(child);
        }
    }
}

// ---- model ----------------------------------------------------------------------

std::unique_ptr<CollisionModel3D> NewCollisionModel3D(bool isStatic)
{
    return std::make_unique<CollisionModel3DImpl>(isStatic);
}

CollisionModel3DImpl::CollisionModel3DImpl(bool isStatic) : m_static(isStatic)
{
    std::memcpy(m_transform, &matMatrix4x4::Identity, sizeof m_transform);
    std::memcpy(m_inverse, &matMatrix4x4::Identity, sizeof m_inverse);
}

CollisionModel3DImpl::~CollisionModel3DImpl() = default;

// The cap of 2^20 limits what a large count can claim up front: 5,000,000 reserves 1,048,576.
void CollisionModel3DImpl::ReserveTriangles(int count)
{
    // Only a hint: the array still grows with what is really added.
    if (!m_finalized && count > 0)
        m_triangles.reserve(std::min(std::size_t(count), std::size_t(1) << 20));
}

void CollisionModel3DImpl::AddTriangle(const float* p1, const float* p2, const float* p3)
{
    AddTriangle(p1[0], p1[1], p1[2], p2[0], p2[1], p2[2], p3[0], p3[1], p3[2]);
}

void CollisionModel3DImpl::AddTriangle(float x1, float y1, float z1, float x2, float y2, float z2, float x3,
                                       float y3, float z3)
{
    // The tree points into m_triangles, and growing the array after Finalize could leave those
    // pointers dangling.
    if (m_finalized)
        throw Inconsistency();
    m_triangles.emplace_back(matVector3(x1, y1, z1), matVector3(x2, y2, z2), matVector3(x3, y3, z3));
}

void CollisionModel3DImpl::Finalize()
{
    if (m_finalized)
        throw Inconsistency();
    m_finalized = true;
    m_root.m_triangles.reserve(m_triangles.size());
    for (BoxedTriangle& t : m_triangles)
        m_root.m_triangles.push_back(&t);
    m_root.Divide();
}

void CollisionModel3DImpl::ComputeInverse(const float* matrix, float* inverse)
{
    Invert(matrix, inverse);
}

// The two matrices must belong together; nothing checks it here. CurrentInverse reads the given
// inverse only for a static model.
void CollisionModel3DImpl::SetTransform(const float* matrix, const float* inverse)
{
    std::memcpy(m_transform, matrix, sizeof m_transform);
    std::memcpy(m_inverse, inverse, sizeof m_inverse);
}

// A static model pays for the inversion once, here; otherwise m_inverse is left stale and
// CurrentInverse inverts m_transform for the query.
void CollisionModel3DImpl::SetTransform(const float* matrix)
{
    std::memcpy(m_transform, matrix, sizeof m_transform);
    if (m_static)
        Invert(m_transform, m_inverse);
}

void CollisionModel3DImpl::CurrentInverse(float out[16]) const
{
    if (m_static)
        std::memcpy(out, m_inverse, sizeof m_inverse);
    else
        Invert(m_transform, out);
}

// With closest set, every box the segment touches is searched; without it the first triangle hit
// ends the walk. A miss leaves the hit fields untouched, so read them only after true.
bool CollisionModel3DImpl::CollideRay(const float* origin, const float* direction, bool closest,
                                      float segmentStart, float segmentEnd)
{
    m_lastQuery = 1;
    float best = kFar;
    float inv[16];
    CurrentInverse(inv);
    matVector3 o = TransformPoint(matVector3(origin[0], origin[1], origin[2]), inv);
    matVector3 d = TransformDirection(matVector3(direction[0], direction[1], direction[2]), inv);
    float end = segmentEnd;
    // Moves the origin to the start so that hits are measured from there: start 2 and end 10 leave
    // a length of 8. Start 10 and end 2 leave -8, so the direction is flipped next, since
    // SegmentHitsTriangle accepts positive s only.
    if (segmentStart != 0.0f) {
        o = o + d * segmentStart;
        end -= segmentStart;
    }
    if (end < 0.0f) {
        d = -d;
        end = -end;
    }
    const matVector3 h = d * (end * 0.5f);
    const matVector3 m = o + h;
    std::vector<const BoxTreeNode*> stack;
    stack.push_back(&m_root);
    while (!stack.empty()) {
        const BoxTreeNode* node = stack.back();
        stack.pop_back();
        if (!SegmentTouchesBox(m, h, *node))
            continue;
        const int n = node->GetChildCount();
        if (n > 0) {
            for (int i = n - 1; i >= 0; --i)
                if (const BoxTreeNode* c = node->GetChild(i))
                    stack.push_back(c);
            continue;
        }
        for (int i = node->GetTriangleCount() - 1; i >= 0; --i) {
            const BoxedTriangle* t = node->GetTriangle(i);
            float at;
            matVector3 x;
            if (!t || !SegmentHitsTriangle(o, d, end, *t, at, x))
                continue;
            if (!closest || at < best) {
                best = at;
                m_hit1 = *t;
                m_hitIndex1 = IndexOf(t);
                m_hitPoint = x;
                if (!closest)
                    return true;
            }
        }
    }
    return closest && best < kFar;
}

// Only the centre is brought into model space; radius is used as given, as a model-space length.
bool CollisionModel3DImpl::CollideSphere(const float* centre, float radius)
{
    m_lastQuery = 2;
    float inv[16];
    CurrentInverse(inv);
    const matVector3 c = TransformPoint(matVector3(centre[0], centre[1], centre[2]), inv);
    std::vector<const BoxTreeNode*>& stack = SphereStack();
    stack.clear();
    stack.push_back(&m_root);
    while (!stack.empty()) {
        const BoxTreeNode* node = stack.back();
        stack.pop_back();
        if (!SphereIntersectsBox(node->position, node->size, c, radius))
            continue;
        if (node->PushChildren(stack))
            continue;
        for (int i = node->GetTriangleCount() - 1; i >= 0; --i) {
            const BoxedTriangle* t = node->GetTriangle(i);
            matVector3 touch;
            if (t && SphereHitsTriangle(c, radius, *t, touch)) {
                m_hit1 = *t;
                m_hitIndex1 = IndexOf(t);
                m_hitPoint = touch;
                // The stack outlives this call and can outlive the model, so no node pointers are
                // left in it.
                stack.clear();
                return true;
            }
        }
    }
    return false;
}

bool CollisionModel3DImpl::CollideModel(CollisionModel3D& otherModel, int, int maxTimeMs,
                                        const float* otherTransform)
{
    m_lastQuery = 0;
    auto* other = dynamic_cast<CollisionModel3DImpl*>(&otherModel);
    if (!other || !m_finalized || !other->m_finalized)
        throw Inconsistency();
    // A model without triangles has a root with neither children nor
    // triangles: nothing to collide, and nothing the search could split.
    const auto empty = [](const BoxTreeInnerNode& r) { return r.GetChildCount() == 0 && r.m_triangles.empty(); };
    if (empty(m_root) || empty(other->m_root))
        return false;
    const float* mo = otherTransform ? otherTransform : other->m_transform;
    float inv[16];
    CurrentInverse(inv);
    float R[16];
    // Leads from the other model's space through the world into this one's, so this model's boxes
    // stay axis-aligned and only the other's nodes are carried over.
    Multiply(mo, inv, R);
    const CollisionFrame frame(R);

    // Zero stands for 16,777,215 ms, about 4.7 hours; a negative value wraps to a still larger
    // limit.
    const std::uint32_t limit = maxTimeMs == 0 ? 0xFFFFFFu : std::uint32_t(maxTimeMs);
    const std::uint32_t start = GetTickCount();

    using Pair = std::pair<const BoxTreeNode*, const BoxTreeNode*>;
    std::size_t room = std::max<std::size_t>(std::max(m_triangles.size(), other->m_triangles.size()) / 16, 64);
    std::vector<Pair> stack;
    stack.reserve(room);
    stack.emplace_back(&m_root, &other->m_root);
    while (!stack.empty()) {
        // Elapsed time, so a deadline past the 32-bit wrap of the tick count
        // does not expire at once.
        if (std::uint32_t(GetTickCount() - start) >= limit)
            throw TimeoutExpired();
        // A step takes one pair off and adds at most two, so growing at half full (33 pairs with
        // room for 64) keeps the additions below from reallocating.
        if (stack.size() > room / 2) {
            room *= 2;
            stack.reserve(room);
        }
        const Pair p = stack.back();
        stack.pop_back();
        const BoxTreeNode* A = p.first;
        const BoxTreeNode* B = p.second;
        if (BoxesSeparated(*A, *B, frame))
            continue;
        const int na = A->GetTriangleCount();
        const int nb = B->GetTriangleCount();
        if (na > 0 && nb > 0) {
            for (int j = 0; j < nb; ++j) {
                const BoxedTriangle* b = B->GetTriangle(j);
                // Carried over once per triangle of B and reused against A's whole list. Stored as
                // m_hit2 it is already in this model's space, which the getters rely on.
                const Triangle T(frame.TransformPoint(b->p1), frame.TransformPoint(b->p2),
                                 frame.TransformPoint(b->p3));
                for (int i = 0; i < na; ++i) {
                    const BoxedTriangle* a = A->GetTriangle(i);
                    if (TrianglesIntersect(T.p1, T.p2, T.p3, a->p1, a->p2, a->p3)) {
                        m_hit1 = *a;
                        m_hitIndex1 = IndexOf(a);
                        m_hit2 = T;
                        m_hitIndex2 = other->IndexOf(b);
                        return true;
                    }
                }
            }
            continue;
        }
        const bool aKids = A->GetChildCount() > 0;
        const bool bKids = B->GetChildCount() > 0;
        // The larger box is split, unless it is a leaf and the other node is not. With volumes 8
        // and 3, A is split; equal volumes split B.
        const bool splitA = aKids && (!bKids || Volume(*A) > Volume(*B));
        const BoxTreeNode* split = splitA ? A : B;
        if (split->GetChildCount() == 0)
            continue;
        for (int c = 0; c < 2; ++c) {
            const BoxTreeNode* child = split->GetChild(c);
            if (child)
                stack.emplace_back(splitA ? child : A, splitA ? B : child);
        }
    }
    return false;
}

// Ray and sphere queries set only the first index, so the second is meaningful after a model query
// alone.
bool CollisionModel3DImpl::GetHitTriangleIndices(int& first, int& second)
{
    first = m_hitIndex1;
    second = m_hitIndex2;
    return true;
}

// Either output may be null; otherwise it takes nine floats. Both triangles are held in this
// model's space, so one transform serves them, and it is the current one: a SetTransform after the
// query moves the reported corners.
bool CollisionModel3DImpl::GetHitTriangles(float* first, float* second, bool modelSpace)
{
    const auto put = [&](const Triangle& t, float* out) {
        if (!out)
            return;
        const matVector3* c[3] = {&t.p1, &t.p2, &t.p3};
        for (int i = 0; i < 3; ++i) {
            const matVector3 p = modelSpace ? *c[i] : TransformPoint(*c[i], m_transform);
            out[i * 3] = p.x;
            out[i * 3 + 1] = p.y;
            out[i * 3 + 2] = p.z;
        }
    };
    put(m_hit1, first);
    put(m_hit2, second);
    return true;
}

// After a model query the point is worked out here from the stored pair, not during the search. If
// TriangleIntersectionPoint answers the zero vector, that is transformed like any other point and
// comes out as the model's origin.
bool CollisionModel3DImpl::GetHitPoint(float* point, bool modelSpace)
{
    matVector3 p(0.0f, 0.0f, 0.0f);
    if (m_lastQuery == 0)
        p = TriangleIntersectionPoint(m_hit2, m_hit1);
    else if (m_lastQuery == 1 || m_lastQuery == 2)
        p = m_hitPoint;
    if (!modelSpace)
        p = TransformPoint(p, m_transform);
    point[0] = p.x;
    point[1] = p.y;
    point[2] = p.z;
    return true;
}

}  // namespace Morvane
