// Body base: placing attached children at their connection points and
// following the parent, bounds from children, deleting the tree, plane
// classification, ray tests against the bounds, refused attachments and
// copies; the environment's reflected class.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "ostrel2/properties/proClass.h"
#include "support/report_capture.h"

namespace {

// Exercises gfxBodyBase through FakeBody, whose shape is one optional sphere and which records
// invalidation bits, submissions and, in a shared log, its own destruction. The tests hang such
// bodies on one another by socket and plug ids, where -1 means a body's own origin, then move,
// measure, detach, copy or delete them. An attached child belongs to its parent, which deletes it
// in DetachAll or on destruction, while Detach hands it back to the caller. Bounds sit behind a
// dirty flag that GetBounds works off. The last test covers gfxEnvironment's reflected class and
// its virtual calls.
constexpr float kPi = 3.14159265358979f;

// A leaf or inner body whose own geometry is one sphere (radius 0: none).
class FakeBody : public gfxBodyBase {
public:
    // The log is borrowed and may be shared by a whole tree, so it has to outlive the bodies that
    // write to it.
    explicit FakeBody(std::string name = "", std::vector<std::string>* log = nullptr)
        : m_name(std::move(name)), m_log(log)
    {
    }
    // Children are deleted before this body logs its name, which gives the children-first order
    // the deletion tests expect. It also happens while this class's members still exist.
    ~FakeBody() override
    {
        DetachAll();
        if (m_log)
            m_log->push_back(m_name);
    }
    // Just the base part is copied. Name, log, sphere and counters start from their defaults, so a
    // copy writes nothing to the source's log.
    FakeBody(const FakeBody& other) : gfxBodyBase(other) {}
    // The target keeps its own name, log, sphere and transform; whatever changes comes from the
    // base's assignment.
    FakeBody& operator=(const FakeBody& other)
    {
        gfxBodyBase::operator=(other);
        return *this;
    }

    uint32_t GetTypeTag() const override { return assFourCC('T', 'B', 'D', 'Y'); }
    matTransform& GetTransform() override { return m_transform; }
    // Marks first, then hands out the transform. GetTransform gives the same object without
    // marking anything.
    matTransform& EditTransform(uint32_t bits) override
    {
        Invalidate(bits);
        return m_transform;
    }
    // Bits pile up until a test clears them, so a check sees the sum of all operations so far:
    // Translate alone leaves 1, a Rotate after it leaves 3.
    void Invalidate(uint32_t bits) override { m_invalidated |= bits; }
    void UpdateBounds() override
    {
        if (!AreBoundsDirty())
            return;
        // The base rebuilds the bounds from the children and stays dirty if one of them is. It has
        // to run before the merge below, which adds this body's sphere to that result.
        gfxBodyBase::UpdateBounds();
        // Read before the flag is set again further down, since it is the one trace of whether a
        // child was still dirty.
        const bool childrenClean = !AreBoundsDirty();
        // Radius 0 adds nothing, so a body with neither sphere nor children keeps empty bounds,
        // not a point at its centre.
        if (m_radius > 0.0f) {
            phyBoundingBox own;
            own.SetSphere(m_centre, m_radius);
            RawBounds().Merge(own);
        }
        // Clean needs both: no dirty child, and this body not pretending to wait for data.
        // Otherwise the next GetBounds computes again.
        SetBoundsClean(childrenClean && !m_staysDirty);
    }
    int SubmitGeometry(gfxDisplayList& list) override
    {
        // Counted before the base passes the call on to the children, so the tests can tell who
        // was visited.
        ++m_submitted;
        return gfxBodyBase::SubmitGeometry(list);
    }
    bool IsVisible() override { return m_visible; }

    void AddPoint(int32_t id, const matVector3& position, const matQuaternion& orientation = matQuaternion::Identity)
    {
        auto* p = new phyCPDefinitionImpl;
        p->m_id = id;
        // No bone: the point is relative to the body itself, in line with GetBoneTransform, where
        // -1 gives the body's own transform.
        p->m_boneIndex = -1;
        p->m_position = position;
        p->m_orientation = orientation;
        GetConnectionPoints()->m_points.push_back(phyCPDefinition(p));
    }
    void SetSphere(const matVector3& centre, float radius)
    {
        m_centre = centre;
        m_radius = radius;
        // Without this mark UpdateBounds would return early and keep the bounds of the old sphere.
        SetBoundsDirty();
    }

    std::string m_name;
    std::vector<std::string>* m_log = nullptr;
    matTransform m_transform;
    uint32_t m_invalidated = 0;
    matVector3 m_centre{0.0f, 0.0f, 0.0f};
    float m_radius = 0.0f;
    // Imitates a body whose data has not arrived: its bounds are usable but do not become clean.
    bool m_staysDirty = false;
    bool m_visible = true;
    int m_submitted = 0;
};

matQuaternion AboutY(float degrees)
{
    matQuaternion q;
    // Degrees become radians here: 90 * pi / 180 is about 1.5708.
    q.FromAxisAngle(matVector3(0.0f, 1.0f, 0.0f), degrees * kPi / 180.0f);
    return q;
}

void ExpectNear(const matVector3& got, const matVector3& want, const char* what)
{
    // The tolerance absorbs float rounding from the sine and cosine of the turns, which leave tiny
    // values where 0 is expected.
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// Rotation about y by 90 degrees, row vectors: (x, y, z) -> (z, y, -x).
TEST(BodyBase, AttachedChildrenSitAtTheirPointsAndFollowTheParent)
{
    struct Case {
        const char* name;
        int32_t socket;
        matVector3 socketAt;
        int32_t plug;
        matVector3 plugAt;
        matVector3 before;  // child origin, parent at (10, 0, 0) unrotated
        matVector3 after;   // after the parent turns 90 degrees about y
    };
    const Case cases[] = {
        {"origin to origin", -1, {0, 0, 0}, -1, {0, 0, 0}, {10, 0, 0}, {10, 0, 0}},
        // socket (0,0,3): (10,0,3), turned (13,0,0).
        {"socket only", 5, {0, 0, 3}, -1, {0, 0, 0}, {10, 0, 3}, {13, 0, 0}},
        // plug (1,0,0) is pulled back onto the parent's origin; turned it
        // points along -z, so the origin sits at +z.
        {"plug only", -1, {0, 0, 0}, 7, {1, 0, 0}, {9, 0, 0}, {10, 0, 1}},
        {"socket and plug", 5, {0, 0, 3}, 7, {1, 0, 0}, {9, 0, 3}, {13, 0, 1}},
    };
    for (const Case& c : cases) {
        FakeBody parent;
        parent.SetPosition(matVector3(10, 0, 0));
        // Added in each row, though the rows with socket -1 leave it unused.
        parent.AddPoint(5, c.socketAt);
        auto* child = new FakeBody;
        child->AddPoint(7, c.plugAt);
        // Point 9 is the child's socket for the grandchild, separate from point 7, by which the
        // child itself hangs.
        child->AddPoint(9, matVector3(0, 1, 0));
        auto* grandchild = new FakeBody;
        ASSERT_EQ(parent.Attach(c.socket, child, c.plug, false), 0) << c.name;
        ASSERT_EQ(child->Attach(9, grandchild, -1, false), 0) << c.name;
        EXPECT_EQ(child->GetParent(), &parent);
        // Moving the parent and attaching to it have by now set both low bits.
        EXPECT_EQ(parent.m_invalidated, 3u) << c.name;
        // Attach places the child at once, with no UpdateConnections yet. For socket and plug
        // together: (10,0,0) + (0,0,3) - (1,0,0) = (9,0,3).
        ExpectNear(child->GetPosition(), c.before, c.name);
        // The grandchild sits one unit up the child's own y axis.
        ExpectNear(grandchild->GetPosition(), c.before + matVector3(0, 1, 0), c.name);

        parent.Rotate(AboutY(90.0f));
        // One call on the root carries the turn down to the grandchild. In the last row the socket
        // turns to (3,0,0) and the plug to (0,0,-1), so the child's origin is (10,0,0) + (3,0,0) -
        // (0,0,-1) = (13,0,1).
        parent.UpdateConnections();
        ExpectNear(child->GetPosition(), c.after, c.name);
        ExpectNear(grandchild->GetPosition(), c.after + matVector3(0, 1, 0), c.name);
        // The child turned with the parent: its x axis now points along -z.
        ExpectNear(child->GetTransform().RotateVector(matVector3(1, 0, 0)), matVector3(0, 0, -1), c.name);

        // Moving again moves the child again; detaching leaves it there.
        parent.Translate(matVector3(0, 0, 5));
        parent.UpdateConnections();
        ExpectNear(child->GetPosition(), c.after + matVector3(0, 0, 5), c.name);
        ASSERT_EQ(parent.Detach(child), 0);
        EXPECT_EQ(child->GetParent(), nullptr);
        parent.Translate(matVector3(0, 0, 5));
        parent.UpdateConnections();
        // The parent has moved 10 along z since the turn, but the child shows just the 5 from
        // before it was detached.
        ExpectNear(child->GetPosition(), c.after + matVector3(0, 0, 5), c.name);
        EXPECT_EQ(parent.Detach(child), -1);
        // After Detach the test owns the child. Deleting it also deletes the grandchild, through
        // DetachAll in the destructor.
        delete child;
    }
}

TEST(BodyBase, AttachRefusesUnknownPointsLoopsAndSecondParents)
{
    FakeBody a, b;
    a.AddPoint(1, matVector3(0, 0, 0));
    auto* child = new FakeBody;
    auto* grandchild = new FakeBody;
    // Builds the chain a, child, grandchild. The body a has no parent itself, so the loop cases
    // below cannot be refused by the rule against a second parent.
    ASSERT_EQ(a.Attach(-1, child, -1, false), 0);
    ASSERT_EQ(child->Attach(-1, grandchild, -1, false), 0);

    struct Case {
        const char* name;
        gfxBodyBase* parent;
        int32_t socket;
        gfxBodyBase* child;
        int32_t plug;
        const char* report;  // null: refused silently
    };
    // The rows share one set of bodies and nothing is reset between them, so a row that attached
    // by mistake would also upset those after it.
    const Case cases[] = {
        {"unknown socket", &b, 99, &a, -1, nullptr},
        {"unknown plug", &b, -1, &a, 99, nullptr},
        {"null child", &b, -1, nullptr, -1, "Cannot attach a null body"},
        {"itself", &a, 1, &a, -1, "Cannot attach a body to itself or to one of its ancestors"},
        {"its ancestor", grandchild, -1, &a, -1, "Cannot attach a body to itself or to one of its ancestors"},
        {"parent onto child", child, -1, &a, -1, "Cannot attach a body to itself or to one of its ancestors"},
        {"already attached", &b, -1, grandchild, -1, "Cannot attach a body that is already attached to another"},
    };
    for (const Case& c : cases) {
        // A new capture per row, so the count of one message belongs to this row's Attach.
        mvtest::ReportCapture reports;
        const int before = c.parent->GetNumConnections();
        EXPECT_EQ(c.parent->Attach(c.socket, c.child, c.plug, false), -1) << c.name;
        EXPECT_EQ(c.parent->GetNumConnections(), before) << c.name;
        if (c.report) {
            ASSERT_EQ(reports.messages.size(), 1u) << c.name;
            EXPECT_EQ(reports.messages[0], c.report) << c.name;
            EXPECT_EQ(reports.levels[0], corLevelError) << c.name;
        } else {
            EXPECT_TRUE(reports.messages.empty()) << c.name;
        }
    }
    // After all the refusals the original chain has to be unchanged.
    EXPECT_EQ(grandchild->GetParent(), child);
    EXPECT_EQ(a.GetParent(), nullptr);
}

TEST(BodyBase, BoundsMergeChildrenButNotExcludedOnesAndStayDirtyWithADirtyChild)
{
    FakeBody parent;
    parent.AddPoint(5, matVector3(0, 0, 3));
    parent.AddPoint(6, matVector3(5, 0, 0));
    auto* close = new FakeBody;
    close->SetSphere(matVector3(0, 0, 0), 1.0f);
    auto* excluded = new FakeBody;
    excluded->SetSphere(matVector3(0, 0, 0), 1.0f);
    ASSERT_EQ(parent.Attach(5, close, -1, false), 0);
    // The last argument keeps this child out of the parent's bounds. If it counted, its sphere at
    // (5,0,0) would stretch the maximum x from 1 to 6.
    ASSERT_EQ(parent.Attach(6, excluded, -1, true), 0);
    // Attaching is enough to make the parent's bounds dirty.
    EXPECT_TRUE(parent.AreBoundsDirty());

    // The refresh happens inside GetBounds, which is why the flag is clear on the next line.
    const phyBoundingBox& b = parent.GetBounds();
    EXPECT_FALSE(parent.AreBoundsDirty());
    ExpectNear(b.GetCentre(), matVector3(0, 0, 3), "one child");
    EXPECT_NEAR(b.GetRadius(), 1.0f, 1e-5f);
    ExpectNear(b.GetMin(), matVector3(-1, -1, 2), "one child min");
    ExpectNear(b.GetMax(), matVector3(1, 1, 4), "one child max");

    // A radius-2 sphere at the origin that is still waiting for its data:
    // the two spheres span z -2..4, so centre (0,0,1), radius 3.
    auto* waiting = new FakeBody;
    waiting->SetSphere(matVector3(0, 0, 0), 2.0f);
    waiting->m_staysDirty = true;
    ASSERT_EQ(parent.Attach(-1, waiting, -1, false), 0);
    const phyBoundingBox& c = parent.GetBounds();
    EXPECT_TRUE(parent.AreBoundsDirty());
    ExpectNear(c.GetCentre(), matVector3(0, 0, 1), "two children");
    EXPECT_NEAR(c.GetRadius(), 3.0f, 1e-5f);
    // The box is merged from the children's boxes, not taken from the merged sphere: with centre
    // (0,0,1) and radius 3 that would give x from -3 to 3 instead of -2 to 2.
    ExpectNear(c.GetMin(), matVector3(-2, -2, -2), "two children min");
    ExpectNear(c.GetMax(), matVector3(2, 2, 4), "two children max");

    // Once the data is there the parent comes clean on its next refresh.
    waiting->m_staysDirty = false;
    waiting->SetBoundsDirty();
    // The parent was left dirty by the last refresh, so this call goes through its children again
    // and now finds them clean.
    parent.GetBounds();
    EXPECT_FALSE(parent.AreBoundsDirty());

    // Without children the bounds are empty and clean.
    EXPECT_EQ(parent.DetachAll(), 3);
    parent.GetBounds();
    EXPECT_TRUE(parent.GetBounds().IsEmpty());
    EXPECT_FALSE(parent.AreBoundsDirty());
}

TEST(BodyBase, DetachAllDeletesDepthFirstAndCountsEveryBody)
{
    std::vector<std::string> log;
    auto* root = new FakeBody("root", &log);
    auto* c1 = new FakeBody("c1", &log);
    auto* c2 = new FakeBody("c2", &log);
    auto* g1 = new FakeBody("g1", &log);
    auto* g2 = new FakeBody("g2", &log);
    auto* gg = new FakeBody("gg", &log);
    ASSERT_EQ(root->Attach(-1, c1, -1, false), 0);
    ASSERT_EQ(root->Attach(-1, c2, -1, false), 0);
    ASSERT_EQ(c1->Attach(-1, g1, -1, false), 0);
    ASSERT_EQ(c1->Attach(-1, g2, -1, false), 0);
    ASSERT_EQ(g1->Attach(-1, gg, -1, false), 0);

    std::vector<gfxBodyBase*> all;
    // Descendants are listed parent first: c1, g1, gg, g2, c2. Deletion below runs children first,
    // so the same tree gives gg, g1, g2, c1, c2.
    root->CollectDescendants(all);
    EXPECT_EQ(all, (std::vector<gfxBodyBase*>{c1, g1, gg, g2, c2}));

    // The result counts the whole tree of 5, not just the 2 direct children.
    EXPECT_EQ(root->DetachAll(), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"gg", "g1", "g2", "c1", "c2"}));
    EXPECT_EQ(root->GetNumConnections(), 0);
    EXPECT_EQ(root->DetachAll(), 0);

    // Destroying a parent deletes the tree in the same order.
    log.clear();
    auto* a = new FakeBody("a", &log);
    auto* b = new FakeBody("b", &log);
    ASSERT_EQ(root->Attach(-1, a, -1, false), 0);
    ASSERT_EQ(a->Attach(-1, b, -1, false), 0);
    delete root;
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "root"}));
}

TEST(BodyBase, DetachByPlugAndDeletingAnAttachedBody)
{
    std::vector<std::string> log;
    FakeBody parent("parent", &log);
    parent.AddPoint(3, matVector3(0, 0, 0));
    auto* byOrigin = new FakeBody("origin", &log);
    auto* byPlug = new FakeBody("plug", &log);
    byPlug->AddPoint(8, matVector3(0, 0, 0));
    // The two children differ in both ids: "origin" has socket 3 and plug -1, "plug" has socket -1
    // and plug 8. Looking up -1 by socket and by plug therefore finds different bodies.
    ASSERT_EQ(parent.Attach(3, byOrigin, -1, false), 0);
    ASSERT_EQ(parent.Attach(-1, byPlug, 8, false), 0);
    EXPECT_EQ(parent.FindConnectionAtSocket(3)->GetChild(), byOrigin);
    EXPECT_EQ(parent.FindConnectionAtSocket(-1)->GetChild(), byPlug);
    EXPECT_EQ(parent.FindConnectionAtSocket(4), nullptr);

    // Returns the child without deleting it, so the pointer can be attached again further down.
    EXPECT_EQ(parent.DetachByPlug(8), byPlug);
    EXPECT_EQ(byPlug->GetParent(), nullptr);
    EXPECT_EQ(parent.DetachByPlug(8), nullptr);
    // Plug -1 matches the child attached by its own origin and deletes it, as the log shows.
    EXPECT_EQ(parent.DetachAndDeleteByPlug(-1), 0);
    EXPECT_EQ(log, std::vector<std::string>{"origin"});
    EXPECT_EQ(parent.DetachAndDeleteByPlug(-1), -1);

    // A child deleted while attached leaves its parent first.
    ASSERT_EQ(parent.Attach(-1, byPlug, 8, false), 0);
    // The parent must forget the child here, or its own destructor would delete it a second time.
    delete byPlug;
    EXPECT_EQ(parent.GetNumConnections(), 0);
}

// The result is -1 as soon as the sphere lies wholly behind one plane, 1 if it crosses a plane and
// is behind none, and 0 if it is in front of them all or there are none.
TEST(BodyBase, ClassifyAgainstPlanesUsesTheWorldSphereAndTheLargestScale)
{
    // Bounds: sphere at (1,0,0) radius 1 in the body's space.
    struct Case {
        const char* name;
        matVector3 scale;
        gfxPlaneList planes;
        int want;
    };
    const Case cases[] = {
        {"no planes", {1, 1, 1}, {}, 0},
        // d = 1 + 0.5 = 1.5 >= radius 1: inside.
        {"inside", {1, 1, 1}, {D3DXPLANE(1, 0, 0, 0.5f)}, 0},
        // d = -1 + 1.5 = 0.5: within the radius, crossing.
        {"crossing", {1, 1, 1}, {D3DXPLANE(-1, 0, 0, 1.5f)}, 1},
        // d = -1 - 0.5 = -1.5 < -1: outside.
        {"outside", {1, 1, 1}, {D3DXPLANE(-1, 0, 0, -0.5f)}, -1},
        {"crossing then outside", {1, 1, 1}, {D3DXPLANE(-1, 0, 0, 1.5f), D3DXPLANE(-1, 0, 0, -0.5f)}, -1},
        {"inside then crossing", {1, 1, 1}, {D3DXPLANE(1, 0, 0, 0.5f), D3DXPLANE(-1, 0, 0, 1.5f)}, 1},
        // Uniform 2: centre (2,0,0), radius 2; d = -2 - 1.5 = -3.5 < -2.
        {"uniform 2", {2, 2, 2}, {D3DXPLANE(-1, 0, 0, -1.5f)}, -1},
        // Scale (1,3,1): centre (1,0,0), radius 3 from the y axis;
        // d = -2.5 lies within 3 (with the x scale it would be outside).
        {"largest axis", {1, 3, 1}, {D3DXPLANE(-1, 0, 0, -1.5f)}, 1},
        {"largest axis negative", {1, -3, 1}, {D3DXPLANE(-1, 0, 0, -1.5f)}, 1},
    };
    for (const Case& c : cases) {
        FakeBody body;
        body.SetSphere(matVector3(1, 0, 0), 1.0f);
        // The sphere is given in body space, so both its centre and its radius must follow this
        // scale. The radius takes the largest axis by magnitude: -3 counts as 3.
        body.GetTransform().SetScale(c.scale.x, c.scale.y, c.scale.z);
        EXPECT_EQ(body.ClassifyAgainstPlanes(c.planes), c.want) << c.name;
    }
}

TEST(BodyBase, IntersectRayTestsSphereOrBoxAndFillsTheRecord)
{
    // Unit sphere (box -1..1) at (0,0,5); the ray along +z with length 2
    // meets both at z = 4, two direction lengths away.
    struct Case {
        int32_t mode;
        matVector3 origin;
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, true, 2.0f},
        {1, {0, 0, 0}, true, 2.0f},
        {1, {0.5f, 0, 5}, true, 0.0f},  // inside the box
        {0, {3, 0, 0}, false, 0.0f},
        {1, {3, 0, 0}, false, 0.0f},
        {2, {0, 0, 0}, false, 0.0f},
    };
    for (const Case& c : cases) {
        FakeBody body;
        body.SetSphere(matVector3(0, 0, 0), 1.0f);
        body.SetPosition(matVector3(0, 0, 5));
        // Deliberately not a unit vector: distances are counted in lengths of it. The near side at
        // z = 5 - 1 = 4 gives 4 / 2 = 2.
        const matVector3 direction(0, 0, 2);
        gfxPickRecord record;
        // A value no hit here would produce, so a miss that wrote to the record would show.
        record.distance = -7.0f;
        gfxRayQuery query;
        // The query holds pointers, so origin and direction must live until both IntersectRay
        // calls are done.
        query.origin = &c.origin;
        query.direction = &direction;
        query.mode = c.mode;
        query.record = &record;
        EXPECT_EQ(body.IntersectRay(query), c.hit) << c.mode;
        if (c.hit) {
            EXPECT_NEAR(record.distance, c.distance, 1e-5f) << c.mode;
            // Rebuilt from the distance: (0,0,0) + (0,0,2) * 2 = (0,0,4).
            ExpectNear(record.hitPoint, c.origin + direction * c.distance, "hit point");
        } else {
            EXPECT_EQ(record.distance, -7.0f) << c.mode;
        }
        // The record is optional; without it the answer must be the same.
        query.record = nullptr;
        EXPECT_EQ(body.IntersectRay(query), c.hit) << c.mode;
    }
}

TEST(BodyBase, TransformOperationsMarkTheBodyAndCountChanges)
{
    FakeBody body;
    const int32_t start = body.GetTransform().GetChangeCount();
    body.Translate(matVector3(1, 2, 3));
    EXPECT_EQ(body.m_invalidated, 1u);
    body.Rotate(AboutY(90.0f));
    EXPECT_EQ(body.m_invalidated, 3u);
    // One translation and one rotation, so two changes: an operation counts once, however many
    // bits it marks.
    EXPECT_EQ(body.GetTransform().GetChangeCount(), start + 2);
    body.Rotate(AboutY(90.0f));
    // Two quarter turns about y: x goes to -x.
    ExpectNear(body.GetTransform().RotateVector(matVector3(1, 0, 0)), matVector3(-1, 0, 0), "half turn");
    body.SetScale(2.0f);
    // The point is scaled to (2,0,0), turned to (-2,0,0), then moved by (1,2,3). The position
    // itself is neither scaled nor turned.
    ExpectNear(body.GetTransform().TransformPoint(matVector3(1, 0, 0)), matVector3(-1, 2, 3), "scaled");

    matTransform out;
    // Index -1 asks for the body's own transform, and the copy carries the change count with it.
    EXPECT_EQ(body.GetBoneTransform(-1, out), 0);
    EXPECT_EQ(out.GetChangeCount(), body.GetTransform().GetChangeCount());
    mvtest::ReportCapture reports;
    const int32_t outCount = out.GetChangeCount();
    // The fake body has no bones, so 0 is already out of range. The output must stay as it was,
    // which its change count shows.
    EXPECT_EQ(body.GetBoneTransform(0, out), -1);
    EXPECT_EQ(out.GetChangeCount(), outCount);
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Cannot get transform for invalid index");
}

TEST(BodyBase, SubmitVisitsEveryChildAndResetClearsTheBody)
{
    gfxDisplayList list(nullptr);
    FakeBody parent;
    auto* hidden = new FakeBody;
    // Visibility does not stop the base from descending: the hidden body and the one below it are
    // both submitted once.
    hidden->m_visible = false;
    auto* below = new FakeBody;
    ASSERT_EQ(parent.Attach(-1, hidden, -1, false), 0);
    ASSERT_EQ(hidden->Attach(-1, below, -1, false), 0);
    EXPECT_EQ(parent.SubmitGeometry(list), 0);
    EXPECT_EQ(hidden->m_submitted, 1);
    EXPECT_EQ(below->m_submitted, 1);
    EXPECT_TRUE(list.GetEntries().empty());

    int owner = 0;
    parent.SetUserData(&owner);
    parent.GetRecords().push_back({4, {{"k", "v"}}});
    parent.AddPoint(2, matVector3(0, 0, 0));
    // Cleared so that the 3 checked at the end comes from Reset and not from the steps before it.
    parent.m_invalidated = 0;
    parent.Reset();
    EXPECT_EQ(parent.GetNumConnections(), 0);
    EXPECT_EQ(parent.GetUserData(), nullptr);
    EXPECT_TRUE(parent.GetRecords().empty());
    EXPECT_EQ(parent.GetConnectionPoints().GetCount(), 0);
    EXPECT_FALSE(parent.AreBoundsDirty());
    EXPECT_TRUE(parent.GetBounds().IsEmpty());
    EXPECT_EQ(parent.m_invalidated, 3u);
}

TEST(BodyBase, CopiesShareThePointsAndKeepTheirOwnParent)
{
    FakeBody holder, source;
    source.AddPoint(2, matVector3(0, 0, 0));
    source.GetRecords().push_back({4, {{"k", "v"}}});
    int owner = 0;
    source.SetUserData(&owner);
    auto* child = new FakeBody;
    ASSERT_EQ(source.Attach(-1, child, -1, false), 0);

    FakeBody copy(source);
    EXPECT_EQ(copy.GetParent(), nullptr);
    EXPECT_EQ(copy.GetNumConnections(), 0);
    EXPECT_EQ(copy.GetUserData(), nullptr);
    // The same group object, not an equal copy. Children, parent and user data stay behind, while
    // the records come along.
    EXPECT_EQ(copy.GetConnectionPoints().Get(), source.GetConnectionPoints().Get());
    ASSERT_EQ(copy.GetRecords().size(), 1u);
    EXPECT_EQ(copy.GetRecords()[0].m_pairs[0].second, "v");

    // Assigning into an attached body: it stays attached where it was.
    auto* attached = new FakeBody;
    ASSERT_EQ(holder.Attach(-1, attached, -1, false), 0);
    FakeBody elsewhere;
    auto* other = new FakeBody;
    // The body assigned from has a parent of its own, so an assignment that copied the parent link
    // would show up as elsewhere instead of holder.
    ASSERT_EQ(elsewhere.Attach(-1, other, -1, false), 0);
    *attached = *other;
    EXPECT_EQ(attached->GetParent(), &holder);
    *attached = source;
    EXPECT_EQ(attached->GetParent(), &holder);
    EXPECT_EQ(attached->GetNumConnections(), 0);
    EXPECT_EQ(attached->GetConnectionPoints().Get(), source.GetConnectionPoints().Get());
    // That this succeeds shows the holder's side of the link survived both assignments. The test
    // then owns the body and has to delete it.
    EXPECT_EQ(holder.Detach(attached), 0);
    delete attached;
}

class CountingEnvironment : public gfxEnvironment {
public:
    int Submit(gfxDisplayList&) override { return 4; }
    int IntersectRay(int flags, gfxPickRecord& record, void*) override
    {
        // Passes the flags back through the record, so the test can see that both arguments
        // arrived.
        record.triangle = uint32_t(flags);
        return 1;
    }
};

TEST(Environment, IsAReflectedClassUnderProObjectWithNoPropertiesOfItsOwn)
{
    // The registry has to be set up before a class can be looked up by name.
    proClassRegistry::Initialize();
    proClass* cls = proClassRegistry::FindClass("gfxEnvironment");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls, gfxEnvironment::StaticClass());
    ASSERT_NE(cls->GetParent(), nullptr);
    EXPECT_EQ(cls->GetParent()->GetName(), "proObject");
    // An equal count means gfxEnvironment adds nothing to the properties of proObject.
    EXPECT_EQ(cls->GetPropertyCount(), proObject::StaticClass()->GetPropertyCount());
    EXPECT_EQ(cls->CreateInstance(), nullptr);

    CountingEnvironment env;
    // The derived class registers no class of its own, so it reports that of gfxEnvironment.
    EXPECT_EQ(env.GetClass(), cls);
    gfxDisplayList list(nullptr);
    gfxPickRecord record;
    // Calls go through the base reference to show that they reach the overrides.
    gfxEnvironment& base = env;
    EXPECT_EQ(base.Submit(list), 4);
    EXPECT_EQ(base.IntersectRay(3, record, nullptr), 1);
    EXPECT_EQ(record.triangle, 3u);
}

} // namespace
