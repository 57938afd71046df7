// The speech analysis over arbitrary frames: the first byte picks SC3 or SC6
// (bit 0) and two layers (bit 1); every following 320 bytes are one frame of
// 16-bit little-endian samples pushed through the ring (at most 24 frames, a
// short last frame padded with zeros). After each frame nothing in the state
// or the output may be NaN or infinite, and every output stays in its range.
#include "vorrak/sase/ScAnalysis.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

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

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const ScAnalysisForm form = (data[0] & 1) ? kScAnalysisSc6 : kScAnalysisSc3;
    const bool twoLayers = (data[0] & 2) != 0;
    ScAnalysisState state;
    ScAnalysis_Init(state, form);
    ScVoiceTransform transform;
    if (data[0] & 4) {
        transform.spectralOffset = int16_t(int8_t(data[0] & 0xF0) >> 4);
        transform.spectralWarp = 0.75f + 0.05f * float(data[0] >> 4);
        transform.spectralLedge = int16_t(data[0] >> 2);
    }
    size_t at = 1;
    for (int frame = 0; frame < 24 && at < size; ++frame) {
        float samples[kScFrameLength];
        for (int i = 0; i < kScFrameLength; ++i, at += 2) {
            const uint8_t lo = at < size ? data[at] : 0;
            const uint8_t hi = at + 1 < size ? data[at + 1] : 0;
            samples[i] = float(int16_t(uint16_t(lo | (hi << 8))));
        }
        ScAnalysis_Push(state, samples);
        ScAnalysisFrame out;
        ScAnalysis_Frame(state, &transform, twoLayers, out);

        Check(out.P >= 8.0f && out.P <= 160.0f);
        Check(out.Pt >= 8.0f && out.Pt <= 160.0f);
        Check(out.V >= 0.0f && out.V <= 1.0f);
        Check(out.Vt >= 0.0f && out.Vt <= 1.0f);
        Check(std::isfinite(out.G));
        for (float a : out.A)
            Check(a > -1.5707964f && a < 1.5707964f);
        Check(Finite(out.phaseA, 8) && Finite(out.phaseB, 8));

        Check(Finite(state.ring, kScRingLength));
        Check(std::isfinite(state.highPassIn) && std::isfinite(state.highPassOut));
        Check(std::isfinite(state.pitch.period) && std::isfinite(state.pitch.score));
        Check(Finite(state.onset.power, 4) && Finite(state.onset.product, 4));
        Check(std::isfinite(state.onset.powerSum) && std::isfinite(state.onset.productSum));
        Check(state.onset.onset >= 0 && state.onset.onset < kScFrameLength);
        Check(std::isfinite(state.stability.smoothed) && std::isfinite(state.stability.count));
        Check(Finite(state.stability.cepstrum, 13));
        Check(std::isfinite(state.energy) && std::isfinite(state.previousP) && std::isfinite(state.previousV) &&
              std::isfinite(state.previousR) && std::isfinite(state.previousSpectralV));
    }
    return 0;
}
