// Animation tracks: one table per value type with values worked out from the
// keyframe rules, the animation time of each playback type, and both against
// direct evaluations (the interpolation in double precision; the time by
// stepping a clock one millisecond at a time).
#include "client/mv/ui/anim/animtrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(AnimTrack, FloatTrackLinearAndDiscrete)
{
    AnimTrack<float> track;
    ASSERT_TRUE(track.AddFrame(300, 1.0f));
    ASSERT_TRUE(track.AddFrame(100, 0.0f));  // sorted on insertion
    EXPECT_FALSE(track.AddFrame(300, 7.0f));  // an existing time keeps its value
    EXPECT_EQ(track.GetFrameCount(), 2u);
    EXPECT_EQ(track.GetLastTime(), 300u);
    const struct {
        uint32_t time;
        float linear, discrete;
    } rows[] = {
        {0, 0.0f, 0.0f}, {100, 0.0f, 0.0f}, {200, 0.5f, 0.0f}, {299, 0.995f, 0.0f}, {300, 1.0f, 1.0f}, {1000, 1.0f, 1.0f},
    };
    for (const auto& r : rows) {
        float v = -1;
        track.SetDiscrete(false);
        ASSERT_TRUE(track.GetData(r.time, v));
        EXPECT_FLOAT_EQ(v, r.linear) << r.time;
        track.SetDiscrete(true);
        ASSERT_TRUE(track.GetData(r.time, v));
        EXPECT_FLOAT_EQ(v, r.discrete) << r.time << " discrete";
    }
    uint32_t time = 0;
    float value = 0;
    ASSERT_TRUE(track.GetFrame(1, value, time));
    EXPECT_EQ(time, 300u);
    EXPECT_EQ(value, 1.0f);
    EXPECT_FALSE(track.GetFrame(2, value, time));
    EXPECT_FALSE(track.SetFrame(2, 0.0f, 0));

    // Empty: false and the output untouched; a single frame everywhere.
    AnimTrack<float> empty;
    float out = 42.0f;
    EXPECT_FALSE(empty.GetData(5, out));
    EXPECT_EQ(out, 42.0f);
    ASSERT_TRUE(empty.AddFrame(500, 3.0f));
    ASSERT_TRUE(empty.GetData(0, out));
    EXPECT_EQ(out, 3.0f);

    // Two frames at one time after SetFrame: u is 0, the earlier value.
    AnimTrack<float> same;
    same.AddFrame(0, 0.0f);
    same.AddFrame(100, 1.0f);
    same.AddFrame(200, 2.0f);
    ASSERT_TRUE(same.SetFrame(1, 5.0f, 0));
    ASSERT_TRUE(same.GetData(100, out));
    EXPECT_FLOAT_EQ(out, 3.5f);  // between (0, 5.0) and (200, 2.0)
}

TEST(AnimTrack, VectorColourAndStringTracks)
{
    AnimTrack<matVector2> scale;
    scale.AddFrame(0, matVector2(1.0f, 2.0f));
    scale.AddFrame(400, matVector2(3.0f, -2.0f));
    matVector2 v(0, 0);
    ASSERT_TRUE(scale.GetData(100, v));
    EXPECT_FLOAT_EQ(v.x, 1.5f);
    EXPECT_FLOAT_EQ(v.y, 1.0f);
    scale.SetDiscrete(true);
    ASSERT_TRUE(scale.GetData(399, v));
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    AnimTrack<matVector4> uvs;
    uvs.AddFrame(0, matVector4(0, 0, 0.5f, 0.5f));
    uvs.AddFrame(200, matVector4(0.5f, 0.5f, 1, 1));
    matVector4 r(9, 9, 9, 9);
    ASSERT_TRUE(uvs.GetData(50, r));
    EXPECT_FLOAT_EQ(r.x, 0.125f);
    EXPECT_FLOAT_EQ(r.w, 0.625f);

    // 127.5 per channel rounds to the even 128; the discrete flag does not apply.
    AnimTrack<matColorInt> colour;
    colour.AddFrame(0, matColorInt(0x00000000u));
    colour.AddFrame(1000, matColorInt(0xFFFFFFFFu));
    for (bool discrete : {false, true}) {
        colour.SetDiscrete(discrete);
        matColorInt c;
        ASSERT_TRUE(colour.GetData(500, c));
        EXPECT_EQ(c.value, 0x80808080u) << discrete;
        ASSERT_TRUE(colour.GetData(250, c));  // 63.75 -> 64
        EXPECT_EQ(c.value, 0x40404040u) << discrete;
    }

    // Names switch only on the next keyframe's time, discrete or not.
    AnimTrack<std::string> names;
    names.AddFrame(0, "A");
    names.AddFrame(100, "B");
    for (bool discrete : {false, true}) {
        names.SetDiscrete(discrete);
        std::string s;
        ASSERT_TRUE(names.GetData(99, s));
        EXPECT_EQ(s, "A");
        ASSERT_TRUE(names.GetData(100, s));
        EXPECT_EQ(s, "B");
    }
    // Copies carry the frames and the flag.
    AnimTrack<std::string> copy;
    copy = names;
    EXPECT_EQ(copy.GetFrameCount(), 2u);
    EXPECT_TRUE(copy.IsDiscrete());
    copy.Clear();
    EXPECT_EQ(copy.GetFrameCount(), 0u);
    EXPECT_TRUE(copy.IsDiscrete());
}

TEST(AnimTrack, AnimationTimeByPlaybackType)
{
    const struct {
        const char* name;
        int32_t playback;
        uint32_t length, previous, current;
        bool finished;
        uint32_t time;
    } rows[] = {
        {"repeat wrapping past the end", eAnimPlayRepeat, 1000, 900, 1100, true, 100},
        {"repeat inside a cycle", eAnimPlayRepeat, 1000, 100, 900, false, 900},
        {"repeat across the 32-bit wrap", eAnimPlayRepeat, 1000, 0xFFFFFFF0u, 0x10u, true, 16},
        {"repeat: a jump of more than a cycle, reported by the remainders only", eAnimPlayRepeat, 1000, 100, 2150,
         false, 150},
        {"ping-pong, second half backwards", eAnimPlayPingPong, 1000, 0, 1500, false, 500},
        {"ping-pong at the length itself", eAnimPlayPingPong, 1000, 0, 1000, false, 1000},
        {"ping-pong wrapping its double cycle", eAnimPlayPingPong, 1000, 1900, 2100, true, 100},
        {"stall crossing the end", eAnimPlayStall, 1000, 900, 1000, true, 1000},
        {"stall past the end", eAnimPlayStall, 1000, 1000, 1200, false, 1200},
        {"stall across the 32-bit wrap", eAnimPlayStall, 1000, 0xFFFFFF00u, 5, false, 5},
        {"another type plays as stall", 7, 1000, 999, 1000, true, 1000},
        // 2 x 2^31 wraps to 0: the cycle is the whole 32-bit range.
        {"ping-pong of length 2^31", eAnimPlayPingPong, 0x80000000u, 10, 3000000000u, false, 1294967296u},
        {"ping-pong of length 2^31 wrapping", eAnimPlayPingPong, 0x80000000u, 4000000000u, 10, true, 10},
    };
    for (const auto& r : rows) {
        uint32_t t = 0xDEADu;
        EXPECT_EQ(AnimTimeFor(r.previous, r.current, r.length, r.playback, t), r.finished) << r.name;
        EXPECT_EQ(t, r.time) << r.name;
    }
    // Length 0: finished on every call, nothing evaluated.
    for (int32_t playback : {eAnimPlayStall, eAnimPlayRepeat, eAnimPlayPingPong}) {
        uint32_t t = 0xDEADu;
        EXPECT_TRUE(AnimTimeFor(5, 6, 0, playback, t));
        EXPECT_EQ(t, 0xDEADu);
    }
}

// Interpolation in double precision straight from the keyframes.
double Direct(const std::vector<std::pair<uint32_t, double>>& frames, uint32_t t, bool discrete)
{
    if (frames.size() == 1 || t <= frames.front().first)
        return frames.front().second;
    if (t >= frames.back().first)
        return frames.back().second;
    size_t n = 0;
    while (frames[n].first < t)
        ++n;
    const auto& a = frames[n - 1];
    const auto& b = frames[n];
    if (discrete)
        return t == b.first ? b.second : a.second;
    return a.second + (b.second - a.second) * (double(t) - a.first) / (double(b.first) - a.first);
}

TEST(AnimTrackDifferential, RandomKeyframesAgainstDirectEvaluation)
{
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        AnimTrack<float> track;
        AnimTrack<matColorInt> colours;
        std::vector<std::pair<uint32_t, double>> frames;
        std::vector<std::pair<uint32_t, uint32_t>> channels;
        const int count = 1 + int(random() % 6);
        for (int i = 0; i < count; ++i) {
            const uint32_t time = random() % 2000;
            const float value = float(int(random() % 20001) - 10000) / 100.0f;
            const uint32_t colour = uint32_t(random());
            if (track.AddFrame(time, value)) {
                frames.emplace_back(time, double(value));
                colours.AddFrame(time, matColorInt(colour));
                channels.emplace_back(time, colour);
            }
        }
        std::sort(frames.begin(), frames.end());
        std::sort(channels.begin(), channels.end());
        const bool discrete = random() % 2 == 0;
        track.SetDiscrete(discrete);
        for (int k = 0; k < 50; ++k) {
            const uint32_t t = random() % 2200;
            float got = 0;
            ASSERT_TRUE(track.GetData(t, got));
            EXPECT_NEAR(got, Direct(frames, t, discrete), 1e-6 * std::max(1.0, std::fabs(double(got)))) << t;
            // Each channel by itself, rounded half to even.
            std::vector<std::pair<uint32_t, double>> lane(channels.size());
            uint32_t want = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                for (size_t i = 0; i < channels.size(); ++i)
                    lane[i] = {channels[i].first, double((channels[i].second >> shift) & 0xFF)};
                const double c = Direct(lane, t, false);
                want |= uint32_t(std::nearbyint(c)) << shift;
            }
            matColorInt c;
            ASSERT_TRUE(colours.GetData(t, c));
            EXPECT_EQ(c.value, want) << "colour at " << t;
        }
    }
}

// The player's clock stepped a millisecond at a time, the position running
// through each cycle; a wrap of the 32-bit clock starts it again from 0.
// With less than a cycle per update, the end was reached when the position
// ends below where it started (stall: when the clock passed the length).
TEST(AnimTrackDifferential, AnimationTimeAgainstAClockSteppedByMilliseconds)
{
    std::mt19937 random(23);
    for (int round = 0; round < 3000; ++round) {
        const int32_t playback = int32_t(random() % 3);
        const uint32_t length = 1 + random() % 3000;
        const uint32_t previous = round % 3 == 0 ? 0xFFFFFFFFu - random() % 4000 : uint32_t(random());
        uint32_t delta = random() % length;  // less than a cycle
        if (playback == eAnimPlayStall && previous > 0xFFFFFFFFu - delta)
            delta = 0xFFFFFFFFu - previous;  // stall is tested without a wrap
        const uint32_t current = previous + delta;
        const uint32_t cycle = playback == eAnimPlayPingPong ? 2 * length : length;
        const uint32_t start = playback == eAnimPlayStall ? previous : previous % cycle;
        uint32_t position = start;
        bool crossed = false;
        for (uint32_t s = previous; s != current;) {
            ++s;
            if (playback == eAnimPlayStall) {
                position = s;
                crossed = crossed || s == length;
            } else {
                position = s == 0 || position + 1 == cycle ? 0 : position + 1;
            }
        }
        if (playback != eAnimPlayStall)
            crossed = position < start;
        uint32_t expected = position;
        if (playback == eAnimPlayPingPong && expected > length)
            expected = cycle - expected;
        uint32_t t = 0;
        const bool finished = AnimTimeFor(previous, current, length, playback, t);
        ASSERT_EQ(finished, crossed) << playback << " L " << length << " " << previous << " -> " << current;
        ASSERT_EQ(t, expected) << playback << " L " << length << " " << previous << " -> " << current;
    }
}

}  // namespace
