// The stored effect handle: 'EFCT' with its 'PARM' records, in both chunk
// modes, the older versions still read, and damaged records skipped.
#include "support/effects_fixture.h"

#include "lumarc/graphics/Effects/effEffectChunk.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Packs four characters with the first in the highest byte, so "EFCT" becomes 0x45464354. The
// string needs at least four characters, and the uint8_t casts stop a negative char from spreading
// its sign bits over the others.
constexpr uint32_t Tag(const char* t)
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Sets only the integer value and leaves the other fields at their defaults. The type isn't
// checked, which lets a later test build a record that the writer must refuse.
effParamRecord Ints(const char* name, int32_t type, int32_t value)
{
    effParamRecord r;
    r.name = name;
    r.type = type;
    r.intValue = value;
    return r;
}

// Type 3 covers a single float, a vector and a matrix alike. The number of values tells them
// apart, with the flag marking a matrix.
effParamRecord Floats(const char* name, std::vector<float> values, bool matrix = false)
{
    effParamRecord r;
    r.name = name;
    r.type = 3;
    r.floats = std::move(values);
    r.matrix = matrix;
    return r;
}

effParamRecord Texture(const char* name, int32_t type, assId id)
{
    effParamRecord r;
    r.name = name;
    r.type = type;
    r.texture = id;
    return r;
}

// Fields that a type doesn't use are compared too, so they must come back at their defaults. The
// matrix flag is not part of the comparison.
void ExpectSameRecord(const effParamRecord& want, const effParamRecord& got)
{
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(want.intValue, got.intValue);
    EXPECT_EQ(want.floats, got.floats);
    EXPECT_EQ(want.text, got.text);
    EXPECT_EQ(want.texture, got.texture);
}

// Writes with `body` and reads the result back as one effect chunk.
int ReadBack(int mode, const std::function<void(stoChunkWriter&)>& body, effEffectChunk& out)
{
    stoFileMemory file(256);
    {
        // The writer lives in its own scope, so it is finished and destroyed before the file is
        // rewound and read.
        stoChunkWriter writer(&file, mode);
        body(writer);
        EXPECT_EQ(writer.GetErrorState(), 0);
    }
    file.Rewind();
    stoChunkReader reader(&file);
    EXPECT_TRUE(reader.IsValid());
    // The result of Read is passed on, so a caller can expect either success (0) or a refusal
    // (-1).
    return out.Read(reader);
}

// The parameter is the chunk mode, so each test body runs once in binary and once in text form.
class EffectChunkTest : public ::testing::TestWithParam<int> {
protected:
    efftest::Reports reports;
};

TEST_P(EffectChunkTest, EveryKindOfRecordSurvivesARoundTrip)
{
    effEffectChunk chunk;
    chunk.effect = assId("Effects\\LumDiffMap.fx");
    effParamRecord phase;
    phase.name = "Phase";
    phase.type = 4;
    phase.text = "Opaque";
    // Steps of 0.5 from -3.0 to 4.5 are exact in binary floating point, so the values can be
    // compared for equality after the text form as well.
    std::vector<float> matrix(16);
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i) * 0.5f - 3.0f;
    // Types 1 to 5 and 7 to 9 each appear at least once. The float records have 1, 3, 4 and 16
    // values, and one texture is named by a number instead of a path.
    chunk.params = {
        phase,
        Ints("AlphaTest", 1, 1),
        Ints("LightCount", 2, -7),
        Floats("Shininess", {12.5f}),
        Floats("Weights", {0.25f, -1.0f, 3.0e6f}),
        Floats("DiffuseColor", {1.0f, 0.5f, 0.0f, 1.0f}),
        Floats("UVTransform", matrix, true),
        Texture("DiffuseTexture", 5, assId("Textures\\brick.dds")),
        Texture("DetailMap", 7, assId::FromInteger(42)),
        Texture("VolumeMap", 8, assId("fog.dds")),
        Texture("EnvironmentMap", 9, assId("sky.dds")),
    };
    effEffectChunk read;
    // An ASSERT inside the lambda leaves only the lambda, so the result of ReadBack is checked
    // separately.
    ASSERT_EQ(ReadBack(GetParam(), [&](stoChunkWriter& w) { ASSERT_EQ(chunk.Write(w), 0); }, read), 0);
    EXPECT_EQ(read.effect, chunk.effect);
    // The sizes must match before the loop, which indexes both lists by the same i.
    ASSERT_EQ(read.params.size(), chunk.params.size());
    for (size_t i = 0; i < chunk.params.size(); ++i) {
        SCOPED_TRACE(chunk.params[i].name);
        ExpectSameRecord(chunk.params[i], read.params[i]);
    }
    EXPECT_EQ(reports.AtLeast(corLevelWarning), 0);
}

// Version 2 names the effect by a plain string and version 1 records name
// textures the same way; written here field by field as older files hold them.
TEST_P(EffectChunkTest, OlderVersionsNameAssetsByString)
{
    effEffectChunk read;
    ASSERT_EQ(ReadBack(GetParam(),
                       [](stoChunkWriter& w) {
                           // The records are nested inside the effect chunk, which is why each
                           // inner EndChunk comes before the outer one.
                           w.BeginChunk(Tag("EFCT"), 2);
                           w.WriteString("Effects\\LumDiffMap.fx");
                           w.BeginChunk(Tag("PARM"), 1);
                           w.WriteString("BaseTexture");
                           // The write calls take a pointer to the value, so even constants need a
                           // named variable.
                           const int32_t type = 5;
                           w.WriteInt32(&type);
                           w.WriteString("Textures\\stone.dds");
                           w.EndChunk();
                           w.BeginChunk(Tag("PARM"), 1);
                           w.WriteString("Scale");
                           // A float record stores the type, then the number of values, then the
                           // values: here 3, 1 and 2.0.
                           const int32_t floatType = 3, one = 1;
                           const float value = 2.0f;
                           w.WriteInt32(&floatType);
                           w.WriteInt32(&one);
                           w.WriteFloat(&value);
                           w.EndChunk();
                           w.EndChunk();
                       },
                       read),
              0);
    // The path was written with capitals and is compared in lower case, so asset ids don't depend
    // on case.
    EXPECT_EQ(read.effect, assId("effects\\lumdiffmap.fx"));
    ASSERT_EQ(read.params.size(), 2u);
    // The record was written as "BaseTexture", so the reader also translates this old name to the
    // current one.
    EXPECT_EQ(read.params[0].name, "DiffuseTexture");
    EXPECT_EQ(read.params[0].texture, assId("Textures\\stone.dds"));
    EXPECT_EQ(read.params[1].name, "Scale");
    EXPECT_EQ(read.params[1].floats, std::vector<float>{2.0f});
}

TEST_P(EffectChunkTest, WrongTagOrVersionIsRefusedWithItsText)
{
    struct Case {
        const char* tag;
        uint32_t version;
        const char* text;
    };
    // The wrong tag comes with the valid version 3, so only the tag can be the cause. Version 1
    // has a message of its own, while 0 and 4, on either side of the known versions, share the
    // general one.
    const Case cases[] = {
        {"EFCL", 3, "Invalid TAG unserializing effEffect"},
        {"EFCT", 1, "DX8 geo files are not supported, please re-export"},
        {"EFCT", 4, "Invalid chunk version unserializing effEffect"},
        {"EFCT", 0, "Invalid chunk version unserializing effEffect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " v" + std::to_string(c.version));
        reports.Clear();
        effEffectChunk read;
        // Filled beforehand to show that a refused read clears the old effect id instead of
        // leaving it in place.
        read.effect = assId("stale.fx");
        EXPECT_EQ(ReadBack(GetParam(),
                           [&](stoChunkWriter& w) {
                               w.BeginChunk(Tag(c.tag), c.version);
                               assId("a.fx").Serialize(w);
                               w.EndChunk();
                           },
                           read),
                  -1);
        EXPECT_EQ(reports.Count(c.text), 1);
        EXPECT_EQ(read.effect, assId());
    }
}

// A damaged or unknown record is skipped whole; the records around it read.
TEST_P(EffectChunkTest, BadRecordsAreSkippedAndTheRestRead)
{
    // The flag says whether skipping the record must also log an error: damaged records do, while
    // known types that aren't read are passed over quietly.
    struct Case {
        const char* what;
        std::function<void(stoChunkWriter&)> record;
        bool reported;
    };
    // The stored count and the number of floats really written are set separately, so the two can
    // disagree.
    auto floatsWithCount = [](int32_t count, int floats) {
        // Captured by value because the returned function runs later, when the parameters of the
        // outer call are gone.
        return [=](stoChunkWriter& w) {
            w.BeginChunk(Tag("PARM"), 2);
            w.WriteString("Broken");
            const int32_t type = 3;
            w.WriteInt32(&type);
            w.WriteInt32(&count);
            for (int i = 0; i < floats; ++i) {
                const float f = 1.0f;
                w.WriteFloat(&f);
            }
            w.EndChunk();
        };
    };
    // Writes a whole record with one integer as its value, so only its type or version can be the
    // reason for skipping it.
    auto ofType = [](int32_t type, uint32_t version) {
        return [=](stoChunkWriter& w) {
            w.BeginChunk(Tag("PARM"), version);
            w.WriteString("Other");
            w.WriteInt32(&type);
            const int32_t value = 9;
            w.WriteInt32(&value);
            w.EndChunk();
        };
    };
    // A count of 1 << 30 would need 4 GiB of floats, a byte size that wraps to 0 in 32 bits, so
    // the count has to be checked before it is multiplied. The case above the cap writes all its
    // floats, so only the cap can reject it. Version 3 is paired with type 2, which is readable in
    // version 2.
    const Case cases[] = {
        {"count past the record", floatsWithCount(1 << 30, 2), true},
        {"negative count", floatsWithCount(-1, 0), true},
        {"count above the cap", floatsWithCount(effEffectChunk::kMaxFloats + 1, effEffectChunk::kMaxFloats + 1), true},
        {"truncated floats", floatsWithCount(3, 2), true},
        {"1D texture", ofType(6, 2), false},
        {"sampler", ofType(10, 2), false},
        {"pixel shader", ofType(15, 2), false},
        {"record version 3", ofType(2, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.Clear();
        effEffectChunk read;
        const int result = ReadBack(GetParam(),
                                    [&](stoChunkWriter& w) {
                                        w.BeginChunk(Tag("EFCT"), 3);
                                        assId("a.fx").Serialize(w);
                                        // The good records on both sides show that the reader ends
                                        // up exactly at the next record after a skip.
                                        effEffectChunk::WriteRecord(w, Ints("Before", 2, 5));
                                        c.record(w);
                                        effEffectChunk::WriteRecord(w, Floats("After", {4.0f}));
                                        w.EndChunk();
                                    },
                                    read);
        // Text chunks carry no size: a record whose values are short eats
        // into what follows, so only the binary form keeps the last record.
        const bool textTruncated = GetParam() == stoChunkText && std::string(c.what) == "truncated floats";
        // Here only the logged error is certain. The result and the remaining records depend on
        // how the text after the short record is taken, so the checks below are left out.
        if (textTruncated) {
            EXPECT_GE(reports.AtLeast(corLevelError), 1);
            continue;
        }
        EXPECT_EQ(result, 0);
        // Exactly two, so the bad record must not leave a half-filled entry behind.
        ASSERT_EQ(read.params.size(), 2u);
        EXPECT_EQ(read.params[0].intValue, 5);
        EXPECT_EQ(read.params[1].floats, std::vector<float>{4.0f});
        // Compared in both directions: an error for a quietly skipped type fails the test just as
        // a missing one does.
        EXPECT_EQ(reports.AtLeast(corLevelError) > 0, c.reported);
    }
}

TEST_P(EffectChunkTest, WriterRefusesTypesWithoutAStoredForm)
{
    effEffectChunk chunk;
    chunk.effect = assId("a.fx");
    // Type 10 is the sampler that the reader skips quietly. The writer is stricter and fails the
    // whole write with -1.
    chunk.params = {Ints("Sampler", 10, 0)};
    stoFileMemory file(64);
    stoChunkWriter writer(&file, GetParam());
    EXPECT_EQ(chunk.Write(writer), -1);
}

// The modes are cast to int because that is the fixture's parameter type.
INSTANTIATE_TEST_SUITE_P(Modes, EffectChunkTest, ::testing::Values(int(stoChunkBinary), int(stoChunkText)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The suffix becomes part of the test name, where GoogleTest allows
                             // only letters, digits and underscores.
                             return info.param == stoChunkBinary ? std::string("Binary") : std::string("Text");
                         });

} // namespace
