// The half-space: containment, crossings, placement, setters and 'HALF'.
#include "particle_test_support.h"

#include "lumarc/particle/pfxHalfSpace.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <memory>

using namespace pfxtest;

// Tests a plane kept in two forms, the stored one and the world one used for containment. The
// first tests fix the sign and boundary rules, then the difference between a normal as stored and
// as returned by a crossing. The placement test moves the world plane and lets a setter restore
// it, and the chunk test checks that a full read refreshes it while a failed read does not.
class HalfSpaceTest : public ParticleTest {};

// The default plane y = -1, normal up.
TEST_F(HalfSpaceTest, ContainmentAndCrossings)
{
    pfxHalfSpace space;
    // A point is inside when normal · point + distance is at least 0; here -1 + 1 = 0, so the
    // plane itself belongs to the space.
    EXPECT_TRUE(space.Contains(matVector3(0, -1, 0)));
    EXPECT_TRUE(space.Contains(matVector3(5, 0, -7)));
    EXPECT_FALSE(space.Contains(matVector3(0, -1.001f, 0)));
    struct Case {
        matVector3 from, to;
        bool hit;
    } cases[] = {
        {{0, 0, 0}, {0, -2, 0}, true},
        {{0, -2, 0}, {0, 0, 0}, true},
        {{0, 0, 0}, {0, -1, 0}, false},  // touching
        {{0, 0, 0}, {0, 5, 0}, false},
    };
    for (const Case& c : cases) {
        matVector3 normal(9, 9, 9);
        EXPECT_EQ(space.Intersect(c.from, c.to, normal), c.hit) << c.from.y << " -> " << c.to.y;
        // Both crossing directions give the same upward normal, so it does not turn to face the
        // step. A miss must leave the caller's value untouched.
        EXPECT_TRUE(Near(normal, c.hit ? matVector3(0, 1, 0) : matVector3(9, 9, 9)));
    }
}

// SetNormal keeps the length (2y + 1 >= 0: y >= -0.5) while Intersect hands
// out the unit normal; the two-argument constructor normalises.
TEST_F(HalfSpaceTest, NormalsAsStoredAndAsHandedOut)
{
    struct Noticed : pfxHalfSpace {
        void PropertyChanged(const char* name) override { notices.push_back(name); }
        std::vector<std::string> notices;
    } space;
    space.SetNormal(matVector3(0, 2, 0));
    EXPECT_EQ(space.notices, (std::vector<std::string>{"NormalX", "NormalY", "NormalZ"}));
    EXPECT_TRUE(Near(space.GetNormal(), matVector3(0, 2, 0)));
    // The doubled normal moves the boundary: 2 * -0.5 + 1 = 0 is still inside, while -0.51 gives
    // -0.02.
    EXPECT_TRUE(space.Contains(matVector3(0, -0.5f, 0)));
    EXPECT_FALSE(space.Contains(matVector3(0, -0.51f, 0)));
    matVector3 normal;
    ASSERT_TRUE(space.Intersect(matVector3(0, 0, 0), matVector3(0, -2, 0), normal));
    EXPECT_TRUE(Near(normal, matVector3(0, 1, 0)));
    space.notices.clear();
    space.SetNormalX(0.5f);
    EXPECT_EQ(space.notices, std::vector<std::string>{"Normal"});

    pfxHalfSpace made(matVector3(0, 2, 0), 1);
    EXPECT_TRUE(Near(made.GetNormal(), matVector3(0, 1, 0)));
    // A zero normal stays zero instead of being divided by its length. Every point then evaluates
    // to the distance 1, so no step can change sign and cross.
    pfxHalfSpace zero(matVector3(0, 0, 0), 1);
    EXPECT_TRUE(Near(zero.GetNormal(), matVector3(0, 0, 0)));
    EXPECT_FALSE(zero.Intersect(matVector3(0, 0, 0), matVector3(0, -2, 0), normal));
}

// Moved by (0, 3, 0): the plane y = 2 (distance -2); a setter brings the
// stored plane back; a clone tests its own untransformed plane.
TEST_F(HalfSpaceTest, Placement)
{
    pfxHalfSpace space;
    matTransform move;
    move.SetPosition(matVector3(0, 3, 0));
    space.UpdateTransform(&move);
    EXPECT_TRUE(Near(space.GetWorldNormal(), matVector3(0, 1, 0)));
    // The plane y = 2 written as y - 2 = 0.
    EXPECT_FLOAT_EQ(space.GetWorldDistance(), -2.0f);
    EXPECT_FALSE(space.Contains(matVector3(0, 1.9f, 0)));
    std::unique_ptr<pfxSpace> clone(space.Clone());
    EXPECT_TRUE(clone->Contains(matVector3(0, 1.9f, 0)));
    EXPECT_TRUE(clone->Contains(matVector3(0, -1, 0)));
    // The distance is already 1 by default, so this also shows that setting an equal value still
    // resets the world plane.
    space.SetDistance(1);
    EXPECT_FLOAT_EQ(space.GetWorldDistance(), 1.0f);
    EXPECT_TRUE(space.Contains(matVector3(0, 1.9f, 0)));
}

TEST_F(HalfSpaceTest, Chunk)
{
    const Bytes file = BinaryFile(Chunk(pfxTag("HALF"), 1, FloatBody({0, 3, 0, 1.5f})));
    pfxHalfSpace space;
    // Set through the setter because the two-argument constructor would shorten the normal to (0,
    // 1, 0), and the file must hold the 3.
    space.SetNormal(matVector3(0, 3, 0));
    space.SetDistance(1.5f);
    EXPECT_EQ(WriteObject(stoChunkBinary, space), file);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, space);
        SaveSeed("particle_space_chunk", "half", mode, bytes);
        pfxHalfSpace back;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return back.Unserialize(r); }), 0);
        EXPECT_TRUE(Near(back.GetNormal(), matVector3(0, 3, 0)));
        EXPECT_EQ(back.GetDistance(), 1.5f);
        // The world normal follows the one read and keeps its length of 3.
        EXPECT_TRUE(Near(back.GetWorldNormal(), matVector3(0, 3, 0)));
    }
    pfxSpace* made = nullptr;
    EXPECT_EQ(Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxSpace>::Create(r, made); }), 0);
    // Owned before the assertion below, so a failure there does not leak the object.
    std::unique_ptr<pfxSpace> owned(made);
    ASSERT_NE(dynamic_cast<pfxHalfSpace*>(made), nullptr);
    EXPECT_EQ(made->GetClass()->GetParent()->GetName(), "pfxSpace");

    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    } refused[] = {
        {"tagged SPHE", BinaryFile(Chunk(pfxTag("SPHE"), 1, FloatBody({0, 1, 0, 1}))),
         "Invalid TAG unserializing pfxHalfSpace"},
        {"version 2", BinaryFile(Chunk(pfxTag("HALF"), 2, FloatBody({0, 1, 0, 1}))),
         "Invalid chunk version unserializing pfxHalfSpace"},
        {"no distance", BinaryFile(Chunk(pfxTag("HALF"), 1, FloatBody({1, 0, 0}))), nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxHalfSpace target;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return target.Unserialize(r); }), -1);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        } else {
            // The normal read stays; the world plane is not refreshed.
            EXPECT_TRUE(Near(target.GetNormal(), matVector3(1, 0, 0)));
            // Still the default upward normal, although the stored one already points along x.
            EXPECT_TRUE(Near(target.GetWorldNormal(), matVector3(0, 1, 0)));
        }
    }
}
