#include "vorrak/sase/ScSc3.h"

#include "vorrak/sase/ScDsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace sc3;

// The frame's fields as the format lays them out: start bit and width.
struct Layout {
    int start;
    int width;
};
constexpr Layout kLayout[kFieldCount] = {
    {0, 6}, {6, 4}, {10, 8}, {18, 5}, {23, 5}, {28, 5}, {33, 4}, {37, 5}, {42, 3},
    {45, 5}, {50, 2}, {52, 5}, {57, 0}, {57, 5}, {62, 0}, {62, 1}, {63, 1},
};

ScFrameIo Ring(uint8_t* bytes, uint16_t size, int16_t* samples)
{
    ScFrameIo io{};
    io.samples = samples;
    io.bytes = bytes;
    io.size = size;
    return io;
}

Fields RandomFields(std::mt19937& rng)
{
    Fields f{};
    for (int i = 0; i < kFieldCount; ++i)
        f.v[i] = kLayout[i].width ? uint32_t(rng()) & ((1u << kLayout[i].width) - 1u) : 0u;
    return f;
}

// ---------------------------------------------------------------- frame format

TEST(ScSc3Format, WidthsAreTheLayoutsAndFillSixtyFourBits)
{
    int sum = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        EXPECT_EQ(kFieldWidths[i], kLayout[i].width) << "field " << i;
        sum += kFieldWidths[i];
    }
    EXPECT_EQ(sum, 64);
}

TEST(ScSc3Format, FieldsGoLeastSignificantBitFirstAndReadBack)
{
    std::mt19937 rng(71);
    for (int trial = 0; trial < 200; ++trial) {
        const Fields f = RandomFields(rng);
        uint64_t expected = 0;
        for (int i = 0; i < kFieldCount; ++i)
            expected |= uint64_t(f.v[i]) << kLayout[i].start;
        uint8_t bytes[8];
        std::memset(bytes, 0xA5, sizeof bytes);   // stale bytes are replaced, not OR-ed into
        int16_t samples[160];
        ScFrameIo io = Ring(bytes, 8, samples);
        WriteFrame(io, f);
        EXPECT_EQ(io.writeIndex, 0);   // 8 bytes on in an 8-byte ring
        EXPECT_EQ(io.writeBit, 0);
        for (int b = 0; b < 8; ++b)
            ASSERT_EQ(bytes[b], uint8_t(expected >> (8 * b))) << "trial " << trial << " byte " << b;
        Fields back{};
        ReadFrame(io, back);
        for (int i = 0; i < kFieldCount; ++i)
            ASSERT_EQ(back.v[i], f.v[i]) << "trial " << trial << " field " << i;
    }
}

TEST(ScSc3Format, AFieldCrossingAByteContinuesInTheNextAndTheRingWraps)
{
    uint8_t bytes[3] = {0x01, 0xFF, 0xFF};
    int16_t samples[160];
    ScFrameIo io = Ring(bytes, 3, samples);
    io.writeIndex = 0;
    io.writeBit = 5;
    PutField(io, 0xB, 4);          // 1011: bits 5-7 of byte 0 take 011, byte 1 starts with 1
    EXPECT_EQ(bytes[0], 0x61);     // OR-ed in above the byte's old bit 0
    EXPECT_EQ(bytes[1], 0x01);     // a field part starting at bit 0 replaces the byte
    EXPECT_EQ(io.writeIndex, 1);
    EXPECT_EQ(io.writeBit, 1);
    // Twenty bits from byte 1 bit 1 wrap past the end to byte 0.
    PutField(io, 0xABCDE, 20);
    EXPECT_EQ(io.writeIndex, 0);
    EXPECT_EQ(io.writeBit, 5);
    io.readIndex = 1;
    io.readBit = 1;
    EXPECT_EQ(GetField(io, 20), 0xABCDEu);
    EXPECT_EQ(io.readIndex, 0);
    EXPECT_EQ(io.readBit, 5);

    // A whole frame from byte 9 bit 4 of a 12-byte ring wraps and reads back.
    std::mt19937 rng(5);
    const Fields f = RandomFields(rng);
    uint8_t ring[12] = {};
    ScFrameIo r = Ring(ring, 12, samples);
    r.writeIndex = r.readIndex = 9;
    r.writeBit = r.readBit = 4;
    WriteFrame(r, f);
    Fields back{};
    ReadFrame(r, back);
    for (int i = 0; i < kFieldCount; ++i)
        EXPECT_EQ(back.v[i], f.v[i]) << i;
    EXPECT_EQ(r.writeIndex, 5);
    EXPECT_EQ(r.writeBit, 4);
    EXPECT_EQ(r.readIndex, 5);
    EXPECT_EQ(r.readBit, 4);
}

// ---------------------------------------------------------------- quantisers

TEST(ScSc3Quantisers, PitchAnchors)
{
    EXPECT_NEAR(PitchOf(0), 160.0f, 0.001f);
    EXPECT_NEAR(PitchOf(255), 8.0f, 0.0001f);
    struct Case {
        float P;
        int index;
    };
    // Expected indices: round((ln 160 - ln P) x 85.12109375), P clamped to 8..160.
    const Case cases[] = {{170.0f, 0}, {160.0f, 0}, {5.0f, 255}, {8.0f, 255},
                          {100.0f, 40}, {50.0f, 99}, {20.0f, 177}};
    for (const Case& c : cases)
        EXPECT_EQ(QuantisePitch(c.P), c.index) << c.P;
    // Every index decodes to a period that encodes back to it.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(QuantisePitch(PitchOf(i)), i) << i;
}

TEST(ScSc3Quantisers, VoicingLevelsCodesAndTransitionFlag)
{
    const float levels[8] = {0.0f, 0.143f, 0.286f, 0.429f, 0.571f, 0.714f, 0.857f, 1.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(kVoicingLevels[i], levels[i]);
    float V1 = -1, V2 = -1;
    DecodeVoicing(9, 0.5f, V1, V2);
    EXPECT_EQ(V1, 0.143f);
    EXPECT_EQ(V2, 0.143f);
    DecodeVoicing(1, 0.5f, V1, V2);
    EXPECT_EQ(V1, 0.143f);
    EXPECT_EQ(V2, 0.5f);

    struct Case {
        float V, Vt, previous;
        uint32_t code;
        float sentV, sentVt;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, 15, 1.0f, 1.0f},           // the new level tells the transition better
        {0.0f, 0.9f, 1.0f, 0, 0.0f, 1.0f},            // the previous one does: no flag
        {0.0715f, 0.0f, 0.0f, 0, 0.0f, 0.0f},         // half-way between levels 0 and 1 goes down
        {0.8f, 0.5f, 0.5f, 6, 0.857f, 0.5f},          // equal errors set no flag
        {-0.3f, 0.0f, 0.143f, 8, 0.0f, 0.0f},         // below the lowest level
        {NAN, 0.0f, 0.0f, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const Voicing v = QuantiseVoicing(c.V, c.Vt, c.previous);
        EXPECT_EQ(v.code, c.code) << c.V << " " << c.Vt << " " << c.previous;
        EXPECT_EQ(v.V, c.sentV) << c.V;
        EXPECT_EQ(v.Vt, c.sentVt) << c.V;
    }
}

TEST(ScSc3Quantisers, GainLevelsAndTies)
{
    EXPECT_EQ(kGainLevels[0], -2.67846489f);
    EXPECT_EQ(kGainLevels[1], -1.82271397f);
    EXPECT_EQ(kGainLevels[2], -1.38368595f);
    EXPECT_EQ(kGainLevels[62], 11.2283192f);
    EXPECT_EQ(kGainLevels[63], 11.725975f);
    for (int i = 0; i < 63; ++i)
        EXPECT_LT(kGainLevels[i], kGainLevels[i + 1]) << i;
    // The steps shrink towards the middle and grow again: no kink.
    for (int i = 2; i < 62; ++i) {
        const float before = kGainLevels[i] - kGainLevels[i - 1], after = kGainLevels[i + 1] - kGainLevels[i];
        EXPECT_NEAR(after / before, 1.0f, 0.2f) << i;
    }
    EXPECT_EQ(QuantiseGain(-40.0f), 0);
    EXPECT_EQ(QuantiseGain(40.0f), 63);
    EXPECT_EQ(QuantiseGain(kGainLevels[17]), 17);
    // A value exactly half-way in float goes to the lower level.
    int ties = 0;
    for (int i = 0; i < 63; ++i) {
        const float m = (kGainLevels[i] + kGainLevels[i + 1]) * 0.5f;
        if (m - kGainLevels[i] != kGainLevels[i + 1] - m)
            continue;
        ++ties;
        EXPECT_EQ(QuantiseGain(m), i) << i;
        EXPECT_EQ(QuantiseGain(m + 0.01f * (kGainLevels[i + 1] - kGainLevels[i])), i + 1) << i;
    }
    EXPECT_GT(ties, 0);
}

TEST(ScSc3Quantisers, TransitionPitchRule)
{
    struct Case {
        float P, V1, Pp, Vp, Pt;
    };
    const Case cases[] = {
        {110.0f, 0.5f, 100.0f, 0.5f, 105.0f},   // within 0.8..1.25: the mean
        {80.0f, 0.5f, 100.0f, 0.5f, 90.0f},     // both ends inclusive
        {125.0f, 0.5f, 100.0f, 0.5f, 112.5f},
        {150.0f, 0.2f, 100.0f, 0.5f, 100.0f},   // the previous frame was more voiced
        {150.0f, 0.5f, 100.0f, 0.0f, 150.0f},   // this one is
        {150.0f, 0.5f, 100.0f, 0.5f, 150.0f},   // equal voicing keeps this frame
        {10.0f, 0.3f, 20.0f, 0.1f, 10.0f},      // short, but V P / 2 reaches 1
        {10.0f, 0.1f, 20.0f, 0.0f, 20.0f},      // short and weak: the longer period
        {20.0f, 0.0f, 10.0f, 0.1f, 20.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransitionPitch(c.P, c.V1, c.Pp, c.Vp), c.Pt) << c.P << " after " << c.Pp;
}

TEST(ScSc3Quantisers, SpecialSecondStageBooksFollowTheLists)
{
    const std::vector<std::vector<int>> lists = {
        {5, 7, 10, 12, 14, 15, 21, 23, 26, 30, 31},
        {3, 5, 6, 7, 8, 13, 15, 23, 24, 25, 29},
        {0, 1, 2, 3, 8, 10, 14, 17, 21, 26, 28, 29, 30, 31},
        {0, 2, 3, 4, 10, 11, 20, 21, 25, 27, 28, 29, 31},
        {1, 6, 8, 12, 13, 14, 17, 18, 19, 22, 25, 30},
    };
    const int sizes[5] = {32, 32, 16, 8, 4};
    for (int set = 0; set < 5; ++set) {
        const int pair = set < 2 ? 1 : set;
        const PairBooks books = Books(pair, set == 0 || set > 1);
        EXPECT_EQ(books.secondSize, sizes[set]);
        for (int e = 0; e < 32; ++e) {
            const bool listed = std::find(lists[size_t(set)].begin(), lists[size_t(set)].end(), e) !=
                                lists[size_t(set)].end();
            EXPECT_EQ(SecondStageBook(books, uint32_t(e)), listed ? books.special : books.plain)
                << "set " << set << " entry " << e;
        }
    }
    // Pairs 5 and 6 have one stage.
    EXPECT_EQ(Books(5, true).rotations, nullptr);
    EXPECT_EQ(Books(6, false).rotations, nullptr);
}

// Two first-stage entries around the target, no rotation, a second stage that
// can only move outwards.
struct Fixture {
    float first[32][2] = {};
    float rotations[32][2] = {};
    float plain[2][2] = {{0.0f, 0.0f}, {0.5f, 0.0f}};
    float special[2][2] = {{0.0f, 0.0f}, {0.0f, 0.5f}};
    uint8_t list[1] = {1};
    Fixture(float a, float b)
    {
        for (auto& e : first) {
            e[0] = 10.0f;
            e[1] = 10.0f;
        }
        first[0][0] = a;
        first[0][1] = 0.0f;
        first[1][0] = b;
        first[1][1] = 0.0f;
        for (auto& r : rotations)
            r[0] = 1.0f;
    }
    PairBooks Books()
    {
        return PairBooks{&first[0][0], &rotations[0][0], &plain[0][0], &special[0][0], 2, list, 1};
    }
};

TEST(ScSc3Quantisers, TwoCandidateSearchKeepsTheFirstOnEqualErrors)
{
    const float target[2] = {0.0f, 0.0f};
    uint32_t e = 99, f = 99;
    float out[2];
    {
        // Equal errors: the first candidate (the lower of two equally near) stays.
        Fixture fx(-1.0f, 1.0f);
        fx.plain[0][0] = -0.5f;
        fx.list[0] = 7;
        SearchPair(fx.Books(), target, e, f, out);
        EXPECT_EQ(e, 0u);
        EXPECT_EQ(f, 1u);
        EXPECT_EQ(out[0], -0.5f);
    }
    {
        // Entry 1 is listed: its special book moves along y only, so the
        // nearer entry stays.
        Fixture fx(0.4f, -0.5f);
        SearchPair(fx.Books(), target, e, f, out);
        EXPECT_EQ(e, 0u);
        EXPECT_EQ(f, 0u);
        EXPECT_EQ(out[0], 0.4f);
    }
    {
        // Entry 1 not listed: the plain book brings the farther entry to the
        // target exactly, and it wins.
        Fixture fx(0.4f, -0.5f);
        fx.list[0] = 7;
        SearchPair(fx.Books(), target, e, f, out);
        EXPECT_EQ(e, 1u);
        EXPECT_EQ(f, 1u);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 0.0f);
    }
}

TEST(ScSc3Quantisers, CoefficientsDecodeAsTheEncoderRebuiltThem)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.4f, 1.4f);
    for (int trial = 0; trial < 300; ++trial) {
        float A[12];
        for (float& a : A)
            a = u(rng);
        const bool voiced = trial % 2 == 0;
        uint32_t first[6], second[6];
        float encoded[12], decoded[12];
        QuantiseCoefficients(A, voiced, first, second, encoded);
        const int secondBits[6] = {5, 4, 3, 2, 0, 0};
        for (int p = 0; p < 6; ++p) {
            EXPECT_LT(first[p], 32u);
            EXPECT_LT(second[p], 1u << secondBits[p]);
        }
        DecodeCoefficients(first, second, voiced, decoded);
        ASSERT_EQ(std::memcmp(encoded, decoded, sizeof encoded), 0) << trial;
    }
}

TEST(ScSc3Quantisers, CoefficientsNearTheMeanComeBackClose)
{
    // Values a fraction of a spread from the mean: every one within 0.1.
    std::mt19937 rng(9);
    std::normal_distribution<float> n(0.0f, 0.08f);
    for (int voiced = 0; voiced < 2; ++voiced)
        for (int trial = 0; trial < 100; ++trial) {
            float A[12];
            for (int i = 0; i < 12; ++i)
                A[i] = kMeans[voiced ? 0 : 1][i] + n(rng);
            uint32_t first[6], second[6];
            float decoded[12];
            QuantiseCoefficients(A, voiced != 0, first, second, decoded);
            for (int i = 0; i < 12; ++i)
                EXPECT_NEAR(decoded[i], A[i], 0.1f) << voiced << " " << trial << " " << i;
        }
}

}   // namespace
