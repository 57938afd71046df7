// Morph weights: the 'MWGT' chunk (hand-built bytes, round trips in both
// forms, damaged chunks), the weights as animation targets and the finder
// that binds morph-weight tracks to a body's arrays.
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

utlStringId Id(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

std::string Write(int mode, const std::function<void(stoChunkWriter&)>& write)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode, false, true);
        write(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

int Read(const std::string& bytes, int mode, const std::function<int(stoChunkReader&)>& read)
{
    std::string data = bytes;
    stoFileMemory file(data.data(), int(data.size()));
    stoChunkReader reader(&file, mode, false);
    return read(reader);
}

utlRefHandle<gfxMorphWeightArrayImpl> Array(const char* name, const std::vector<float>& weights,
                                             const std::vector<const char*>& names = {})
{
    utlRefHandle<gfxMorphWeightArrayImpl> a(new gfxMorphWeightArrayImpl);
    a->Init(int(weights.size()), Id(name));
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
    auto a = Array("Lip", {0.5f, -2.0f}, {"", "Up"});
    a->GetWeights()[1] = 7.0f; // the current weights are not stored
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
            for (int i = 0; i < a->GetCount(); ++i)
                a->GetWeights()[i] = 9.0f;
            const std::string bytes = Write(mode, [&](stoChunkWriter& w) { EXPECT_EQ(a->Serialize(w), 0); });
            utlRefHandle<gfxMorphWeightArrayImpl> b(new gfxMorphWeightArrayImpl);
            ASSERT_EQ(Read(bytes, mode, [&](stoChunkReader& r) { return b->Unserialize(r); }), 0);
            EXPECT_EQ(b->GetName(), Id(c.name));
            EXPECT_EQ(b->GetName().IsValid(), c.name[0] != 0) << "an empty name reads back as none";
            ASSERT_EQ(b->GetCount(), int(c.rest.size()));
            for (int i = 0; i < b->GetCount(); ++i) {
                EXPECT_EQ(b->GetRestWeights()[i], c.rest[size_t(i)]);
                EXPECT_EQ(b->GetWeights()[i], c.rest[size_t(i)]) << "current weights start at the rest weights";
                EXPECT_EQ(b->GetTarget(i)->GetName(), Id(c.targets[size_t(i)]));
            }
        }
    }
}

// Writes an 'MWGT'-like chunk field by field.
std::string Raw(int mode, uint32_t tag, uint32_t version, int32_t count, int floats, int names)
{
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
            mvtest::ReportCapture reports;
            utlRefHandle<gfxMorphWeightArrayImpl> a(new gfxMorphWeightArrayImpl);
            const std::string bytes = Raw(mode, c.tag, c.version, c.count, c.floats, c.names);
            EXPECT_EQ(Read(bytes, mode, [&](stoChunkReader& r) { return a->Unserialize(r); }), -1);
            if (c.report)
                EXPECT_TRUE(reports.Saw(c.report));
            EXPECT_LE(a->GetCount(), 3);
        }
    }
    // The smallest entries fit exactly: three weights and three empty names.
    utlRefHandle<gfxMorphWeightArrayImpl> a(new gfxMorphWeightArrayImpl);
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
            EXPECT_FALSE(copy.IsValid());
            continue;
        }
        ASSERT_TRUE(copy.IsValid());
        EXPECT_NE(copy.Get(), a.Get());
        EXPECT_EQ(copy->GetName(), a->GetName());
        ASSERT_EQ(copy->GetCount(), a->GetCount());
        for (int i = 0; i < a->GetCount(); ++i) {
            EXPECT_EQ(copy->GetTarget(i)->GetName(), a->GetTarget(i)->GetName());
            EXPECT_EQ(std::isnan(copy->GetWeights()[i]), std::isnan(a->GetWeights()[i]));
        }
        // The copy's targets drive the copy's weights only.
        const float two = 2.0f;
        copy->GetTarget(0)->SetState(&two);
        EXPECT_EQ(copy->GetWeights()[0], 2.0f);
        EXPECT_NE(a->GetWeights()[0], 2.0f);
    }
}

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
        master.SetTrackId(c.target);
        master.SetParamId(c.array);
        std::unique_ptr<anmTrackBase> track = master.CreateTrack(clock);
        EXPECT_EQ(gfxMorphWeightArrayImpl::FindTrackTarget(arrays, *track), c.want);
    }
    // The target is the weight: its state writes the current weight, its
    // default state is the rest weight, and letting go keeps it.
    anmTarget* jaw = face->GetTarget(1);
    const float w = 0.75f;
    jaw->SetState(&w);
    jaw->Release();
    float state = 0, rest = 0;
    jaw->GetState(&state);
    jaw->GetDefaultState(&rest);
    EXPECT_EQ(face->GetWeights()[1], 0.75f);
    EXPECT_EQ(state, 0.75f);
    EXPECT_EQ(rest, 0.25f);
    EXPECT_EQ(face->FindTarget(Id("Brow")), face->GetTarget(2));
}

} // namespace
