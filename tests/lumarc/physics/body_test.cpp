/*
 * Checks phyBody as stored data, as a node in a tree of attached bodies and as a copy of a shared
 * asset. The storage tests write a body as a 'PBOD' chunk, read it into another body and compare,
 * or feed in damaged chunks and expect a report. A successful Attach passes the child to its
 * parent, so the tree tests hold the root in a smart pointer or on the stack and the children as
 * plain pointers, and a detached body is the test's to place again. The asset tests bind bodies
 * through a manager whose resolver serves bytes from memory.
 */
#include "support/asset_test_support.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/physics/phyBody.h"
#include "ostrel2/thread/thrThreading.h"
#include "physics_test_support.h"

#include <memory>

namespace {

// A body with the given point ids on its origin.
std::unique_ptr<phyBody> BodyWithPoints(std::initializer_list<int> ids)
{
    // The body is held by a smart pointer as the root of a tree. Bone index -1 ties a point to the
    // body and not to a bone.
    auto body = std::make_unique<phyBody>();
    for (int id : ids)
        body->GetConnectionPoints()->m_points.push_back(Point(id, -1, {0, 0, 0}));
    return body;
}

// Counts the bodies deleted.
struct CountedBody : phyBody {
    // Keeps a reference to the counter, so the counter must outlive the body. Plain phyBody
    // objects in the same tree are not counted.
    explicit CountedBody(int& deaths) : m_deaths(deaths) {}
    ~CountedBody() override { ++m_deaths; }
    int& m_deaths;
};

// Two bones, a sphere on the second, two points and three records.
void Fill(phyBody& body)
{
    phySkeleton& s = body.EditSkeleton(0);
    s.SetNumBones(2);
    s.GetBone(0).SetName("Pelvis");
    s.GetBone(1).SetName("Head");
    s.GetBone(1).m_parent = 0;
    s.GetBone(1).m_radius = 0.75f;
    auto* sphere = new phyBVSphere;
    sphere->Set({0, 0.5f, 0}, 0.25f);
    s.GetBone(1).SetBoundingVolume(sphere);
    // Derives the child and sibling links from m_parent, so it has to follow the assignment above.
    s.RebuildLinks();
    phyCPDefinition a = Point(4, 1, {0, 0.5f, -0.125f});
    a->m_attributes = {{"cpName", "hat"}};
    body.GetConnectionPoints()->m_points.push_back(a);
    body.GetConnectionPoints()->m_points.push_back(Point(9, -1, {1, 2, 3}));
    // Chosen to catch storage that treats the pairs as a map: record -5 repeats the key "a" and
    // also has an empty key, and the order must survive. Record 3 has no pairs, and the ids are
    // neither sorted nor all positive.
    body.GetRecords() = {{3, {}}, {-5, {{"a", "1"}, {"a", "2"}, {"", ""}}}, {7, {{"mass", "12.5"}}}};
}

// The 'PBOD' chunk of a body without bones or points holding one record
// {7: "k" = "v"}, laid out by hand: file header, then each chunk header as
// tag (last letter first), data size, version, a zero word.
const char kMinimalBody[] =
    "CHNKBLXX"
    "DOBP\x38\0\0\0\x01\0\0\0\0\0\0\0"
    "EKSP\x04\0\0\0\x01\0\0\0\0\0\0\0" "\0\0\0\0"
    "GDPC\x04\0\0\0\x01\0\0\0\0\0\0\0" "\0\0\0\0"
    "\x01\0\0\0" "\x07\0\0\0" "\x01\0\0\0" "k\0v\0";

}  // namespace

TEST(PhysicsBody, MinimalBodyMatchesItsHandWrittenBytes)
{
    // The length is given explicitly because the bytes contain zeros, which would end a C string
    // early. The - 1 drops the terminator that the literal adds.
    const std::string golden(kMinimalBody, sizeof kMinimalBody - 1);
    // 8 bytes of file header, 16 of chunk header and 56 (0x38) of data. The data is two inner
    // chunks of 16 + 4 bytes, then record count, id and pair count at 4 each, and 4 bytes for the
    // two terminated strings.
    ASSERT_EQ(golden.size(), 80u);
    phyBody body;
    body.GetRecords() = {{7, {{"k", "v"}}}};
    EXPECT_EQ(WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(body.Serialize(w), 0); }), golden);

    phyBody read;
    // Gives the body bones beforehand, to show that reading replaces the old contents instead of
    // adding to them.
    read.SetNumBones(3);
    ASSERT_EQ(ReadChunks(golden, [&](stoChunkReader& r) { return read.Unserialize(r); }), 0);
    EXPECT_EQ(read.GetSkeleton().GetNumBones(), 0);
    EXPECT_EQ(read.GetConnectionPoints().GetCount(), 0);
    ASSERT_EQ(read.GetRecords().size(), 1u);
    EXPECT_EQ(read.GetRecords()[0].m_id, 7);
    EXPECT_EQ(read.GetRecords()[0].m_pairs, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
}

// Both modes must give back the same body. The floats in Fill are sums of powers of two, so they
// can be compared without a tolerance.
TEST(PhysicsBody, RoundTripsInBothModes)
{
    phyBody body;
    Fill(body);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(ModeName(mode));
        const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(body.Serialize(w), 0); });
        phyBody read;
        ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return read.Unserialize(r); }), 0);
        const phySkeleton& s = read.GetSkeleton();
        ASSERT_EQ(s.GetNumBones(), 2);
        EXPECT_STREQ(s.GetBone(0).GetNameText(), "Pelvis");
        EXPECT_STREQ(s.GetBone(1).GetNameText(), "Head");
        EXPECT_EQ(s.GetBone(1).m_parent, 0);
        EXPECT_SAME_FLOAT(s.GetBone(1).m_radius, 0.75f);
        ASSERT_NE(s.GetBone(1).GetBoundingVolume(), nullptr);
        EXPECT_EQ(s.GetBone(1).GetBoundingVolume()->GetType(), phyBVTypes::Sphere);
        EXPECT_EQ(s.GetBone(0).GetBoundingVolume(), nullptr);
        EXPECT_EQ(read.FindBoneIndex("Head"), 1);
        EXPECT_EQ(read.FindBoneIndex("Tail"), -1);

        ASSERT_EQ(read.GetConnectionPoints().GetCount(), 2);
        // FindById returns a pointer to the handle inside the group, or null, hence the double
        // access in (*a)->. It points into the group and is no longer valid once the list changes.
        const phyCPDefinition* a = read.GetConnectionPoints().FindById(4);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((*a)->m_boneIndex, 1);
        EXPECT_SAME_VECTOR((*a)->m_position, matVector3(0, 0.5f, -0.125f));
        EXPECT_EQ((*a)->m_attributes, body.GetConnectionPoints().FindById(4)->Get()->m_attributes);
        EXPECT_NE(read.GetConnectionPoints().FindById(9), nullptr);

        // Records as stored: a record without pairs, repeated and empty keys.
        ASSERT_EQ(read.GetRecords().size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(read.GetRecords()[i].m_id, body.GetRecords()[i].m_id) << i;
            EXPECT_EQ(read.GetRecords()[i].m_pairs, body.GetRecords()[i].m_pairs) << i;
        }
    }
}

TEST(PhysicsBody, RefusesOtherTagsVersionsAndCountsBeyondTheChunk)
{
    // The first three rows fail at the chunk header. The last two have a sound header but a count
    // that the remaining data cannot hold: 0xFFFFFFFF records, or 0x40000000 = 1073741824 pairs in
    // the first record. Such a count must be refused before it is used to size anything.
    struct Case {
        const char* name;
        uint32_t tag;
        uint32_t version;
        uint32_t records;
        uint32_t pairs;
        const char* report;
    } cases[] = {
        {"other tag", phyTag("PBOX"), 1, 0, 0, "Invalid TAG unserializing phyBody"},
        {"version 2", phyTag("PBOD"), 2, 0, 0, "Invalid chunk version (2) unserializing phyBody"},
        {"version 0", phyTag("PBOD"), 0, 0, 0, "Invalid chunk version (0) unserializing phyBody"},
        {"record count", phyTag("PBOD"), 1, 0xFFFFFFFFu, 0, "Record count 4294967295 exceeds the chunk unserializing phyBody"},
        {"pair count", phyTag("PBOD"), 1, 1, 0x40000000u, "Pair count 1073741824 exceeds the chunk unserializing phyBody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(ModeName(mode));
            // Writes the fields in the order Unserialize expects: skeleton, connection points,
            // record count, then one record's id and pair count. No pairs follow, so the data ends
            // right after the count under test.
            const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) {
                w.BeginChunk(c.tag, c.version);
                phySkeleton().Serialize(w);
                phyCPDefinitionGroup group;
                group.Create();
                group.Save(w);
                w.WriteUint32(&c.records);
                const int32_t id = 1;
                w.WriteInt32(&id);
                w.WriteUint32(&c.pairs);
                w.EndChunk();
            });
            phyBody body;
            // Contents that are recognisable afterwards, two bones and record 42, so that the rows
            // refused at the header can show that nothing was touched.
            body.SetNumBones(2);
            body.GetRecords() = {{42, {{"x", "y"}}}};
            PhysicsReports reports;
            EXPECT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return body.Unserialize(r); }), -1);
            ASSERT_EQ(reports.messages.size(), 1u);
            EXPECT_EQ(reports.messages[0], c.report);
            EXPECT_EQ(reports.levels[0], corLevelError);
            EXPECT_EQ(reports.files[0], std::string("phyBody"));
            // Limited to the rows refused at the header. In the others the skeleton and the points
            // come before the bad count and have been read by then.
            if (c.records == 0) {
                // Refused before anything was read: the body is unchanged.
                EXPECT_EQ(body.GetSkeleton().GetNumBones(), 2);
                ASSERT_EQ(body.GetRecords().size(), 1u);
                EXPECT_EQ(body.GetRecords()[0].m_id, 42);
            }
        }
    }
}

TEST(PhysicsBody, AttachedBodiesFormATreeOwnedByTheirParents)
{
    // Declared before the bodies, so that it still exists when the last of them is destroyed.
    int deaths = 0;
    auto a = BodyWithPoints({1, 2});
    auto* b = new CountedBody(deaths);
    auto* c = new CountedBody(deaths);
    auto* d = new CountedBody(deaths);
    // The arguments are the point on the parent, the child, and the point on the child, with -1
    // for the body's origin. From a successful call on, the parent deletes the child.
    ASSERT_EQ(a->Attach(1, b, -1), 0);
    ASSERT_EQ(b->Attach(-1, c, -1), 0);
    ASSERT_EQ(a->Attach(-1, d, -1), 0);
    EXPECT_EQ(b->GetParentBody(), a.get());

    std::vector<phyBody*> all;
    a->CollectBodies(all);
    // Parents come before their children and a branch is finished before the next starts: c, below
    // b, is listed ahead of d, although d hangs directly on a.
    EXPECT_EQ(all, (std::vector<phyBody*>{a.get(), b, c, d}));
    std::vector<phyBody*> below;
    a->GetDescendants(below);
    EXPECT_EQ(below, (std::vector<phyBody*>{b, c, d}));
    EXPECT_EQ(a->FindChildConnection(1)->GetChild(), b);
    // Looks among the body's own children by the parent's point. c also hangs at an origin, but at
    // b's, so the answer for a is d.
    EXPECT_EQ(a->FindChildConnection(-1)->GetChild(), d);
    EXPECT_EQ(a->FindChildConnection(2), nullptr);

    // Unknown ids fail quietly before anything is made.
    {
        PhysicsReports reports;
        auto e = BodyWithPoints({});
        // a has no point 3. In the next call a does have point 2, but e has no point 8; both ends
        // are looked up before a connection is made.
        EXPECT_EQ(a->Attach(3, e.get(), -1), -1);
        EXPECT_EQ(a->Attach(2, e.get(), 8), -1);
        EXPECT_EQ(a->GetNumChildren(), 2);
        EXPECT_TRUE(reports.messages.empty());
    }

    // The first child at the origin leaves with its own children.
    EXPECT_EQ(a->DetachAt(-1), d);
    EXPECT_EQ(d->GetParentBody(), nullptr);
    ASSERT_EQ(b->Attach(-1, d, -1), 0);
    EXPECT_EQ(a->DetachAt(1), b);
    EXPECT_EQ(b->GetNumChildren(), 2);
    EXPECT_EQ(a->GetNumChildren(), 0);
    // b has left already, so there is nothing to detach and the result is null.
    EXPECT_EQ(a->Detach(b), nullptr);

    // b with two children, one of them with one of its own, gives 3.
    ASSERT_EQ(c->Attach(-1, new CountedBody(deaths), -1), 0);
    // The result counts the whole subtree below b: c, d and the body just put under c. b itself
    // stays alive.
    EXPECT_EQ(b->DeleteChildren(), 3);
    EXPECT_EQ(deaths, 3);
    ASSERT_EQ(a->Attach(2, b, -1), 0);
    // Deleting a takes b along, which brings the count from 3 to 4. a is a plain phyBody and does
    // not count.
    a.reset();
    EXPECT_EQ(deaths, 4);
}

TEST(PhysicsBody, AttachRefusesLoopsAndBodiesAttachedElsewhere)
{
    auto root = BodyWithPoints({1});
    auto* middle = new phyBody;
    auto* leaf = new phyBody;
    ASSERT_EQ(root->Attach(-1, middle, -1), 0);
    ASSERT_EQ(middle->Attach(-1, leaf, -1), 0);
    auto other = BodyWithPoints({});
    // The order of the checks matters for the report. In the row "the parent", middle is an
    // ancestor of leaf and is attached as well, and the loop is what gets reported.
    struct Case {
        const char* name;
        phyBody* parent;
        phyBody* child;
        const char* report;
    } cases[] = {
        {"itself", root.get(), root.get(), "Cannot attach a body to itself or to one of its descendants"},
        {"an ancestor", leaf, root.get(), "Cannot attach a body to itself or to one of its descendants"},
        {"the parent", leaf, middle, "Cannot attach a body to itself or to one of its descendants"},
        {"attached elsewhere", other.get(), leaf, "Cannot attach a body that is already attached to another"},
        {"attached here already", root.get(), middle, "Cannot attach a body that is already attached to another"},
        {"no body", root.get(), nullptr, "Cannot attach a null body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsReports reports;
        // A refused call must leave no half-made connection behind, so the number of children is
        // compared with the one before.
        const int before = c.parent->GetNumChildren();
        EXPECT_EQ(c.parent->Attach(-1, c.child, -1), -1);
        EXPECT_EQ(c.parent->GetNumChildren(), before);
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], c.report);
        EXPECT_EQ(reports.levels[0], corLevelError);
    }
    // Nothing loops and nothing is owned twice.
    root->UpdateConnections();
    std::vector<phyBody*> all;
    root->CollectBodies(all);
    EXPECT_EQ(all, (std::vector<phyBody*>{root.get(), middle, leaf}));
    // A body deleted while attached leaves its parent without a dangling record.
    delete leaf;
    EXPECT_EQ(middle->GetNumChildren(), 0);
}

TEST(PhysicsBody, ChildFollowsTheSocketOnItsParentsBone)
{
    phyBody parent;
    parent.SetNumBones(1);
    // The bone is 5 along x and the socket 1 above it, so the child belongs at (5, 1, 0).
    parent.EditSkeleton(phySkeletonDirtyAll).GetBone(0).m_position.Set(5, 0, 0);
    parent.GetConnectionPoints()->m_points.push_back(Point(1, 0, {0, 1, 0}));
    auto* child = new phyBody;
    ASSERT_EQ(parent.Attach(1, child, -1), 0);
    // Attach must leave the dirty flags set by the edit above in place, so that UpdateConnections
    // still sees the moved bone.
    EXPECT_EQ(parent.GetSkeleton().GetDirtyFlags(), uint32_t(phySkeletonDirtyAll));
    parent.UpdateConnections();
    EXPECT_NEAR(child->GetTransform().GetPosition().x, 5.0f, 1e-5f);
    EXPECT_NEAR(child->GetTransform().GetPosition().y, 1.0f, 1e-5f);
    parent.EditTransform(phySkeletonDirtyAll).SetPosition({0, 0, 10});
    // The child is placed during this call, not when the parent moves. With the parent at z = 10,
    // the child's z becomes 10 and its x stays at the bone's 5.
    parent.UpdateConnections();
    EXPECT_NEAR(child->GetTransform().GetPosition().z, 10.0f, 1e-5f);
    EXPECT_NEAR(child->GetTransform().GetPosition().x, 5.0f, 1e-5f);
}

TEST(PhysicsBody, CopiesShareTheGroupAndLeaveChildrenBehind)
{
    phyBody source;
    Fill(source);
    ASSERT_EQ(source.Attach(-1, new phyBody, -1), 0);
    const phyBody copy(source);
    // Compares the pointers behind the handles: both bodies refer to one group, so a point changed
    // through one is changed for the other.
    EXPECT_EQ(copy.GetConnectionPoints().Get(), source.GetConnectionPoints().Get());
    EXPECT_EQ(copy.GetSkeleton().GetNumBones(), 2);
    EXPECT_EQ(copy.GetRecords().size(), 3u);
    EXPECT_EQ(copy.GetNumChildren(), 0);
    EXPECT_EQ(copy.GetSpareIndex(), -1);

    phyBody target;
    // Gives the target a child of its own, to show that CopyFrom drops the children it finds and
    // does not merely skip the source's.
    ASSERT_EQ(target.Attach(-1, new phyBody, -1), 0);
    target.CopyFrom(source);
    EXPECT_EQ(target.GetNumChildren(), 0);
    EXPECT_EQ(target.GetSkeleton().GetNumBones(), 2);
    EXPECT_EQ(target.GetConnectionPoints().Get(), source.GetConnectionPoints().Get());
    // The copied skeleton is marked dirty throughout, so whatever is derived from it gets computed
    // again for the target.
    EXPECT_EQ(target.GetSkeleton().GetDirtyFlags(), uint32_t(phySkeletonDirtyAll));

    target.Reset();
    EXPECT_EQ(target.GetSkeleton().GetNumBones(), 0);
    EXPECT_EQ(target.GetSkeleton().GetChangeCounter(), -1);
    EXPECT_FALSE(target.IsBound());
}

namespace {

// Gives each test its own manager and three files in memory: a good body, a chunk of version 2,
// which phyBody refuses, and a name that is known but yields no stream.
class BodyAssets : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        resolver = new asstest::BytesResolver(&journal);
        manager->AddResolver(resolver);
        phyBody body;
        Fill(body);
        resolver->files["crate.pbod"] = WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) { body.Serialize(w); });
        resolver->files["broken.pbod"] = WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(phyTag("PBOD"), 2);
            w.EndChunk();
        });
        resolver->files["gone.pbod"] = "<missing>";
    }
    void TearDown() override
    {
        // The manager goes first because it still refers to the resolver. It does not own the
        // resolver, which is deleted here by hand.
        manager.reset();
        delete resolver;
    }

    asstest::Journal journal;
    asstest::BytesResolver* resolver = nullptr;
    std::unique_ptr<assManager> manager;
};

}  // namespace

TEST_F(BodyAssets, BindingCopiesTheMasterBodyAndHoldsOneLock)
{
    phyBody body;
    // A child attached beforehand, to show that binding replaces the whole body, children
    // included.
    ASSERT_EQ(body.Attach(-1, new phyBody, -1), 0);
    ASSERT_EQ(body.BindAsset(assId("crate.pbod")), 0);
    EXPECT_TRUE(body.IsBound());
    EXPECT_EQ(body.GetNumChildren(), 0);
    EXPECT_EQ(body.GetSkeleton().GetNumBones(), 2);
    EXPECT_EQ(body.GetRecords().size(), 3u);
    ASSERT_NE(body.GetMaster(), nullptr);
    // The points are shared with the master body and not copied, so editing them through a bound
    // body would change the asset for its other users.
    EXPECT_EQ(body.GetConnectionPoints().Get(), body.GetMaster()->GetBody()->GetConnectionPoints().Get());
    {
        // The inner scope ends the copy before the references are counted, so a lock it might hold
        // cannot affect the numbers below.
        const phyBody copy(body);
        EXPECT_EQ(copy.GetMaster(), body.GetMaster());
    }
    // Compared as a difference, since the absolute count may include references held elsewhere.
    // Reset must give back exactly one.
    const int references = manager->GetReferenceCount(assId("crate.pbod"));
    body.Reset();
    EXPECT_FALSE(body.IsBound());
    EXPECT_EQ(manager->GetReferenceCount(assId("crate.pbod")), references - 1);
}

TEST_F(BodyAssets, FailedBindsLeaveTheBodyResetWithTheirWarnings)
{
    // The results differ by case: -1 when nothing could be bound, 1 when the asset was not found
    // and the fallback stood in, 0 when the asset was found but failed to load and the fallback
    // replaced its data.
    struct Case {
        const char* name;
        bool fallback;
        bool manager;
        int result;
        std::vector<std::string> reports;
    } cases[] = {
        {"unknown.pbod", false, true, -1, {"Could not lock asset assId[STR: unknown.pbod]."}},
        {"gone.pbod", false, true, -1,
         {"Could not acquire data stream for assId[STR: gone.pbod].", "Could not lock asset assId[STR: gone.pbod]."}},
        {"crate.pbod", false, false, -1, {"Could not bind asset assId[STR: crate.pbod]."}},
        {"unknown.pbod", true, true, 1,
         {"phyBodyMaster data assId[STR: unknown.pbod] not found. Using default fallback"}},
        {"broken.pbod", true, true, 0,
         {"Invalid chunk version (2) unserializing phyBody",
          "Error loading phyBodyMaster data assId[STR: broken.pbod]. Using default fallback"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fallback ? " with fallback" : ""));
        // The engine's start-up registers the fallback with the device's asset kinds.
        if (c.fallback) {
            gfxDeviceComponents components;
            gfxDefaultComponents(components);
            components.hooks->RegisterAssetKinds();
        }
        if (!c.manager)
            manager.reset();
        phyBody body;
        // Filled beforehand, so that an empty skeleton afterwards shows that the bind cleared the
        // body, on failure too.
        body.SetNumBones(4);
        body.GetRecords().resize(2);
        PhysicsReports reports;
        EXPECT_EQ(body.BindAsset(assId(c.name)), c.result);
        std::vector<std::string> warnings;
        for (size_t i = 0; i < reports.messages.size(); ++i) {
            // Leaves out messages below warning level, so the comparison covers the warnings and
            // errors, in the order they were sent.
            if (reports.levels[i] >= corLevelWarning)
                warnings.push_back(reports.messages[i]);
        }
        EXPECT_EQ(warnings, c.reports);
        EXPECT_EQ(body.GetSkeleton().GetNumBones(), 0);
        // A body that got the fallback counts as bound even though it has no bones and no records.
        EXPECT_EQ(body.IsBound(), c.result >= 0);
        if (c.result >= 0) {
            EXPECT_TRUE(body.GetRecords().empty());
        }
        // Lets go of the asset while the manager that served it still exists, and before the
        // interface is unregistered.
        body.Reset();
        // The next row and TearDown expect a manager. The resolver has outlived the old one and is
        // registered with the new one.
        if (!c.manager) {
            manager = std::make_unique<assManager>();
            manager->AddResolver(resolver);
        }
        // Undoes the registration made for a fallback row. Without this, a later row or test that
        // expects no fallback would still find one.
        manager->UnregisterMetaInterface(phyBodyMasterHandle::GetMetaInterface());
    }
}
