/*
 * Builds weight curves and reads them at a given time. AddKey keeps the keys in time order, which
 * Evaluate and ScaleToLength rely on when they take the last key as the track's end. The Create
 * functions fill a new track key by key and return it with no reference held.
 */
#include "client/mv/graphics/modifiertracklist.h"

#include "ostrel2/math/matUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Morvane {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The generator's values are taken to 15 bits, so times stay within the
// length and weights within 0 .. 1 whatever the C library's RAND_MAX.
constexpr float kRandScale = 1.0f / 32767.0f;
float Random15()
{
    return float(std::rand() & 0x7fff);
}

} // namespace

void ModifierTrack::AddKey(float time, float weight)
{
    const auto at = std::upper_bound(m_keys.begin(), m_keys.end(), time,
                                     [](float t, const Key& k) { return t < k.time; });
    m_keys.insert(at, Key{time, weight});
}

float ModifierTrack::Evaluate(float t) const
{
    if (m_keys.empty())
        return 1.0f;
    if (m_keys.size() == 1)
        return m_keys.front().weight;
    const float last = m_keys.back().time;
    if (t < 0.0f)
        t = 0.0f;
    else if (t > last)
        t = last;
    float result = 1.0f;
    for (size_t i = 0; i + 1 < m_keys.size(); ++i) {
        const Key& a = m_keys[i];
        const Key& b = m_keys[i + 1];
        // The search does not stop at the first match, so keys sharing a time make a step: with
        // (0, 0), (1, 0), (1, 1), (2, 1), time 1 gives 1.
        if (!(a.time <= t && t <= b.time))
            continue;
        // Keys this close would make the division below blow up.
        if (matIsNearlyEqual(a.time, b.time, 0.000001f, 0.000001f))
            result = a.weight;
        else
            result = a.weight + (b.weight - a.weight) * (t - a.time) / (b.time - a.time);
    }
    return result;
}

void ModifierTrack::ScaleToLength(float length)
{
    if (m_keys.empty() || m_keys.back().time == 0.0f)
        return;
    const float scale = length / m_keys.back().time;
    for (Key& k : m_keys)
        k.time *= scale;
}

ModifierTrack* ModifierTrack::CreateRandom(int count, float length)
{
    auto* track = new ModifierTrack;
    if (count < 1)
        count = 1;
    std::vector<float> times;
    times.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // The ends are pinned to 0 and the length; a count of 1 gives a single key, hence one
        // constant weight.
        if (i == 0)
            times.push_back(0.0f);
        else if (i == count - 1)
            times.push_back(length);
        else
            times.push_back(Random15() * kRandScale * length);
    }
    std::sort(times.begin(), times.end());
    for (float time : times)
        track->AddKey(time, Random15() * kRandScale);
    return track;
}

// Yields count + 1 keys: count 4 and length 8 give weights 1, 0.5, 0, 0.5, 1 at times 0, 2, 4, 6,
// 8.
ModifierTrack* ModifierTrack::CreateCosine(int count, float length)
{
    auto* track = new ModifierTrack;
    for (int i = 0; i < count; ++i) {
        const float x = float(i) / float(count);
        track->AddKey(length * x, (std::cos(kTwoPi * x) + 1.0f) * 0.5f);
    }
    track->AddKey(length, 1.0f);
    return track;
}

// As the cosine, but starting and ending at 0.5: count 4 gives 0.5, 1, 0.5, 0, 0.5.
ModifierTrack* ModifierTrack::CreateSine(int count, float length)
{
    auto* track = new ModifierTrack;
    for (int i = 0; i < count; ++i) {
        const float x = float(i) / float(count);
        track->AddKey(length * x, (std::sin(kTwoPi * x) + 1.0f) * 0.5f);
    }
    track->AddKey(length, 0.5f);
    return track;
}

ModifierTrack* ModifierTrack::CreateRamp(float startWeight, float endWeight, float length)
{
    auto* track = new ModifierTrack;
    track->AddKey(0.0f, startWeight);
    track->AddKey(length, endWeight);
    return track;
}

} // namespace Morvane
