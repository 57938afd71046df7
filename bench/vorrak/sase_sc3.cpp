// The SC3 codec through its entry points: one frame encoded and one frame
// decoded (two half-frame calls) against Speex narrowband at quality 5 on the
// same frames, each with its frames per second against real time (50 frames
// a second); a four-stream mixed decode against four single decodes.
#include "vorrak/sase/ScCodec.h"

#include "sase_bench.h"

#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using sase_bench::kFrames;
using sase_bench::RealTime;
using sase_bench::Sc3Encode;
using sase_bench::Speech;

// SC3 frames of the speech, 8 bytes each.
std::vector<uint8_t> Sc3Stream(const std::vector<int16_t>& speech)
{
    ScHandle* enc = nullptr;
    // One encoder takes all the frames in order, so they are coded as a running stream and not as
    // separate starts.
    SC3_CreateEncoder(&enc);
    // At 50 frames a second, 8 bytes a frame is 3,200 bits a second; frame f starts at byte 8 f.
    std::vector<uint8_t> bytes(size_t(kFrames) * 8);
    // ScFrameIo holds a writable sample pointer, which a decode writes through, so the const input
    // is copied first.
    std::vector<int16_t> in(speech);
    for (int f = 0; f < kFrames; ++f) {
        ScFrameIo io{in.data() + 160 * f, 0, bytes.data() + 8 * f, 8, 0, 0, 0, 0};
        SC3_Encode(enc, &io);
    }
    SC3_DestroyEncoder(&enc);
    return bytes;
}

// A narrowband encoder at quality 5 with its bit buffer.
struct SpeexEncoder {
    // The member initialiser makes the state before the constructor body sets the quality on it.
    // The destructor frees both the state and the bits, so a copy of this struct would free them
    // twice.
    void* state = speex_encoder_init(&speex_nb_mode);
    SpeexBits bits;
    SpeexEncoder()
    {
        int quality = 5;
        speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
        speex_bits_init(&bits);
    }
    ~SpeexEncoder()
    {
        speex_bits_destroy(&bits);
        speex_encoder_destroy(state);
    }
    // Codes 160 samples and returns the number of bytes written to out, at most size. The reset
    // comes first because speex_encode_int appends to the bits already held; without it each
    // packet would carry the earlier ones too.
    int Encode(int16_t* samples, char* out, int size)
    {
        speex_bits_reset(&bits);
        speex_encode_int(state, samples, &bits);
        return speex_bits_write(&bits, out, size);
    }
};

void SpeexEncode(benchmark::State& state)
{
    std::vector<int16_t> speech = Speech(0.0);
    SpeexEncoder enc;
    char out[200];
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.Encode(speech.data() + 160 * f, out, int(sizeof out)));
        // Wraps from frame 49 to frame 0, so one second of speech serves any number of rounds.
        f = (f + 1) % kFrames;
    }
    RealTime(state);
}

void Sc3Decode(benchmark::State& state)
{
    std::vector<uint8_t> bytes = Sc3Stream(Speech(0.0));
    ScHandle* dec = nullptr;
    SC3_CreateDecoder(&dec);
    int16_t out[160];
    int f = 0;
    for (auto _ : state) {
        // The record is built once a frame and kept for both half calls. Only its sample pointer
        // is moved in between, so the halves land in out[0..79] and out[80..159].
        ScFrameIo io{out, 0, bytes.data() + 8 * f, 8, 0, 0, 0, 0};
        SC3_Decode(dec, &io);
        io.samples = out + 80;
        SC3_Decode(dec, &io);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    }
    SC3_DestroyDecoder(dec);
    RealTime(state);
}

void SpeexDecode(benchmark::State& state)
{
    std::vector<int16_t> speech = Speech(0.0);
    std::vector<std::vector<char>> frames;
    {
        // The packets are made before the timed loop. Each buffer is cut from 200 bytes to the
        // length Encode returned, because speex_bits_read_from is later told to read exactly that
        // many.
        SpeexEncoder enc;
        for (int f = 0; f < kFrames; ++f) {
            std::vector<char> b(200);
            b.resize(size_t(enc.Encode(speech.data() + 160 * f, b.data(), int(b.size()))));
            frames.push_back(b);
        }
    }
    void* dec = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    int16_t out[160];
    int f = 0;
    for (auto _ : state) {
        speex_bits_read_from(&bits, frames[size_t(f)].data(), int(frames[size_t(f)].size()));
        speex_decode_int(dec, &bits, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
    RealTime(state);
}

// Four streams with a decoder each, since a decoder follows one stream from frame to frame. The
// phases 0, 0.25, 0.5 and 0.75 shift the pulse trains so that the streams differ.
struct FourStreams {
    std::vector<uint8_t> bytes[4];
    ScHandle* dec[4] = {};
    FourStreams()
    {
        for (int k = 0; k < 4; ++k) {
            bytes[k] = Sc3Stream(Speech(0.25 * k));
            SC3_CreateDecoder(&dec[k]);
        }
    }
    ~FourStreams()
    {
        for (ScHandle* d : dec)
            SC3_DestroyDecoder(d);
    }
};

void Sc3DecodeMix4(benchmark::State& state)
{
    FourStreams s;
    int16_t out[4][80];
    int f = 0;
    for (auto _ : state) {
        ScFrameIo io[4];
        for (int k = 0; k < 4; ++k)
            io[k] = ScFrameIo{out[k], 0, s.bytes[k].data() + 8 * f, 8, 0, 0, 0, 0};
        // Two half calls make one round a whole frame, which is what RealTime counts.
        for (int half = 0; half < 2; ++half)
            SC3_DecodeMix4(s.dec[0], s.dec[1], s.dec[2], s.dec[3], &io[0], &io[1], &io[2], &io[3]);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    }
    RealTime(state);
}

// The plain way: each stream decoded alone, the samples added.
void Sc3FourDecodes(benchmark::State& state)
{
    FourStreams s;
    int16_t out[4][80], mix[80];
    int f = 0;
    for (auto _ : state) {
        ScFrameIo io[4];
        for (int k = 0; k < 4; ++k)
            io[k] = ScFrameIo{out[k], 0, s.bytes[k].data() + 8 * f, 8, 0, 0, 0, 0};
        // The second half overwrites the first in out[k], so the adding has to happen inside this
        // loop, after all four decodes of a half.
        for (int half = 0; half < 2; ++half) {
            for (int k = 0; k < 4; ++k)
                SC3_Decode(s.dec[k], &io[k]);
            for (int i = 0; i < 80; ++i)
                mix[i] = int16_t(out[0][i] + out[1][i] + out[2][i] + out[3][i]);
        }
        benchmark::DoNotOptimize(mix);
        f = (f + 1) % kFrames;
    }
    RealTime(state);
}

}   // namespace

BENCHMARK(Sc3Encode);
BENCHMARK(SpeexEncode);
BENCHMARK(Sc3Decode);
BENCHMARK(SpeexDecode);
BENCHMARK(Sc3DecodeMix4);
BENCHMARK(Sc3FourDecodes);
