// Morph weights: the 'MWGT' chunk (hand-built bytes, round trips in both
// forms, damaged chunks), the weights as animation targets and the finder
// that binds morph-weight tracks to a body's arrays. The morphed piece: the
// base-weight rule of its processor morphs for packed and streamed targets,
// the fast routines against the general one, the choice between device and
// processor morphing with the 16-input budget, 'GMPH' and copies.
#include "support/effect_instance_fixture.h"

#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Registers the text in the global string table, so equal texts give equal ids and names can be
// compared by id. The round-trip test relies on the empty text giving the same id as an unnamed
// array or target.
utlStringId MorphId(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

// Gives the callback a writer over a memory file and returns the bytes it produced. The inner
// block ends the writer's life before the file is measured, so the length and the copy below are
// taken from a file that nothing is still writing to.
std::string Write(int mode, const std::function<void(stoChunkWriter&)>& write)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode, false, true);
        write(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    // Writing leaves the file position behind the last byte, so without the rewind the read would
    // start at the end of the data.
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// The counterpart of Write: runs the callback on a reader over the given bytes and passes its
// result through, 0 for success and -1 for a refused chunk in the tests here. The copy of the
// bytes is declared first, so it outlives the file and the reader that look at it.
int Read(const std::string& bytes, int mode, const std::function<int(stoChunkReader&)>& read)
{
    std::string data = bytes;
    stoFileMemory file(data.data(), int(data.size()));
    stoChunkReader reader(&file, mode, false);
    return read(reader);
}

// Builds a named array whose current and rest weights both start at the given values; a test that
// needs the two to differ overwrites one side afterwards. The name list may be shorter than the
// weights, which leaves the later targets unnamed, or longer, in which case the surplus is ignored
// because the loop runs over the weights.
utlRefHandle<gfxMorphWeightArrayImpl> Array(const char* name, const std::vector<float>& weights,
                                             const std::vector<const char*>& names = {})
{
    utlRefHandle<gfxMorphWeightArrayImpl> a(new gfxMorphWeightArrayImpl);
    a->Init(int(weights.size()), MorphId(name));
    for (size_t i = 0; i < weights.size(); ++i) {
        a->GetWeights()[i] = weights[i];
        a->GetRestWeights()[i] = weights[i];
        if (i < names.size())
            a->SetTargetName(int(i), names[i]);
    }
    return a;
}

const char* ModeName(int mode) { return mode == stoChunkText ? "text" : "binary"; }

TEST(MorphWeights, BinaryChunkMatchesHandBuiltBytes)
{
    // The rest weights 0.5 and -2.0 must reach the chunk. Changing one current weight to 7 makes
    // the byte comparison fail if the writer takes its values from the wrong list.
    auto a = Array("Lip", {0.5f, -2.0f}, {"", "Up"});
    a->GetWeights()[1] = 7.0f; // the current weights are not stored
    // The length 36 is passed explicitly because the literal contains zero bytes, at which a plain
    // C string would end. The stored size of 20 leaves out the first 16 bytes and counts from the
    // name: 4 for "Lip" with its terminator, 4 for the count, 8 for two floats, 1 for the empty
    // name and 3 for "Up".
    const std::string want("\x54\x47\x57\x4D"  // 'MWGT', first character most significant
                           "\x14\0\0\0"        // 20 bytes of data
                           "\x01\0\0\0"        // version 1
                           "\0\0\0\0"
                           "Lip\0"
                           "\x02\0\0\0"        // count
                           "\0\0\0\x3F"        // 0.5
                           "\0\0\0\xC0"        // -2.0
                           "\0"                // unnamed target
                           "Up\0",
                           36);
    EXPECT_EQ(Write(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(a->Serialize(w), 0); }), want);
}

TEST(MorphWeights, ChunksRoundTripInBothForms)
{
    // The table covers an array with some unnamed targets, an array without a name, and one
    // without weights, since an empty list still has to survive as a valid chunk with count 0.
    struct Case {
        const char* name;
        std::vector<float> rest;
        std::vector<const char*> targets;
    } cases[] = {
        {"Face", {0.25f, -1.5f, 0.001f}, {"", "JawOpen", "BrowUp"}},
        {"", {1.0f}, {"Only"}},
        {"Empty", {}, {}},
    };
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ModeName(mode) << " " << c.name);
            auto a = Array(c.name, c.rest, c.targets);
            // Moves every current weight away from its rest value. Reading back the rest value in
            // both lists then shows that the current weights were neither stored nor left unset by
            // the reader.
            for (int i = 0; i < a->GetCount(); ++i)
                a->GetWeights()[i] = 9.0f;
            const std::string bytes = Write(mode, [&](stoChunkWriter& w) { EXPECT_EQ(a->Serialize(w), 0); });
            utlRefHandle<gfxMorphWeightArrayImpl> b(new gfxMorphWeightArrayImpl);
            ASSERT_EQ(Read(bytes, mode, [&](stoChunkReader& r) { return b->Unserialize(r); }), 0);
            EXPECT_EQ(b->GetName(), MorphId(c.name));
            EXPECT_EQ(b->GetName().IsValid(), c.name[0] != 0) << "an empty name reads back as none";
            ASSERT_EQ(b->GetCount(), int(c.rest.size()));
            for (int i = 0; i < b->GetCount(); ++i) {
                // The comparison is exact in the text form too, so 0.001, which has no exact
                // binary form, must be written with enough digits to read back as the very same
                // float.
                EXPECT_EQ(b->GetRestWeights()[i], c.rest[size_t(i)]);
                EXPECT_EQ(b->GetWeights()[i], c.rest[size_t(i)]) << "current weights start at the rest weights";
                EXPECT_EQ(b->GetTarget(i)->GetName(), MorphId(c.targets[size_t(i)]));
            }
        }
    }
}

// Writes an 'MWGT'-like chunk field by field.
std::string Raw(int mode, uint32_t tag, uint32_t version, int32_t count, int floats, int names)
{
    // The count is written as given, while floats and names say how many entries really follow, so
    // the two can be made to disagree. For example, count 3 with 3 floats and 2 names gives a
    // chunk that ends where the third name should start.
    return Write(mode, [&](stoChunkWriter& w) {
        w.BeginChunk(tag, version);
        w.WriteString("Arr");
        w.WriteInt32(&count);
        const float f = 0.5f;
        for (int i = 0; i < floats; ++i)
            w.WriteFloat(&f);
        for (int i = 0; i < names; ++i)
            w.WriteString("n");
        w.EndChunk();
    });
}

// Two kinds of damage are told apart: a tag, version or count that can be rejected by itself must
// produce a report, while a chunk whose entries run out part way must fail with -1 but is not
// checked for a report.
TEST(MorphWeights, DamagedChunksAreRefusedWithoutLargeAllocations)
{
    const uint32_t mwgt = assFourCC('M', 'W', 'G', 'T');
    struct Case {
        const char* name;
        uint32_t tag, version;
        int32_t count;
        int floats, names;
        const char* report; // null: no report expected
    } cases[] = {
        {"wrong tag", assFourCC('M', 'W', 'G', 'X'), 1, 1, 1, 1, "Invalid TAG unserializing gfxMorphWeightArrayImpl"},
        {"version 2", mwgt, 2, 1, 1, 1, "Invalid chunk version unserializing gfxMorphWeightArrayImpl"},
        {"version 0", mwgt, 0, 1, 1, 1, "Invalid chunk version unserializing gfxMorphWeightArrayImpl"},
        {"negative count", mwgt, 1, -1, 0, 0, "Weight count -1 exceeds the chunk unserializing gfxMorphWeightArrayImpl"},
        {"count past the chunk", mwgt, 1, 2000000000, 2, 2,
         "Weight count 2000000000 exceeds the chunk unserializing gfxMorphWeightArrayImpl"},
        {"a name missing", mwgt, 1, 3, 3, 2, nullptr},
        {"weights missing", mwgt, 1, 2, 1, 0, nullptr},
    };
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ModeName(mode) << " " << c.name);
            // The capture is made anew for each case, so a report left by an earlier case cannot
            // satisfy the check of a later one.
            mvtest::ReportCapture reports;
            utlRefHandle<gfxMorphWeightArrayImpl> a(new gfxMorphWeightArrayImpl);
            const std::string bytes = Raw(mode, c.tag, c.version, c.count, c.floats, c.names);
            EXPECT_EQ(Read(bytes, mode, [&](stoChunkReader& r) { return a->Unserialize(r); }), -1);
            if (c.report) {
                EXPECT_TRUE(reports.Saw(c.report));
            }
            // A refused array may have taken a plausible count before it ran out of data, such as
            // 3 in "a name missing". What it may not do is adopt the count of 2000000000, which
            // would mean storage sized by a number the chunk cannot back up.
            EXPECT_LE(a->GetCount(), 3);
        }
    }
    // The smallest entries fit exactly: three weights and three empty names.
    utlRefHandle<gfxMorphWeightArrayImpl> a(new gfxMorphWeightArrayImpl);
    // In the binary form an entry takes at least 5 bytes, 4 for the float and 1 for the terminator
    // of an empty name. Three entries therefore need exactly the 15 bytes that follow the count
    // here, and a size check that asked for one byte more would refuse a valid chunk.
    const std::string tight = Write(stoChunkBinary, [&](stoChunkWriter& w) {
        w.BeginChunk(mwgt, 1);
        w.WriteString("");
        const int32_t count = 3;
        w.WriteInt32(&count);
        const float f[3] = {1, 2, 3};
        w.WriteFloatArray(3, f);
        for (int i = 0; i < 3; ++i)
            w.WriteString("");
        w.EndChunk();
    });
    EXPECT_EQ(Read(tight, stoChunkBinary, [&](stoChunkReader& r) { return a->Unserialize(r); }), 0);
    EXPECT_EQ(a->GetCount(), 3);
}

TEST(MorphWeights, ActiveWeightsAndClones)
{
    // Any value other than zero makes an array active, negative and NaN included, provided it is
    // not at index 0. So {0, 0, 0.5} is active while {1, 0, 0} is not.
    struct Case {
        std::vector<float> weights;
        bool active;
    } cases[] = {
        {{}, false},
        {{1}, false},              // the first weight never counts
        {{1, 0, 0}, false},
        {{0, 0, 0.5f}, true},
        {{0.3f, -0.0f}, false},    // -0 is zero
        {{0, NAN}, true},
        {{0, -0.25f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.weights.size() << " weights");
        auto a = Array("A", c.weights, {"x", "y", "z"});
        EXPECT_EQ(a->HasActiveWeights(), c.active);
        utlRefHandle<gfxMorphWeightArrayImpl> copy(a->Clone());
        if (c.weights.empty()) {
            // An array without weights has nothing to clone, and Clone answers with null instead
            // of an empty array, so callers have to check the result.
            EXPECT_FALSE(copy.IsValid());
            continue;
        }
        ASSERT_TRUE(copy.IsValid());
        EXPECT_NE(copy.Get(), a.Get());
        EXPECT_EQ(copy->GetName(), a->GetName());
        ASSERT_EQ(copy->GetCount(), a->GetCount());
        for (int i = 0; i < a->GetCount(); ++i) {
            EXPECT_EQ(copy->GetTarget(i)->GetName(), a->GetTarget(i)->GetName());
            // NaN is unequal even to itself, so the check compares which weights are NaN instead
            // of comparing the values directly.
            EXPECT_EQ(std::isnan(copy->GetWeights()[i]), std::isnan(a->GetWeights()[i]));
        }
        // The copy's targets drive the copy's weights only.
        const float two = 2.0f;
        // Writing through a target of the copy must land in the copy's own storage. None of the
        // cases starts with a first weight of 2, so finding 2 in the source array could only come
        // from a target that still points at the old weights.
        copy->GetTarget(0)->SetState(&two);
        EXPECT_EQ(copy->GetWeights()[0], 2.0f);
        EXPECT_NE(a->GetWeights()[0], 2.0f);
    }
}

// A track carries two names, and both are needed: "Jaw" exists in "Face" and in "Body", and two
// arrays are called "Face". The search has to match the array name first and go on to the next
// array of that name when the target is not in it.
TEST(MorphWeights, TracksFindTheirWeightByArrayNameThenTargetName)
{
    auto face = Array("Face", {0, 0.25f, 0.5f}, {"", "Jaw", "Brow"});
    auto body = Array("Body", {0, 0}, {"", "Jaw"});
    auto face2 = Array("Face", {0, 0}, {"", "Smile"});
    const std::vector<utlRefHandle<gfxMorphWeightArrayImpl>> arrays = {face, body, face2};
    struct Case {
        const char* target;
        const char* array;
        anmTarget* want;
    } cases[] = {
        {"Jaw", "Face", face->GetTarget(1)},
        {"Brow", "Face", face->GetTarget(2)},
        {"Smile", "Face", face2->GetTarget(1)}, // the first array has none: passed over
        {"Jaw", "Body", body->GetTarget(1)},
        {"Nose", "Face", nullptr},
        {"Jaw", "Legs", nullptr},
    };
    anmAnimClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " in " << c.array);
        anmTrackMaster<KeyframeF> master;
        master.targetType = anmTargetMorph;
        // The track id holds the target's name and the parameter id holds the array's name.
        // Swapping the two would look for an array called "Jaw" and find nothing.
        master.SetTrackId(c.target);
        master.SetParamId(c.array);
        std::unique_ptr<anmTrackBase> track = master.CreateTrack(clock);
        EXPECT_EQ(gfxMorphWeightArrayImpl::FindTrackTarget(arrays, *track), c.want);
    }
    // The target is the weight: its state writes the current weight, its
    // default state is the rest weight, and letting go keeps it.
    anmTarget* jaw = face->GetTarget(1);
    // The rest weight of "Jaw" is 0.25, so writing 0.75 keeps the two values distinguishable:
    // GetState must give 0.75 from the current weights and GetDefaultState 0.25 from the rest
    // weights, even after Release.
    const float w = 0.75f;
    jaw->SetState(&w);
    jaw->Release();
    float state = 0, rest = 0;
    jaw->GetState(&state);
    jaw->GetDefaultState(&rest);
    EXPECT_EQ(face->GetWeights()[1], 0.75f);
    EXPECT_EQ(state, 0.75f);
    EXPECT_EQ(rest, 0.25f);
    EXPECT_EQ(face->FindTarget(MorphId("Brow")), face->GetTarget(2));
}

// ---- the morphed piece ----

const char* const kMorphEffect = R"(
float4x4 gWorld : World;
float gWeights[8] : MorphArray;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * gWeights[1], 1), gWorld); }
float4 PS() : COLOR { return 1; }
technique Rigid < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Packed < string VertexDecl = "position0 float3 normal0 float3"; int TransformMode = 2; int NumShaderInputs = 10; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Streamed < string VertexDecl = "position0 float3 normal0 float3"; int TransformMode = 3; int NumShaderInputs = 10; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// This effect has the rigid technique alone, with no TransformMode 2 or 3 and no morph weight
// parameter. A piece that loads it finds no technique for device morphing and has to fall back to
// the processor.
const char* const kRigidEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * 0.0, 1), gWorld); }
float4 PS() : COLOR { return 1; }
technique Rigid < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

using Floats = std::vector<float>;

// One element of every vertex of a slice, as floats.
Floats Element(const gfxVertexBuffer& stream, int usage, int floats = 3)
{
    // The result stays empty if the stream has no buffer, its layout lacks the usage or the lock
    // fails. Callers that compare with expected values see this as a size mismatch. The lookup is
    // for usage index 0, so the morph slots of a packed base are not what this reads.
    Floats out;
    gfxVertexBufferImpl* s = stream.Get();
    const D3DVERTEXELEMENT9* e = s ? s->GetDeclaration().FindElement(0, usage) : nullptr;
    const uint8_t* p = e ? s->Lock(0, s->GetCount(), D3DLOCK_READONLY) : nullptr;
    if (!p)
        return out;
    for (uint32_t i = 0; i < s->GetCount(); ++i) {
        // The scratch space holds four floats, which is the upper limit for the floats argument.
        float v[4];
        std::memcpy(v, p + i * s->GetStride() + e->Offset, sizeof(float) * size_t(floats));
        out.insert(out.end(), v, v + floats);
    }
    s->Unlock();
    return out;
}

// A vertex colour is one 32-bit word. Element hands over its four bytes in a float, and the copy
// below takes the bit pattern back out; converting the float to an integer would give a different
// number.
std::vector<uint32_t> Colours(const gfxVertexBuffer& stream)
{
    std::vector<uint32_t> out;
    for (float f : Element(stream, D3DDECLUSAGE_COLOR, 1)) {
        uint32_t c;
        std::memcpy(&c, &f, 4);
        out.push_back(c);
    }
    return out;
}

// The expected numbers are written with about seven digits, hence the small absolute tolerance.
// The size is asserted first so that the loop cannot index past a shorter result; that assertion
// leaves this helper, not the test that called it.
void ExpectNear(const Floats& got, const Floats& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 2e-6f) << "float " << i;
}

// Vertex bytes put together element by element.
struct VertexBytes {
    // The byte vector starts out zeroed, so an element that a test does not set reads as zero. The
    // picking test depends on this for its normals.
    VertexBytes(const effVertexDecl& d, uint32_t count) : decl(d), bytes(size_t(count) * d.GetVertexSize()) {}
    // The index is the usage index: 0 for the base element, 1 and up for the morph slots of a
    // packed layout. The copy is as long as the value list and is not checked against the
    // element's type, so the caller must pass as many floats as the element holds, three for a
    // position or a normal.
    void Put(uint32_t vertex, int usage, int index, const Floats& values)
    {
        const D3DVERTEXELEMENT9* e = decl.FindElement(index, usage);
        ASSERT_NE(e, nullptr);
        std::memcpy(&bytes[vertex * decl.GetVertexSize() + e->Offset], values.data(), values.size() * 4);
    }
    // For elements that are one packed word, here colours and blend indices, whose bits must
    // arrive unchanged and so cannot go through the float list of Put.
    void PutWord(uint32_t vertex, int usage, uint32_t word)
    {
        const D3DVERTEXELEMENT9* e = decl.FindElement(0, usage);
        ASSERT_NE(e, nullptr);
        std::memcpy(&bytes[vertex * decl.GetVertexSize() + e->Offset], &word, 4);
    }
    // The vertex count is worked back from the byte size, for example 56 bytes at a 28-byte layout
    // give 2 vertices, so the buffer always matches what the constructor sized.
    gfxVertexBuffer Slice(uint32_t flags = gfxBufferManaged) const
    {
        gfxVertexBuffer s;
        const uint32_t count = uint32_t(bytes.size() / decl.GetVertexSize());
        EXPECT_EQ(s.Create(decl, count, flags, nullptr), 0);
        EXPECT_EQ(s.SetData(bytes.data(), count, 0), 0);
        return s;
    }
    effVertexDecl decl;
    std::vector<uint8_t> bytes;
};

// A destination for the morph routines. Its contents are not set here, so a test that wants to see
// whether anything was written must fill it first.
gfxVertexBuffer Empty(const effVertexDecl& decl, uint32_t count)
{
    gfxVertexBuffer s;
    EXPECT_EQ(s.Create(decl, count, gfxBufferManaged, nullptr), 0);
    return s;
}

// Position, normal and colour take 12 + 12 + 4 = 28 bytes per vertex. The registered layouts do
// not include this combination, which is what sends a morph into it through the general routine.
const uint32_t kPosNormalColour = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

class MorphedPieceTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("morph.fx", kMorphEffect);
        AddEffect("rigid.fx", kRigidEffect);
        // The engine device for the buffer pools, sharing the fixture's
        // device, and the declaration factory for registered layouts.
        dev->AddRef();
        // The component maker is a static hook, so the empty one is in place just while the device
        // is constructed and is reset directly afterwards, before other code can construct a
        // device with it.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations = std::make_unique<effVertexDeclFactory>();
        // The built-in layouts must be registered before a test creates its buffers, since the
        // fast morph routines are chosen by registered layout and a test checks for registered
        // index 2.
        ASSERT_EQ(declarations->RegisterBuiltIns(), 0);
        gfxGeometryPiece::RegisterCreators();
        // Without this registration CreateAndRead has no creator to turn a 'GMPH' chunk into a
        // morphed piece.
        gfxGeometryPieceMorphed::RegisterCreator();
        // Both switches are static and hand out references, so a value set by one test would carry
        // over into the next. They are put to their defaults here and again in TearDown, which
        // also covers a test that stops half way.
        gfxGeometryPieceMorphed::ForceSoftwareMorphing() = false;
        gfxGeometryPieceMorphed::StreamedHardwareMorphingAllowed() = true;
    }
    void TearDown() override
    {
        gfxGeometryPieceMorphed::ForceSoftwareMorphing() = false;
        gfxGeometryPieceMorphed::StreamedHardwareMorphingAllowed() = true;
        // The factory and the engine device go before the fixture's own tear-down, because the
        // engine device was built on the dev and d3d members that belong to the fixture.
        declarations.reset();
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }

    // Targets in buffers of their own over a two-vertex base of position,
    // normal (the first not of unit length) and colour.
    std::unique_ptr<gfxGeometryPieceMorphed> Streamed(const Floats& weights, int targets = 2,
                                                       const char* effect = "morph.fx")
    {
        // The weights are offset by one against the targets: weight 0 stands for the base, and
        // target stream t is driven by weight t + 1. The caller may pass more weights than there
        // are targets, as the case of a weight without a target does.
        auto piece = std::make_unique<gfxGeometryPieceMorphed>();
        EXPECT_GE(piece->GetEffect().Load(assId(effect)), 0);
        VertexBytes base(effVertexDecl(kPosNormalColour), 2);
        base.Put(0, D3DDECLUSAGE_POSITION, 0, {1, 2, 3});
        // The length of 2 lets a test tell a base normal that was copied untouched, (0, 2, 0),
        // from one that was blended and brought to unit length.
        base.Put(0, D3DDECLUSAGE_NORMAL, 0, {0, 2, 0});
        base.PutWord(0, D3DDECLUSAGE_COLOR, 0xFF102030);
        base.Put(1, D3DDECLUSAGE_POSITION, 0, {0, 0, 0});
        base.Put(1, D3DDECLUSAGE_NORMAL, 0, {1, 0, 0});
        base.PutWord(1, D3DDECLUSAGE_COLOR, 0x80FFFFFF);
        piece->SetGeometry(base.Slice().Get(), nullptr, 1, gfxFaceTriList, 0);
        piece->SetPackedTargets(false);
        // Each row holds two vertices of six floats, a position offset followed by a target
        // normal, which makes the 48 bytes copied below. Row 0 moves vertex 0 by (1, 0, 0) and
        // vertex 1 by (0, 1, 0), both with normal (0, 0, 1). Further targets repeat the two rows
        // in turn.
        const Floats data[2] = {{1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}, {0, 0, 2, 1, 0, 0, 2, 0, 0, 0, 1, 0}};
        for (int t = 0; t < targets; ++t) {
            VertexBytes target(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2);
            std::memcpy(target.bytes.data(), data[t % 2].data(), 48);
            piece->GetTargetStreams().push_back(target.Slice());
        }
        piece->SetWeights(Array("Face", weights).Get());
        return piece;
    }

    // Two targets packed into a two-vertex base of position, normal and colour.
    std::unique_ptr<gfxGeometryPieceMorphed> Packed(const Floats& weights, uint32_t baseFVF = kPosNormalColour)
    {
        auto piece = std::make_unique<gfxGeometryPieceMorphed>();
        EXPECT_GE(piece->GetEffect().Load(assId("morph.fx")), 0);
        effVertexDecl decl(baseFVF);
        // The two morph slots add a position offset and a normal each, at usage indices 1 and 2,
        // plus one word of blend indices that says which weight drives each slot.
        EXPECT_EQ(decl.AddMorphElements(2), 0);
        VertexBytes base(decl, 2);
        // Per vertex: the base position, the two position offsets, the base normal, then the two
        // target normals. The offset (9, 9, 9) sits in the slot of vertex 1 whose index lies past
        // the array, so it would stand out in the result if that slot were ever applied.
        const Floats v[2][6] = {{{1, 2, 3}, {4, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                                {{0, 0, 0}, {0, 2, 0}, {9, 9, 9}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
        const uint32_t indices[2] = {0x0201, 0x0703}; // weights 1, 2 and 3, 7 (past the array)
        const uint32_t colours[2] = {0xFF102030, 0x80FFFFFF};
        for (uint32_t i = 0; i < 2; ++i) {
            for (int k = 0; k < 3; ++k) {
                base.Put(i, D3DDECLUSAGE_POSITION, k, v[i][k]);
                base.Put(i, D3DDECLUSAGE_NORMAL, k, v[i][3 + k]);
            }
            base.PutWord(i, D3DDECLUSAGE_BLENDINDICES, indices[i]);
            // One test asks for a base without colour, and PutWord would fail on the missing
            // element.
            if (baseFVF & D3DFVF_DIFFUSE)
                base.PutWord(i, D3DDECLUSAGE_COLOR, colours[i]);
        }
        piece->SetGeometry(base.Slice().Get(), nullptr, 1, gfxFaceTriList, 2);
        piece->SetWeights(Array("Face", weights).Get());
        return piece;
    }

    // Refresh and draw set-up as the display list runs them.
    static int RunFrame(gfxGeometryPieceMorphed& piece)
    {
        // The refresh has to run before the entry is filled. A change between device and processor
        // morphing requested in the previous frame is prepared there, and the entry should carry
        // the technique that is current after it.
        piece.RefreshDeformation();
        gfxDisplayListEntry entry;
        entry.piece = &piece;
        entry.effect = piece.GetEffect().GetImpl();
        entry.technique = entry.effect->GetCurrentTechnique();
        return piece.Render(&entry);
    }

    // Owned by the fixture and deleted in TearDown; it is a plain pointer so that the order of
    // destruction stays explicit.
    gfxDevice* gfx = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
};

// Streamed targets through the general routine: positions add weighted
// offsets, normals take the base normal by the base weight W (1 - Σ w, 0
// once the sum reaches 1); with W exactly 1 the base is copied as it is.
TEST_F(MorphedPieceTest, StreamedTargetsFollowTheBaseWeightRule)
{
    // For weights {0, 0.25, 0}, W is 0.75. The normal of vertex 0 becomes 0.75 × (0, 2, 0) + 0.25
    // × (0, 0, 1) = (0, 1.5, 0.25), which has length 1.5207 and gives (0, 0.986, 0.164). The base
    // normal is thus not normalised before blending, only the sum is. With 0.6 + 0.6 the sum
    // passes 1, W is 0 and the base normal drops out.
    struct Case {
        const char* name;
        Floats weights;
        Floats positions, normals; // into the base's own layout
        bool fits;
    } cases[] = {
        {"base weight 1", {1, 0, 0}, {1, 2, 3, 0, 0, 0}, {0, 2, 0, 1, 0, 0}, true},
        {"sum above 1", {0, 0.6f, 0.6f}, {1.6f, 2, 4.2f, 1.2f, 0.6f, 0},
         {0.7071068f, 0, 0.7071068f, 0, 0.7071068f, 0.7071068f}, false},
        {"base weight 0.75", {0, 0.25f, 0}, {1.25f, 2, 3, 0, 0.25f, 0},
         {0, 0.9863939f, 0.1643990f, 0.9486833f, 0, 0.3162278f}, false},
        // Weight 3 has no target: it lowers W but adds nothing.
        {"weight without target", {0, 0.5f, 0, 0.5f}, {1.5f, 2, 3, 0, 0.5f, 0}, {0, 0, 1, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto piece = Streamed(c.weights);
        // The base's layout is none of the registered ones: the general routine.
        gfxVertexBuffer out = Empty(effVertexDecl(kPosNormalColour), 2);
        // The return value is part of the contract: in this table it is true just for the case in
        // which no target contributes, and false as soon as one does.
        EXPECT_EQ(piece->MorphVertices(out), c.fits);
        ExpectNear(Element(out, D3DDECLUSAGE_POSITION), c.positions);
        ExpectNear(Element(out, D3DDECLUSAGE_NORMAL), c.normals);
        EXPECT_EQ(Colours(out), (std::vector<uint32_t>{0xFF102030, 0x80FFFFFF}));
        // Another layout: positions and colours copied by usage, positions morphed.
        gfxVertexBuffer narrow = Empty(effVertexDecl(D3DFVF_XYZ | D3DFVF_DIFFUSE), 2);
        piece->MorphVertices(narrow);
        ExpectNear(Element(narrow, D3DDECLUSAGE_POSITION), c.positions);
        EXPECT_EQ(Colours(narrow), (std::vector<uint32_t>{0xFF102030, 0x80FFFFFF}));
    }
}

// Packed targets through the general routine: each slot's weight by its
// index (past the array: none); normals take only positive weights, the base
// normal the rest while positive.
TEST_F(MorphedPieceTest, PackedTargetsNameTheirWeightsAndBlendNormalsByPositiveWeights)
{
    // The base weight is worked out for each vertex from the slots it names, not once for the
    // piece. In the last case vertex 0 uses weights 1 and 2 and loses its base normal, while
    // vertex 1 uses weight 3, which is 0, and keeps its own. For vertex 0 of the first case the
    // position is (1, 2, 3) + 0.25 × (4, 0, 0) - 0.5 × (0, 2, 0) = (2, 1, 3).
    struct Case {
        const char* name;
        Floats weights;
        Floats positions, normals;
    } cases[] = {
        // Vertex 0: 0.25 and -0.5 (normal from 0.25 only, base 0.75); vertex 1: 0.5 and none.
        {"mixed signs", {0, 0.25f, -0.5f, 0.5f}, {2, 1, 3, 0, 1, 0},
         {0.3162278f, 0, 0.9486833f, 0.7071068f, 0.7071068f, 0}},
        {"no active weight", {1, 0, 0, 0}, {1, 2, 3, 0, 0, 0}, {0, 0, 1, 0, 1, 0}},
        // 0.6 + 0.6 leaves no base normal.
        {"sum above 1", {0, 0.6f, 0.6f, 0}, {3.4f, 3.2f, 3, 0, 0, 0}, {0.7071068f, 0.7071068f, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto piece = Packed(c.weights);
        gfxVertexBuffer out = Empty(effVertexDecl(kPosNormalColour), 2);
        EXPECT_TRUE(piece->MorphVertices(out));
        ExpectNear(Element(out, D3DDECLUSAGE_POSITION), c.positions);
        ExpectNear(Element(out, D3DDECLUSAGE_NORMAL), c.normals);
        EXPECT_EQ(Colours(out), (std::vector<uint32_t>{0xFF102030, 0x80FFFFFF}));
    }
}

// The registered layouts go to the fast routines, which weigh the base
// normal their own way: whole (separate targets, while the rest is positive)
// and by the rest of all weights (packed); positions always agree.
TEST_F(MorphedPieceTest, FastRoutinesServeRegisteredLayoutsAndWeighTheBaseNormalTheirOwnWay)
{
    // With a separate target at 0.25, vertex 1 blends (0.75, 0, 0.25) in the general routine and
    // (1, 0, 0.25) in the fast one, about 0.949 against 0.970 in x once normalised. With packed
    // weights 0.25 and -0.5 the rest is 1.25 over all weights but 0.75 over the positive ones, so
    // the normals part again.
    struct Case {
        const char* name;
        bool packed;
        Floats weights;
        bool normalsAgree;
    } cases[] = {
        {"separate, sum above 1", false, {0, 0.6f, 0.6f}, true},     // neither takes the base normal
        {"separate, rest 0.75", false, {0, 0.25f, 0}, false},        // W × base vs the whole base
        {"packed, positive weights", true, {0, 0.25f, 0.5f, 0.1f}, true},
        {"packed, a negative weight", true, {0, 0.25f, -0.5f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A (position, normal) base: the fast kind-2 routine reads it as the general one does.
        auto piece = c.packed ? Packed(c.weights, D3DFVF_XYZ | D3DFVF_NORMAL) : Streamed(c.weights);
        // Streamed builds its base with a colour, so the geometry is replaced by one without it;
        // the targets and weights set up before stay in use. The base normals have unit length
        // here, so differences come from the blending and not from their length.
        if (!c.packed) {
            VertexBytes base(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2);
            base.Put(0, D3DDECLUSAGE_POSITION, 0, {1, 2, 3});
            base.Put(0, D3DDECLUSAGE_NORMAL, 0, {0, 0, 1});
            base.Put(1, D3DDECLUSAGE_POSITION, 0, {0, 0, 0});
            base.Put(1, D3DDECLUSAGE_NORMAL, 0, {1, 0, 0});
            piece->SetGeometry(base.Slice().Get(), nullptr, 1, gfxFaceTriList, 0);
        }
        gfxVertexBuffer fast = Empty(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2);
        gfxVertexBuffer general = Empty(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2);
        EXPECT_TRUE(piece->MorphVertices(fast));
        // Confirms that the destination really has a registered layout. Without that the call
        // above would have used the general routine and the comparison would be of that routine
        // with itself.
        EXPECT_EQ(fast->GetDeclaration().GetRegisteredIndex(), 2);
        if (c.packed)
            gfxGeometryPieceMorphed::MorphPackedGeneral(piece->GetMorphSource(), general);
        else
            gfxGeometryPieceMorphed::MorphStreamedGeneral(piece->GetMorphSource(), general);
        ExpectNear(Element(fast, D3DDECLUSAGE_POSITION), Element(general, D3DDECLUSAGE_POSITION));
        const Floats a = Element(fast, D3DDECLUSAGE_NORMAL), b = Element(general, D3DDECLUSAGE_NORMAL);
        ASSERT_EQ(a.size(), b.size());
        float largest = 0;
        for (size_t i = 0; i < a.size(); ++i)
            largest = std::max(largest, std::fabs(a[i] - b[i]));
        if (c.normalsAgree) {
            EXPECT_LT(largest, 2e-6f);
        } else {
            // The bound is far above the rounding tolerance of 2e-6, so passing it means a real
            // difference in the blending rule, not noise.
            EXPECT_GT(largest, 0.01f);
        }
    }
}

// The slot count is stored: one larger than a base vertex can hold (here
// 76 bytes, room for the position and at most 5 offsets) morphs nothing,
// through the fast routine and the general one alike, however large.
TEST_F(MorphedPieceTest, SlotCountsPastTheBaseVertexMorphNothing)
{
    // The 76 bytes are three times 24 for position and normal pairs plus 4 for the indices. A
    // position and 5 offsets take 72 bytes, and 6 offsets would need 84. INT_MAX is there because
    // multiplying it by 12 does not fit in an int, so the limit has to hold without relying on
    // such a product.
    const struct {
        const char* name;
        int slots;
    } cases[] = {{"6 offsets", 6}, {"7: past stride / 12", 7}, {"INT_MAX", INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto piece = Packed({0, 0.25f, 0.5f, 0.1f}, D3DFVF_XYZ | D3DFVF_NORMAL);
        ASSERT_EQ(piece->GetStream(0)->GetStride(), 76u);
        piece->SetGeometry(nullptr, nullptr, 1, gfxFaceTriList, c.slots);
        // Twelve floats fill two vertices of position and normal. The value 5 occurs nowhere in
        // the source data, so finding it afterwards in all elements shows that the outputs were
        // not touched.
        const Floats marks(12, 5.0f);
        gfxVertexBuffer fast = Empty(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2);
        gfxVertexBuffer general = Empty(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2);
        ASSERT_EQ(fast.SetData(marks.data(), 0, 0), 0);
        ASSERT_EQ(general.SetData(marks.data(), 0, 0), 0);
        // Morphing nothing is not reported through the return value, so a caller cannot use it to
        // detect a slot count that is too large.
        EXPECT_TRUE(piece->MorphVertices(fast));
        EXPECT_EQ(fast->GetDeclaration().GetRegisteredIndex(), 2);
        gfxGeometryPieceMorphed::MorphPackedGeneral(piece->GetMorphSource(), general);
        for (const gfxVertexBuffer* out : {&fast, &general}) {
            EXPECT_EQ(Element(*out, D3DDECLUSAGE_POSITION), Floats(6, 5.0f));
            EXPECT_EQ(Element(*out, D3DDECLUSAGE_NORMAL), Floats(6, 5.0f));
        }
    }
}

// The decision between device and processor morphing, from the effect's
// technique lists, the budget of 16 inputs (packed: inputs + 2 × weights - 2)
// and the two switches.
TEST_F(MorphedPieceTest, ChoiceOfDeviceOrProcessorMorphing)
{
    // The packed budget counts two inputs for each weight except the first, so 4 weights give 10 +
    // 8 - 2 = 16, which still fits, and 5 give 18, which does not. The streamed case with 6
    // weights passes all the same, because for separate targets the budget is applied while
    // drawing, by the number of active weights.
    struct Case {
        const char* name;
        bool packed;
        int weights;
        const char* effect;
        bool force, streamedSetting;
        bool hardware;
        int mode;
    } cases[] = {
        {"packed within the budget", true, 4, "morph.fx", false, true, true, TM_MORPHING},      // 10 + 6
        {"packed past the budget", true, 5, "morph.fx", false, true, false, TM_STATIC},        // 10 + 8
        {"packed, forced", true, 2, "morph.fx", true, true, false, TM_STATIC},
        {"packed, no technique", true, 2, "rigid.fx", false, true, false, TM_STATIC},
        {"streamed", false, 6, "morph.fx", false, true, true, TM_MORPHINGNONINDEXED},
        {"streamed, setting off", false, 2, "morph.fx", false, false, false, TM_STATIC},
        {"streamed, no technique", false, 2, "rigid.fx", false, true, false, TM_STATIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxGeometryPieceMorphed::ForceSoftwareMorphing() = c.force;
        gfxGeometryPieceMorphed::StreamedHardwareMorphingAllowed() = c.streamedSetting;
        const Floats weights(size_t(c.weights), 0.0f);
        auto piece = c.packed ? Packed(weights) : Streamed(weights, 2, c.effect);
        // Packed loads the morphing effect itself, so the effect of the case has to be loaded over
        // it before the choice is made.
        if (c.packed) {
            ASSERT_GE(piece->GetEffect().Load(assId(c.effect)), 0);
        }
        EXPECT_EQ(piece->ChooseHardwareMorphing(), c.hardware);
        EXPECT_EQ(piece->GetEffect().GetImpl()->GetTransformMode(), c.mode);
        // The first letter tells the two effect names apart. For a packed piece the answer is
        // expected to be false even though the effect has a streamed technique.
        EXPECT_EQ(piece->StreamedTechniqueAvailable(), !c.packed && c.streamedSetting && c.effect[0] == 'm');
        // The first refresh prepares the chosen mode.
        piece->RefreshDeformation();
        // An output stream exists exactly when the processor does the morphing; on the device the
        // source streams are drawn directly. The pending flag must be gone, or the mode would be
        // prepared again in the next frame.
        EXPECT_EQ(piece->IsSoftwareMorphed(), !c.hardware);
        EXPECT_EQ(piece->GetOutputStream().IsValid(), !c.hardware);
        EXPECT_FALSE(piece->GetFlags() & gfxPieceRefreshPending);
    }
}

// Streamed targets on the device bind one stream per positive weight while
// inputs + 2 × stream fit in 16; past that the piece draws with what it
// bound and morphs on the processor from the next frame, and it goes back
// to the device once the active targets fit again.
TEST_F(MorphedPieceTest, TheInputBudgetMovesStreamedPiecesToTheProcessorAndBack)
{
    auto piece = Streamed({0, 0, 0, 0, 0, 0}, 5);
    // The base's own layout: the processor morph is the general one, which
    // counts the targets it used.
    struct Frame {
        // The limit follows from 10 + 2 × 3 = 16, so three target streams fit and a fourth does
        // not. The mode changes one frame late in both directions: frame 0 is still drawn on the
        // device with three of its four targets, and frame 3 is still morphed by the processor
        // although its three targets would fit.
        Floats weights;
        bool software;      // after the frame
        int bound;          // target streams bound on the device (-1: processor frame)
        bool refreshPending;
    } frames[] = {
        {{0, 0.25f, 0.25f, 0.25f, 0.25f, 0}, false, 3, true},  // 10 + 2 × 4 > 16 at the fourth
        {{0, 0.25f, 0.25f, 0.25f, 0.25f, 0}, true, -1, false}, // four targets: 18 inputs, stays
        {{0, 0.25f, 0.25f, 0.25f, 0.25f, 0}, true, -1, false},
        {{0, 0.25f, 0, 0.25f, 0.25f, 0}, true, -1, true},      // three fit: back next frame
        {{0, 0.25f, 0, 0.25f, 0.25f, 0}, false, 3, false},     // weights 1, 3, 4 on streams 1 to 3
    };
    // Clears the refresh that a new piece has pending, so that the flag seen in the frames below
    // comes from the budget decision.
    piece->RefreshDeformation();
    ASSERT_FALSE(piece->IsSoftwareMorphed());
    int index = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE(testing::Message() << "frame " << index++);
        // Writes the current weights in place, as an animation would; the piece is not told about
        // the change and has to notice it while running the frame.
        std::copy(f.weights.begin(), f.weights.end(), piece->GetWeights()->GetWeights());
        // Streams bound by the previous frame would stay set on the device and could pass for
        // bindings of this one.
        for (UINT s = 1; s < 6; ++s)
            dev->SetStreamSource(s, nullptr, 0, 0);
        RunFrame(*piece);
        EXPECT_EQ(piece->IsSoftwareMorphed(), f.software);
        EXPECT_EQ((piece->GetFlags() & gfxPieceRefreshPending) != 0, f.refreshPending);
        if (f.bound < 0)
            continue;
        // Active targets are moved up so that their streams have no gaps: weights 1, 3 and 4 go to
        // streams 1, 2 and 3. Past the limit of the frame no further target is expected, and the
        // remaining streams must be empty.
        std::vector<IDirect3DVertexBuffer9*> want;
        for (int i = 1; i <= 5; ++i)
            if (f.weights[size_t(i)] > 0 && int(want.size()) < f.bound)
                want.push_back(piece->GetTargetStreams()[size_t(i - 1)]->GetRecord()->buffer);
        for (UINT s = 1; s < 6; ++s) {
            IDirect3DVertexBuffer9* bound = nullptr;
            UINT offset = 0, stride = 0;
            dev->GetStreamSource(s, &bound, &offset, &stride);
            EXPECT_EQ(bound, s <= want.size() ? want[s - 1] : nullptr) << "stream " << s;
            // GetStreamSource adds a reference to the buffer it returns, which has to be given
            // back here or the buffer would outlive the test.
            if (bound)
                bound->Release();
        }
    }
}

TEST_F(MorphedPieceTest, GmphRoundTripsInBothModes)
{
    struct Case {
        const char* name;
        bool packed, weights;
    } cases[] = {{"packed", true, true}, {"streamed", false, true}, {"without weights", true, false}};
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ModeName(mode) << " " << c.name);
            auto piece = c.packed ? Packed({0.5f, 0.25f, 0.125f, 1}) : Streamed({0.5f, 0.25f, 0.125f});
            // The name has to be set while the piece still has an array, since the next step
            // removes it in the case without weights.
            piece->GetWeights()->SetTargetName(1, "Jaw");
            if (!c.weights)
                piece->SetWeights(nullptr);
            stoFileMemory file(4096);
            {
                stoChunkWriter writer(&file, mode);
                EXPECT_EQ(piece->Serialize(writer), 0);
            }
            const std::string bytes = efftest::MemoryBytes(file);
            stoFileMemory in(bytes.data(), int(bytes.size()));
            stoChunkReader reader(&in);
            gfxGeometryPiece* made = nullptr;
            ASSERT_EQ(gfxGeometryPiece::CreateAndRead(reader, made), 0);
            // CreateAndRead hands over a plain pointer, so it is put under ownership at once; a
            // failing assertion further down then does not leak the piece.
            std::unique_ptr<gfxGeometryPiece> owned(made);
            auto* back = dynamic_cast<gfxGeometryPieceMorphed*>(made);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->GetTypeTag(), assFourCC('G', 'M', 'P', 'H'));
            EXPECT_EQ(back->HasPackedTargets(), c.packed);
            EXPECT_EQ(back->GetNumWeightsPerVertex(), piece->GetNumWeightsPerVertex());
            EXPECT_EQ(Element(back->GetStream(0), D3DDECLUSAGE_POSITION), Element(piece->GetStream(0), D3DDECLUSAGE_POSITION));
            EXPECT_EQ(Element(back->GetStream(0), D3DDECLUSAGE_NORMAL), Element(piece->GetStream(0), D3DDECLUSAGE_NORMAL));
            // Asserted, not just expected, because the block below follows the pointer whenever
            // the case has weights.
            ASSERT_EQ(back->GetWeights() != nullptr, c.weights);
            if (c.weights) {
                EXPECT_EQ(back->GetWeights()->GetName(), MorphId("Face"));
                ASSERT_EQ(back->GetWeights()->GetCount(), piece->GetWeights()->GetCount());
                for (int i = 0; i < back->GetWeights()->GetCount(); ++i)
                    EXPECT_EQ(back->GetWeights()->GetRestWeights()[i], piece->GetWeights()->GetRestWeights()[i]);
                EXPECT_EQ(back->GetWeights()->GetTarget(1)->GetName(), MorphId("Jaw"));
            }
            ASSERT_EQ(back->GetTargetStreams().size(), piece->GetTargetStreams().size());
            for (size_t t = 0; t < back->GetTargetStreams().size(); ++t)
                EXPECT_EQ(Element(back->GetTargetStreams()[t], D3DDECLUSAGE_NORMAL),
                          Element(piece->GetTargetStreams()[t], D3DDECLUSAGE_NORMAL));
            // Read in the device mode of its layout, a refresh to come.
            EXPECT_EQ(back->GetEffect().GetImpl()->GetTransformMode(), c.packed ? TM_MORPHING : TM_MORPHINGNONINDEXED);
            EXPECT_TRUE(back->GetFlags() & gfxPieceRefreshPending);
            EXPECT_TRUE(back->GetFlags() & gfxPieceMorphed);
        }
    }
}

TEST_F(MorphedPieceTest, GmphVersionsAndDamagedChunks)
{
    auto piece = Packed({0, 0.5f, 0.5f, 0});
    // Builds a packed 'GMPH' chunk by hand so that the tag, the version and the presence of the
    // packed flag can be varied independently of what the piece itself would write.
    auto chunk = [&](uint32_t tag, uint32_t version, bool packedFlag) {
        stoFileMemory file(4096);
        {
            stoChunkWriter w(&file, stoChunkBinary);
            w.BeginChunk(tag, version);
            // The qualified call writes just the plain piece's part. Through the virtual function
            // the morphed piece would write a complete chunk of its own inside this one.
            piece->gfxGeometryPiece::Serialize(w);
            piece->GetWeights()->Serialize(w);
            if (packedFlag) {
                const uint8_t packed = 1;
                w.WriteByte(&packed);
            }
            w.EndChunk();
        }
        return efftest::MemoryBytes(file);
    };
    auto read = [](const std::string& bytes, gfxGeometryPieceMorphed& into) {
        stoFileMemory in(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&in);
        return into.Unserialize(reader);
    };
    mvtest::ReportCapture reports;
    {
        // Version 1 has no packed flag: packed, in the packed device mode.
        gfxGeometryPieceMorphed back;
        // Starts from the opposite setting, so the piece can only end up packed if reading version
        // 1 sets it.
        back.SetPackedTargets(false);
        EXPECT_EQ(read(chunk(assFourCC('G', 'M', 'P', 'H'), 1, false), back), 0);
        EXPECT_TRUE(back.HasPackedTargets());
        EXPECT_EQ(back.GetEffect().GetImpl()->GetTransformMode(), TM_MORPHING);
        ASSERT_NE(back.GetWeights(), nullptr);
        EXPECT_EQ(back.GetWeights()->GetCount(), 4);
    }
    {
        gfxGeometryPieceMorphed back;
        EXPECT_EQ(read(chunk(assFourCC('G', 'M', 'P', 'X'), 2, true), back), -1);
        EXPECT_TRUE(reports.Saw("Invalid TAG unserializing gfxGeometryPieceMorphed"));
    }
    {
        gfxGeometryPieceMorphed back;
        // The capture is shared by all blocks of this test and already holds the report about the
        // tag, so silence is checked by an unchanged number of messages.
        const size_t before = reports.messages.size();
        EXPECT_EQ(read(chunk(assFourCC('G', 'M', 'P', 'H'), 3, true), back), -1);
        EXPECT_EQ(reports.messages.size(), before) << "other versions are refused without a report";
    }
    {
        // A streamed piece naming more target chunks than its chunk can hold.
        stoFileMemory file(4096);
        {
            stoChunkWriter w(&file, stoChunkBinary);
            w.BeginChunk(assFourCC('G', 'M', 'P', 'H'), 2);
            piece->gfxGeometryPiece::Serialize(w);
            piece->GetWeights()->Serialize(w);
            // A packed flag of 0 makes the reader expect a count of target chunks next. The chunk
            // ends right after the count, so not one of the 100000000 announced targets is there,
            // and the number must be checked before it is used to size the list.
            const uint8_t packed = 0;
            w.WriteByte(&packed);
            const uint32_t count = 100000000;
            w.WriteUint32(&count);
            w.EndChunk();
        }
        gfxGeometryPieceMorphed back;
        EXPECT_EQ(read(efftest::MemoryBytes(file), back), -1);
        EXPECT_TRUE(reports.Saw("Target stream count 100000000 exceeds the chunk unserializing gfxGeometryPieceMorphed"));
        EXPECT_TRUE(back.GetTargetStreams().empty());
    }
}

// A copy of a processor-morphed piece owns its buffers; a copy of a
// device-morphed one shares the target streams. The morphed shape can be
// baked into a plain piece or into another piece's stream.
TEST_F(MorphedPieceTest, CopiesAndBakedShapes)
{
    auto piece = Streamed({0, 0.5f, 0});
    piece->RefreshDeformation();
    ASSERT_FALSE(piece->IsSoftwareMorphed());
    {
        gfxGeometryPieceMorphed copy(*piece);
        EXPECT_EQ(copy.GetTargetStreams()[0].Get(), piece->GetTargetStreams()[0].Get());
        EXPECT_EQ(copy.GetStream(0).Get(), piece->GetStream(0).Get());
        EXPECT_EQ(copy.GetWeights(), piece->GetWeights()) << "weights are shared";
    }
    // The switch takes effect at once: the output stream is there without another refresh in
    // between.
    piece->SetHardwareMorphing(false);
    ASSERT_TRUE(piece->IsSoftwareMorphed());
    ASSERT_TRUE(piece->GetOutputStream().IsValid());
    {
        // The copied piece is processor-morphed now, so sharing would let one piece write into
        // buffers that the other reads. The checks below therefore want different buffers for the
        // base, the targets and the output, with equal contents.
        std::unique_ptr<gfxGeometryPiece> clone(piece->Clone());
        auto* copy = dynamic_cast<gfxGeometryPieceMorphed*>(clone.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->IsSoftwareMorphed());
        EXPECT_NE(copy->GetStream(0).Get(), piece->GetStream(0).Get());
        EXPECT_NE(copy->GetTargetStreams()[0].Get(), piece->GetTargetStreams()[0].Get());
        ASSERT_TRUE(copy->GetOutputStream().IsValid());
        EXPECT_NE(copy->GetOutputStream().Get(), piece->GetOutputStream().Get());
        EXPECT_EQ(Element(copy->GetTargetStreams()[0], D3DDECLUSAGE_POSITION),
                  Element(piece->GetTargetStreams()[0], D3DDECLUSAGE_POSITION));
    }
    // Baked: base + 0.5 × the first target's offsets.
    std::unique_ptr<gfxGeometryPiece> baked(piece->CreateMorphedCopy());
    // The result is a plain piece with no morph flags and no weights per vertex, so it keeps the
    // shape of this moment: (1, 2, 3) + 0.5 × (1, 0, 0) = (1.5, 2, 3) for vertex 0, whatever the
    // weights do later.
    ASSERT_NE(baked, nullptr);
    EXPECT_EQ(baked->GetTypeTag(), assFourCC('G', 'P', 'C', 'E'));
    EXPECT_FALSE(baked->GetFlags() & (gfxPieceMorphed | gfxPieceSoftwareMorphed));
    EXPECT_EQ(baked->GetNumWeightsPerVertex(), 0);
    ExpectNear(Element(baked->GetStream(0), D3DDECLUSAGE_POSITION), {1.5f, 2, 3, 0, 0.5f, 0});
    auto other = Streamed({0, 0, 0});
    // Cleared first, so that the flag found after ApplyMorphTo must have been set by it; the
    // stored bounds no longer fit the new positions.
    other->ClearFlags(gfxPieceBoundsDirty);
    EXPECT_EQ(piece->ApplyMorphTo(*other), 0);
    ExpectNear(Element(other->GetStream(0), D3DDECLUSAGE_POSITION), {1.5f, 2, 3, 0, 0.5f, 0});
    EXPECT_TRUE(other->BoundsDirty());
    gfxGeometryPiece single;
    EXPECT_EQ(piece->ApplyMorphTo(single), -1) << "no stream of the same count";
}

// A body shares one array per name between its morphed pieces, and
// morph-weight tracks find their weights through the body.
TEST_F(MorphedPieceTest, BodiesShareWeightArraysByName)
{
    gfxBody body;
    auto first = Streamed({0, 0.5f});
    auto second = Streamed({0, 0.25f});
    auto other = Packed({0, 0, 0});
    other->SetWeights(Array("Brow", {0, 0, 0}, {"", "Up"}).Get());
    // Plain pointers are kept because the unique pointers give up the pieces to the body below,
    // while the checks still need to reach them.
    gfxGeometryPieceMorphed* a = first.get();
    gfxGeometryPieceMorphed* b = second.get();
    gfxGeometryPieceMorphed* c = other.get();
    // Must happen before the pieces are added. The first "Face" array becomes the body's, and the
    // second piece's array, which has no "Jaw", is replaced by it, so the name has to be on the
    // first one.
    a->GetWeights()->SetTargetName(1, "Jaw");
    body.AddPiece(first.release());
    body.AddPiece(second.release());
    body.AddPiece(other.release());
    ASSERT_EQ(body.GetNumMorphWeights(), 2);
    EXPECT_EQ(a->GetWeights(), body.GetMorphWeights(0));
    EXPECT_EQ(b->GetWeights(), a->GetWeights()) << "the second \"Face\" takes the body's";
    EXPECT_EQ(c->GetWeights(), body.GetMorphWeights(1));

    anmAnimClock clock;
    anmTrackMaster<KeyframeF> master;
    master.targetType = anmTargetMorph;
    master.SetTrackId("Jaw");
    master.SetParamId("Face");
    std::unique_ptr<anmTrackBase> track = master.CreateTrack(clock);
    // Through the body's binder and the finder registered for the kind; a
    // later registration for the same kind does not replace it.
    gfxAnimBinder::RegisterBodyTargetFinder(anmTargetMorph, gfxMorphWeightArrayImpl::FindBodyTarget);
    // This finder answers null for every track. If it replaced the first one, the lookup of "Jaw"
    // further down would fail.
    gfxAnimBinder::RegisterBodyTargetFinder(anmTargetMorph, [](gfxBody*, anmTrackBase*) -> anmTarget* { return nullptr; });
    EXPECT_EQ(gfxAnimBinder::GetBodyTargetFinder(anmTargetMorph), &gfxMorphWeightArrayImpl::FindBodyTarget);
    gfxAnimBinder binder;
    EXPECT_EQ(binder.FindTarget(track.get()), nullptr) << "no body yet";
    binder.SetBody(&body);
    anmTarget* jaw = binder.FindTarget(track.get());
    // Asserted because the pointer is written through next. It must be the very target of the
    // shared array, not a copy, for one write to reach both "Face" pieces.
    ASSERT_EQ(jaw, a->GetWeights()->GetTarget(1));
    EXPECT_EQ(binder.cache.size(), 1u);
    const float w = 1.0f;
    jaw->SetState(&w);
    EXPECT_EQ(b->GetWeights()->GetWeights()[1], 1.0f) << "one write serves every piece";
    master.SetTrackId("Nose");
    std::unique_ptr<anmTrackBase> nose = master.CreateTrack(clock);
    EXPECT_EQ(binder.FindTarget(nose.get()), nullptr);
    EXPECT_EQ(binder.cache.size(), 1u) << "a miss is not cached";
    // Clearing the binder empties its cache, but the targets belong to the weight array, so
    // pointers to them stay good.
    binder.Clear();
    EXPECT_TRUE(binder.cache.empty());
    EXPECT_EQ(a->GetWeights()->FindTarget(MorphId("Jaw")), jaw) << "the array keeps its targets";
    EXPECT_EQ(gfxMorphWeightArrayImpl::FindBodyTarget(nullptr, track.get()), nullptr);
}

// Triangle picks test the morphed shape, never a pick tree; the other ray
// kinds use the stored bounds as the plain piece does.
TEST_F(MorphedPieceTest, TrianglePicksTestTheMorphedShape)
{
    // The flat triangle lies at z = 0 and its one target lifts it by 4, so at weight w it lies at
    // z = 4w and the ray from z = 10 travels 10 - 4w: 10, 6 and 8 for the three cases. The ray
    // passes at (0.25, 0.25), inside the triangle because x + y stays below 1.
    auto piece = std::make_unique<gfxGeometryPieceMorphed>();
    ASSERT_GE(piece->GetEffect().Load(assId("morph.fx")), 0);
    VertexBytes base(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 3);
    base.Put(0, D3DDECLUSAGE_POSITION, 0, {0, 0, 0});
    base.Put(1, D3DDECLUSAGE_POSITION, 0, {1, 0, 0});
    base.Put(2, D3DDECLUSAGE_POSITION, 0, {0, 1, 0});
    // Both windings, so the ray from above hits whichever side is accepted.
    const uint16_t order[6] = {0, 1, 2, 0, 2, 1};
    gfxIndexBuffer indices;
    ASSERT_EQ(indices.Create(6, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(indices.SetData(order, 6), 0);
    piece->SetGeometry(base.Slice().Get(), indices.Get(), 2, gfxFaceTriList, 0);
    piece->SetPackedTargets(false);
    VertexBytes lift(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 3);
    for (uint32_t v = 0; v < 3; ++v)
        lift.Put(v, D3DDECLUSAGE_POSITION, 0, {0, 0, 4});
    piece->GetTargetStreams().push_back(lift.Slice());
    piece->SetWeights(Array("Lift", {0, 0}).Get());
    struct Case {
        float weight;
        float distance; // from z = 10 straight down; 0: no hit
    } cases[] = {{0, 10}, {1, 6}, {0.5f, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        // The weight changes between picks with no refresh or draw in between, so each pick has to
        // morph with the weights of that moment and may not reuse an earlier shape.
        piece->GetWeights()->GetWeights()[1] = c.weight;
        gfxPickRecord query;
        query.origin = matVector3(0.25f, 0.25f, 10);
        query.direction = matVector3(0, 0, -1);
        query.flags = gfxPickHitPoint;
        ASSERT_TRUE(piece->IntersectRay(gfxRayTriangles, query));
        EXPECT_NEAR(query.distance, c.distance, 1e-5f);
        EXPECT_NEAR(query.hitPoint.z, 10 - c.distance, 1e-5f);
        EXPECT_EQ(query.hitPiece, piece.get());
    }
    // A tree would be built over the stored base positions, which are not where the morphed
    // triangles are, so building one is refused and picks go through the triangles themselves.
    EXPECT_EQ(piece->BuildPickTree(), -1);
    EXPECT_FALSE(piece->GetPickTree() && piece->GetPickTree()->IsBuiltFor(piece->GetStream(0).Get(), indices.Get()));
    EXPECT_EQ(piece->Optimize(0), -1) << "streamed pieces are not optimised";
}

} // namespace
