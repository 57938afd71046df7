// Particle groups with the engine's particle effects: set-up, settings, the
// 'PGRP' chunk in its eight versions, clones and the vertex bytes.
#include "particle_test_support.h"

#include "support/effect_instance_fixture.h"
#include "support/engine_effect_build.h"

#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleGroupSorted.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/properties/proPropertyObject.h"

#include <cstring>
#include <functional>

using namespace pfxtest;

namespace {

// A minimal operator: despite its name it counts nothing, and Apply leaves the group alone. Both
// chunk methods fail with -1, so it suits only tests that do not serialize the group holding it.
class CountingOperator : public pfxParticleOperator {
public:
    // The enabled flag is carried over by hand, because the clone test checks that a disabled
    // operator stays disabled in the group's clone.
    pfxParticleOperator* Clone() override
    {
        auto* clone = new CountingOperator;
        clone->SetEnabled(GetEnabled());
        return clone;
    }
    void Apply(pfxParticleGroup*, float) override {}
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }
};

// A negative value passes through the unsigned type modulo 2^32, so -3 is stored as 4,294,967,293
// and reads back as -3.
Bytes Int32(int32_t v)
{
    Bytes b;
    Put32(b, uint32_t(v));
    return b;
}

// The closing zero is part of the field: "G" takes two bytes and the empty text one.
Bytes Str(const char* text)
{
    Bytes b(text, text + strlen(text));
    b.push_back(0);
    return b;
}

} // namespace

// Gives each test the engine's effects, an engine device on the software device, and one texture.
// Groups are usually set up through Setup or read from hand-built chunks, then checked through
// their getters, effect parameters and buffers.
class GroupEffectTest : public efftest::InstanceFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        InstanceFixture::SetUp();
        // The effects must be in the resolver before a group is set up, since Setup loads the
        // effect of its primitive type.
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        dev->AddRef();
        // The component maker is static state. An empty one is in place only while the device is
        // constructed and is taken out right after, so that it does not reach other tests.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        engine = std::make_unique<gfxDevice>(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        // Made after the engine device and, in TearDown, released before it; both go before the
        // base fixture takes its own parts down.
        declarations = std::make_unique<effVertexDeclFactory>();
        resolver->files["smoke.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
        Morvane::g_MersenneTwister.Seed(4357);
    }
    void TearDown() override
    {
        declarations.reset();
        engine.reset();
        InstanceFixture::TearDown();
    }
    // A group read from one hand-built 'PGRP' chunk.
    int ReadGroup(pfxParticleGroup& group, uint32_t version, const Bytes& body)
    {
        // The reader's result is passed on unchanged, so callers can tell 0 from a refusal.
        return Read(BinaryFile(Chunk(pfxTag("PGRP"), version, body)),
                    [&](stoChunkReader& reader) { return group.Unserialize(reader); });
    }
    Bytes TextureChunk(const char* name)
    {
        // An asset id can only be written here as a whole file, so the 8 bytes of file header are
        // dropped to leave the bare chunk that a group's body nests.
        const Bytes file = Write(stoChunkBinary, [&](stoChunkWriter& w) { return assId(name).Serialize(w); });
        return Bytes(file.begin() + 8, file.end());
    }
    static int Param(pfxParticleGroup& group, const char* name)
    {
        // Reads the value back from the loaded effect and not from the group, so a setting that
        // was stored but never passed on shows up.
        return Raw<int32_t>(group.GetEffect(), name);
    }

    mvtest::ReportCapture reports;
    std::unique_ptr<gfxDevice> engine;
    std::unique_ptr<effVertexDeclFactory> declarations;
};

TEST_F(GroupEffectTest, SetupLoadsTheTypesEffectAndBuffers)
{
    // Expected sizes for five particles. A point takes one vertex, a line two and a sprite four,
    // so 5, 10 and 20; each sprite also takes six indices, 5 x 6 = 30, while points and lines have
    // none. The strides run from 16 bytes (position and packed colour) to the 56 of an oriented
    // sprite.
    struct Case {
        int type;
        uint32_t stride;
        uint32_t vertices;
        uint32_t indices;
    } cases[] = {{pfxPrimitivePoint, 16, 5, 0},
                 {pfxPrimitiveLine, 16, 10, 0},
                 {pfxPrimitiveSprite, 32, 20, 30},
                 {pfxPrimitiveAlignedSprite, 44, 20, 30},
                 {pfxPrimitiveOrientedSprite, 56, 20, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pfxParticleGroup group;
        ASSERT_EQ(group.Setup(c.type, 5, assId("smoke.dds"), 5, 2, 1, 3, true, true), 0)
            << (reports.messages.empty() ? "" : reports.messages[0]);
        ASSERT_TRUE(group.GetStream(0).IsValid());
        EXPECT_EQ(group.GetStream(0)->GetStride(), c.stride);
        EXPECT_EQ(group.GetStream(0).GetCount(), c.vertices);
        EXPECT_EQ(group.GetIndexBuffer().GetCount(), c.indices);
        // These three parameters come straight from the Setup call: the source blend 5, the
        // billboarding 3 and the fog flag.
        EXPECT_EQ(Param(group, "SrcBlend"), 5);
        EXPECT_EQ(Param(group, "Direction"), 3);
        EXPECT_EQ(Param(group, "FogIsEnabled"), 1);
    }
    // The streamed text is evaluated only when the expectation fails, so the first message is not
    // indexed while the list is empty.
    EXPECT_TRUE(reports.messages.empty()) << reports.messages[0];
}

// Works both ways: a blend type set on the group determines the effect's parameters, and
// parameters given to Setup determine the type the group reports.
TEST_F(GroupEffectTest, BlendTypesAndTheirDerivation)
{
    pfxParticleGroup group;
    ASSERT_EQ(group.InitDefaults(), 0);
    // Additive and Subtractive share source 5 and destination 2 and differ only in the operation,
    // 1 against 3. FogColor is 1 for Diffuse and 0 for the other three.
    struct Set {
        int type, src, dst, op, fog;
    } sets[] = {{0, 5, 2, 1, 0}, {1, 1, 4, 1, 0}, {2, 5, 6, 1, 1}, {3, 5, 2, 3, 0}};
    for (const Set& s : sets) {
        group.SetBlendType(s.type);
        EXPECT_EQ(group.GetBlendType(), s.type);
        EXPECT_EQ(Param(group, "SrcBlend"), s.src);
        EXPECT_EQ(Param(group, "DestBlend"), s.dst);
        EXPECT_EQ(Param(group, "BlendOp"), s.op);
        EXPECT_EQ(Param(group, "FogColor"), s.fog);
    }
    // The first three rows are exact sets from above. (1, 9, 7) agrees with Multiply in the source
    // alone and still reads as Multiply; (2, 2, 1) matches no set and falls to Diffuse.
    struct Derived {
        int src, dst, op, type;
    } derived[] = {{5, 2, 1, pfxBlendAdditive}, {5, 2, 3, pfxBlendSubtractive}, {5, 6, 1, pfxBlendDiffuse},
                   {1, 9, 7, pfxBlendMultiply}, {2, 2, 1, pfxBlendDiffuse}};
    for (const Derived& d : derived) {
        // A point needs no texture, so an empty asset id is enough here.
        ASSERT_EQ(group.Setup(pfxPrimitivePoint, 2, assId(), d.src, d.dst, d.op, 3, true, false), 0);
        EXPECT_EQ(group.GetBlendType(), d.type) << d.src << " " << d.dst << " " << d.op;
        EXPECT_EQ(Param(group, "FogColor"), d.type == pfxBlendDiffuse ? 1 : 0);
    }
}

TEST_F(GroupEffectTest, ChunkVersionsReadAsOneTable)
{
    // The nested texture chunk is the same in each version; what changes is where it stands and
    // whether it is present.
    const Bytes tex = TextureChunk("smoke.dds");
    // One row per version: the hand-built body and what the group must hold after reading it.
    // Fields that a version does not store are expected at their defaults, for example
    // billboarding 3 in version 1.
    struct Case {
        uint32_t version;
        Bytes body;
        int type, src, dst, op, billboard, frame, zBias;
        bool fog, enabled;
        const char* name;
    };
    // How the body grew: version 1 has MaxParticles and the texture, 2 adds the frame byte, 3 the
    // blend and billboarding values. Version 4 stores the primitive type and leaves the texture
    // out for points and lines, 5 puts ZBias in front, 6 the name before that, 7 the enabled byte
    // before that, and 8 adds the fog byte after the blend values.
    const Case cases[] = {
        {1, Concat({Int32(7), tex}), pfxPrimitiveSprite, 5, 2, 1, 3, 0, 0, true, true, ""},
        {2, Concat({Int32(7), tex, {2}}), pfxPrimitiveSprite, 5, 2, 1, 3, 2, 0, true, true, ""},
        {3, Concat({Int32(7), tex, Int32(5), Int32(6), Int32(1), Int32(1), {1}}), pfxPrimitiveSprite, 5, 6, 1, 1, 1, 0,
         true, true, ""},
        {4, Concat({Int32(7), {0}, {1}, Int32(1), Int32(4), Int32(1)}), pfxPrimitivePoint, 1, 4, 1, 3, 1, 0, true, true,
         ""},
        {5, Concat({Int32(-3), Int32(7), {1}, {0}, Int32(5), Int32(2), Int32(3)}), pfxPrimitiveLine, 5, 2, 3, 3, 0, -3,
         true, true, ""},
        {6, Concat({Str("Smoke"), Int32(2), Int32(7), {2}, {0}, Int32(5), Int32(2), Int32(1), tex, Int32(0)}),
         pfxPrimitiveSprite, 5, 2, 1, 0, 0, 2, true, true, "Smoke"},
        {7, Concat({{0}, Str("Off"), Int32(0), Int32(7), {0}, {2}, Int32(5), Int32(2), Int32(1)}), pfxPrimitivePoint, 5,
         2, 1, 3, 2, 0, true, false, "Off"},
        {8, Concat({{1}, Str("G"), Int32(0), Int32(7), {0}, {0}, Int32(5), Int32(2), Int32(1), {0}}), pfxPrimitivePoint,
         5, 2, 1, 3, 0, 0, false, true, "G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        pfxParticleGroup group;
        ASSERT_EQ(ReadGroup(group, c.version, c.body), 0);
        EXPECT_EQ(group.GetPrimitiveType(), c.type);
        // MaxParticles is 7 in each row, at a different offset, so reading a field too many or too
        // few before it would change the result.
        EXPECT_EQ(group.GetMaxParticles(), 7);
        EXPECT_EQ(Param(group, "SrcBlend"), c.src);
        EXPECT_EQ(Param(group, "DestBlend"), c.dst);
        EXPECT_EQ(Param(group, "BlendOp"), c.op);
        EXPECT_EQ(Param(group, "Direction"), c.billboard);
        EXPECT_EQ(group.GetReferenceFrame(), c.frame);
        EXPECT_EQ(group.GetZBias(), c.zBias);
        EXPECT_EQ(group.GetFogEnabled(), c.fog);
        EXPECT_EQ(group.GetEnabled(), c.enabled);
        EXPECT_EQ(group.GetName(), c.name);
        // Point and line have lower type numbers than the sprites, and their rows carry no texture
        // to compare.
        if (c.type >= pfxPrimitiveSprite) {
            EXPECT_EQ(group.GetDiffuseTexture(), assId("smoke.dds"));
        }
    }
    EXPECT_TRUE(reports.messages.empty()) << reports.messages[0];
}

// Each refusal must answer negative, report its reason and leave the group at its defaults. The
// second half cuts valid files short instead of putting bad values in them.
TEST_F(GroupEffectTest, ChunkRefusals)
{
    // A complete version 8 body, so that the first three rows can fail only over the version or
    // the tag around it.
    const Bytes v8 = Concat({{1}, Str("G"), Int32(0), Int32(1), {0}, {0}, Int32(5), Int32(2), Int32(1), {1}});
    // Values are taken from just outside the accepted range and from its far end: MaxParticles -1,
    // 1,000,001 and 2^31 - 1, type 5 and 255 where 4 is the last, frame 3 and 255 where 2 is the
    // last.
    struct Case {
        const char* what;
        Bytes file;
        const char* report;
    } cases[] = {
        {"version 0", BinaryFile(Chunk(pfxTag("PGRP"), 0, v8)), "Invalid chunk version unserializing pfxParticleGroup"},
        {"version 9", BinaryFile(Chunk(pfxTag("PGRP"), 9, v8)), "Invalid chunk version unserializing pfxParticleGroup"},
        {"another tag", BinaryFile(Chunk(pfxTag("PGRX"), 8, v8)), "Invalid TAG unserializing pfxParticleGroup"},
        {"MaxParticles -1",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(-1), {0}, {0}, Int32(5), Int32(2), Int32(1), {1}}))),
         "MaxParticles -1"},
        {"MaxParticles 1000001",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(1000001), {0}, {0}, Int32(5), Int32(2), Int32(1), {1}}))),
         "MaxParticles 1000001"},
        {"MaxParticles 2^31-1",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(0x7FFFFFFF), {0}, {0}, Int32(5), Int32(2), Int32(1), {1}}))),
         "MaxParticles 2147483647"},
        {"PrimitiveType 5",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(3), {5}, {0}, Int32(5), Int32(2), Int32(1), {1}}))),
         "Invalid primitive type 5"},
        {"PrimitiveType 255",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(3), {255}, {0}, Int32(5), Int32(2), Int32(1), {1}}))),
         "Invalid primitive type 255"},
        {"ReferenceFrame 3",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(3), {0}, {3}, Int32(5), Int32(2), Int32(1), {1}}))),
         "Invalid reference frame 3 unserializing pfxParticleGroup"},
        {"ReferenceFrame 255",
         BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("G"), Int32(0), Int32(3), {0}, {255}, Int32(5), Int32(2), Int32(1), {1}}))),
         "Invalid reference frame 255 unserializing pfxParticleGroup"},
        {"ReferenceFrame 7 in version 2", BinaryFile(Chunk(pfxTag("PGRP"), 2, Concat({Int32(3), TextureChunk("smoke.dds"), {7}}))),
         "Invalid reference frame 7 unserializing pfxParticleGroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, since Saw would otherwise also find a report left by the row
        // before.
        reports.messages.clear();
        pfxParticleGroup group;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& reader) { return group.Unserialize(reader); }), -1);
        EXPECT_TRUE(reports.Saw(c.report)) << (reports.messages.empty() ? "" : reports.messages[0]);
        // A zero here shows that the count from the file was not stored before the refusal.
        EXPECT_EQ(group.GetMaxParticles(), 0) << "defaults kept, nothing allocated";
    }
    // Cut after MaxParticles, in both forms: negative, defaults kept.
    pfxParticleGroup source;
    ASSERT_EQ(source.Setup(pfxPrimitivePoint, 4, assId(), 5, 2, 1, 3, true, true), 0);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        Bytes file = WriteObject(mode, source);
        if (mode == stoChunkBinary) {
            // Header size cut to the fields up to MaxParticles.
            const uint32_t kept = 1 + 1 + 4 + 4;
            // 8 bytes of file header and 16 of chunk header precede the body, so the cut file is
            // 34 bytes long.
            Bytes cut(file.begin(), file.begin() + 8 + 16 + kept);
            // The size is the second word of the chunk header. It is lowered as well, so the chunk
            // is consistent in itself and ends too early, instead of claiming bytes that the file
            // lacks.
            memcpy(&cut[8 + 4], &kept, 4);
            file = cut;
        } else {
            std::string text(file.begin(), file.end());
            const size_t brace = text.find('{');
            size_t at = brace;
            // Steps to the first line break after the opening brace and then over four more, one
            // for each of the enabled flag, the name, ZBias and MaxParticles. A text with fewer
            // lines ends at npos and fails the assertion.
            for (int line = 0; line < 5 && at != std::string::npos; ++line)
                at = text.find('\n', at + 1);
            ASSERT_NE(at, std::string::npos) << text;
            // Closing the brace keeps the text well formed, so the fields that are not there are
            // the only thing wrong with it.
            text = text.substr(0, at + 1) + "}\n";
            file.assign(text.begin(), text.end());
        }
        pfxParticleGroup group;
        // Any negative result is accepted, because the failure arises in whichever read runs out
        // first.
        EXPECT_LT(Read(file, [&](stoChunkReader& reader) { return group.Unserialize(reader); }), 0) << mode;
        EXPECT_EQ(group.GetMaxParticles(), 0);
    }
}

TEST_F(GroupEffectTest, ChunkWritesVersionEightAndRoundTrips)
{
    // The smallest useful group: a point has neither texture nor billboarding in its chunk, which
    // keeps the bytes short enough to write out by hand.
    pfxParticleGroup point;
    ASSERT_EQ(point.Setup(pfxPrimitivePoint, 1, assId(), 5, 2, 1, 3, true, true), 0);
    point.SetName("G");
    // The header, then 01, "G" 00, ZBias 0, MaxParticles 1, type 0, frame 0,
    // 5, 2, 1 and fog 01.
    const Bytes expected = {0x50, 0x52, 0x47, 0x50, 0x1A, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x47, 0x00, 0, 0, 0, 0,
                            1,    0,    0,    0,    0,    0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x01};
    // The size field is 0x1A = 26: one enabled byte, two for the name, four each for ZBias and
    // MaxParticles, one each for type and frame, twelve for the blend values and one for fog.
    EXPECT_EQ(WriteObject(stoChunkBinary, point), BinaryFile(expected));

    pfxParticleGroup sprite;
    // This group differs from the point in each setting, so that a field lost in writing or
    // reading cannot hide behind a matching default.
    ASSERT_EQ(sprite.Setup(pfxPrimitiveOrientedSprite, 9, assId("smoke.dds"), 5, 6, 1, 2, false, true), 0);
    sprite.SetName("Sparks");
    sprite.SetZBias(-4);
    sprite.SetReferenceFrame(pfxFrameHybrid);
    sprite.SetEnabled(false);
    for (pfxParticleGroup* group : {&point, &sprite})
        for (int mode : {stoChunkBinary, stoChunkText}) {
            const Bytes first = WriteObject(mode, *group);
            SaveSeed("particle_group_chunk", group == &point ? "PGRP_point" : "PGRP_oriented", mode, first);
            pfxParticleGroup read;
            ASSERT_EQ(Read(first, [&](stoChunkReader& reader) { return read.Unserialize(reader); }), 0);
            // Writing the group again and comparing bytes covers all stored fields at once,
            // without a getter for each.
            EXPECT_EQ(WriteObject(mode, read), first) << mode;
        }
    EXPECT_TRUE(reports.messages.empty()) << reports.messages[0];
}

// A system's pools and buffers take at most 64 MiB (67,108,864 bytes): per
// particle the 80-byte record (84 with the sorted list's link) and the
// kind's vertices, and for sprites 12 bytes of indices for each of up to
// 16,384 quads. An oriented sprite takes 80 + 4 x 56 = 304 bytes, so 220,106
// take 66,912,224 + 196,608 = 67,108,832 bytes and 220,107 take 67,109,136.
TEST_F(GroupEffectTest, PoolBytesAreCappedInReadingAndSettings)
{
    // For each kind, the largest count that still fits and the next one, which does not, with the
    // byte total that the refusal must name.
    struct Row {
        const char* what;
        int type;
        bool sorted;
        int32_t under, over;
        const char* overBytes;
    } rows[] = {
        {"oriented sprites", pfxPrimitiveOrientedSprite, false, 220106, 220107, "67109136"},
        // 84 + 224 = 308: 217,247 take 67,108,684 bytes, 217,248 take 67,108,992.
        {"sorted oriented sprites", pfxPrimitiveOrientedSprite, true, 217247, 217248, "67108992"},
        // 80 + 16 = 96: 699,050 take 67,108,800 bytes, 699,051 take 67,108,896.
        {"points", pfxPrimitivePoint, false, 699050, 699051, "67108896"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The full text is built here because SetMaxParticles must report exactly this, while the
        // chunk reader appends its own ending to it.
        const std::string refusal = "MaxParticles " + std::to_string(row.over) + " takes " + row.overBytes +
                                    " bytes, more than 67108864";
        // ReadGroup wraps the body in a plain 'PGRP' chunk, so the sorted row is tested through
        // SetMaxParticles only.
        if (!row.sorted) {
            auto body = [&](int32_t count) {
                Bytes b = Concat({{1}, Str("G"), Int32(0), Int32(count), {uint8_t(row.type)}, {0}, Int32(5), Int32(2),
                                  Int32(1), {1}});
                // In version 8 the texture and the billboarding value follow the fog byte, and
                // only for sprites; a point's body ends before them.
                return row.type >= pfxPrimitiveSprite ? Concat({b, TextureChunk("smoke.dds"), Int32(3)}) : b;
            };
            reports.messages.clear();
            reports.levels.clear();
            // The refused and the accepted count go to separate fresh groups, so the 0 expected
            // below is a default and not a leftover.
            pfxParticleGroup refused;
            EXPECT_EQ(ReadGroup(refused, 8, body(row.over)), -1);
            EXPECT_TRUE(reports.Saw(refusal + " unserializing pfxParticleGroup"))
                << (reports.messages.empty() ? "" : reports.messages[0]);
            EXPECT_EQ(refused.GetMaxParticles(), 0);
            pfxParticleGroup read;
            EXPECT_EQ(ReadGroup(read, 8, body(row.under)), 0);
            EXPECT_EQ(read.GetMaxParticles(), row.under);
        }
        std::unique_ptr<pfxParticleGroup> group(row.sorted ? new pfxParticleGroupSorted : new pfxParticleGroup);
        ASSERT_EQ(group->Setup(row.type, 4, assId("smoke.dds"), 5, 2, 1, 3, true, true), 0);
        // One live particle in a pool of four makes it visible if a refused call were to rebuild
        // or empty the pool.
        group->NewParticle();
        reports.messages.clear();
        reports.levels.clear();
        EXPECT_EQ(group->SetMaxParticles(row.over), -1);
        // Exactly one report: the refusal must not be repeated at a second level.
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], refusal);
        EXPECT_EQ(reports.levels[0], corLevelError);
        EXPECT_EQ(group->GetMaxParticles(), 4);
        EXPECT_EQ(group->GetParticleCount(), 1) << "the pool is unchanged";
        // The largest fitting count is accepted by the same group, so the refusal before has not
        // left it unusable.
        EXPECT_EQ(group->SetMaxParticles(row.under), 0);
        EXPECT_EQ(group->GetMaxParticles(), row.under);
    }
    // A point pool of 699,050 takes the whole budget: it cannot become
    // oriented sprites (304 bytes each).
    pfxParticleGroup group;
    // 699,050 points x 96 bytes = 67,108,800, just 64 bytes below the limit.
    ASSERT_EQ(group.Setup(pfxPrimitivePoint, 699050, assId(), 5, 2, 1, 3, true, true), 0);
    // The texture has to be set first; without one a sprite type is refused for that reason and
    // the byte check would not be what is tested.
    group.SetTexture(assId("smoke.dds"));
    reports.messages.clear();
    EXPECT_EQ(group.SetPrimitiveType(pfxPrimitiveOrientedSprite), -1);
    // 699,050 x 304 = 212,511,200, plus 196,608 bytes of indices, gives 212,707,808.
    EXPECT_TRUE(reports.Saw("MaxParticles 699050 takes 212707808 bytes, more than 67108864"))
        << (reports.messages.empty() ? "" : reports.messages[0]);
    EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitivePoint);
}

// A clone whose buffers could not be made keeps its MaxParticles without a
// pool: an emitter given to it afterwards writes its births into nothing.
TEST_F(GroupEffectTest, AFailedCloneTakesBirthsWithoutAPool)
{
    // Fills the group up to MaxParticles on each update, writing through the pointer NewParticle
    // returns without testing it for null, as the test requires of a group without a pool.
    class Births : public CountingOperator {
    public:
        void Apply(pfxParticleGroup* group, float) override
        {
            // The loop counts births itself and reads the particle count only once. In a group
            // whose count stays 0 it therefore ends after MaxParticles rounds; waiting for the
            // count to rise would never end.
            for (int i = group->GetParticleCount(); i < group->GetMaxParticles(); ++i) {
                pfxParticle* p = group->NewParticle();
                *p = pfxParticle{};
                p->Pos = matVector3(1, 2, 3);
            }
        }
    };
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "plain");
        std::unique_ptr<pfxParticleGroup> group(sorted ? new pfxParticleGroupSorted : new pfxParticleGroup);
        ASSERT_EQ(group->Setup(pfxPrimitivePoint, 8, assId(), 5, 2, 1, 3, true, true), 0);
        group->SetOperator(new CountingOperator);
        // Armed after the source group is set up and cleared right after Clone, so that only the
        // clone's buffers can meet the failure.
        mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDefaultPoolBuffer, 1);
        std::unique_ptr<pfxParticleGroup> clone(group->Clone());
        mvd3d9::ClearFailures(d3d);
        // Clone still returns an object. It lacks the operator and the vertex stream, although the
        // source has both.
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->GetOperator(), nullptr);
        EXPECT_EQ(clone->GetParticleCount(), 0);
        EXPECT_FALSE(clone->GetStream(0).IsValid());
        // The Operator property's write, as an editor or a script makes it.
        proProperty* property = clone->FindProperty("Operator");
        ASSERT_NE(property, nullptr);
        // The write hands the new operator over to the clone, so the test does not delete it.
        dynamic_cast<proPropertyObjectNative*>(property)->SetValue(clone.get(), new Births);
        ASSERT_NE(clone->GetOperator(), nullptr);
        // Eight births are attempted in each of three updates. All of them must leave the count at
        // 0, and Update must keep returning true.
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(clone->Update(0.1f, true));
        EXPECT_EQ(clone->GetParticleCount(), 0);
        EXPECT_EQ(clone->GetNumFaces(), 0);
    }
}

TEST_F(GroupEffectTest, SettingsThatRebuildThePool)
{
    pfxParticleGroup group;
    ASSERT_EQ(group.Setup(pfxPrimitivePoint, 3, assId(), 5, 2, 1, 3, true, true), 0);
    // The group takes ownership. The raw pointer is kept only to check that the same object, not a
    // copy, survives each rebuild.
    auto* op = new CountingOperator;
    group.SetOperator(op);
    // A particle is born before each rebuild, so that the zero count afterwards proves the pool
    // was emptied.
    group.NewParticle();
    ASSERT_EQ(group.SetMaxParticles(6), 0);
    EXPECT_EQ(group.GetMaxParticles(), 6);
    EXPECT_EQ(group.GetParticleCount(), 0);
    EXPECT_EQ(group.GetOperator(), op);

    group.NewParticle();
    // Only the part after the last separator is kept, with either kind of slash: "a/b\smoke.dds"
    // becomes "smoke.dds". It must be set before the change to sprites, which needs a texture.
    group.SetTexture(assId("a/b\\smoke.dds"));
    EXPECT_EQ(group.GetTexture(), assId("smoke.dds"));
    ASSERT_EQ(group.SetPrimitiveType(pfxPrimitiveSprite), 0);
    EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitiveSprite);
    EXPECT_EQ(group.GetParticleCount(), 0);
    EXPECT_EQ(group.GetOperator(), op);
    // The stride goes from the point's 16 bytes to the sprite's 32, so the vertex buffer was
    // remade along with the pool.
    EXPECT_EQ(group.GetStream(0)->GetStride(), 32u);

    // A drive colon counts as a separator too.
    group.SetTexture(assId("C:x.dds"));
    EXPECT_EQ(group.GetTexture(), assId("x.dds"));
    // An id made from a number has no file name to keep, so the texture becomes the empty id.
    group.SetTexture(assId::FromInteger(12));
    EXPECT_EQ(group.GetTexture(), assId());
}

TEST_F(GroupEffectTest, ClonesAndCopies)
{
    pfxParticleGroup group;
    // The values are chosen away from the usual ones of these tests (diffuse blending,
    // billboarding 1, no fog), so a clone that merely took defaults would be noticed.
    ASSERT_EQ(group.Setup(pfxPrimitiveSprite, 4, assId("smoke.dds"), 5, 6, 1, 1, false, true), 0);
    group.NewParticle();
    auto* op = new CountingOperator;
    // Disabled so that the flag can be followed into the operator's clone.
    op->SetEnabled(false);
    group.SetOperator(op);
    group.SetReferenceFrame(pfxFrameWorld);
    group.SetZBias(7);
    group.SetName("Sparks");
    std::unique_ptr<pfxParticleGroup> clone(group.Clone());
    ASSERT_NE(clone, nullptr);
    // Settings are cloned and live particles are not: the source has one, the clone starts empty
    // with the same capacity.
    EXPECT_EQ(clone->GetParticleCount(), 0);
    EXPECT_EQ(clone->GetMaxParticles(), 4);
    EXPECT_EQ(clone->GetPrimitiveType(), pfxPrimitiveSprite);
    // The type follows from the blend values 5, 6, 1 given to Setup.
    EXPECT_EQ(clone->GetBlendType(), pfxBlendDiffuse);
    EXPECT_EQ(Param(*clone, "Direction"), 1);
    EXPECT_FALSE(clone->GetFogEnabled());
    EXPECT_EQ(clone->GetDiffuseTexture(), assId("smoke.dds"));
    EXPECT_EQ(clone->GetName(), "Sparks");
    // The index is a group's place in a system, and the clone has none.
    EXPECT_EQ(clone->GetIndex(), -1);
    EXPECT_EQ(clone->GetReferenceFrame(), pfxFrameWorld);
    EXPECT_EQ(clone->GetZBias(), 7);
    ASSERT_NE(clone->GetOperator(), nullptr);
    // The operator must be a second object, since each group destroys its own.
    EXPECT_NE(clone->GetOperator(), op);
    EXPECT_FALSE(clone->GetOperator()->GetEnabled());

    pfxParticleGroup copy;
    // The target is a working group with default settings, so CopyFrom has to replace an existing
    // effect and existing buffers.
    ASSERT_EQ(copy.InitDefaults(), 0);
    copy.CopyFrom(group);
    EXPECT_EQ(copy.GetPrimitiveType(), pfxPrimitiveSprite);
    EXPECT_EQ(copy.GetName(), "Sparks");
    EXPECT_EQ(copy.GetParticleCount(), 0);
    ASSERT_NE(copy.GetOperator(), nullptr);
    // As with Clone, the operator is duplicated and not shared.
    EXPECT_NE(copy.GetOperator(), op);
}

namespace {

template <class T>
T At(const uint8_t* bytes, size_t offset)
{
    // Copying the bytes avoids reading a float or an integer through a pointer of another type,
    // which may also be misaligned.
    T v;
    memcpy(&v, bytes + offset, sizeof v);
    return v;
}

} // namespace

TEST_F(GroupEffectTest, VertexBytes)
{
    // One particle per kind, read back from the buffer after an update.
    auto make = [&](pfxParticleGroup& group, int type, const matVector3& vel) {
        // Room for two particles, although one is born, so that the sprite's index buffer holds a
        // second quad to check. An assertion that fails here leaves only this lambda, not the
        // test.
        ASSERT_EQ(group.Setup(type, 2, assId("smoke.dds"), 5, 2, 1, 3, true, true), 0);
        pfxParticle* p = group.NewParticle();
        *p = pfxParticle{};
        p->Pos = matVector3(1, 2, 3);
        p->Pos2 = matVector3(4, 5, 6);
        p->Vel = vel;
        // Red lies above 1 and blue below 0, to show that both are clamped before packing.
        p->Color = matColor(1.2f, 0.5f, -0.1f, 1.0f);
        // A negative size, to show that it reaches the vertices as 0.
        p->Size = -1.0f;
        // Rotation counts turns: 0.25 of a turn is pi / 2, the 1.5707964 expected in the vertices.
        p->Rotation = 0.25f;
        p->Stretch = 0.75f;
        group.Update(0.1f, true);
    };
    auto read = [](pfxParticleGroup& group, uint32_t count) {
        const uint8_t* bytes = group.GetStream(0)->Lock(0, count, D3DLOCK_READONLY);
        // The bytes are copied out before Unlock, because the locked pointer may not be used after
        // it.
        std::vector<uint8_t> out(bytes, bytes + count * group.GetStream(0)->GetStride());
        group.GetStream(0)->Unlock();
        return out;
    };
    const uint32_t kPacked = 0xFFFF8000u;  // A 255, R 255, G 128 (127.5 to even), B 0
    {
        pfxParticleGroup g;
        make(g, pfxPrimitivePoint, matVector3(0, 0, 0));
        const auto v = read(g, 1);
        EXPECT_EQ(At<float>(v.data(), 0), 1.0f);
        EXPECT_EQ(At<float>(v.data(), 8), 3.0f);
        EXPECT_EQ(At<uint32_t>(v.data(), 12), kPacked);
        // The packed colour lies in memory with its lowest byte first, so blue comes at offset 12
        // and green at 13.
        EXPECT_EQ(v[12], 0x00);
        EXPECT_EQ(v[13], 0x80);
        EXPECT_EQ(g.GetNumFaces(), 1);
        EXPECT_EQ(g.GetFaceType(), gfxFacePointList);
    }
    // A line ends at the position plus 0.05 times the velocity: 3 + 0.05 x 2 = 3.1. A particle at
    // rest would give a line of no length, so its end is moved by 0.01 in y instead, to 2.01.
    for (const auto& [vel, end] : {std::pair{matVector3(0, 0, 0), matVector3(1, 2.01f, 3)},
                                   std::pair{matVector3(0, 0, 2), matVector3(1, 2, 3.1f)}}) {
        pfxParticleGroup g;
        make(g, pfxPrimitiveLine, vel);
        const auto v = read(g, 2);
        // Offset 16 is the start of the second vertex, the line's end.
        EXPECT_FLOAT_EQ(At<float>(v.data(), 16), end.x);
        EXPECT_FLOAT_EQ(At<float>(v.data(), 20), end.y);
        EXPECT_FLOAT_EQ(At<float>(v.data(), 24), end.z);
        EXPECT_EQ(At<uint32_t>(v.data(), 28), kPacked);
        EXPECT_EQ(g.GetFaceType(), gfxFaceLineList);
    }
    {
        pfxParticleGroup g;
        make(g, pfxPrimitiveSprite, matVector3(0, 0, 0));
        const auto v = read(g, 4);
        // The four vertices of a quad share all fields tested here except the corner number at
        // offset 20, which runs from 0 to 3.
        for (int corner = 0; corner < 4; ++corner) {
            const uint8_t* x = v.data() + 32 * corner;
            EXPECT_EQ(At<float>(x, 12), 0.0f) << "negative size drawn as 0";
            EXPECT_EQ(At<uint32_t>(x, 16), kPacked);
            EXPECT_EQ(At<float>(x, 20), float(corner));
            EXPECT_EQ(At<float>(x, 24), 1.5707964f);
            EXPECT_EQ(At<float>(x, 28), 0.75f);
        }
        EXPECT_EQ(g.GetNumFaces(), 2);
        // Twelve indices are two quads. Each is two triangles over four vertices, and the second
        // repeats the first with 4 added.
        const uint16_t* idx = g.GetIndexBuffer()->Lock(0, 12, D3DLOCK_READONLY);
        EXPECT_EQ(std::vector<uint16_t>(idx, idx + 12), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
        g.GetIndexBuffer()->Unlock();
    }
    {
        pfxParticleGroup g;
        make(g, pfxPrimitiveAlignedSprite, matVector3(0, 0, 0));
        const auto v = read(g, 4);
        // The last corner's vertex is used, so a wrong stride shows as well. The second position
        // starts at offset 12, hence the 4 from Pos2, and pushes the colour to offset 28 and the
        // corner to 32.
        EXPECT_EQ(At<float>(v.data() + 44 * 3, 12), 4.0f);
        EXPECT_EQ(At<uint32_t>(v.data() + 44 * 3, 28), kPacked);
        EXPECT_EQ(At<float>(v.data() + 44 * 3, 32), 3.0f);
    }
    // The normal is the velocity's direction: (3, 0, 4) / 5 = (0.6, 0, 0.8). The tangent is its
    // cross product with the y axis, (-0.8, 0, 0.6). At rest the normal is the y axis itself, and
    // when the two are parallel the product vanishes, so the tangent is the x axis.
    struct Oriented {
        matVector3 vel, normal, tangent;
    } oriented[] = {{matVector3(0, 0, 0), matVector3(0, 1, 0), matVector3(1, 0, 0)},
                    {matVector3(0, 5, 0), matVector3(0, 1, 0), matVector3(1, 0, 0)},
                    {matVector3(3, 0, 4), matVector3(0.6f, 0, 0.8f), matVector3(-0.8f, 0, 0.6f)}};
    for (const Oriented& o : oriented) {
        pfxParticleGroup g;
        make(g, pfxPrimitiveOrientedSprite, o.vel);
        const auto v = read(g, 4);
        // The third vertex of the quad, whose corner number is therefore 2 at offset 32.
        const uint8_t* x = v.data() + 56 * 2;
        EXPECT_FLOAT_EQ(At<float>(x, 20), o.normal.x);
        EXPECT_FLOAT_EQ(At<float>(x, 24), o.normal.y);
        EXPECT_FLOAT_EQ(At<float>(x, 28), o.normal.z);
        EXPECT_EQ(At<float>(x, 32), 2.0f);
        EXPECT_FLOAT_EQ(At<float>(x, 44), o.tangent.x);
        EXPECT_FLOAT_EQ(At<float>(x, 48), o.tangent.y);
        EXPECT_FLOAT_EQ(At<float>(x, 52), o.tangent.z);
    }
}

TEST_F(GroupEffectTest, SortedChunks)
{
    // A valid plain group, nested unchanged in the chunks below, so that what fails there is the
    // wrapping or the order byte.
    const Bytes group8 = Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("S"), Int32(0), Int32(3), {0}, {0}, Int32(5), Int32(6), Int32(1), {1}}));
    // Any version of 'PGRS' reads, with its order byte after the group.
    for (uint32_t version : {0u, 1u, 7u}) {
        SCOPED_TRACE(version);
        pfxParticleGroupSorted sorted;
        EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("PGRS"), version, Concat({group8, {1}}))),
                       [&](stoChunkReader& reader) { return sorted.Unserialize(reader); }),
                  0);
        // The byte 1 differs from the default order, which is Oldest in Front, so it must really
        // have been read.
        EXPECT_EQ(sorted.GetSortOrder(), pfxYoungestInFront);
        EXPECT_EQ(sorted.GetMaxParticles(), 3);
        EXPECT_EQ(sorted.GetName(), "S");
    }
    // A broken nested group fails the read; so do 'PGRS' inside 'PGRS',
    // another tag and an order other than the two.
    const Bytes broken = Chunk(pfxTag("PGRP"), 9, {});
    // The reports tell which level refused: a 'PGRS' nested in a 'PGRS' is turned down by the
    // plain group's reader and the unknown outer tag by the sorted one.
    struct Case {
        const char* what;
        Bytes file;
        const char* report;
    } cases[] = {
        {"broken nested group", BinaryFile(Chunk(pfxTag("PGRS"), 1, Concat({broken, {1}}))),
         "Invalid chunk version unserializing pfxParticleGroup"},
        {"PGRS in PGRS", BinaryFile(Chunk(pfxTag("PGRS"), 1, Concat({Chunk(pfxTag("PGRS"), 1, Concat({group8, {1}})), {1}}))),
         "Invalid TAG unserializing pfxParticleGroup"},
        {"another tag", BinaryFile(Chunk(pfxTag("PGRX"), 1, Concat({group8, {1}}))),
         "Invalid TAG unserializing pfxParticleGroupSorted"},
        // Every birth of such a group was refused with a report.
        {"order 2", BinaryFile(Chunk(pfxTag("PGRS"), 1, Concat({group8, {2}}))), "Invalid sort order"},
        {"order 255", BinaryFile(Chunk(pfxTag("PGRS"), 1, Concat({group8, {0xFF}}))), "Invalid sort order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxParticleGroupSorted sorted;
        EXPECT_LT(Read(c.file, [&](stoChunkReader& reader) { return sorted.Unserialize(reader); }), 0);
        EXPECT_TRUE(reports.Saw(c.report));
    }
    // Written back: the same bytes in both forms.
    pfxParticleGroupSorted sorted;
    // A sprite is used here, so the nested group also carries its texture and billboarding after
    // the fog byte.
    ASSERT_EQ(sorted.Setup(pfxPrimitiveSprite, 5, assId("smoke.dds"), 5, 6, 1, 3, true, true), 0);
    sorted.SetSortOrder(pfxYoungestInFront);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        const Bytes first = WriteObject(mode, sorted);
        SaveSeed("particle_group_chunk", "PGRS_sprite", mode, first);
        pfxParticleGroupSorted read;
        ASSERT_EQ(Read(first, [&](stoChunkReader& reader) { return read.Unserialize(reader); }), 0);
        EXPECT_EQ(WriteObject(mode, read), first);
    }
}

TEST_F(GroupEffectTest, SortedClonesAndCopies)
{
    pfxParticleGroupSorted sorted;
    ASSERT_EQ(sorted.Setup(pfxPrimitivePoint, 3, assId(), 5, 6, 1, 3, true, true), 0);
    sorted.SetSortOrder(pfxYoungestInFront);
    sorted.NewParticle();
    std::unique_ptr<pfxParticleGroup> clone(sorted.Clone());
    // Clone returns the base type; the cast shows that the object made is a sorted group and not
    // only its plain part.
    auto* sortedClone = dynamic_cast<pfxParticleGroupSorted*>(clone.get());
    ASSERT_NE(sortedClone, nullptr);
    // Clone carries the order over, whereas CopyFrom below leaves it alone.
    EXPECT_EQ(sortedClone->GetSortOrder(), pfxYoungestInFront);
    EXPECT_EQ(sortedClone->GetParticleCount(), 0);
    EXPECT_EQ(sortedClone->GetMaxParticles(), 3);
    // Three births fill the clone to its limit, which needs its own list of free particles to be
    // in working order.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(sortedClone->NewParticle(), nullptr);
    EXPECT_EQ(sortedClone->GetParticleCount(), 3);

    // CopyFrom keeps the copy's own order.
    pfxParticleGroupSorted copy;
    ASSERT_EQ(copy.InitDefaults(), 0);
    copy.CopyFrom(sorted);
    EXPECT_EQ(copy.GetSortOrder(), pfxOldestInFront);
    EXPECT_EQ(copy.GetMaxParticles(), 3);
}

TEST_F(GroupEffectTest, PieceFactoryMakesBothKinds)
{
    // Creating a piece from a chunk picks the class by tag, so the particle kinds have to be
    // registered first.
    gfxBodyMaster::RegisterKinds();
    const Bytes plain = BinaryFile(Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("P"), Int32(0), Int32(2), {1}, {0}, Int32(5), Int32(2), Int32(1), {1}})));
    gfxGeometryPiece* piece = nullptr;
    EXPECT_EQ(Read(plain, [&](stoChunkReader& reader) { return gfxGeometryPiece::CreateFromChunk(reader, piece); }), 0);
    // The caller owns the piece that comes back, which is why the test deletes it.
    auto* group = dynamic_cast<pfxParticleGroup*>(piece);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetPrimitiveType(), pfxPrimitiveLine);
    delete piece;
    const Bytes sorted = BinaryFile(Chunk(pfxTag("PGRS"), 1, Concat({Chunk(pfxTag("PGRP"), 8, Concat({{1}, Str("S"), Int32(0), Int32(2), {0}, {0}, Int32(5), Int32(2), Int32(1), {1}})), {1}})));
    // Reset after the delete, so that a read which creates nothing leaves null here and not the
    // old pointer.
    piece = nullptr;
    EXPECT_EQ(Read(sorted, [&](stoChunkReader& reader) { return gfxGeometryPiece::CreateFromChunk(reader, piece); }), 0);
    EXPECT_NE(dynamic_cast<pfxParticleGroupSorted*>(piece), nullptr);
    delete piece;
}

TEST_F(GroupEffectTest, AnEffectWhoseLayoutIsNotTheKindsIsRefused)
{
    // The point effect served with a position-only layout: the builders'
    // 16-byte vertices would overrun its buffer.
    ASSERT_EQ(efftest::BuildEngineEffects(*resolver,
                                          [](std::string& name, std::string& text) {
                                              // The other effects pass through unchanged. If the
                                              // layout text were ever worded differently, find
                                              // would give npos and replace would throw, so the
                                              // test cannot quietly run with the unaltered effect.
                                              if (name == "LumParticleSystemPoint.fx") {
                                                  const std::string from = "\"position0 float3 diffuse d3dcolor\"";
                                                  text.replace(text.find(from), from.size(), "\"position0 float3\"");
                                              }
                                          }),
              "");
    pfxParticleGroup group;
    // Position and packed colour need 12 + 4 = 16 bytes, while the altered effect declares only
    // the 12 of the position.
    EXPECT_EQ(group.Setup(pfxPrimitivePoint, 4, assId(), 5, 2, 1, 3, true, true), -1);
    EXPECT_TRUE(reports.Saw("Effect LumParticleSystemPoint.fx declares 12-byte vertices"));
    // The refused set-up must still leave a group whose births can be written to and which can be
    // updated; it just draws nothing.
    for (int i = 0; i < 4; ++i)
        *group.NewParticle() = pfxParticle{};
    group.Update(0.1f, true);
    EXPECT_EQ(group.GetNumFaces(), 0);
}

TEST_F(GroupEffectTest, NamesWithLineBreaksRoundTripInTextOrAreRefused)
{
    pfxParticleGroup group;
    ASSERT_EQ(group.Setup(pfxPrimitivePoint, 1, assId(), 5, 2, 1, 3, true, true), 0);
    // Characters that the text form must treat specially: both kinds of line break, and the quote
    // that could end a string early.
    for (const char* name : {"two\nlines", "cr\rlf", "quote\"d"}) {
        SCOPED_TRACE(name);
        group.SetName(name);
        int result = 0;
        // The result of writing is kept for the case that reading fails. What must not happen is a
        // write that claims success and a text that does not read back, or one that reads back as
        // another name.
        const Bytes text = WriteObject(stoChunkText, group, &result);
        pfxParticleGroup read;
        const int readResult = Read(text, [&](stoChunkReader& reader) { return read.Unserialize(reader); });
        // Either the text reads back as the same name, or the write said
        // it failed.
        if (readResult == 0) {
            EXPECT_EQ(read.GetName(), group.GetName());
        } else {
            EXPECT_LT(result, 0);
        }
    }
}

// ---- the group properties, written through the reflection ----

namespace {

// Records the notices the properties send.
template <class G>
class Noticed : public G {
public:
    // The name is recorded first and then passed to the base class, so the group reacts as it
    // would without the recording.
    void PropertyChanged(const char* name) override
    {
        notices.push_back(name);
        G::PropertyChanged(name);
    }
    std::vector<std::string> notices;
};

// Reports its own destruction through a flag owned by the test, which must outlive the operator.
// It cannot be cloned and does not serialize.
class TrackedOperator : public pfxParticleOperator {
public:
    explicit TrackedOperator(bool* destroyed) : m_destroyed(destroyed) {}
    ~TrackedOperator() override { *m_destroyed = true; }
    pfxParticleOperator* Clone() override { return nullptr; }
    void Apply(pfxParticleGroup*, float) override {}
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }

private:
    bool* m_destroyed;
};

proProperty* Property(proObject& object, const char* name)
{
    proProperty* p = object.FindProperty(name);
    // The expectation does not stop the test, so null can be returned. Callers that cast the
    // result get null from the cast as well and assert on that.
    EXPECT_NE(p, nullptr) << name;
    return p;
}

} // namespace

TEST_F(GroupEffectTest, PropertyClassesListTheirPropertiesInOrder)
{
    // The order is part of what is tested. The sorted class lists the same properties first and
    // then adds its own.
    const char* const group[] = {"Name",     "MaxParticles",     "ZBias",          "Enabled",
                                 "FogEnabled", "BlendType",      "BillboardingType", "ReferenceFrame",
                                 "PrimitiveType", "TextureString", "Operator"};
    auto names = [](const char* cls) {
        std::vector<std::string> out;
        proClass* c = proClassRegistry::FindClass(cls);
        // A class that is not registered ends the loop at once and gives an empty list, which then
        // fails the comparison.
        for (int i = 0; c && i < c->GetPropertyCount(); ++i)
            out.push_back(c->GetPropertyAt(i)->GetName());
        return out;
    };
    std::vector<std::string> expected(std::begin(group), std::end(group));
    EXPECT_EQ(names("pfxParticleGroup"), expected);
    expected.push_back("SortOrder");
    EXPECT_EQ(names("pfxParticleGroupSorted"), expected);
    // A property can have properties of its own: this one names the class of object it accepts and
    // offers no default.
    proProperty* op = proClassRegistry::FindClass("pfxParticleGroup")->FindProperty("Operator");
    proProperty* type = op->FindProperty("ObjectType");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->ToString(op), "pfxParticleOperator");
    EXPECT_EQ(op->FindProperty("Default"), nullptr);
}

// The enumeration texts by name, each write followed by its notice.
TEST_F(GroupEffectTest, EnumerationPropertiesByName)
{
    struct Case {
        const char* property;
        const char* text;
        int value;
    } cases[] = {
        {"BlendType", "Additive", 0},        {"BlendType", "Multiply", 1},     {"BlendType", "Diffuse", 2},
        {"BlendType", "Subtractive", 3},     {"BillboardingType", "Camera", 3}, {"BillboardingType", "Y", 1},
        {"ReferenceFrame", "Hybrid", 2},     {"ReferenceFrame", "World", 1},   {"PrimitiveType", "Oriented Sprite", 4},
        {"PrimitiveType", "Aligned Sprite", 3}, {"SortOrder", "Youngest in Front", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.text);
        // The sorted group is used for all rows because it has the plain group's properties and
        // SortOrder as well.
        Noticed<pfxParticleGroupSorted> group;
        // Billboarding starts at 0, so that both texts written to it, for 3 and for 1, are real
        // changes.
        ASSERT_EQ(group.Setup(pfxPrimitivePoint, 2, assId(), 5, 2, 1, 0, true, true), 0);
        // The sprite rows need a texture, otherwise the type would stay a point.
        group.SetTexture(assId("smoke.dds"));
        auto* property = dynamic_cast<proPropertyEnumNative*>(Property(group, c.property));
        ASSERT_NE(property, nullptr);
        // Cleared after the preparation, so that only notices of the write itself are compared.
        group.notices.clear();
        property->FromString(&group, c.text);
        EXPECT_EQ(int(property->GetValue(&group)), c.value);
        // Comparing the whole list demands one notice per write, under the property's own name.
        EXPECT_EQ(group.notices, std::vector<std::string>{c.property});
    }
}

// Writes that rebuild, store or are refused all end with the notice; the
// effect parameters follow the blend and billboarding writes.
TEST_F(GroupEffectTest, PropertyWritesAndTheirNotices)
{
    // One group goes through all the rows, so their order matters: MaxParticles stays 5 after the
    // two refused values, and PrimitiveType 2 is refused before TextureString is written and
    // accepted after it.
    Noticed<pfxParticleGroup> group;
    ASSERT_EQ(group.Setup(pfxPrimitivePoint, 2, assId(), 5, 2, 1, 3, true, true), 0);
    group.NewParticle();
    struct Case {
        const char* property;
        const char* text;
        // Runs after the write and sees the group by reference, so it checks the state as that row
        // left it.
        std::function<void()> check;
    } cases[] = {
        {"Name", "", [&] { EXPECT_EQ(group.GetName(), ""); }},
        {"Name", "Sparks", [&] { EXPECT_EQ(group.GetName(), "Sparks"); }},
        {"ZBias", "-7", [&] { EXPECT_EQ(group.GetZBias(), -7); }},
        {"Enabled", "false", [&] { EXPECT_FALSE(group.GetEnabled()); }},
        {"MaxParticles", "5",
         [&] {
             EXPECT_EQ(group.GetMaxParticles(), 5);
             EXPECT_EQ(group.GetParticleCount(), 0);
         }},
        {"MaxParticles", "-1", [&] { EXPECT_EQ(group.GetMaxParticles(), 5); }},
        {"MaxParticles", "1000001", [&] { EXPECT_EQ(group.GetMaxParticles(), 5); }},
        {"FogEnabled", "false", [&] { EXPECT_EQ(Param(group, "FogIsEnabled"), 0); }},
        {"BlendType", "3",
         [&] {
             EXPECT_EQ(Param(group, "SrcBlend"), 5);
             EXPECT_EQ(Param(group, "DestBlend"), 2);
             EXPECT_EQ(Param(group, "BlendOp"), 3);
             EXPECT_EQ(Param(group, "FogColor"), 0);
         }},
        {"BlendType", "2", [&] { EXPECT_EQ(Param(group, "FogColor"), 1); }},
        {"BillboardingType", "1", [&] { EXPECT_EQ(Param(group, "Direction"), 1); }},
        // No texture yet: refused with the warning.
        {"PrimitiveType", "2", [&] { EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitivePoint); }},
        {"PrimitiveType", "9", [&] { EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitivePoint); }},
        {"TextureString", "fx/smoke.dds", [&] { EXPECT_EQ(group.GetTexture(), assId("smoke.dds")); }},
        {"PrimitiveType", "2",
         [&] {
             EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitiveSprite);
             EXPECT_EQ(group.GetDiffuseTexture(), assId("smoke.dds"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.text);
        group.notices.clear();
        // The value goes in as text, here numbers for the enumerations too, where the test above
        // uses their names.
        Property(group, c.property)->FromString(&group, c.text);
        c.check();
        // This holds for the refused rows as well: a notice says that a write was made, not that a
        // value changed.
        EXPECT_EQ(group.notices, std::vector<std::string>{c.property});
    }
    // The reports are not cleared between rows, so the warning from the earlier row can still be
    // found here.
    EXPECT_TRUE(reports.Saw("Texture string needed for sprite-based particles. Primitive type unchanged."));
}

// The held operator written again stays alive; another replaces and
// destroys it; an object that is no operator is refused and the held one
// kept; each write sends the notice.
TEST_F(GroupEffectTest, OperatorPropertyTakesOnlyOperators)
{
    Noticed<pfxParticleGroup> group;
    auto* property = dynamic_cast<proPropertyObjectNative*>(Property(group, "Operator"));
    ASSERT_NE(property, nullptr);
    bool firstGone = false, secondGone = false;
    auto* first = new TrackedOperator(&firstGone);
    property->SetValue(&group, first);
    // Writing the held operator again must not destroy it first, or the group would be left with a
    // dead pointer.
    property->SetValue(&group, first);
    EXPECT_FALSE(firstGone);
    EXPECT_EQ(group.GetOperator(), first);
    EXPECT_EQ(property->GetValue(&group), first);

    pfxParticleGroup stranger;
    reports.messages.clear();
    reports.levels.clear();
    // A group's reflected object is not an operator, so the write is turned down with one warning
    // and the first operator stays.
    property->SetValue(&group, stranger.GetReflected());
    EXPECT_EQ(group.GetOperator(), first);
    EXPECT_FALSE(firstGone);
    ASSERT_EQ(reports.levels.size(), 1u);
    EXPECT_EQ(reports.levels[0], corLevelWarning);

    auto* second = new TrackedOperator(&secondGone);
    property->SetValue(&group, second);
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(group.GetOperator(), second);
    // Four writes, four notices: the first operator twice, the refused object and the second
    // operator.
    EXPECT_EQ(group.notices, std::vector<std::string>(4, "Operator"));
    // The flags were declared after the group and end before it. The operator is deleted while its
    // flag still exists, because the group's destructor would otherwise set a flag that is gone.
    group.DeleteOperator();
    EXPECT_TRUE(secondGone);
}

// An operator another holder owns is refused by the Operator property's
// write: the group keeps its own, the holder keeps its, and each is
// destroyed once (ASan sees a double free otherwise).
TEST_F(GroupEffectTest, OperatorPropertyRefusesAnOperatorOwnedElsewhere)
{
    // Each row picks, from the two holders built in the loop, the operator that the group under
    // test will be offered.
    struct Row {
        const char* what;
        std::function<pfxParticleOperator*(pfxParticleGroup& holder, pfxCompositeParticleOperator& composite)> held;
    } rows[] = {
        {"another group's",
         [](pfxParticleGroup& holder, pfxCompositeParticleOperator&) { return holder.GetOperator(); }},
        {"a composite's child",
         [](pfxParticleGroup&, pfxCompositeParticleOperator& composite) { return composite.GetOperator(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The operators of both holders share the first flag, so it tells that at least one of
        // them has been destroyed.
        bool heldGone = false, ownGone = false;
        auto holder = std::make_unique<pfxParticleGroup>();
        holder->SetOperator(new TrackedOperator(&heldGone));
        auto composite = std::make_unique<pfxCompositeParticleOperator>();
        composite->AddOperator(new TrackedOperator(&heldGone));
        pfxParticleOperator* held = row.held(*holder, *composite);

        // Held by pointer, so that the test decides when the group goes: after both holders, to
        // show that their end does not touch its operator.
        auto group = std::make_unique<Noticed<pfxParticleGroup>>();
        auto* own = new TrackedOperator(&ownGone);
        group->SetOperator(own);
        auto* property = dynamic_cast<proPropertyObjectNative*>(Property(*group, "Operator"));
        ASSERT_NE(property, nullptr);
        reports.messages.clear();
        reports.levels.clear();
        property->SetValue(group.get(), held);
        // The refused write neither replaces nor destroys the group's own operator.
        EXPECT_EQ(group->GetOperator(), own);
        EXPECT_FALSE(ownGone);
        ASSERT_EQ(reports.levels.size(), 1u);
        EXPECT_EQ(reports.levels[0], corLevelWarning);
        EXPECT_EQ(reports.messages[0], "Operator is owned elsewhere; the group keeps its operator");
        EXPECT_EQ(group->notices, std::vector<std::string>{"Operator"});

        // Each holder destroys its own once.
        holder.reset();
        composite.reset();
        EXPECT_TRUE(heldGone);
        // Both holders are gone by now and the group's operator is untouched; only the group's own
        // end may destroy it.
        EXPECT_FALSE(ownGone);
        group.reset();
        EXPECT_TRUE(ownGone);
    }
}

// SortOrder 0 -> 1 with A (head), B, C leaves C at the head; an equal
// value changes nothing.
TEST_F(GroupEffectTest, SortOrderPropertyReversesTheList)
{
    Noticed<pfxParticleGroupSorted> group;
    ASSERT_EQ(group.Setup(pfxPrimitivePoint, 3, assId(), 5, 2, 1, 3, true, true), 0);
    // Oldest in Front links births at the head: C, B, A born give A, B, C.
    for (float tag : {3.0f, 2.0f, 1.0f})
        group.NewParticle()->Age = tag;
    // Index 0 is the head of the list. The ages serve as labels here: 1 for A, 2 for B and 3 for
    // C.
    ASSERT_EQ(group.GetParticle(0)->Age, 1.0f);
    proProperty* property = Property(group, "SortOrder");
    property->FromString(&group, "1");
    EXPECT_EQ(group.GetSortOrder(), pfxYoungestInFront);
    // The existing particles are turned round together with the order, so C is now first and A
    // last.
    EXPECT_EQ(group.GetParticle(0)->Age, 3.0f);
    EXPECT_EQ(group.GetParticle(2)->Age, 1.0f);
    // Writing the same order again must not reverse the list a second time, which would put A back
    // at the head.
    property->FromString(&group, "1");
    EXPECT_EQ(group.GetParticle(0)->Age, 3.0f);
    // Both writes send the notice, also the second, which changes nothing.
    EXPECT_EQ(group.notices, std::vector<std::string>(2, "SortOrder"));
}

// Inside a system the system names its groups: unique on adding (letter
// case ignored, a supplied name counted from 0, unnamed ones Group_N), and
// a Name write is the system's rename: the empty text refused without a
// report, another group's name refused with INFO, the group's own accepted;
// every write sends the notice.
TEST_F(GroupEffectTest, NamesInsideASystemAreTheSystems)
{
    pfxParticleSystem system;
    // The groups are handed to the system by AddGroup and not deleted here; the raw pointers stay
    // valid while the system lives.
    auto* smoke = new Noticed<pfxParticleGroup>;
    smoke->SetName("smoke");
    system.AddGroup(smoke);
    auto* second = new Noticed<pfxParticleGroup>;
    second->SetName("Smoke");
    system.AddGroup(second);
    // "Smoke" collides with "smoke" when case is ignored, so the later group gets the first free
    // number, 0.
    EXPECT_EQ(second->GetName(), "Smoke_0");
    EXPECT_EQ(second->notices, std::vector<std::string>{"Name"});
    // The first group keeps its name on being added and therefore sends no notice, while the
    // renamed one sends one.
    EXPECT_TRUE(smoke->notices.empty());
    auto* unnamed = new Noticed<pfxParticleGroup>;
    system.AddGroup(unnamed);
    // The number is the group's index in the system, the third place being 2, and not a count of
    // unnamed groups.
    EXPECT_EQ(unnamed->GetName(), "Group_2");
    // A percent sign in a name is plain text and must come back unchanged, not be taken as a
    // format.
    EXPECT_EQ(system.MakeUniqueGroupName("100%s", nullptr), "100%s");
    // "SMOKE_0" matches "Smoke_0" apart from case. The suffix goes on the end of the whole name
    // and the number already there is not raised.
    EXPECT_EQ(system.MakeUniqueGroupName("SMOKE_0", nullptr), "SMOKE_0_0");
    EXPECT_EQ(unnamed->GetIndex(), 2);
    EXPECT_EQ(unnamed->GetOwner(), &system);
    // The system offers each group as a property under the group's name.
    EXPECT_NE(system.FindProperty("Group_2"), nullptr);

    // The rows build on one another: the group is Smoke_0 until "SMOKE" is accepted, and "Fire"
    // then replaces that.
    struct Case {
        const char* name;
        const char* kept;
        bool reported;
    } cases[] = {
        {"", "Smoke_0", false},
        {"smoke", "Smoke_0", true},
        {"Smoke_0", "Smoke_0", false},
        // The lookup is exact: a name differing only in case is free.
        {"SMOKE", "SMOKE", false},
        {"Fire", "Fire", false},
    };
    // The property is looked up on the group itself; although the write goes to the group, the
    // system decides whether the name is taken.
    proProperty* name = Property(*second, "Name");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        second->notices.clear();
        reports.messages.clear();
        reports.levels.clear();
        name->FromString(second, c.name);
        EXPECT_EQ(second->GetName(), c.kept);
        EXPECT_EQ(second->notices, std::vector<std::string>{"Name"});
        // Only the name held by another group is reported. The empty text is also refused, but
        // silently, and the group's own name is no conflict.
        if (c.reported) {
            ASSERT_EQ(reports.messages.size(), 1u);
            EXPECT_EQ(reports.levels[0], corLevelInfo);
            EXPECT_TRUE(reports.Saw(std::string("The name ") + c.name + " is already taken."));
        } else {
            EXPECT_TRUE(reports.messages.empty());
        }
    }
    // The system lists the group under its new name only.
    EXPECT_NE(system.FindProperty("Fire"), nullptr);
    // The old entry must be gone, otherwise the group could be reached under two names.
    EXPECT_EQ(system.FindProperty("Smoke_0"), nullptr);
    EXPECT_EQ(system.FindGroup("Fire"), second);
}
