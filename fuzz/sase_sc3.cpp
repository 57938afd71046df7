// The SC3 entry points on arbitrary input. The first byte picks the work:
// decoding (single, three or four streams) reads a frame record per stream
// from the input (ring size, read and write positions, which buffers are
// null) and fills its ring with the bytes that follow, so sizes, indices and
// bits fall inside and outside their ranges; encoding takes the rest as
// frames of samples after a transformation read from the input. Every call
// answers 0 or a check's code; a decode that succeeds writes 80 samples and
// leaves the read position inside the ring; a buffer is exactly as long as
// its record says, so a read outside it stops the run. An encode writes 8
// bytes and keeps its state finite.
#include "vorrak/sase/ScCodec.h"
#include "vorrak/sase/ScSc3.h"

#include "sase_fuzz.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using sase_fuzz::Check;
using sase_fuzz::Input;

bool KnownCheck(int rc)
{
    switch (rc) {
    case 0: case 6100: case 6110: case 6115: case 6125: case 6130:
    case 6135: case 6140: case 6145: case 6150: case 6170:
        return true;
    default:
        return false;
    }
}

struct Stream {
    std::vector<uint8_t> ring;
    std::vector<int16_t> samples;
    ScFrameIo io{};
    bool present = true;
};

void ReadStream(Input& in, Stream& s)
{
    const uint8_t flags = in.Byte();
    const uint16_t size = uint16_t(in.Byte() % 40);
    s.ring.resize(size);
    for (uint8_t& b : s.ring)
        b = in.Byte();
    s.samples.assign(80, 0);
    s.io.samples = (flags & 1) ? nullptr : s.samples.data();
    s.io.bytes = (flags & 2) || size == 0 ? nullptr : s.ring.data();
    // A record may claim less than its ring holds (never more: no check can
    // see the buffer's real length).
    s.io.size = (flags & 4) ? uint16_t(in.Byte() % (size + 1)) : size;
    s.io.readIndex = (flags & 8) ? in.Word() : uint16_t(in.Byte() % (size + 1));
    s.io.readBit = uint8_t(in.Byte() % 12);
    s.io.writeIndex = uint16_t(in.Byte() % (size + 1));
    s.io.writeBit = uint8_t(in.Byte() % 12);
    s.present = !(flags & 16);
}

void Decode(Input& in, int streams)
{
    std::vector<ScHandle*> decoders(size_t(streams), nullptr);
    for (auto& d : decoders)
        Check(SC3_CreateDecoder(&d) == 0);
    Check(SC3_SetNoiseLevel(decoders[0], int16_t(in.Word())) == 0);
    Check(SC3_SetMixGains4(decoders[0], decoders[size_t(streams > 1)], decoders[size_t(streams > 2 ? 2 : 0)],
                           decoders[size_t(streams - 1)], in.Float(), in.Float(), in.Float(), in.Float()) == 0);
    Stream s[4];
    for (int k = 0; k < streams; ++k)
        ReadStream(in, s[k]);
    float params[4][kScDecodedParams] = {};
    for (int call = 0; call < 6; ++call) {
        const uint8_t op = in.Byte();
        const bool silence = streams == 1 && (op & 1);
        const ScFrameIo before = s[0].io;
        int rc = 0;
        ScHandle* h[4] = {};
        ScFrameIo* io[4] = {};
        for (int k = 0; k < streams; ++k) {
            h[k] = s[k].present ? decoders[size_t(k)] : nullptr;
            io[k] = &s[k].io;
        }
        if (streams == 1) {
            if (silence)
                rc = SC3_DecodeSilence(h[0], io[0]);
            else
                rc = SC3_DecodeWithParams(h[0], io[0], (op & 2) ? params[0] : nullptr);
        } else if (streams == 3) {
            rc = SC3_DecodeMix3WithParams(h[0], h[1], h[2], io[0], io[1], io[2], params[0], nullptr, params[2]);
        } else {
            rc = SC3_DecodeMix4WithParams(h[0], h[1], h[2], h[3], io[0], io[1], io[2], io[3], params[0],
                                          params[1], nullptr, params[3]);
        }
        Check(KnownCheck(rc));
        if (rc != 0)
            continue;
        if (silence) {
            // Comfort noise reads nothing.
            Check(s[0].io.sampleCount == 80 && s[0].io.readIndex == before.readIndex &&
                  s[0].io.readBit == before.readBit);
            continue;
        }
        for (int k = 0; k < streams; ++k) {
            Check(s[k].io.sampleCount == 80);
            Check(s[k].io.readIndex < s[k].io.size && s[k].io.readBit <= 7);
            Check(s[k].io.writeIndex < s[k].io.size);
        }
        for (int k = 0; k < streams; ++k)
            for (float v : params[k])
                Check(std::isfinite(v));
    }
    for (auto* d : decoders)
        Check(SC3_DestroyDecoder(d) == 0);
}

bool Finite(const float* v, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

void Encode(Input& in)
{
    ScHandle* enc = nullptr;
    Check(SC3_CreateEncoder(&enc) == 0);
    const uint8_t which = in.Byte();
    if (which & 1)
        Check(SC3_SetPitch(enc, in.Float(), in.Float()) == 0);
    if (which & 2)
        Check(SC3_SetSpectrum(enc, in.Float(), in.Float(), in.Float()) == 0);
    if (which & 4)
        Check(SC3_SetWhisper(enc, in.Float()) == 0);
    if (which & 8)
        Check(SC3_SetRobot(enc, in.Float(), in.Float()) == 0);
    if (which & 16)
        Check(SC3_CreateVad(enc) == 0);
    int16_t samples[160];
    uint8_t bytes[8];
    for (int frame = 0; frame < 12 && in.at < in.size; ++frame) {
        for (int16_t& v : samples)
            v = int16_t(in.Word());
        ScFrameIo io{samples, 0, bytes, 8, 0, 0, 0, 0};
        Check(SC3_Encode(enc, &io) == 0);
        Check(io.writeIndex == 0 && io.writeBit == 0);
        const auto& st = *static_cast<const sc3::EncoderState*>(enc->state);
        Check(Finite(st.analysis.ring, kScRingLength) && std::isfinite(st.analysis.energy));
        Check(std::isfinite(st.last.P) && st.last.P >= 8.0f && st.last.P <= 160.0f);
        Check(std::isfinite(st.last.G) && Finite(st.last.A, 12));
        Check(st.last.V >= 0.0f && st.last.V <= 1.0f);
    }
    if (which & 16)
        Check(SC3_DestroyVad(enc) == 0);
    Check(SC3_DestroyEncoder(&enc) == 0);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    switch (in.Byte() % 4) {
    case 0:
        Decode(in, 1);
        break;
    case 1:
        Decode(in, 3);
        break;
    case 2:
        Decode(in, 4);
        break;
    default:
        Encode(in);
        break;
    }
    return 0;
}
