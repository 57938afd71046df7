#pragma once
// A modifier track: a reference-counted curve of (time, weight) keys, kept
// sorted by time (equal times in insertion order), evaluated by linear
// interpolation. Track lists feed its weights to light modifiers; special
// effects evaluate tracks on their own clocks. Main thread only.
#include "ostrel2/util/utlRefCount.h"

#include <vector>

namespace Morvane {

class ModifierTrack : public utlRefCount {
public:
    struct Key {
        float time;
        float weight;
    };

    ModifierTrack() = default;
    // A copy (a clone's) starts with a count of zero.
    ModifierTrack(const ModifierTrack& other) : utlRefCount(), m_keys(other.m_keys) {}
    ModifierTrack& operator=(const ModifierTrack& other)
    {
        m_keys = other.m_keys;
        return *this;
    }
    ~ModifierTrack() override = default;

    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Before the first key of a greater time.
    void AddKey(float time, float weight);
    void ClearKeys() { m_keys.clear(); }
    // 1.0 without keys, before the first key or for a time that is no
    // number; one key's weight everywhere; else the last pair holding the
    // time (clamped to 0 .. the last key's time) decides.
    float Evaluate(float time) const;
    // The last key's time; 1.0 without keys.
    float GetLength() const { return m_keys.empty() ? 1.0f : m_keys.back().time; }
    const std::vector<Key>& GetKeys() const { return m_keys; }
    // Every time scaled so the last key lands on `length`; nothing without
    // keys or with a last time of exactly 0.
    void ScaleToLength(float length);

    // New tracks (count zero).
    static ModifierTrack* CreateRandom(int count, float length);
    static ModifierTrack* CreateCosine(int count, float length);
    static ModifierTrack* CreateSine(int count, float length);
    static ModifierTrack* CreateRamp(float startWeight, float endWeight, float length);

private:
    std::vector<Key> m_keys;
};

} // namespace Morvane
