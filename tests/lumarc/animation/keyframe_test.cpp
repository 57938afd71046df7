/*
 * Checks the arithmetic of keyframes for each kind: sampling, copying a state into a key, key
 * search, tolerant comparison and blending. CheckKind runs one pair of keys through a fixed set of
 * times and compares the states as plain floats; CheckTransformKind builds its expected states
 * from shared constants, so a kind is described by the parts it writes. Sampling starts from a
 * state with values of its own, which shows whether parts outside the kind stay untouched.
 */
#include "lumarc/animation/anmKeyframes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using anmKeys::BlendStates;
using anmKeys::CopyToKey;
using anmKeys::FindKey;
using anmKeys::Sample;

// Works only for types made up of floats without padding, which can be copied as raw bytes.
template <class S>
std::vector<float> Floats(const S& s)
{
    std::vector<float> f(sizeof(S) / sizeof(float));
    std::memcpy(f.data(), &s, sizeof(S));
    return f;
}

template <class S>
void ExpectState(const S& got, const S& want, const char* what)
{
    // Names the probe in a failure message, as the line alone is shared by all of them.
    SCOPED_TRACE(what);
    const std::vector<float> g = Floats(got), w = Floats(want);
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_NEAR(g[i], w[i], 1e-5f) << "float " << i;
}

// Keys k0 at time 0 and k1 at time 1; the states expected from a state that
// started as `start` at the first key, the last key and a quarter between.
template <class K, class S>
void CheckKind(const char* kind, K k0, K k1, const S& start, const S& first, const S& last, const S& quarter)
{
    SCOPED_TRACE(kind);
    // The times are set here, so the times callers put into their keys do not matter.
    k0.time = 0.0f;
    k1.time = 1.0f;
    const K keys[] = {k0, k1};
    struct Probe {
        float t;
        bool interpolate;
        const S* want;
        const char* what;
    };
    // In step mode a key takes effect only after its own time: at 1.0 the first key still holds,
    // at 1.01 the last. Outside the keys there is no extrapolation; the nearest key holds.
    const Probe probes[] = {
        {-1.0f, true, &first, "before the first key"},
        {0.0f, true, &first, "at the first key"},
        {0.25f, true, &quarter, "between"},
        {1.0f, true, &last, "at the last key"},
        {2.0f, true, &last, "after the last key"},
        {0.25f, false, &first, "step between"},
        {1.0f, false, &first, "step at a key"},
        {1.01f, false, &last, "step just after a key"},
    };
    for (const Probe& p : probes) {
        // A fresh copy per probe, so parts written by one probe cannot hide a fault in the next.
        S s = start;
        Sample(keys, 2, p.t, p.interpolate, s);
        ExpectState(s, *p.want, p.what);
    }
    S one = start;
    Sample(keys, 1, 5.0f, true, one);
    ExpectState(one, first, "a single key");
    // Without keys the state must come back unchanged, not zeroed.
    S none = start;
    Sample(keys, 0, 0.5f, true, none);
    ExpectState(none, start, "no keys");
}

// Sine and cosine of 45 degrees, the half angle of a 90 degree turn.
const float kS = 0.70710678f;
// A quarter of the way: 1 + (3 - 1) / 4 = 1.5, 1 + (5 - 1) / 4 = 2, 1 + (9 - 1) / 4 = 3.
const matVector3 kScale0(1, 1, 1), kScale1(3, 5, 9), kScaleQ(1.5f, 2, 3);
// kRot1 turns 90 degrees about z, so the quarter is 22.5 degrees and kRotQ holds the sine and
// cosine of 11.25. A plain linear mix of the components would give another angle.
const matQuaternion kRot0(0, 0, 0, 1), kRot1(0, 0, kS, kS), kRotQ(0, 0, 0.19509032f, 0.98078528f);
const matVector3 kTrans0(0, 0, 0), kTrans1(4, 8, -4), kTransQ(1, 2, -1);
// Shares no part with the keys or their quarter, so an unwanted write shows up.
const anmTransformState kStart{matVector3(7, 7, 7), matQuaternion(0.5f, 0.5f, 0.5f, 0.5f), matVector3(-9, -9, -9)};

// The state a transform kind writes: its own parts, the start elsewhere.
anmTransformState Expect(bool s, bool r, bool t, const matVector3& scale, const matQuaternion& rot,
                         const matVector3& trans)
{
    return {s ? scale : kStart.scale, r ? rot : kStart.rotation, t ? trans : kStart.translation};
}

template <class K>
void CheckTransformKind(const char* kind, bool s, bool r, bool t, const K& k0, const K& k1)
{
    CheckKind(kind, k0, k1, kStart, Expect(s, r, t, kScale0, kRot0, kTrans0), Expect(s, r, t, kScale1, kRot1, kTrans1),
              Expect(s, r, t, kScaleQ, kRotQ, kTransQ));
}

TEST(Keyframes, SamplingOfEveryKind)
{
    CheckTransformKind("SRT", true, true, true, KeyframeSRT{kScale0, kRot0, kTrans0, 0},
                       KeyframeSRT{kScale1, kRot1, kTrans1, 0});
    CheckTransformKind("RT", false, true, true, KeyframeRT{kRot0, kTrans0, 0}, KeyframeRT{kRot1, kTrans1, 0});
    CheckTransformKind("ST", true, false, true, KeyframeST{kScale0, kTrans0, 0}, KeyframeST{kScale1, kTrans1, 0});
    CheckTransformKind("SR", true, true, false, KeyframeSR{kScale0, kRot0, 0}, KeyframeSR{kScale1, kRot1, 0});
    // The time is the same in both keys, as CheckKind replaces it.
    CheckTransformKind("R", false, true, false, KeyframeR{kRot0, 0}, KeyframeR{kRot1, 0});
    // The short arc: -q is the same rotation and takes the same path between.
    const KeyframeR arc[] = {{kRot0, 0}, {matQuaternion(0, 0, -kS, -kS), 1}};
    // The dot product of the two keys is negative, so one has to be negated before mixing.
    // Otherwise the path would go the long way round, through 270 degrees.
    anmTransformState s = kStart;
    Sample(arc, 2, 0.25f, true, s);
    ExpectState(s, Expect(false, true, false, kScale0, kRotQ, kTrans0), "short arc");
    CheckTransformKind("S", true, false, false, KeyframeS{kScale0, 0}, KeyframeS{kScale1, 0});
    CheckTransformKind("T", false, false, true, KeyframeT{kTrans0, 0}, KeyframeT{kTrans1, 0});
    CheckKind("F", KeyframeF{0, 0}, KeyframeF{10, 0}, -3.0f, 0.0f, 10.0f, 2.5f);
    // Each field is mixed on its own, the rotation angles included: 0 to 6 gives 1.5 and 0 to -8
    // gives -2.
    CheckKind("UV", KeyframeUV{1, 1, {0, 0, 0}, 0, 0, 0}, KeyframeUV{3, 5, {6, -2, 2}, 4, -8, 0},
              anmUVState{9, 9, {9, 9, 9}, 9, 9}, anmUVState{1, 1, {0, 0, 0}, 0, 0},
              anmUVState{3, 5, {6, -2, 2}, 4, -8}, anmUVState{1.5f, 2, {1.5f, -0.5f, 0.5f}, 1, -2});
    CheckKind("Color", KeyframeColor{matColor(0, 0, 0, 1), 0}, KeyframeColor{matColor(1, 0.5f, 0.25f, 0), 0},
              matColor(9, 9, 9, 9), matColor(0, 0, 0, 1), matColor(1, 0.5f, 0.25f, 0),
              matColor(0.25f, 0.125f, 0.0625f, 0.75f));
}

TEST(Keyframes, CopyToKeyWritesTheKindsPartsAndKeepsTheTime)
{
    // A kind's parts go to the state bit for bit when a key is copied, and a
    // state goes back into a key without touching its time.
    const anmTransformState s{matVector3(1, 2, 3), matQuaternion(4, 5, 6, 7), matVector3(8, 9, 10)};
    // Zeroed first, so a part the copy leaves out would show as 0.
    KeyframeSRT k{};
    k.time = 2.5f;
    CopyToKey(s, k);
    // The quaternion 4, 5, 6, 7 has no unit length and must arrive as it is: copying does not
    // normalise. The time comes last in the layout.
    EXPECT_EQ(Floats(k), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2.5f}));
    KeyframeT t{};
    t.time = 1.5f;
    CopyToKey(s, t);
    // Only the translation has a place in this kind; scale and rotation are dropped.
    EXPECT_EQ(Floats(t), (std::vector<float>{8, 9, 10, 1.5f}));
    KeyframeUV uv{};
    uv.time = 0.5f;
    CopyToKey(anmUVState{1, 2, {3, 4, 5}, 6, 7}, uv);
    EXPECT_EQ(Floats(uv), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 0.5f}));
}

TEST(Keyframes, FindKeyIsTheLowerBound)
{
    // Each entry is a value and then a time, so two keys share time 1 with the values 1 and 2.
    const KeyframeF keys[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}};
    const struct {
        float t;
        // The result is the first key whose time is not before t: 1 gives the earlier of the
        // twins, 1.5 skips both and gives 3, and 3 gives the key count, meaning past the end.
        size_t at;
    } cases[] = {{-1, 0}, {0, 0}, {0.5f, 1}, {1, 1}, {1.5f, 3}, {2, 3}, {3, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(FindKey(keys, 4, c.t), c.at) << c.t;
    // With interpolation, keys sharing a time: the first of them ends the span.
    float v = 0;
    // The span ends at key 1, so the value is 1; the twin with value 2 counts only for later
    // times.
    Sample(keys, 4, 1.0f, true, v);
    EXPECT_EQ(v, 1.0f);
}

TEST(Keyframes, TolerantEquality)
{
    const anmTransformState base{matVector3(1, 1, 1), matQuaternion(0, 0, kS, kS), matVector3(5, 5, 5)};
    anmTransformState flipped = base;
    // Negating a quaternion leaves the rotation the same, so the comparison has to ignore the
    // sign.
    flipped.rotation = matQuaternion(0, 0, -kS, -kS);
    anmTransformState scaleNear = base, scaleFar = base, rotFar = base;
    // The scale limit lies between 0.00005 and 0.001. The rotation is stricter: a change of
    // 0.00001 in one component already counts as different.
    scaleNear.scale.x = 1.00005f;
    scaleFar.scale.x = 1.001f;
    rotFar.rotation.w = kS + 0.00001f;
    EXPECT_TRUE(anmKeys::IsEqual(base, flipped));
    EXPECT_TRUE(anmKeys::IsEqual(base, scaleNear));
    EXPECT_FALSE(anmKeys::IsEqual(base, scaleFar));
    EXPECT_FALSE(anmKeys::IsEqual(base, rotFar));

    EXPECT_TRUE(anmKeys::IsEqual(1.0f, 1.000005f));
    EXPECT_FALSE(anmKeys::IsEqual(1.0f, 1.0001f));

    const anmUVState uv{1, 1, {0, 0, 0}, 0, 0};
    anmUVState uvNear = uv, uvFar = uv;
    // The limits differ by field here too: the offset may be 0.00005 off, while a rotation angle
    // 0.00001 off is a difference.
    uvNear.offsetU = 0.00005f;
    uvFar.rotation[1] = 0.00001f;
    EXPECT_TRUE(anmKeys::IsEqual(uv, uvNear));
    EXPECT_FALSE(anmKeys::IsEqual(uv, uvFar));

    EXPECT_TRUE(anmKeys::IsEqual(matColor(0.5f, 0.5f, 0.5f, 1), matColor(0.5f, 0.5f, 0.5f, 1)));
    // Colours get the least room: even 0.000001 in one channel makes them unequal.
    EXPECT_FALSE(anmKeys::IsEqual(matColor(0.5f, 0.5f, 0.5f, 1), matColor(0.5f, 0.500001f, 0.5f, 1)));

    anmTransformState out{};
    BlendStates(out, base, scaleFar, 0.5f);
    // Halfway between 1 and 1.001; the tolerance allows for float rounding.
    EXPECT_NEAR(out.scale.x, 1.0005f, 1e-6f);
    float f = 0;
    // The weight belongs to the second state: 2 + (4 - 2) * 0.25 = 2.5.
    BlendStates(f, 2.0f, 4.0f, 0.25f);
    EXPECT_EQ(f, 2.5f);
}

}  // namespace
