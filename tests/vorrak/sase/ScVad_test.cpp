/*
 * Checks a voice detector with level control by feeding it frames of energy and voicing and
 * comparing its fields with values worked out by hand. In each frame the energy moves the
 * tracker's noise floor and speech threshold. Two loud frames in a row count as speech, which
 * drives the voice-active decision and, when voiced, the level histogram whose mean steers the
 * suggestion. State carries over from frame to frame, so several tests run kSettle first to get
 * past the high start floor, while others write a field directly and run one frame. The last test
 * takes the same path through a registry extension.
 */
#include "vorrak/sase/ScVad.h"

#include "vorrak/sase/ScRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A run of identical frames. A voicing of 0 keeps even loud speech out of the level histogram.
struct Frames {
    int frames;
    float energy;
    float voicing;
};

ScVad Fresh()
{
    ScVad vad;
    // 160 samples at 8000 Hz make a 20 ms frame, so a hangover of 300 ms lasts 15 frames.
    ScVad_Init(vad, nullptr, 160, 8000);
    return vad;
}

// Feeds the runs and answers the voice-active decision of every frame.
std::string Decisions(ScVad& vad, const std::vector<Frames>& runs)
{
    // Character k is the decision right after frame k. The detector is taken by reference, so a
    // second call continues from the state the first one left.
    std::string out;
    for (const Frames& r : runs)
        for (int i = 0; i < r.frames; ++i) {
            ScVad_Frame(vad, r.energy, r.voicing);
            out += vad.voiceActive ? '1' : '0';
        }
    return out;
}

std::string Repeat(char c, int n)
{
    return std::string(size_t(n), c);
}

// After 30 silent frames the floor has settled near 1 and the speech
// threshold near 366: energy 400 (level 73.76) is loud, 300 is not.
const Frames kSettle = {30, 0.0f, 0.0f};

TEST(ScVad, StartsFromItsStartValuesAndTheFloorFallsFastThreeTimes)
{
    int owner = 0;
    ScVad vad;
    ScVad_Init(vad, &owner, 160, 8000);
    EXPECT_EQ(vad.owner, &owner);
    EXPECT_EQ(vad.tracker.noiseFloor, 5059644.0f);
    // This matches the upper threshold formula at the start floor: 5059644 x (3.535748 - 0.457591)
    // + 62071 is about 15636450.
    EXPECT_EQ(vad.tracker.speechThreshold, 15636450.0f);
    EXPECT_FLOAT_EQ(vad.tracker.hangoverFactor, 0.05f);
    EXPECT_EQ(vad.tracker.startCount, -2);
    EXPECT_EQ(vad.levels.meanLevel, 0.0f);
    EXPECT_EQ(vad.threshold, 0);
    EXPECT_EQ(vad.hangover, 0);
    EXPECT_EQ(vad.suggestion, 0);

    // 0.1 N + 0.9 for the first three frames, then 0.65 N + 0.35.
    const double floors[] = {505965.3, 50597.43, 5060.643, 3289.768};
    for (double expected : floors) {
        ScVad_Frame(vad, 0.0f, 0.0f);
        EXPECT_NEAR(vad.tracker.noiseFloor, expected, expected * 1e-4);
    }
    // Four frames ran but the counter rose by three, from -2 to 1: it stops once the fast fall is
    // over.
    EXPECT_EQ(vad.tracker.startCount, 1);
    // A threshold and a hangover of 0 were replaced at the first frame.
    EXPECT_EQ(vad.threshold, 1);
    EXPECT_EQ(vad.hangover, 90);
}

TEST(ScVad, SpeechThresholdTakesItsBranchAt160000)
{
    // By hand: 160000 (4.047152 - 160000 x 0.000005544613) + 362 and
    // 160001 (3.535748 - 160001 x 0.00000009043945) + 62071.
    struct Row { float floor; double threshold; };
    const Row rows[] = {{160000.0f, 505964.2272}, {160001.0f, 625478.9369}, {1.0f, 366.0471519}};
    for (const Row& r : rows) {
        ScVad vad = Fresh();
        vad.tracker.noiseFloor = r.floor;
        // The threshold comes from the floor as it stood before this frame. Updating the floor
        // first would turn 160000 into 16000.9 and miss the expected value.
        ScVad_Frame(vad, 0.0f, 0.0f);
        EXPECT_NEAR(vad.tracker.speechThreshold, r.threshold, r.threshold * 1e-6) << r.floor;
        EXPECT_EQ(vad.tracker.above, 0);
    }
    ScVad vad = Fresh();
    vad.tracker.noiseFloor = 160000.0f;
    // Just above the 505964.23 computed in this frame but far below the start threshold, so
    // counting it as loud proves the fresh value is compared.
    ScVad_Frame(vad, 505970.0f, 0.0f);
    EXPECT_EQ(vad.tracker.above, 1);
}

TEST(ScVad, DecisionsFrameByFrame)
{
    struct Case {
        const char* name;
        int16_t hangover, threshold;
        std::vector<Frames> runs;
        std::string expected;
    };
    const std::string settled = Repeat('0', 30);
    // Part frames of hangover round up: 90 / 20 = 4.5 gives 5. In the last case 100 ms gives 5
    // frames, and the lone loud frame uses up the fifth instead of restarting the count.
    const Case cases[] = {
        {"two loud frames make speech", 300, 0, {kSettle, {2, 400, 0}}, settled + "01"},
        {"one loud frame is not speech", 300, 0, {kSettle, {1, 400, 0}, {1, 0, 0}, {1, 400, 0}, {2, 0, 0}},
         settled + "00000"},
        {"below the threshold never", 300, 0, {kSettle, {5, 300, 0}}, settled + "00000"},
        {"hangover 300 ms: 15 frames", 300, 0, {kSettle, {5, 400, 0}, {20, 0, 0}},
         settled + "01111" + Repeat('1', 15) + "00000"},
        {"hangover 0 means 90 ms: 5 frames", 0, 0, {kSettle, {5, 400, 0}, {10, 0, 0}},
         settled + "01111" + "11111" + "00000"},
        {"speech below the level threshold stays inactive", 300, 80, {kSettle, {5, 400, 0}}, settled + "00000"},
        {"speech at the level threshold activates", 300, 73, {kSettle, {3, 400, 0}}, settled + "011"},
        {"a lone loud frame does not extend the hangover", 100, 0,
         {kSettle, {2, 400, 0}, {4, 0, 0}, {1, 400, 0}, {6, 0, 0}}, settled + "01" + "1111" + "1" + "000000"},
    };
    for (const Case& c : cases) {
        ScVad vad = Fresh();
        // Both must be set before the first frame, which is when a 0 is replaced by its default.
        vad.hangover = c.hangover;
        vad.threshold = c.threshold;
        EXPECT_EQ(Decisions(vad, c.runs), c.expected) << c.name;
    }
}

TEST(ScVad, LevelHistogramFollowsVoicedSpeech)
{
    ScVad vad = Fresh();
    Decisions(vad, {kSettle, {1, 400, 0.9f}});
    // The loud frame is voiced but not yet speech, so it counts as idle like the 30 before it.
    EXPECT_EQ(vad.levels.idleCount, 31);

    // Level 73.76 rounds to 74: bin 9, which moves towards 1 by 0.96875.
    Decisions(vad, {{1, 400, 0.9f}});
    EXPECT_FLOAT_EQ(vad.levels.bins[9], 0.03125f);
    // With a single bin filled, the mean is 9 x 8 = 72, not the measured 73.76.
    EXPECT_FLOAT_EQ(vad.levels.meanLevel, 72.0f);
    EXPECT_EQ(vad.levels.idleCount, 0);
    Decisions(vad, {{1, 400, 0.9f}});
    EXPECT_FLOAT_EQ(vad.levels.bins[9], 0.0615234375f);

    // Level 100.4: bin 12; bin 9 decays, the mean moves between them.
    Decisions(vad, {{1, 3500, 0.45f}});
    const double b9 = 0.0615234375 * 0.96875, b12 = 0.03125;
    EXPECT_FLOAT_EQ(vad.levels.bins[9], float(b9));
    EXPECT_FLOAT_EQ(vad.levels.bins[12], float(b12));
    const double mean = 8.0 * (9 * b9 + 12 * b12) / (b9 + b12);
    EXPECT_NEAR(vad.levels.meanLevel, mean, 1e-4);

    // Unvoiced speech and silence decay every bin by 0.992, for 85 frames.
    Decisions(vad, {{1, 3500, 0.44f}});
    // Voicing of 0.45 still fed the histogram; 0.44 does not.
    EXPECT_FLOAT_EQ(vad.levels.bins[12], float(b12 * 0.992));
    EXPECT_EQ(vad.levels.idleCount, 1);
    Decisions(vad, {{100, 0, 0}});
    // The count stops at 85 and the decay with it: the unvoiced frame and the first 84 silent
    // ones.
    EXPECT_EQ(vad.levels.idleCount, 85);
    EXPECT_NEAR(vad.levels.bins[12], b12 * std::pow(0.992, 85), 1e-7);
    // Scaling every bin by the same factor leaves the weighted mean where it was.
    EXPECT_NEAR(vad.levels.meanLevel, mean, 1e-4);
}

TEST(ScVad, LevelControlSuggestsAStepTowardsTheTarget)
{
    // d = target - mean; nothing inside +-16, else 10^(|d -+ 16| 0.01764706)
    // capped at 1.0592537, as (g - 1) 4000 truncated.
    struct Row { int16_t target; float mean; int16_t on, before, after; };
    // A target of 0 or less acts as 176: with mean 159.5, d is 16.5, the excess 0.5 gives a gain
    // of 1.020525, and 0.020525 x 4000 truncates to 82.
    const Row rows[] = {
        {200, 150.0f, 1, 0, 237},  {100, 150.0f, 1, 0, -237}, {166, 150.0f, 1, 9, 0},   {134, 150.0f, 1, 9, 0},
        {0, 176.0f, 1, 9, 0},      {0, 150.0f, 1, 0, 237},    {-5, 159.5f, 1, 0, 82},   {0, 192.5f, 1, 0, -82},
        {200, 150.0f, 0, 55, 55},  {200, 150.0f, 0, 0, 0},
    };
    for (const Row& r : rows) {
        ScVad vad = Fresh();
        vad.targetLevel = r.target;
        vad.levelControlOn = r.on;
        vad.suggestion = r.before;
        vad.levels.meanLevel = r.mean;
        // A silent frame leaves the mean written above unchanged, so the control works on the
        // row's own value.
        ScVad_Frame(vad, 0.0f, 0.0f);
        EXPECT_EQ(vad.suggestion, r.after) << r.target << " " << r.mean << " on " << r.on;
    }
}

TEST(ScVad, OddEnergiesCountAsSilence)
{
    for (float bad : {-5.0f, std::nanf(""), -INFINITY}) {
        ScVad vad = Fresh();
        Decisions(vad, {kSettle, {2, 400, 0.9f}, {1, bad, 0.9f}});
        // The tracker's flag is checked because voiceActive may still be held on by the hangover.
        EXPECT_FALSE(vad.tracker.speech) << bad;
        // Each floor is computed from the previous one, so a NaN let in once would stay.
        EXPECT_TRUE(std::isfinite(vad.tracker.noiseFloor)) << bad;
    }
    ScVad vad = Fresh();
    // Positive infinity, unlike the values above, counts as loud, and its level must stay bounded
    // to keep the mean finite.
    Decisions(vad, {kSettle, {3, INFINITY, 0.9f}});
    EXPECT_EQ(vad.voiceActive, 1);
    EXPECT_TRUE(std::isfinite(vad.levels.meanLevel));
}

TEST(ScVad, TheExtensionRunsAFrameFromTheEncodersParameters)
{
    ScRegistry* r = ScRegistry_Create();
    ASSERT_NE(r, nullptr);
    float energy = 0.0f, pv = 0.0f;
    ScVad vad = Fresh();
    // The extension reads the local variables through these handles on each run, so assigning to
    // them later changes its input.
    vad.energyInput = ScRegistry_RegisterVariable(r, &energy, scTypeFloat, "energy");
    vad.voicingInput = ScRegistry_RegisterVariable(r, &pv, scTypeFloat, "pv");
    ScState* postEncode = ScRegistry_RegisterState(r, "post encode");
    ScExtension* e = ScRegistry_RegisterExtension(r, "vad agc", ScVadAgcExtension, nullptr, &vad);
    ScRegistry_Attach(postEncode, e, 150);

    EXPECT_EQ(ScRegistry_RunState(postEncode), 0);
    EXPECT_NEAR(vad.tracker.noiseFloor, 505965.3, 505965.3 * 1e-4);
    for (int i = 0; i < 30; ++i)
        ScRegistry_RunState(postEncode);
    energy = 400.0f;
    pv = 0.9f;
    ScRegistry_RunState(postEncode);
    ScRegistry_RunState(postEncode);
    EXPECT_EQ(vad.voiceActive, 1);
    EXPECT_FLOAT_EQ(vad.levels.bins[9], 0.03125f);

    // Without its inputs the extension runs nothing.
    const ScNoiseTracker before = vad.tracker;
    vad.voicingInput = nullptr;
    // One missing input is enough to skip the frame, even with the energy still connected.
    EXPECT_EQ(ScVadAgcExtension(&vad, postEncode), 1);
    EXPECT_EQ(vad.tracker.noiseFloor, before.noiseFloor);
    EXPECT_EQ(ScVadAgcExtension(nullptr, postEncode), 1);
    ScRegistry_Destroy(r);
}

}   // namespace
