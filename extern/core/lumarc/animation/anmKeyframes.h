#pragma once
// The ten keyframe kinds: packed float key records, the states they write,
// and the per-kind search, sampling, blend and tolerant equality that the
// track templates are built from.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <cstddef>

struct anmTransformState {
    matVector3 scale;
    matQuaternion rotation;
    matVector3 translation;
};

struct anmUVState {
    float scaleU, scaleV;
    float rotation[3];
    float offsetU, offsetV;
};

struct KeyframeSRT {
    matVector3 scale;
    matQuaternion rotation;
    matVector3 translation;
    float time;
};
struct KeyframeRT {
    matQuaternion rotation;
    matVector3 translation;
    float time;
};
struct KeyframeST {
    matVector3 scale;
    matVector3 translation;
    float time;
};
struct KeyframeSR {
    matVector3 scale;
    matQuaternion rotation;
    float time;
};
struct KeyframeR {
    matQuaternion rotation;
    float time;
};
struct KeyframeS {
    matVector3 scale;
    float time;
};
struct KeyframeT {
    matVector3 translation;
    float time;
};
struct KeyframeF {
    float value;
    float time;
};
struct KeyframeUV {
    float scaleU, scaleV;
    float rotation[3];
    float offsetU, offsetV;
    float time;
};
struct KeyframeColor {
    matColor color;
    float time;
};

// Key arrays are stored raw: no padding anywhere.
static_assert(sizeof(KeyframeSRT) == 44 && sizeof(KeyframeRT) == 32 && sizeof(KeyframeST) == 28 &&
              sizeof(KeyframeSR) == 32 && sizeof(KeyframeR) == 20 && sizeof(KeyframeS) == 16 &&
              sizeof(KeyframeT) == 16 && sizeof(KeyframeF) == 8 && sizeof(KeyframeUV) == 32 &&
              sizeof(KeyframeColor) == 20);

// The operations live in a namespace of their own: the float state's
// IsEqual must not meet the general float comparison of the math library.
namespace anmKeys {

// Writing a kind's parts of one key, or interpolating them, into a state;
// the parts a kind does not carry keep what the caller put there.
void CopyKey(const KeyframeSRT& k, anmTransformState& s);
void CopyKey(const KeyframeRT& k, anmTransformState& s);
void CopyKey(const KeyframeST& k, anmTransformState& s);
void CopyKey(const KeyframeSR& k, anmTransformState& s);
void CopyKey(const KeyframeR& k, anmTransformState& s);
void CopyKey(const KeyframeS& k, anmTransformState& s);
void CopyKey(const KeyframeT& k, anmTransformState& s);
void CopyKey(const KeyframeF& k, float& s);
void CopyKey(const KeyframeUV& k, anmUVState& s);
void CopyKey(const KeyframeColor& k, matColor& s);

void CopyToKey(const anmTransformState& s, KeyframeSRT& k);
void CopyToKey(const anmTransformState& s, KeyframeRT& k);
void CopyToKey(const anmTransformState& s, KeyframeST& k);
void CopyToKey(const anmTransformState& s, KeyframeSR& k);
void CopyToKey(const anmTransformState& s, KeyframeR& k);
void CopyToKey(const anmTransformState& s, KeyframeS& k);
void CopyToKey(const anmTransformState& s, KeyframeT& k);
void CopyToKey(const float& s, KeyframeF& k);
void CopyToKey(const anmUVState& s, KeyframeUV& k);
void CopyToKey(const matColor& s, KeyframeColor& k);

void Interpolate(const KeyframeSRT& a, const KeyframeSRT& b, float u, anmTransformState& s);
void Interpolate(const KeyframeRT& a, const KeyframeRT& b, float u, anmTransformState& s);
void Interpolate(const KeyframeST& a, const KeyframeST& b, float u, anmTransformState& s);
void Interpolate(const KeyframeSR& a, const KeyframeSR& b, float u, anmTransformState& s);
void Interpolate(const KeyframeR& a, const KeyframeR& b, float u, anmTransformState& s);
void Interpolate(const KeyframeS& a, const KeyframeS& b, float u, anmTransformState& s);
void Interpolate(const KeyframeT& a, const KeyframeT& b, float u, anmTransformState& s);
void Interpolate(const KeyframeF& a, const KeyframeF& b, float u, float& s);
void Interpolate(const KeyframeUV& a, const KeyframeUV& b, float u, anmUVState& s);
void Interpolate(const KeyframeColor& a, const KeyframeColor& b, float u, matColor& s);

// out lies between a (w = 0) and b (w = 1); transform states blend whole.
void BlendStates(anmTransformState& out, const anmTransformState& a, const anmTransformState& b, float w);
void BlendStates(float& out, const float& a, const float& b, float w);
void BlendStates(anmUVState& out, const anmUVState& a, const anmUVState& b, float w);
void BlendStates(matColor& out, const matColor& a, const matColor& b, float w);

// The tolerant comparison key reduction uses.
bool IsEqual(const anmTransformState& a, const anmTransformState& b);
bool IsEqual(const float& a, const float& b);
bool IsEqual(const anmUVState& a, const anmUVState& b);
bool IsEqual(const matColor& a, const matColor& b);

template <class K>
bool KeyLess(const K& a, const K& b)
{
    return a.time < b.time;
}

// The first key whose time is not less than t; `count` when none.
template <class K>
size_t FindKey(const K* keys, size_t count, float t)
{
    size_t first = 0;
    while (count > 0) {
        const size_t half = count / 2;
        if (t > keys[first + half].time) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// The state at time t: the first key up to its time, the last key after its
// own, between keys interpolated or (step mode) the key before. A list
// without keys leaves the state as it is.
template <class K, class S>
void Sample(const K* keys, size_t count, float t, bool interpolate, S& state)
{
    if (count == 0)
        return;
    if (!(t > keys[0].time)) {
        CopyKey(keys[0], state);
        return;
    }
    const size_t p = FindKey(keys, count, t);
    const K& before = keys[p - 1];
    if (interpolate && p < count) {
        const float span = keys[p].time - before.time;
        // The search leaves span > 0 unless a stored time is NaN.
        if (!(span > 0.0f)) {
            CopyKey(keys[p], state);
            return;
        }
        Interpolate(before, keys[p], (t - before.time) / span, state);
        return;
    }
    CopyKey(before, state);
}

}  // namespace anmKeys
