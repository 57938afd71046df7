/*
 * Checks phySkeleton through its public calls: world transforms, link upkeep, radii, skin
 * matrices, copying and the 'PSKE' chunk format. Most tests use Build to set parents and derive
 * the links, then change bones and compare with values worked out by hand. The format tests write
 * raw links and counts through SkeletonChunk or assemble bytes themselves, so they can store what
 * the skeleton's own writer would not. They share one expectation: a refused read returns -1,
 * gives one message and leaves the old bones in place.
 */
#include "lumarc/physics/phySkeleton.h"
#include "physics_test_support.h"

#include <cmath>
#include <cstring>

namespace {

// Half of pi as a float; turning by it about z takes the x axis onto the y axis.
const float kQuarterTurn = 1.5707964f;

matQuaternion AboutZ(float angle)
{
    matQuaternion q;
    q.FromAxisAngle({0, 0, 1}, angle);
    return q;
}

// Allows 1e-5 per component, as turned positions carry rounding. Exact results are compared with
// EXPECT_EQ instead.
void ExpectNear(const matVector3& a, const matVector3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// Bones given by their parents, links rebuilt from them.
void Build(phySkeleton& s, std::initializer_list<int> parents)
{
    // Sizes the skeleton first, then sets the parents, and derives sibling links and child counts
    // last. RebuildLinks reads the parents, so it has to come after the loop.
    s.SetNumBones(int(parents.size()));
    int i = 0;
    for (int p : parents)
        s.GetBone(i++).m_parent = p;
    s.RebuildLinks();
}

}  // namespace

// Covers how scale, rotation and position pass from parent to child, what each dirty flag
// refreshes, and what a bad index does to the output.
TEST(Skeleton, WorldTransformsFollowTheParents)
{
    phySkeleton s;
    Build(s, {-1, 0});
    // The bone count does not change after this, so the reference stays good to the end of the
    // test.
    phyBone& parent = s.GetBone(0);
    parent.m_scale.Set(2, 2, 2);
    parent.m_orientation = AboutZ(kQuarterTurn);
    parent.m_position.Set(5, 0, 0);
    s.GetBone(1).m_position.Set(1, 0, 0);
    matTransform child;
    ASSERT_EQ(s.GetBoneTransform(1, child), 0);
    // The child's offset (1,0,0) is scaled to (2,0,0), turned to (0,2,0) and added to the parent's
    // (5,0,0).
    ExpectNear(child.GetPosition(), {5, 2, 0}, "child position");
    EXPECT_EQ(child.GetScale(), matVector3(2, 2, 2));
    EXPECT_TRUE(child.GetOrientation().IsEqual(AboutZ(kQuarterTurn), 1e-5f, 1e-5f));
    // GetBoneTransform brought the transforms up to date itself, which is why no flag is left and
    // no separate update call was needed.
    EXPECT_EQ(s.GetDirtyFlags(), 0u);

    // Positions only: orientations keep what the last full update gave.
    parent.m_orientation = matQuaternion::Identity;
    // Assigning to a bone's fields does not tell the skeleton, so the change has to be announced.
    // Naming positions alone must leave the old quarter turn in place.
    s.Invalidate(phySkeletonDirtyPositions);
    s.GetBoneTransform(1, child);
    EXPECT_TRUE(child.GetOrientation().IsEqual(AboutZ(kQuarterTurn), 1e-5f, 1e-5f));
    s.Invalidate(phySkeletonDirtyOrientations);
    s.GetBoneTransform(1, child);
    EXPECT_TRUE(child.GetOrientation().IsIdentity());
    // Without the turn the scaled offset stays (2,0,0), so x is 5 + 2 = 7.
    ExpectNear(child.GetPosition(), {7, 0, 0}, "after a full update");

    // The copy carries the counter of the transform it came from.
    EXPECT_EQ(child.GetChangeCount(), s.GetBone(1).m_world.GetChangeCount());

    // One bone under a non-uniform root takes the root's scale per axis; with
    // more bones a child scales by its parent's x scale only.
    phySkeleton one;
    Build(one, {-1});
    one.GetRootTransform().SetScale(1, 2, 1);
    matTransform bone;
    one.GetBoneTransform(0, bone);
    EXPECT_EQ(bone.GetScale(), matVector3(1, 2, 1));
    phySkeleton two;
    Build(two, {-1, 0});
    // Three different factors show which one is used: bone 0 takes the root's x scale 3 on all
    // axes, and bone 1 inherits it.
    two.GetRootTransform().SetScale(3, 2, 1);
    two.GetBoneTransform(0, bone);
    EXPECT_EQ(bone.GetScale(), matVector3(3, 3, 3));
    two.GetBoneTransform(1, bone);
    EXPECT_EQ(bone.GetScale(), matVector3(3, 3, 3));

    // Declared only now, so the list holds the messages of the failing calls below and nothing
    // earlier.
    PhysicsReports reports;
    matTransform untouched;
    // A recognisable value, like the -5 below: a failing call must leave its output argument
    // alone.
    untouched.SetPosition({1, 2, 3});
    float scale = -5;
    EXPECT_EQ(s.GetBoneTransform(2, untouched), -1);
    EXPECT_EQ(s.GetBoneScale(2, scale), -1);
    EXPECT_EQ(untouched.GetPosition(), matVector3(1, 2, 3));
    EXPECT_EQ(scale, -5.0f);
    // Index -1 is no error. It answers with scale 1, which is the root's here, while 2 is past the
    // last bone and fails.
    EXPECT_EQ(s.GetBoneScale(-1, scale), 0);
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"Cannot get transform for invalid bone index",
                                                          "Cannot get scale for invalid bone index"}));
}

// Removes a middle subtree, then the last child, then an index that does not exist, checking that
// the links of the remaining bones still agree.
TEST(Skeleton, RemovingASubtreeFixesTheLinks)
{
    // 0 root: children 1, 2 (with children 3 and 4) and 5.
    phySkeleton s;
    // Bones 3 and 4 stand directly behind their parent 2, so the subtree is the run 2 to 4 and can
    // be cut out in one piece.
    Build(s, {-1, 0, 0, 2, 2, 0});
    EXPECT_EQ(s.GetBone(1).m_nextSibling, 2);
    EXPECT_EQ(s.GetBone(2).m_nextSibling, 5);
    EXPECT_EQ(s.GetSubtreeSize(2), 3);
    // Depth counts the steps to the root: 4 to 2 to 0 is two.
    EXPECT_EQ(s.GetBoneDepth(4), 2);
    const int counter = s.GetChangeCounter();
    // The result is the number of bones removed, the bone itself included.
    EXPECT_EQ(s.RemoveBone(2), 3);
    ASSERT_EQ(s.GetNumBones(), 3);
    // Removing three bones is one change to the counter.
    EXPECT_EQ(s.GetChangeCounter(), counter + 1);
    EXPECT_EQ(s.GetDirtyFlags(), uint32_t(phySkeletonDirtyAll));
    // Old bone 5 moved down by the three removed bones to index 2. The link of bone 1 had to skip
    // the gap, and the moved bone's own index had to follow.
    EXPECT_EQ(s.GetBone(1).m_nextSibling, 2);  // the old bone 5
    EXPECT_EQ(s.GetBone(2).m_parent, 0);
    EXPECT_EQ(s.GetBone(2).m_index, 2);
    EXPECT_EQ(s.GetBone(0).m_childCount, 2);
    EXPECT_EQ(s.RemoveBone(2), 1);  // now the last child
    // With no sibling left behind it, bone 1 has to fall back to -1.
    EXPECT_EQ(s.GetBone(1).m_nextSibling, -1);
    EXPECT_EQ(s.GetBone(0).m_childCount, 1);
    // Two bones remain, so index 7 is outside and nothing is removed.
    EXPECT_EQ(s.RemoveBone(7), 0);
}

// A bone's radius has to reach around its children as well as its own volume, and the primary
// volume must be one that qualifies.
TEST(Skeleton, RadiiAndThePrimaryVolume)
{
    phySkeleton s;
    Build(s, {-1, 0, 0});
    // Allocated with new and never deleted here: the bone owns the volume once it is set.
    auto* big = new phyBVSphere;
    big->Set({0, 0, 0}, 3);
    s.GetBone(0).SetBoundingVolume(big);
    s.GetBone(0).m_radius = 5;
    auto* small = new phyBVSphere;
    small->Set({0, 0, 0}, 1);
    s.GetBone(1).SetBoundingVolume(small);
    s.GetBone(1).m_position.Set(0, 10, 0);
    s.UpdateBoundingRadii();
    // The small sphere reaches 1 around bone 1, which sits 10 away: 10 + 1 = 11. That exceeds both
    // the radius 5 set above and the big sphere's 3.
    EXPECT_FLOAT_EQ(s.GetBone(0).m_radius, 11.0f);
    EXPECT_FLOAT_EQ(s.GetBone(1).m_radius, 1.0f);
    // The root bone is at the origin, so no distance is added for the skeleton.
    EXPECT_FLOAT_EQ(s.GetBoundingRadius(), 11.0f);
    EXPECT_EQ(s.GetPrimaryVolume(), big);
    EXPECT_EQ(s.GetPrimaryBoneIndex(), 0);

    PhysicsReports reports;
    phyBVSphere refused;
    // Bone 0 already has a volume, so this one is refused and not taken over. That is what allows
    // a sphere on the stack.
    EXPECT_EQ(s.GetBone(0).SetBoundingVolume(&refused), -1);
    EXPECT_EQ(s.GetBone(0).GetBoundingVolume(), big);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Collision shape already set!\n"});

    // A walkable surface is never the primary volume.
    phySkeleton w;
    Build(w, {-1});
    const float tri[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t idx[3] = {0, 1, 2};
    auto* surface = new phyBVWalkableSurface;
    // The stride is sizeof tri[0], three floats or 12 bytes from one vertex to the next.
    surface->SetGeometry(3, 3, tri, sizeof tri[0], idx);
    w.GetBone(0).SetBoundingVolume(surface);
    w.UpdateBoundingRadii();
    // The surface does count towards the radius, so the null below comes from its type and not
    // from an empty volume.
    EXPECT_GT(w.GetBone(0).m_radius, 0.0f);
    EXPECT_EQ(w.GetPrimaryVolume(), nullptr);
}

TEST(Skeleton, SkinMatrixIsRebuiltOnlyWhenTheWorldMoves)
{
    phySkeleton s;
    Build(s, {-1});
    phyBone& bone = s.GetBone(0);
    // Row 3 holds the translation. The bone's world position is 1 along x and this adds -1, so the
    // product is the identity.
    bone.GetSharedDataHandle()->m_inverseBindMatrix.m[3][0] = -1;  // undo a move of 1 along x
    bone.m_position.Set(1, 0, 0);
    s.UpdateBoneTransforms();
    bone.UpdateSkinMatrix();
    EXPECT_EQ(bone.GetSkinMatrix(), matMatrix4x4::Identity);
    // Changes an input without moving the bone. The matrix must stay as it was, since the world
    // transform's counter is the one thing checked.
    bone.GetSharedDataHandle()->m_inverseBindMatrix.m[3][0] = 0;
    bone.UpdateSkinMatrix();
    EXPECT_EQ(bone.GetSkinMatrix(), matMatrix4x4::Identity) << "counter unchanged: cached";
    bone.m_position.Set(2, 0, 0);
    // Setting m_position alone leaves the transforms looking current. Without this call the update
    // would have nothing to do and the cached skin matrix would stay.
    s.MarkChanged();
    s.UpdateBoneTransforms();
    bone.UpdateSkinMatrix();
    // 2 shows both changes at once: the new position 2 and the inverse bind offset set to 0
    // earlier. The old offset of -1 would have given 1.
    EXPECT_EQ(bone.GetSkinMatrix().m[3][0], 2.0f);
}

// Also covers the flat state array that carries a bone's pose in and out.
TEST(Skeleton, CopiesShareBoneDataAndNamesAreFoundWithoutCase)
{
    phySkeleton asset;
    Build(asset, {-1, 0});
    asset.GetBone(1).SetName("LeftHand");
    phySkeleton body;
    asset.CopyTo(body);
    // The same object, not an equal one: changing shared data through one skeleton would show in
    // the other.
    EXPECT_EQ(body.GetBone(1).GetSharedDataHandle().Get(), asset.GetBone(1).GetSharedDataHandle().Get());
    EXPECT_EQ(body.GetBone(1).m_skinStamp, -1);
    EXPECT_EQ(body.FindBoneIndexByName("lefthand"), 1);
    EXPECT_EQ(body.FindBoneIndexByName(""), -1);
    EXPECT_EQ(body.FindBoneIndexByName("NoSuchBoneAnywhere"), -1);
    float state[anmBoneStateFloats];
    body.GetBone(1).m_position.Set(1, 2, 3);
    // The scale starts at 0, the rotation ends with its w at 6, and the position fills 7 to 9.
    body.GetBone(1).GetState(state);
    EXPECT_EQ(state[7], 1.0f);
    EXPECT_EQ(state[9], 3.0f);
    state[0] = 4;
    // Writes the whole state back, so the y and z scale keep the 1 that GetState read.
    body.GetBone(1).SetState(state);
    EXPECT_EQ(body.GetBone(1).m_scale, matVector3(4, 1, 1));
    // The default comes from the shared data, so the scale of 4 just set on the bone does not
    // show.
    body.GetBone(1).GetDefaultState(state);
    EXPECT_EQ(state[0], 1.0f);
    EXPECT_EQ(state[6], 1.0f);
}

TEST(Skeleton, ChunksRoundTripInBothModes)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(ModeName(mode));
        phySkeleton source;
        // The smallest tree with a child, a grandchild and a second child of the root, so that
        // sibling links, child counts and -1 ends all occur.
        Build(source, {-1, 0, 1, 0});
        source.GetBone(0).SetName("Root");
        source.GetBone(1).SetName("Spine");
        // The changes go to the default pose in the shared data. The bone's current pose is not
        // touched, and the pose read back must match the default.
        phyBoneSharedData& spine = *source.GetBone(1).GetSharedDataHandle();
        spine.m_defaultPosition.Set(0, 1.5f, -0.25f);
        spine.m_defaultScale.Set(2, 2, 0.5f);
        // A unit quaternion, as 0.36 + 0.64 = 1.
        spine.m_defaultOrientation = matQuaternion(0, 0.6f, 0, 0.8f);
        spine.m_inverseBindMatrix.m[3][1] = -1.5f;
        auto* volume = new phyBVCapsule;
        volume->Set({0, 0, 0}, {0, 1, 0}, 0.25f);
        source.GetBone(1).SetBoundingVolume(volume);
        source.GetBone(2).m_radius = 0.75f;
        auto* last = new phyBVSphere;
        last->Set({0, 0, 0}, 0.5f);
        source.GetBone(2).SetBoundingVolume(last);  // bone 3, the last of the file, has none

        const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(source.Serialize(w), 0); });
        PhysicsReports reports;
        phySkeleton read;
        ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return read.Unserialize(r); }), 0);
        EXPECT_TRUE(reports.messages.empty()) << (reports.messages.empty() ? "" : reports.messages[0]);
        ASSERT_EQ(read.GetNumBones(), 4);
        for (int i = 0; i < 4; ++i) {
            const phyBone& a = source.GetBone(i);
            const phyBone& b = read.GetBone(i);
            EXPECT_EQ(b.m_index, i);
            EXPECT_EQ(b.m_parent, a.m_parent);
            EXPECT_EQ(b.m_nextSibling, a.m_nextSibling);
            EXPECT_EQ(b.m_childCount, a.m_childCount);
            EXPECT_SAME_FLOAT(b.m_radius, a.m_radius);
            EXPECT_EQ(b.GetName(), a.GetName());
            // Unlike CopyTo, reading creates shared data of its own.
            EXPECT_NE(b.GetSharedDataHandle().Get(), a.GetSharedDataHandle().Get());
            EXPECT_EQ(b.GetInverseBindMatrix(), a.GetInverseBindMatrix());
            EXPECT_EQ(b.GetBoundingVolume() != nullptr, a.GetBoundingVolume() != nullptr) << i;
        }
        const phyBone& readSpine = read.GetBone(1);
        EXPECT_EQ(readSpine.m_position, matVector3(0, 1.5f, -0.25f));  // the rest pose
        EXPECT_EQ(readSpine.m_scale, matVector3(2, 2, 0.5f));
        EXPECT_EQ(readSpine.m_orientation, matQuaternion(0, 0.6f, 0, 0.8f));
        ASSERT_EQ(readSpine.GetBoundingVolume()->GetType(), phyBVTypes::Capsule);
        EXPECT_SAME_FLOAT(readSpine.GetBoundingVolume()->GetRadius(), volume->GetRadius());
        EXPECT_EQ(read.GetBone(2).GetBoundingVolume()->GetType(), phyBVTypes::Sphere);
        // No transform is stored as current, so everything must be worked out after reading.
        EXPECT_EQ(read.GetDirtyFlags(), uint32_t(phySkeletonDirtyAll));
    }
}

namespace {

// The three links just as they go into the file. Nothing checks them here, which lets the tests
// store contradictions.
struct StoredBone {
    int32_t parent, next, children;
};

// Writes a binary skeleton by hand. The count is passed apart from the bones so that it may
// disagree with them, and version 1 of 'BDAT' leaves out the scale.
std::string SkeletonChunk(uint32_t count, std::vector<StoredBone> bones, uint32_t bdatVersion = 2)
{
    return WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) {
        w.BeginChunk(phyTag("PSKE"), 1);
        w.WriteUint32(&count);
        for (const StoredBone& b : bones) {
            // The scale is 3 so that a value taken from the file cannot be mistaken for the
            // default of 1.
            const float radius = 0, q[4] = {0, 0, 0, 1}, p[3] = {0, 0, 0}, s[3] = {3, 3, 3};
            const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            w.BeginChunk(phyTag("PBON"), 1);
            w.WriteInt32(&b.parent);
            w.WriteInt32(&b.next);
            w.WriteInt32(&b.children);
            w.WriteFloat(&radius);
            w.BeginChunk(phyTag("BDAT"), bdatVersion);
            w.WriteString("bone");
            w.WriteFloatArray(4, q);
            w.WriteFloatArray(3, p);
            if (bdatVersion == 2)
                w.WriteFloatArray(3, s);
            w.WriteFloatArray(16, m);
            // Closes 'BDAT' and then, on the next line, the 'PBON' around it.
            w.EndChunk();
            w.EndChunk();
        }
        w.EndChunk();
    });
}

}  // namespace

TEST(Skeleton, OlderBoneDataReadsWithUnitScale)
{
    phySkeleton s;
    ASSERT_EQ(ReadChunks(SkeletonChunk(2, {{-1, -1, 1}, {0, -1, 0}}, 1),
                         [&](stoChunkReader& r) { return s.Unserialize(r); }),
              0);
    EXPECT_EQ(s.GetBone(1).m_scale, matVector3(1, 1, 1));
    EXPECT_EQ(s.GetBone(1).GetBoundingVolume(), nullptr);
}

// A bone added at the end by growing the skeleton is a second root whose
// earlier root still names no next sibling, as growing leaves the links: what
// the writer stores that way must read back as it was written.
TEST(Skeleton, TwoRootSkeletonsReadBackAsWritten)
{
    // With parents -1, 0, -1 there are two roots, 0 and 2. Growing leaves bone 0 with next -1,
    // while RebuildLinks chains it to 2. Both forms have to survive a round trip unchanged.
    struct Case {
        const char* name;
        bool relink;
        StoredBone expected[3];
    } cases[] = {
        {"grown by one bone", false, {{-1, -1, 1}, {0, -1, 0}, {-1, -1, 0}}},
        {"links rebuilt", true, {{-1, 2, 1}, {0, -1, 0}, {-1, -1, 0}}},
    };
    for (const Case& c : cases) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(std::string(c.name) + ", " + ModeName(mode));
            phySkeleton source;
            Build(source, {-1, 0});
            // Grows the skeleton after Build has set the links, so bone 2 is added without any
            // link pointing to it.
            source.SetNumBones(3);
            source.GetBone(2).SetName("lumStaticGeometry");
            if (c.relink)
                source.RebuildLinks();
            const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(source.Serialize(w), 0); });
            PhysicsReports reports;
            phySkeleton read;
            ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return read.Unserialize(r); }), 0);
            EXPECT_TRUE(reports.messages.empty()) << (reports.messages.empty() ? "" : reports.messages[0]);
            ASSERT_EQ(read.GetNumBones(), 3);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(read.GetBone(i).m_parent, c.expected[i].parent) << i;
                EXPECT_EQ(read.GetBone(i).m_nextSibling, c.expected[i].next) << i;
                EXPECT_EQ(read.GetBone(i).m_childCount, c.expected[i].children) << i;
            }
            EXPECT_EQ(read.FindBoneIndexByName("lumStaticGeometry"), 2);
        }
    }
    // The same links laid out by hand, and a one-root file, read as stored.
    for (const std::string& bytes : {SkeletonChunk(3, {{-1, -1, 1}, {0, -1, 0}, {-1, -1, 0}}),
                                     SkeletonChunk(2, {{-1, -1, 1}, {0, -1, 0}})}) {
        phySkeleton s;
        PhysicsReports reports;
        EXPECT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return s.Unserialize(r); }), 0);
        EXPECT_TRUE(reports.messages.empty());
    }
}

// Each case must fail with exactly one message and leave the two-bone skeleton untouched, so the
// links have to be checked before anything is replaced.
TEST(Skeleton, CorruptChunksAreRefusedAndLeaveTheSkeletonAsItWas)
{
    const std::string links = "Invalid bone links unserializing phySkeleton";
    // The open -1 link is tolerated between roots alone: under a parent, bone 1 must name bone 2.
    // In the pre-order case bone 3 names parent 0 although root 2 already stands between them. In
    // the last count case two full bones take less than 3 * 141 = 423 bytes, so a count of 3
    // cannot fit.
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"parent at its own index", SkeletonChunk(2, {{-1, -1, 1}, {1, -1, 0}}), links},
        {"parent after the bone", SkeletonChunk(2, {{1, -1, 0}, {-1, -1, 1}}), links},
        {"parent below -1", SkeletonChunk(1, {{-2, -1, 0}}), links},
        {"sibling cycle", SkeletonChunk(3, {{-1, -1, 2}, {0, 2, 0}, {0, 1, 0}}), links},
        {"root linked to a child", SkeletonChunk(3, {{-1, 1, 1}, {0, -1, 0}, {-1, -1, 0}}), links},
        {"last root linked on", SkeletonChunk(2, {{-1, -1, 0}, {-1, 0, 0}}), links},
        {"wrong child count", SkeletonChunk(2, {{-1, -1, 5}, {0, -1, 0}}), links},
        {"not in pre-order", SkeletonChunk(4, {{-1, 2, 1}, {0, -1, 0}, {-1, -1, 1}, {0, -1, 0}}), links},
        {"-1 link under a parent", SkeletonChunk(3, {{-1, -1, 2}, {0, -1, 0}, {0, -1, 0}}), links},
        {"count beyond the chunk", SkeletonChunk(0x10000000u, {{-1, -1, 0}}),
         "Bone count 268435456 exceeds the chunk unserializing phySkeleton"},
        {"count one more than the bones", SkeletonChunk(3, {{-1, -1, 1}, {0, -1, 0}}),
         "Bone count 3 exceeds the chunk unserializing phySkeleton"},
        {"zeros where the bones should be", WriteChunks(stoChunkBinary, [](stoChunkWriter& w) {
             w.BeginChunk(phyTag("PSKE"), 1);
             const uint32_t count = 5;
             w.WriteUint32(&count);
             const uint8_t zero = 0;
             // 5 * 141 = 705 bytes is just enough for five of the smallest bones. The count
             // passes, and the read fails later, at the first missing bone chunk.
             for (int i = 0; i < 5 * 141; ++i)
                 w.WriteByte(&zero);
             w.EndChunk();
         }),
         "Bone 0 of 5 missing unserializing phySkeleton"},
        {"other tag", WriteChunks(stoChunkBinary, [](stoChunkWriter& w) { w.BeginChunk(phyTag("PBON"), 1), w.EndChunk(); }),
         "Invalid TAG unserializing phySkeleton"},
        {"other version", WriteChunks(stoChunkBinary, [](stoChunkWriter& w) { w.BeginChunk(phyTag("PSKE"), 2), w.EndChunk(); }),
         "Invalid chunk version (2) unserializing phySkeleton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phySkeleton s;
        // Has the shape checked at the end of the loop: two bones, the second below the first.
        Build(s, {-1, 0});
        PhysicsReports reports;
        EXPECT_EQ(ReadChunks(c.bytes, [&](stoChunkReader& r) { return s.Unserialize(r); }), -1);
        EXPECT_EQ(reports.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(s.GetNumBones(), 2);
        EXPECT_EQ(s.GetBone(1).m_parent, 0);
    }
}

// The smallest bones each form can store: a binary one of 141 bytes ('BDAT'
// version 1, an empty name) and a text one of 95 characters (one-character
// tokens and one blank after each). As many as the chunk holds read; one
// more is refused before anything is allocated.
TEST(Skeleton, CountsAreBoundByTheSmallestStoredBone)
{
    const std::string binaryBone = [] {
        std::string b = WriteChunks(stoChunkBinary, [](stoChunkWriter& w) {
            const int32_t root = -1, none = -1, children = 0;
            // Large enough for the longest array below, the 16 floats of the matrix. WriteFloat
            // takes its first element as the radius.
            const float zero[16] = {};
            w.BeginChunk(phyTag("PBON"), 1);
            w.WriteInt32(&root);
            w.WriteInt32(&none);
            w.WriteInt32(&children);
            w.WriteFloat(zero);
            // Version 1 saves the scale's three floats, 12 bytes, which makes it the smaller of
            // the two forms.
            w.BeginChunk(phyTag("BDAT"), 1);
            w.WriteString("");
            w.WriteFloatArray(4, zero);
            w.WriteFloatArray(3, zero);
            w.WriteFloatArray(16, zero);
            w.EndChunk();
            w.EndChunk();
        });
        return b.substr(8); // without the file header
    }();
    ASSERT_EQ(binaryBone.size(), 141u);
    std::string textBone = "CHUNK \"PBON\" 1 { -1 -1 0 0 CHUNK \"BDAT\" 1 { \"\" ";
    // 4 floats of rotation, 3 of position and 16 of matrix make 23.
    for (int i = 0; i < 23; ++i)
        textBone += "0 ";
    textBone += "} } ";
    // Two characters more than the smallest: the two "-1" links.
    ASSERT_EQ(textBone.size(), 97u);
    std::string smallestText = textBone;
    // Dropping the two minus signs turns 97 characters into 95. The bones then name parent 0, and
    // for bone 0 that is itself.
    smallestText.replace(smallestText.find("-1 -1"), 5, "0 0"); // parent 0 is refused later, not counted
    ASSERT_EQ(smallestText.size(), 95u);

    // Writes a chunk holding the count alone, appends finished bones behind it and corrects the
    // stored size, so that count and contents can differ.
    auto binaryFile = [&](uint32_t count, int bones) {
        std::string head = WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(phyTag("PSKE"), 1);
            w.WriteUint32(&count);
            w.EndChunk();
        });
        std::string body;
        for (int i = 0; i < bones; ++i)
            body += binaryBone;
        // The 4 is the count itself. With three bones the size is 4 + 3 * 141 = 427.
        const uint32_t size = uint32_t(4 + body.size());
        // The size sits at byte 12, after the 8 byte file header and the 4 byte tag.
        std::memcpy(&head[8 + 4], &size, 4); // the data size after the header
        return head + body;
    };
    auto textFile = [&](uint32_t count, const std::string& bone, int bones) {
        std::string file = "CHNKTLXX\r\nCHUNK \"PSKE\" 1 { " + std::to_string(count) + " ";
        for (int i = 0; i < bones; ++i)
            file += bone;
        return file + "}";
    };
    // Three binary bones fill 423 bytes exactly and a fourth would need 564. In text, three
    // smallest bones take 285 characters and four would need 380. With three counted the bound is
    // met, so the error comes from the links instead.
    struct Case {
        const char* name;
        std::string bytes;
        // 2 bones mean that the skeleton built before the read is still there.
        int result, bones;
        const char* message;
    } cases[] = {
        {"binary, three bones", binaryFile(3, 3), 0, 3, nullptr},
        {"binary, a fourth counted", binaryFile(4, 3), -1, 2,
         "Bone count 4 exceeds the chunk unserializing phySkeleton"},
        {"text, three bones", textFile(3, textBone, 3), 0, 3, nullptr},
        {"text, three of the smallest counted", textFile(3, smallestText, 3), -1, 2,
         "Invalid bone links unserializing phySkeleton"},
        {"text, four of the smallest counted", textFile(4, smallestText, 3), -1, 2,
         "Bone count 4 exceeds the chunk unserializing phySkeleton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phySkeleton s;
        Build(s, {-1, 0});
        PhysicsReports reports;
        EXPECT_EQ(ReadChunks(c.bytes, [&](stoChunkReader& r) { return s.Unserialize(r); }), c.result);
        EXPECT_EQ(s.GetNumBones(), c.bones);
        if (c.message) {
            EXPECT_EQ(reports.messages, std::vector<std::string>{c.message});
        } else {
            // The streamed messages[0] is evaluated only if the check fails, and then there is a
            // message to show.
            EXPECT_TRUE(reports.messages.empty()) << reports.messages[0];
        }
    }
}

// The primary volume belongs to a bone's data: when the bone goes, the
// skeleton no longer names it, and a bone moved down keeps its volume.
TEST(Skeleton, ThePrimaryVolumeGoesWithItsBone)
{
    // 0 root: children 1 (volume 0.5) and 2 (volume 2, with child 3).
    auto make = [](phySkeleton& s, int primary) {
        // Bone 3 is the child of bone 2, so removing 2 takes both and removing 1 takes one.
        Build(s, {-1, 0, 0, 2});
        // This sphere is the one volume in the skeleton, whichever bone gets it, so it is bound to
        // become the primary one.
        auto* volume = new phyBVSphere;
        volume->Set({0, 0, 0}, 1);
        s.GetBone(primary).SetBoundingVolume(volume);
        // Must run before the primary volume is asked for; setting a volume on a bone does not go
        // through the skeleton.
        s.UpdateBoundingRadii();
        EXPECT_EQ(s.GetPrimaryVolume(), volume);
        EXPECT_EQ(s.GetPrimaryBoneIndex(), primary);
        // Callers may compare this address but not read through it once the bone is gone, as the
        // volume belongs to the bone.
        return volume;
    };
    // A valid skeleton of one root without a volume, so reading it replaces the bones and leaves
    // no primary volume.
    const std::string stored = SkeletonChunk(1, {{-1, -1, 0}});
    struct Case {
        const char* name;
        int primary;
        std::function<void(phySkeleton&)> change;
        bool kept;
        // With no primary volume the index goes back to 0, so test the volume and not the index to
        // learn whether there is one. When bone 1 is removed, the volume's bone moves from 2 to 1.
        int index;
    } cases[] = {
        {"cleared", 2, [](phySkeleton& s) { s.Clear(); }, false, 0},
        {"read again", 2,
         [&](phySkeleton& s) { EXPECT_EQ(ReadChunks(stored, [&](stoChunkReader& r) { return s.Unserialize(r); }), 0); },
         false, 0},
        {"its bone removed", 2, [](phySkeleton& s) { EXPECT_EQ(s.RemoveBone(2), 2); }, false, 0},
        {"its parent removed", 3, [](phySkeleton& s) { EXPECT_EQ(s.RemoveBone(2), 2); }, false, 0},
        {"an earlier bone removed", 2, [](phySkeleton& s) { EXPECT_EQ(s.RemoveBone(1), 1); }, true, 1},
        {"a later bone removed", 1, [](phySkeleton& s) { EXPECT_EQ(s.RemoveBone(2), 2); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phySkeleton s;
        phyBVSphere* volume = make(s, c.primary);
        c.change(s);
        if (c.kept) {
            EXPECT_EQ(s.GetPrimaryVolume(), volume);
            // Stops here if the index is past the end, since the next line uses it to fetch a
            // bone.
            ASSERT_LT(s.GetPrimaryBoneIndex(), s.GetNumBones());
            EXPECT_EQ(s.GetBone(s.GetPrimaryBoneIndex()).GetBoundingVolume(), volume);
        } else {
            EXPECT_EQ(s.GetPrimaryVolume(), nullptr);
        }
        EXPECT_EQ(s.GetPrimaryBoneIndex(), c.index);
    }
}
