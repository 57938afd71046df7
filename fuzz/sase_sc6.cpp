// The SC6 entry points and layer operations on arbitrary input. The first
// byte picks the work. Decoding reads a frame record from the input (ring
// size, read and write positions, bits, which buffers are null) and fills
// its ring with the bytes that follow, then runs decode calls with lost
// frames, gaps, phase resets and time scales in between: every call answers
// 0 or a known code, a successful one writes 160 samples or none and leaves
// the read position inside the ring. The layer operations run on three such
// records with masks, bit rates and a layer-size table from the input: they
// answer a known code, never move or change a source, and keep the
// destination's positions inside its ring. Encoding takes the rest as frames
// of samples, switching the layers in use, and writes 8 or 16 bytes a frame.
// A buffer is exactly as long as its record says, so a read or write outside
// it stops the run.
#include "vorrak/sase/ScCodec.h"
#include "vorrak/sase/ScSc6.h"

#include "sase_fuzz.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using sase_fuzz::Check;
using sase_fuzz::Input;

bool Known(int rc)
{
    switch (rc) {
    case 0: case 6100: case 6105: case 6110: case 6115: case 6125: case 6130: case 6135: case 6140:
    case 6145: case 6150: case 6155: case 6165: case 6170: case 6185: case 6186: case 6187: case 6191:
    case 6500:
        return true;
    default:
        return false;
    }
}

struct Stream {
    std::vector<uint8_t> ring;
    std::vector<int16_t> samples;
    ScFrameIo io{};
};

void ReadStream(Input& in, Stream& s)
{
    const uint8_t flags = in.Byte();
    const uint16_t size = uint16_t(in.Byte() % 80);
    s.ring.resize(size);
    for (uint8_t& b : s.ring)
        b = in.Byte();
    s.samples.assign(160, 0);
    s.io.samples = (flags & 1) ? nullptr : s.samples.data();
    s.io.bytes = (flags & 2) || size == 0 ? nullptr : s.ring.data();
    s.io.size = (flags & 4) ? uint16_t(in.Byte() % (size + 1)) : size;
    s.io.readIndex = (flags & 8) ? in.Word() : uint16_t(in.Byte() % (size + 1));
    s.io.readBit = uint8_t(in.Byte() % 10);
    s.io.writeIndex = (flags & 16) ? in.Word() : uint16_t(in.Byte() % (size + 1));
    s.io.writeBit = uint8_t(in.Byte() % 10);
}

bool Same(const ScFrameIo& a, const ScFrameIo& b)
{
    return a.samples == b.samples && a.bytes == b.bytes && a.size == b.size && a.readIndex == b.readIndex &&
           a.readBit == b.readBit && a.writeIndex == b.writeIndex && a.writeBit == b.writeBit;
}

void Decode(Input& in)
{
    ScHandle* dec = nullptr;
    Check(SC6_CreateDecoder(&dec) == 0);
    Stream s;
    ReadStream(in, s);
    for (int call = 0; call < 10 && in.at < in.size; ++call) {
        const uint8_t op = in.Byte();
        if (op & 1)
            Check(SC6_MarkFrameLost(dec) == 0);
        if (op & 2)
            Check(SC6_MarkGap(dec) == 0);
        if (op & 4)
            Check(SC6_ArmPhaseReset(dec, int32_t(in.Byte())) == 0);
        if (op & 8) {
            const float scale = (op & 16) ? in.Float() : 0.5f + float(in.Byte()) * (4.5f / 255.0f);
            const int rc = SC6_SetTimeScale(dec, scale);
            Check(rc == 0 || rc == 6165);
            Check(rc != 0 || (scale >= 0.5f && scale <= 5.0f));
        }
        if (op & 32) {
            // Back to the start of what the ring holds, as a caller re-reading it.
            s.io.readIndex = uint16_t(in.Byte() % (s.io.size + 1));
        }
        const ScFrameIo before = s.io;
        const int rc = SC6_Decode(dec, &s.io);
        Check(Known(rc));
        if (rc != 0)
            continue;
        Check(s.io.sampleCount == 0 || s.io.sampleCount == 160);
        // A frame read leaves the position inside the ring; a lost one reads nothing.
        Check(before.readIndex >= before.size || s.io.readIndex < s.io.size);
        Check(s.io.writeIndex == before.writeIndex);
        uint8_t complete = 9;
        Check(SC6_IsFrameComplete(dec, &complete) == 0 && complete <= 1);
        uint16_t level = 0;
        Check(SC6_GetLevel(dec, &level) == 0);
    }
    Check(SC6_DestroyDecoder(dec) == 0);
}

void LayerOperations(Input& in)
{
    ScHandle* h = nullptr;
    const uint8_t flags = in.Byte();
    Check((flags & 1 ? SC6_CreateEncoder(&h) : SC6_CreateDecoder(&h)) == 0);
    // A layer-size table of up to 18 sizes (a zero ends it early), always
    // terminated.
    uint16_t table[20] = {};
    if (flags & 2) {
        Check(SC6_CreateLayerInterface(h) == 0);
        const int count = in.Byte() % 19;
        for (int i = 0; i < count; ++i)
            table[i] = uint16_t(in.Byte() % 24);
        if (flags & 4)
            static_cast<ScLayerInterface*>(h->layerTable)->layerSizes = table;
    }
    Stream s[3];
    for (Stream& one : s)
        ReadStream(in, one);
    for (int call = 0; call < 12 && in.at < in.size; ++call) {
        const uint8_t op = in.Byte();
        const uint32_t mask1 = in.Byte() % 9, mask2 = in.Byte() % 9;
        const ScFrameIo before0 = s[0].io, before1 = s[1].io;
        const std::vector<uint8_t> ring0 = s[0].ring, ring1 = s[1].ring;
        int rc = 0;
        uint32_t count = 0, mask = 0;
        uint16_t position = 0, rate = 0;
        uint8_t bit = 0;
        bool destination = false;
        switch (op % 9) {
        case 0:
            rc = SC6_CountFrames(h, &s[0].io, &count, &position, &bit);
            if (rc == 0)
                Check(count <= sc6::UsedBytes(s[0].io) && position < s[0].io.size && bit == 0);
            break;
        case 1:
            rc = SC6_FindFrameEnd(h, &s[0].io, in.Byte() % 8, &position, &bit);
            if (rc == 0)
                Check(position < s[0].io.size);
            break;
        case 2:
            rc = SC6_GetStreamLayers(h, &s[0].io, &mask);
            break;
        case 3:
            rc = SC6_ExtractLayers(h, &s[0].io, &s[2].io, mask1);
            destination = true;
            break;
        case 4:
            rc = SC6_MergeLayers(h, &s[0].io, &s[1].io, &s[2].io, mask1, mask2);
            destination = true;
            break;
        case 5:
            rc = SC6_SetEncodeLayers(h, mask1);
            if (rc == 0 || rc == 6191)
                Check(SC6_GetEncodeLayers(h, &mask) == 0 && (mask == 1 || mask == 3));
            break;
        case 6:
            rc = SC6_LayersToBitRate(h, mask1, &rate);
            break;
        case 7:
            rc = SC6_BitRateToLayers(h, in.Word(), &mask);
            break;
        default:
            rc = SC6_GetAvailableLayers(h, &mask);
            break;
        }
        Check(Known(rc));
        // Sources are never moved or changed.
        Check(Same(before0, s[0].io) && Same(before1, s[1].io));
        Check(ring0 == s[0].ring && ring1 == s[1].ring);
        if (destination && rc == 0)
            Check(s[2].io.writeIndex < s[2].io.size && s[2].io.readIndex < s[2].io.size);
    }
    if (flags & 1)
        Check(SC6_DestroyEncoder(h) == 0);
    else
        Check(SC6_DestroyDecoder(h) == 0);
}

void Encode(Input& in)
{
    ScHandle* enc = nullptr;
    Check(SC6_CreateEncoder(&enc) == 0);
    const uint8_t which = in.Byte();
    if (which & 1)
        Check(SC6_CreateVad(enc) == 0);
    int16_t samples[160];
    std::vector<uint8_t> bytes(8 + which % 33);
    for (int frame = 0; frame < 12 && in.at < in.size; ++frame) {
        const uint8_t op = in.Byte();
        const int rc = SC6_SetEncodeLayers(enc, op % 4);
        Check(rc == 0 || rc == 6186);
        uint32_t layers = 0;
        Check(SC6_GetEncodeLayers(enc, &layers) == 0);
        for (int16_t& v : samples)
            v = int16_t(in.Word());
        ScFrameIo io{samples, 0, bytes.data(), uint16_t(bytes.size()), 0, 0, 0, 0};
        Check(SC6_Encode(enc, &io) == 0);
        Check(io.writeIndex == (layers == 3 ? 16u : 8u) % bytes.size() && io.writeBit == 0);
        const auto& st = *static_cast<const sc6::EncoderState*>(enc->state);
        Check(std::isfinite(st.analysis.energy) && std::isfinite(st.last.P));
        Check(st.last.P >= 8.0f && st.last.P <= 160.0f && std::isfinite(st.last.G));
        for (float a : st.last.A)
            Check(std::isfinite(a));
        uint16_t level = 0;
        Check(SC6_GetLevel(enc, &level) == 0);
        if (which & 1) {
            int16_t active = 0;
            Check(SC6_GetVoiceActive(enc, &active) == 0 && (active == 0 || active == 1));
        }
    }
    Check(SC6_DestroyEncoder(enc) == 0);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    switch (in.Byte() % 3) {
    case 0:
        Decode(in);
        break;
    case 1:
        LayerOperations(in);
        break;
    default:
        Encode(in);
        break;
    }
    return 0;
}
