// The speech synthesis from arbitrary parameter records: every 98 bytes are a
// record of raw floats (G, A1..A12, P, V, t, the eight phases) and two bytes
// (bit 0 of the first: two layers, bit 1: reset; the second: the noise level),
// so pitches, voicings, gains and coefficients fall inside and outside their
// ranges, NaN and infinity included. Each record drives an SC3 frame (two
// steps), an SC6 step, comfort noise and a four-stream mix. Nothing in the
// states may become NaN or infinite, every component must land inside the
// spectrum and every sample must be finite and inside 16-bit.
#include "vorrak/sase/ScSynthesis.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kRecord = 24 * 4 + 2;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool Finite(const float* v, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

void CheckState(const ScSynthesisState& s)
{
    Check(Finite(s.logEnvelope, kScEnvelopePoints + 1) && Finite(s.phaseEnvelope, kScEnvelopePoints + 1));
    Check(Finite(s.previousLog, kScEnvelopePoints + 1) && Finite(s.previousPhase, kScEnvelopePoints + 1));
    Check(Finite(s.k, 13) && Finite(s.a, 13) && Finite(s.cepstrum, 44));
    Check(s.componentCount >= 0 && s.componentCount <= kScMaxComponents);
    Check(Finite(s.amplitude, s.componentCount) && Finite(s.phase, s.componentCount));
    for (int j = 0; j < s.componentCount; ++j) {
        Check(s.amplitude[j] >= 0.0f);
        const float bin = std::nearbyint(float(j + 1) * s.spacing);
        Check(bin >= 1.0f && bin <= 256.0f);
    }
    Check(Finite(s.spectrum, 514) && Finite(s.tail, kScStep));
    Check(std::isfinite(s.theta) && std::fabs(s.theta) <= 3.1416f);
    Check(std::isfinite(s.previousF) && std::isfinite(s.offset));
    Check(std::isfinite(s.offsetBase) && std::isfinite(s.slopeBase));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScSynthesisState sc3, sc6, mix[4];
    ScSynthesis_Init(sc3);
    ScSynthesis_Init(sc6);
    for (ScSynthesisState& m : mix)
        ScSynthesis_Init(m);
    ScStepParams recent[4];
    float G[4] = {};
    for (size_t at = 0, r = 0; at + kRecord <= size && r < 32; at += kRecord, ++r) {
        float f[24];
        std::memcpy(f, data + at, sizeof f);
        const uint8_t flags = data[at + 96];
        const uint8_t level = data[at + 97];
        ScStepParams p;
        p.P = f[13];
        p.V = f[14];
        p.t = f[15];
        std::memcpy(p.phases, f + 16, sizeof p.phases);
        p.layers = (flags & 1) ? 2 : 1;
        p.reset = (flags >> 1) & 1;

        int16_t out[kScStep];
        ScSynthesis_Envelope(sc3, f[0], f + 1, false);
        for (float t : {0.5f, 1.0f}) {
            ScStepParams q = p;
            q.t = t;
            ScSynthesis_Sc3Step(sc3, q, out);
        }
        CheckState(sc3);

        float samples[kScStep];
        ScSynthesis_Envelope(sc6, f[0], f + 1, true);
        ScSynthesis_Sc6Step(sc6, p, samples);
        CheckState(sc6);
        Check(Finite(samples, kScStep));
        ScSynthesis_Round(samples, kScStep, out);

        ScSynthesis_ComfortNoise(sc3, int(level) * 128, out);
        Check(sc3.random >= 1 && sc3.random < 2147483647u);

        const int slot = int(r % 4);
        recent[slot] = p;
        G[slot] = f[0];
        ScSynthesis_Envelope(mix[slot], G[slot], f + 1, false);
        ScSynthesisState* ptrs[4] = {&mix[0], &mix[1], &mix[2], &mix[3]};
        const float gains[4] = {1.0f, f[1], 0.5f, f[2]};
        ScSynthesis_Mix(ptrs, recent, gains, (flags & 4) ? 4 : 3, out);
        for (const ScSynthesisState& m : mix)
            CheckState(m);
    }
    return 0;
}
