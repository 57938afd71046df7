/*
 * Decides frame by frame whether audio is speech and, when asked, suggests a level correction.
 * ScVad_Frame compares the frame's energy with a threshold derived from a tracked noise floor,
 * turns two loud frames in a row into speech, and holds the decision through a hangover. Voiced
 * speech feeds a fading level histogram whose mean drives the suggestion. The state is carried in
 * ScVad from frame to frame, so ScVad_Init must run first and frames must come in order.
 */
#include "vorrak/sase/ScVad.h"

#include "vorrak/sase/ScRegistry.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kStartNoiseFloor = 5059644.0f;
constexpr float kStartSpeechThreshold = 15636450.0f;

float SpeechThreshold(float n)
{
    if (n > 160000.0f)
        return n * (3.535748f - n * 0.00000009043945f) + 62071.0f;
    return n * (4.047152f - n * 0.000005544613f) + 362.0f;
}

void TrackNoise(ScNoiseTracker& t, float x)
{
    const float n = t.noiseFloor;
    float u;
    if (n < 160000.0f)
        u = std::fmax(n * 1.00547f, n + 1.125f);
    else if (n < 500000.0f)
        u = n * 1.001367f;
    else
        u = n * 1.000684f;
    if (x < n) {
        if (t.startCount <= 0)
            u = std::fmin(u, 0.9f * (x + 1.0f) + 0.1f * n);
        if (x > 0.01f * n)
            u = std::fmin(u, 0.2f * n + 0.8f * x);
        else if (x > 0.001f * n)
            u = std::fmin(u, 0.3f * n + 0.7f * x);
        else if (x >= 1.0f)
            u = std::fmin(u, 0.4f * n + 0.6f * x);
        else
            u = std::fmin(u, 0.65f * n + 0.35f * (x + 1.0f));
    } else if (!t.above) {
        u = std::fmax(u, 0.75f * n + 0.25f * x);
    }
    if (t.startCount <= 0)
        ++t.startCount;
    t.noiseFloor = std::fmin(u, kStartNoiseFloor);
}

void AddToHistogram(ScLevelHistogram& h, float level)
{
    const int bin = (int(level + 0.5f) / 8) % 32;
    // The hit bin moves 1/32 of the way to 1 and the others shrink by 1/32, so old frames fade.
    // The hit bin ends at 0.03125 or more, which keeps total above zero for the division.
    for (int j = 0; j < 33; ++j)
        h.bins[j] = j == bin ? (h.bins[j] - 1.0f) * 0.96875f + 1.0f : h.bins[j] * 0.96875f;
    float weighted = 0.0f, total = 0.0f;
    for (int j = 0; j < 33; ++j) {
        weighted += float(j) * h.bins[j];
        total += h.bins[j];
    }
    h.meanLevel = 8.0f * weighted / total;
    h.idleCount = 0;
}

int16_t Suggestion(int16_t target, float meanLevel)
{
    const float d = float(target < 1 ? 176 : target) - meanLevel;
    if (d >= -16.0f && d <= 16.0f)
        return 0;
    const float e = d > 0.0f ? d - 16.0f : d + 16.0f;
    // The factor is 1 / (2 * 28.333334), which turns a level difference into an amplitude ratio.
    // The cap limits the result to 237 either way: target 176 and mean 150 leave e = 10, whose
    // ratio of about 1.5 is cut to 1.0592537.
    const float g = std::fmin(std::pow(10.0f, std::fabs(e) * 0.01764706f), 1.0592537f);
    return int16_t(e > 0.0f ? (g - 1.0f) * 4000.0f : (1.0f - g) * 4000.0f);
}

}   // namespace

void ScVad_Init(ScVad& vad, void* owner, int frameLength, int sampleRate)
{
    std::memset(&vad, 0, sizeof vad);
    vad.owner = owner;
    vad.tracker.noiseFloor = kStartNoiseFloor;
    vad.tracker.speechThreshold = kStartSpeechThreshold;
    vad.tracker.hangoverFactor = frameLength > 0 ? 0.001f * float(sampleRate) / float(frameLength) : 0.0f;
    // Counts -2 to 0 give the first three frames the faster fall in TrackNoise.
    vad.tracker.startCount = -2;
}

float ScVad_Level(float energy)
{
    return 28.333334f * std::log10(energy + 1.0f);
}

void ScVad_Frame(ScVad& vad, float energy, float voicing)
{
    // Energies are mean squares; anything else (or not a number) counts as
    // silence, so the level always lands in the histogram.
    float x = energy;
    if (!(x >= 0.0f))
        x = 0.0f;
    else if (x > FLT_MAX)
        x = FLT_MAX;

    if (vad.threshold == 0)
        vad.threshold = 1;
    if (vad.hangover == 0)
        vad.hangover = 90;
    const float level = ScVad_Level(x);
    ScNoiseTracker& t = vad.tracker;
    ScLevelHistogram& h = vad.levels;

    t.speechThreshold = SpeechThreshold(t.noiseFloor);
    t.above = t.speechThreshold < x;

    const bool loud = t.above && level >= std::fmax(h.meanLevel - 56.666668f, float(vad.threshold) - 42.5f);
    if (loud) {
        if (t.loudCount > 0)
            t.speech = 1;
        else
            t.loudCount = 1;
    } else {
        t.loudCount = 0;
        t.speech = 0;
    }

    TrackNoise(t, x);

    if (t.speech) {
        t.hangoverCount = 0;
        if (!t.decision && level >= float(vad.threshold < 255 ? vad.threshold : 255))
            t.decision = 1;
    } else {
        if (t.hangoverCount < 32700)
            ++t.hangoverCount;
        // hangoverFactor is frames per millisecond: 8000 Hz with 80 samples gives 0.1, so a
        // hangover of 90 lasts 9 frames.
        const int frames = int(std::floor(float(vad.hangover) * t.hangoverFactor + 0.5f));
        if (t.hangoverCount > frames)
            t.decision = 0;
    }
    vad.voiceActive = t.decision;

    // The target is 16-bit signed, so it is always below 32768.
    if (t.speech && t.decision && voicing >= 0.45f) {
        AddToHistogram(h, level);
    } else if (h.idleCount <= 84) {
        // Scaling the bins alike keeps the mean but gives the next voiced frame more weight. It
        // stops after 85 idle frames.
        for (float& b : h.bins)
            b *= 0.992f;
        ++h.idleCount;
    }

    if (vad.levelControlOn)
        vad.suggestion = Suggestion(vad.targetLevel, h.meanLevel);
}

int ScVadAgcExtension(void* memory, ScState*)
{
    ScVad* vad = static_cast<ScVad*>(memory);
    if (!vad)
        return 1;
    float energy = 0.0f, voicing = 0.0f;
    if (ScRegistry_GetParameter(vad->energyInput, &energy) != 0 ||
        ScRegistry_GetParameter(vad->voicingInput, &voicing) != 0)
        return 1;
    ScVad_Frame(*vad, energy, voicing);
    return 0;
}
