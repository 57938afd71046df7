// The box space: containment, the crossing steps and their normals, its
// placement, setters and the 'BOXS' chunk.
#include "particle_test_support.h"

#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxSpace.h"

#include <cmath>
#include <memory>

using namespace pfxtest;

namespace {

// Records the notices the setters send.
class NoticedBox : public pfxBox {
public:
    void PropertyChanged(const char* name) override { notices.push_back(name); }
    std::vector<std::string> notices;
};

Bytes FloatWords(std::initializer_list<float> values)
{
    return FloatBody(values);
}

} // namespace

class BoxSpaceTest : public ParticleTest {};

// Steps against a box of Dimension (2, 2, 2) at the origin (faces at +-1).
TEST_F(BoxSpaceTest, StepsAndTheirNormals)
{
    struct Case {
        const char* what;
        matVector3 dimension;
        bool invert;
        matVector3 from, to;
        bool hit;
        matVector3 normal;
    } cases[] = {
        {"enters through the top", {2, 2, 2}, false, {0, 5, 0}, {0, 0.5f, 0}, true, {0, 1, 0}},
        {"the same step inverted", {2, 2, 2}, true, {0, 5, 0}, {0, 0.5f, 0}, false, {}},
        {"leaves through the top inverted", {2, 2, 2}, true, {0, 0.5f, 0}, {0, 1.5f, 0}, true, {0, -1, 0}},
        {"leaving a plain box", {2, 2, 2}, false, {0, 0.5f, 0}, {0, 1.5f, 0}, false, {}},
        {"through the whole box", {2, 2, 2}, false, {0, 5, 0}, {0, -5, 0}, false, {}},
        {"staying inside", {2, 2, 2}, false, {0, 0.5f, 0}, {0, -0.5f, 0}, false, {}},
        // Both the top and the +x face are within 0.1 of the start.
        {"across the top +x edge", {2, 2, 2}, false, {1.05f, 1.05f, 0}, {0.9f, 0.9f, 0}, true,
         {0.70710677f, 0.70710677f, 0}},
        {"negative dimensions as their size", {-2, 2, -2}, false, {0, 5, 0}, {0, 0.5f, 0}, true, {0, 1, 0}},
        {"enters through -z", {2, 2, 2}, false, {0, 0, -3}, {0, 0, -0.5f}, true, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxBox box(matVector3(0, 0, 0), c.dimension, matVector3(0, 0, 0), c.invert);
        matVector3 normal(9, 9, 9);
        EXPECT_EQ(box.Intersect(c.from, c.to, normal), c.hit);
        if (c.hit) {
            EXPECT_TRUE(Near(normal, c.normal)) << normal.x << ", " << normal.y << ", " << normal.z;
        }
    }
}

// Bounds included, Invert not counted; a default box holds its centre only.
TEST_F(BoxSpaceTest, Containment)
{
    pfxBox box(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false);
    pfxBox inverted(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), true);
    struct Case {
        matVector3 point;
        bool inside;
    } cases[] = {{{1, 1, 1}, true}, {{-1, 0, 0}, true}, {{1.0001f, 0, 0}, false}, {{0, 0, -1.0001f}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(box.Contains(c.point), c.inside) << c.point.x << ", " << c.point.y << ", " << c.point.z;
        EXPECT_EQ(inverted.Contains(c.point), c.inside);
    }
    pfxBox empty;
    EXPECT_TRUE(empty.Contains(matVector3(0, 0, 0)));
    EXPECT_FALSE(empty.Contains(matVector3(0.001f, 0, 0)));
    EXPECT_FALSE(empty.Contains(matVector3(0, 0, -0.001f)));
}

// Rotation in degrees through the yaw (y), pitch (x), roll (z) quaternion;
// a parent applied every frame places the box afresh each time: the own
// matrix (a quarter turn about y, then the centre) applied to the parent's
// position (10, 0, 0) gives (0, 0, -10) + (1, 0, 0), scale staying 1.
TEST_F(BoxSpaceTest, RotationAndPlacement)
{
    const float h = 0.70710677f;
    struct Case {
        matVector3 rotation;
        matQuaternion q;
    } cases[] = {{{0, 90, 0}, {0, h, 0, h}}, {{90, 0, 0}, {h, 0, 0, h}}, {{0, 0, 90}, {0, 0, h, h}}};
    for (const Case& c : cases) {
        pfxBox box(matVector3(0, 0, 0), matVector3(4, 2, 2), c.rotation, false);
        const matQuaternion& q = box.GetTransform().GetOrientation();
        EXPECT_NEAR(q.x, c.q.x, 1e-6f);
        EXPECT_NEAR(q.y, c.q.y, 1e-6f);
        EXPECT_NEAR(q.z, c.q.z, 1e-6f);
        EXPECT_NEAR(q.w, c.q.w, 1e-6f);
    }
    // Turned about y, the long axis runs along z.
    pfxBox turned(matVector3(0, 0, 0), matVector3(4, 2, 2), matVector3(0, 90, 0), false);
    EXPECT_TRUE(turned.Contains(matVector3(0, 0, 1.9f)));
    EXPECT_FALSE(turned.Contains(matVector3(1.9f, 0, 0)));

    pfxBox placed(matVector3(1, 0, 0), matVector3(2, 2, 2), matVector3(0, 90, 0), false);
    matTransform parent;
    parent.SetPosition(matVector3(10, 0, 0));
    for (int frame = 0; frame < 3; ++frame)
        placed.UpdateTransform(&parent);
    EXPECT_TRUE(Near(placed.GetTransform().GetPosition(), matVector3(1, 0, -10)));
    EXPECT_TRUE(Near(placed.GetTransform().GetScale(), matVector3(1, 1, 1)));
    EXPECT_TRUE(placed.Contains(matVector3(1, 0, -10)));
    // A clone is placed without the parent.
    std::unique_ptr<pfxSpace> clone(placed.Clone());
    auto* box = dynamic_cast<pfxBox*>(clone.get());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(Near(box->GetTransform().GetPosition(), matVector3(1, 0, 0)));
    EXPECT_TRUE(box->Contains(matVector3(1, 0, 0)));
}

// A vector setter tells of its components, a component setter of its
// vector; both rebuild the placement.
TEST_F(BoxSpaceTest, SettersTellAndRebuild)
{
    NoticedBox box;
    box.SetDimension(matVector3(2, 2, 2));
    EXPECT_EQ(box.notices, (std::vector<std::string>{"DimensionX", "DimensionY", "DimensionZ"}));
    box.notices.clear();
    box.SetCenterX(5);
    EXPECT_EQ(box.notices, std::vector<std::string>{"Center"});
    EXPECT_TRUE(box.Contains(matVector3(5.9f, 0, 0)));
    EXPECT_FALSE(box.Contains(matVector3(0, 0, 0)));
    box.notices.clear();
    box.SetRotation(matVector3(0, 90, 0));
    box.SetDimensionX(4);
    EXPECT_EQ(box.notices, (std::vector<std::string>{"RotationX", "RotationY", "RotationZ", "Dimension"}));
    EXPECT_TRUE(box.Contains(matVector3(5, 0, 1.9f)));
}

// 'BOXS' version 1: Invert, Center, Dimension, Rotation.
TEST_F(BoxSpaceTest, Chunk)
{
    const Bytes body = Concat({{1}, FloatWords({1, 2, 3, 4, 5, 6, 0, 90, 0})});
    const Bytes file = BinaryFile(Chunk(pfxTag("BOXS"), 1, body));
    pfxBox box(matVector3(1, 2, 3), matVector3(4, 5, 6), matVector3(0, 90, 0), true);
    EXPECT_EQ(WriteObject(stoChunkBinary, box), file);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        int written = -1;
        const Bytes bytes = WriteObject(mode, box, &written);
        EXPECT_EQ(written, 0);
        SaveSeed("particle_space_chunk", "box", mode, bytes);
        pfxBox back;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return back.Unserialize(r); }), 0);
        EXPECT_TRUE(back.GetInvert());
        EXPECT_TRUE(Near(back.GetCenter(), matVector3(1, 2, 3)));
        EXPECT_TRUE(Near(back.GetDimension(), matVector3(4, 5, 6)));
        EXPECT_TRUE(Near(back.GetRotation(), matVector3(0, 90, 0)));
        // Rebuilt on reading.
        EXPECT_TRUE(back.Contains(matVector3(1, 2, 3 + 1.9f)));
    }
    // Through the space factory by tag.
    pfxSpace* made = nullptr;
    EXPECT_EQ(Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxSpace>::Create(r, made); }), 0);
    std::unique_ptr<pfxSpace> owned(made);
    ASSERT_NE(dynamic_cast<pfxBox*>(made), nullptr);
    EXPECT_EQ(made->GetClass()->GetName(), "pfxBox");
    EXPECT_EQ(made->GetClass()->GetParent()->GetName(), "pfxSpace");
    EXPECT_EQ(proClassRegistry::FindClass("pfxSpace")->GetParent()->GetName(), "proObject");
    EXPECT_EQ(proClassRegistry::CreateInstance("pfxSpace"), nullptr);
}

// Refusals with their texts; a chunk with no Invert byte fails, the vectors
// after it are read untested.
TEST_F(BoxSpaceTest, ChunkRefusals)
{
    struct Case {
        const char* what;
        Bytes file;
        int result;
        const char* text;
    } cases[] = {
        {"another tag", BinaryFile(Chunk(pfxTag("CYLS"), 1, {0})), -1, "Invalid TAG unserializing pfxBox"},
        {"version 2", BinaryFile(Chunk(pfxTag("BOXS"), 2, {0})), -1, "Invalid chunk version unserializing pfxBox"},
        {"version 0", BinaryFile(Chunk(pfxTag("BOXS"), 0, {0})), -1, "Invalid chunk version unserializing pfxBox"},
        {"no Invert", BinaryFile(Chunk(pfxTag("BOXS"), 1, {})), -1, nullptr},
        {"cut after the centre", BinaryFile(Chunk(pfxTag("BOXS"), 1, Concat({{1}, FloatWords({7, 8, 9})}))), 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxBox box(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false);
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return box.Unserialize(r); }), c.result);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        }
    }
    pfxBox cut;
    Read(cases[4].file, [&](stoChunkReader& r) { return cut.Unserialize(r); });
    EXPECT_TRUE(Near(cut.GetCenter(), matVector3(7, 8, 9)));
    EXPECT_TRUE(cut.GetInvert());
}
