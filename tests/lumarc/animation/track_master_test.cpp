/*
 * Drives anmTrackMaster, which stores a track's keys and ids, through key reduction, key
 * appending, creation from a tag and chunk storage. For storage, a lambda fills a stoChunkWriter,
 * the bytes come back as a string, and a reader feeds them to a second master for comparison.
 * Older and damaged chunks are written field by field instead, so they can hold what Serialize
 * would not write. Key initialisers put the time last: {2.0f, 1.0f} is value 2 at time 1.
 */
#include "anim_test_support.h"

#include "lumarc/animation/anmTrack.h"
#include "lumarc/animation/anmTrackMaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

utlStringId Id(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

template <class K>
std::vector<float> KeyFloats(const std::vector<K>& keys)
{
    // Comparing keys as a flat run of floats only works for key types made of floats alone.
    std::vector<float> f(keys.size() * sizeof(K) / sizeof(float));
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!keys.empty())
        std::memcpy(f.data(), keys.data(), keys.size() * sizeof(K));
    return f;
}

template <class K>
std::vector<float> Times(const anmTrackMaster<K>& m)
{
    std::vector<float> t;
    for (const K& k : m.keys)
        t.push_back(k.time);
    return t;
}

TEST(TrackMaster, ReduceKeysDropsWhatInterpolationReproduces)
{
    // Pairs arrive as (time, value), the reverse of KeyframeF's member order, so the push below
    // swaps them.
    auto make = [](std::vector<std::pair<float, float>> keys, bool stepped) {
        anmTrackMaster<KeyframeF> m;
        for (auto [t, v] : keys)
            m.keys.push_back({v, t});
        m.stepped = stepped;
        EXPECT_EQ(m.ReduceKeys(), 0);
        return Times(m);
    };
    // Key 1 lies on the line from 0 to 2 and goes. Key 2 stays: a line from (0, 0) to (3, 5) would
    // give 3.33 at time 2, not 2.
    const std::vector<std::pair<float, float>> example = {{0, 0}, {1, 1}, {2, 2}, {3, 5}};
    EXPECT_EQ(make(example, false), (std::vector<float>{0, 2, 3}));
    EXPECT_EQ(make(example, true), (std::vector<float>{0, 1, 2, 3}));
    // The last key stays even when it repeats the first's value, so the track keeps its length of
    // 1.
    EXPECT_EQ(make({{0, 4}, {1, 4}}, false), (std::vector<float>{0, 1}));
    EXPECT_EQ(make({{0, 4}}, false), (std::vector<float>{0}));
    // Predicted from the last kept key: the straight run collapses to its
    // ends and the bend at 3 stays.
    EXPECT_EQ(make({{0, 0}, {1, 2}, {2, 4}, {3, 6}, {4, 6}}, false), (std::vector<float>{0, 3, 4}));

    // Translations on one line, and rotations on one great arc (0, 45 and 90
    // degrees about z), keep their two ends; a bent path keeps its corner.
    anmTrackMaster<KeyframeT> line;
    // Without the key at 2, the move from time 0 to 3 would pass (1.33, 2.67, 4.67) there instead
    // of (2, 4, 6).
    line.keys = {{{0, 0, 0}, 0}, {{1, 2, 3}, 1}, {{2, 4, 6}, 2}, {{2, 4, 7}, 3}};
    line.ReduceKeys();
    EXPECT_EQ(Times(line), (std::vector<float>{0, 2, 3}));
    anmTrackMaster<KeyframeR> arc;
    arc.keys = {{{0, 0, 0, 1}, 0},
                {{0, 0, 0.38268343f, 0.92387953f}, 1},
                {{0, 0, 0.70710678f, 0.70710678f}, 2}};
    arc.ReduceKeys();
    EXPECT_EQ(Times(arc), (std::vector<float>{0, 2}));
    // The reduced arc holds times 0 and 2, so begin() + 1 keeps time order. The new key turns
    // about y, off the arc about z, and has to survive.
    arc.keys.insert(arc.keys.begin() + 1, {{0, 0.38268343f, 0, 0.92387953f}, 1});
    arc.ReduceKeys();
    EXPECT_EQ(Times(arc), (std::vector<float>{0, 1, 2}));
}

TEST(TrackMaster, AddKeyKeepsTimesRisingFromZero)
{
    anmTrackMaster<KeyframeF> m;
    // The first key has to sit at time 0; a refused key leaves the master as it was, here empty.
    EXPECT_EQ(m.AddKey({1.0f, 0.5f}), -1);
    EXPECT_TRUE(m.keys.empty());
    EXPECT_EQ(m.AddKey({1.0f, 0.0f}), 0);
    EXPECT_EQ(m.AddKey({2.0f, 1.0f}), 0);
    // A repeated time would give interpolation a span of zero length, and an infinite one a span
    // without end. Both are refused and the two good keys stay.
    EXPECT_EQ(m.AddKey({3.0f, 1.0f}), -1);
    EXPECT_EQ(m.AddKey({4.0f, INFINITY}), -1);
    EXPECT_EQ(Times(m), (std::vector<float>{0, 1}));
    EXPECT_EQ(m.GetLength(), 1.0f);
}

TEST(TrackMaster, FactoryKnowsTheTenKindsAndCodeThree)
{
    const char* tags[] = {"KSRT", "KERT", "KEST", "KESR", "KEYR", "KEYS", "KEYT", "KEYF", "KEUV", "KECL"};
    for (const char* tag : tags) {
        // The first character goes into the top byte, so "KEYF" becomes 0x4B455946. The uint8_t
        // casts keep a signed char from spreading its sign bit over the other bytes.
        const uint32_t code = (uint32_t(uint8_t(tag[0])) << 24) | (uint32_t(uint8_t(tag[1])) << 16) |
                              (uint32_t(uint8_t(tag[2])) << 8) | uint32_t(uint8_t(tag[3]));
        auto m = CreateTrackMaster(code);
        ASSERT_NE(m, nullptr) << tag;
        EXPECT_EQ(m->GetKeyTag(), code) << tag;
    }
    EXPECT_EQ(anmTag("LISP"), 0x4C495350u);
    // Code 3 also yields a KERT master, which then reports the full tag and not 3. 'TRAK' names
    // the chunk around the keys, so it makes no master.
    ASSERT_NE(CreateTrackMaster(3), nullptr);
    EXPECT_EQ(CreateTrackMaster(3)->GetKeyTag(), anmTag("KERT"));
    EXPECT_EQ(CreateTrackMaster(7), nullptr);
    EXPECT_EQ(CreateTrackMaster(anmTag("TRAK")), nullptr);
}

// Keys of every float distinct, times 0, 1, 2.
template <class K>
void RoundTrip(const char* kind)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(testing::Message() << kind << " " << anmtest::ModeName(mode));
        anmTrackMaster<K> m;
        m.stepped = true;
        m.targetType = anmTargetMorph;
        m.SetTrackId("Bip01 Spine");
        m.SetParamId("Weights");
        m.priority = 7;
        for (int i = 0; i < 3; ++i) {
            K key;
            // Needs K to begin with kFloats contiguous floats. Multiples of 0.125 are exact in
            // binary, which lets the text form be compared for equality too; key 1 starts at 0.125
            // * 16 - 1 = 1.
            float* f = reinterpret_cast<float*>(&key);
            for (int j = 0; j < anmKeyTraits<K>::kFloats; ++j)
                f[j] = 0.125f * float(i * 16 + j) - 1.0f;
            // Set after the loop so that the time is i whatever the loop stored there; reading
            // drops keys whose times do not rise.
            key.time = float(i);
            m.keys.push_back(key);
        }
        const std::string bytes = anmtest::Written(mode, [&](stoChunkWriter& w) { m.Serialize(w); });
        anmtest::Reading in(bytes, mode);
        anmTrackMaster<K> back;
        ASSERT_EQ(back.Unserialize(in.reader), 0);
        EXPECT_EQ(back.stepped, true);
        EXPECT_EQ(back.targetType, anmTargetMorph);
        EXPECT_EQ(back.trackId, Id("Bip01 Spine"));
        EXPECT_EQ(back.paramId, Id("Weights"));
        EXPECT_EQ(back.priority, 7u);
        EXPECT_EQ(KeyFloats(back.keys), KeyFloats(m.keys));
    }
}

TEST(TrackMaster, TrakRoundTripsEveryKindInBothForms)
{
    RoundTrip<KeyframeSRT>("KSRT");
    RoundTrip<KeyframeRT>("KERT");
    RoundTrip<KeyframeST>("KEST");
    RoundTrip<KeyframeSR>("KESR");
    RoundTrip<KeyframeR>("KEYR");
    RoundTrip<KeyframeS>("KEYS");
    RoundTrip<KeyframeT>("KEYT");
    RoundTrip<KeyframeF>("KEYF");
    RoundTrip<KeyframeUV>("KEUV");
    RoundTrip<KeyframeColor>("KECL");
}

TEST(TrackMaster, BinaryTrakBytesByHand)
{
    // Ids are one table for the process that keeps the first spelling given
    // for a name, and the track's name is written as the table spells it:
    // a name no other case uses keeps these bytes whatever ran before.
    const char* const name = "trakbyhand";
    ASSERT_STREQ(Id(name).GetString(), name) << "another case registered this name spelt otherwise";
    anmTrackMaster<KeyframeF> m;
    m.stepped = true;
    m.targetType = anmTargetMorph;
    m.SetTrackId(name);
    m.priority = 2;
    m.keys = {{1.0f, 0.0f}, {0.5f, 1.0f}};
    const std::string bytes = anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { m.Serialize(w); });
    // Integers are little-endian, so tags appear reversed. The 57 counts what follows the 16-byte
    // header: 1 + 4 + 11 + 1 + 4 + 4 for the fields, then 16 + 16 for the key chunk's header and
    // its two 8-byte keys.
    const unsigned char want[] = {
        'K', 'A', 'R', 'T', 57, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,  // 'TRAK' v3, 57 data bytes
        1,                                                        // stepped
        'H', 'P', 'R', 'M',                                       // 'MRPH'
        't', 'r', 'a', 'k', 'b', 'y', 'h', 'a', 'n', 'd', 0,      // track "trakbyhand"
        0,                                                        // no parameter
        2, 0, 0, 0, 2, 0, 0, 0,                                   // priority, key count
        'F', 'Y', 'E', 'K', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 'KEYF' v0, 16 bytes
        0, 0, 0x80, 0x3F, 0, 0, 0, 0,                             // 1.0 at 0
        0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F,                          // 0.5 at 1.0
    };
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(want), sizeof want));

    // No keys: a count of 0 and no key chunk; reading it back fails, empty.
    m.keys.clear();
    const std::string empty = anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { m.Serialize(w); });
    EXPECT_EQ(empty.size(), 16u + 25u);  // the header, and 57 data bytes less the 32 of the key chunk
    anmtest::Reading in(empty, stoChunkBinary);
    anmTrackMaster<KeyframeF> back;
    // A key placed beforehand shows that the failed read empties the vector. The ids precede the
    // count in the chunk, so the track id has been read by then.
    back.keys = {{1.0f, 0.0f}};
    EXPECT_EQ(back.Unserialize(in.reader), -1);
    EXPECT_TRUE(back.keys.empty());
    EXPECT_EQ(back.trackId, Id(name));
}

// Older chunks written field by field as each version stored them.
TEST(TrackMaster, OlderVersionsAndTheOtherTag)
{
    struct Case {
        const char* tag;
        uint32_t version;
        bool uv;
        uint32_t wantType;
        bool wantParam;
        bool wantStepped;
    };
    // The version decides which fields exist: the parameter from 1, the target type from 2, the
    // step flag from 3. Below 2 the expected type follows the key kind, EffectUV for KEUV and
    // Skeleton for KEYF. Version 9 reads with the layout of 3.
    const Case cases[] = {
        {"TRAK", 0, false, anmTargetSkeleton, false, true},
        {"TRAK", 1, true, anmTargetEffectUV, true, true},
        {"TRAK", 1, false, anmTargetSkeleton, true, true},
        {"TRAK", 2, false, anmTargetEffectColor, true, true},
        {"PBAM", 2, false, anmTargetEffectColor, true, true},
        {"PBAM", 3, true, anmTargetEffectColor, true, false},
        {"TRAK", 9, false, anmTargetEffectColor, true, false},
    };
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.tag << " v" << c.version << " " << anmtest::ModeName(mode));
            const uint32_t keyTag = c.uv ? anmTag("KEUV") : anmTag("KEYF");
            const int floats = c.uv ? 8 : 2;
            const std::string bytes = anmtest::Written(mode, [&](stoChunkWriter& w) {
                w.BeginChunk((uint32_t(uint8_t(c.tag[0])) << 24) | (uint32_t(uint8_t(c.tag[1])) << 16) |
                                 (uint32_t(uint8_t(c.tag[2])) << 8) | uint32_t(uint8_t(c.tag[3])),
                             c.version);
                // False here against the true set on the master before reading, so the result
                // tells a flag that was read from one that was kept.
                const bool stepped = false;
                if (c.version >= 3)
                    w.WriteBool(&stepped);
                const uint32_t type = anmTargetEffectColor, priority = 4, n = 2;
                if (c.version >= 2)
                    w.WriteUint32(&type);
                w.WriteString("bone");
                if (c.version >= 1)
                    w.WriteString("param");
                w.WriteUint32(&priority);
                w.WriteUint32(&n);
                w.BeginChunk(keyTag, 5);
                std::vector<float> values(size_t(2 * floats), 0.25f);
                // The time is each key's last float: indices 7 and 15 for KEUV, 1 and 3 for KEYF,
                // giving times 0 and 1.5.
                values[size_t(floats - 1)] = 0.0f;
                values[size_t(2 * floats - 1)] = 1.5f;
                w.WriteFloatArray(int(values.size()), values.data());
                w.EndChunk();
                w.EndChunk();
            });
            anmtest::Reading in(bytes, mode);
            std::unique_ptr<anmTrackMasterBase> m = CreateTrackMaster(keyTag);
            m->SetStepped(true);  // kept where the chunk holds no step flag
            ASSERT_EQ(m->Unserialize(in.reader), 0);
            EXPECT_EQ(m->GetTargetType(), c.wantType);
            EXPECT_EQ(m->GetTrackId(), Id("bone"));
            EXPECT_EQ(m->GetParamId(), c.wantParam ? Id("param") : utlStringId::ID_NONE);
            EXPECT_EQ(m->IsStepped(), c.wantStepped);
            EXPECT_EQ(m->GetPriority(), 4u);
        }
    }
}

TEST(TrackMaster, DamagedChunksAreRefused)
{
    anmtest::Reports reports;
    // The count n is written apart from the key data, so the two can disagree; empty keys leave
    // the key chunk out.
    auto chunk = [](uint32_t tag, uint32_t keyTag, uint32_t n, std::vector<float> keys) {
        return anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(tag, 3);
            const bool stepped = false;
            const uint32_t type = anmTargetSkeleton, priority = 0;
            w.WriteBool(&stepped);
            w.WriteUint32(&type);
            w.WriteString("b");
            w.WriteString("");
            w.WriteUint32(&priority);
            w.WriteUint32(&n);
            if (!keys.empty()) {
                w.BeginChunk(keyTag, 0);
                w.WriteFloatArray(int(keys.size()), keys.data());
                w.EndChunk();
            }
            w.EndChunk();
        });
    };
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        std::vector<float> times;
        const char* report;
    };
    // A wrong outer tag is refused before the old key at time 9 is touched. When the key chunk
    // itself fails, the vector already has the counted size, which leaves zeroed keys. The count
    // 0x40000000 times 8 bytes is 2^33, a product that would wrap to 0 in 32 bits.
    const Case cases[] = {
        {"wrong tag", chunk(anmTag("TRAX"), anmTag("KEYF"), 1, {1, 0}), -1, {9}, "Invalid TAG unserializing anmTrackMaster"},
        {"wrong key tag", chunk(anmTag("TRAK"), anmTag("KEYT"), 1, {1, 0}), -1, {0}, nullptr},
        {"count beyond the data", chunk(anmTag("TRAK"), anmTag("KEYF"), 0x40000000u, {1, 0}), -1, {},
         "exceeds the chunk's data"},
        {"fewer keys than counted", chunk(anmTag("TRAK"), anmTag("KEYF"), 3, {1, 0, 2, 1}), -1, {0, 0, 0}, nullptr},
        // Falling, repeated and missing times are dropped, the rest kept.
        {"times out of order", chunk(anmTag("TRAK"), anmTag("KEYF"), 6, {1, 0, 2, 1, 3, 1, 4, NAN, 5, 0.5f, 6, 2}),
         0, {0, 1, 2}, "Dropped 3 keys out of time order"},
        // An infinite first time would make the step to the next key NaN.
        {"infinite times", chunk(anmTag("TRAK"), anmTag("KEYF"), 4, {5, -INFINITY, 0, 0, 10, 1, 7, INFINITY}), 0,
         {0, 1}, "Dropped 2 keys out of time order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the clear, a message from an earlier case could satisfy a later check.
        reports.messages.clear();
        anmtest::Reading in(c.bytes, stoChunkBinary);
        anmTrackMaster<KeyframeF> m;
        m.keys = {{0.0f, 9.0f}};
        EXPECT_EQ(m.Unserialize(in.reader), c.result);
        EXPECT_EQ(Times(m), c.times);
        if (c.report) {
            EXPECT_TRUE(reports.Saw(c.report));
        }
    }
}

}  // namespace
