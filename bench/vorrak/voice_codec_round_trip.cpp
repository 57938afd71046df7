// One voice frame encoded and decoded through the codecs against the same
// library calls made directly, so the ratio is what the wrappers cost: for
// GSM our Audio Compression Manager layer and its copies, for Speex the
// codec's copies and its voice detector.
#include "vorrak/voice/VoiceCodec.h"

#include <benchmark/benchmark.h>
#include <gsm.h>
#include <speex/speex.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Unsigned 8-bit samples centred on 128. The sine adds at most 70 either way and the sawtooth i %
// 29 - 14 at most 14, so values stay within 44 to 212 and never wrap.
std::vector<uint8_t> Pcm8(size_t n)
{
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i)
        f[i] = uint8_t(128 + int(70 * std::sin(double(i) * 0.23)) + int(i % 29) - 14);
    return f;
}

std::vector<int16_t> Pcm16(size_t n)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = int16_t(6000 * std::sin(double(i) * 0.2355) + 1500 * std::sin(double(i) * 0.91));
    return s;
}

// Returns null both when the codec cannot be created and when its Init fails, so callers have one
// test to make.
std::unique_ptr<VoiceCodec> Make(int32_t type, int32_t mode, uint8_t activated)
{
    std::unique_ptr<VoiceCodec> c(CreateVoiceCodec(type, mode));
    if (!c || c->Init(6400, 0, activated) != 0)
        c.reset();
    return c;
}

// Encoder and decoder are separate objects set up alike, and the decoder gets exactly the length
// the encoder reported. The 400-byte buffers leave room over the 320 bytes of PCM that either
// caller passes in.
void RoundTrip(benchmark::State& state, int32_t type, const uint8_t* frame)
{
    auto encoder = Make(type, voiceCodecEncoder, 1);
    auto decoder = Make(type, voiceCodecDecoder, 1);
    if (!encoder || !decoder) {
        state.SkipWithError("codec not available");
        return;
    }
    uint8_t coded[400];
    uint8_t out[400];
    for (auto _ : state) {
        int32_t length = 0;
        encoder->Encode(frame, coded, &length);
        decoder->Decode(out, coded, length);
        benchmark::DoNotOptimize(out);
    }
}

void GsmThroughCodec(benchmark::State& state)
{
    const auto frame = Pcm8(320);
    RoundTrip(state, voiceCodecGsm, frame.data());
}

void GsmDirect(benchmark::State& state)
{
    const auto frame = Pcm8(320);
    gsm enc = gsm_create(), dec = gsm_create();
    int on = 1;
    gsm_option(enc, GSM_OPT_WAV49, &on);
    gsm_option(dec, GSM_OPT_WAV49, &on);
    gsm_signal in[320], out[320];
    // Widens the 8-bit samples to the signed 16-bit ones gsm_encode takes: 128 becomes 0 and 212
    // becomes 21504. It is done once, outside the timed loop.
    for (int i = 0; i < 320; ++i)
        in[i] = gsm_signal((frame[i] - 128) * 256);
    gsm_byte coded[66];
    for (auto _ : state) {
        gsm_encode(enc, in, coded);
        // With WAV49 two frames share 65 bytes. The encoder writes 32 bytes and holds back half a
        // byte, which starts the 33 bytes of the second call, so that one goes to offset 32. The
        // decoder splits them the other way, 33 bytes and then 32, so its second call reads from
        // offset 33. The calls have to stay in pairs and in this order.
        gsm_encode(enc, in + 160, coded + 32);
        gsm_decode(dec, coded, out);
        gsm_decode(dec, coded + 33, out + 160);
        benchmark::DoNotOptimize(out);
    }
    gsm_destroy(enc);
    gsm_destroy(dec);
}

void SpeexThroughCodec(benchmark::State& state)
{
    const auto samples = Pcm16(160);
    RoundTrip(state, voiceCodecSpeexMedium, reinterpret_cast<const uint8_t*>(samples.data()));
}

void SpeexDirect(benchmark::State& state)
{
    auto samples = Pcm16(160);
    void* enc = speex_encoder_init(&speex_nb_mode);
    void* dec = speex_decoder_init(&speex_nb_mode);
    // The rate, bit rate and detector match what Make asks of the wrapped codec, so that both
    // sides do comparable work.
    spx_int32_t rate = 8000, bits = 6400, vbr = 1, vad = 1, dtx = 1;
    float quality = 5.0f;
    speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(enc, SPEEX_SET_BITRATE, &bits);
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &vbr);
    speex_encoder_ctl(enc, SPEEX_SET_VAD, &vad);
    speex_encoder_ctl(enc, SPEEX_SET_DTX, &dtx);
    speex_encoder_ctl(enc, SPEEX_SET_VBR_QUALITY, &quality);
    speex_decoder_ctl(dec, SPEEX_SET_SAMPLING_RATE, &rate);
    SpeexBits eb, db;
    speex_bits_init(&eb);
    speex_bits_init(&db);
    char coded[400];
    spx_int16_t out[160];
    for (auto _ : state) {
        speex_encode_int(enc, samples.data(), &eb);
        const int n = speex_bits_write(&eb, coded, sizeof coded);
        // speex_encode_int appends to the bits already there, so without this reset each write
        // would carry the earlier frames as well.
        speex_bits_reset(&eb);
        speex_bits_reset(&db);
        speex_bits_read_from(&db, coded, n);
        speex_decode_int(dec, &db, out);
        benchmark::DoNotOptimize(out);
    }
    speex_bits_destroy(&eb);
    speex_bits_destroy(&db);
    speex_encoder_destroy(enc);
    speex_decoder_destroy(dec);
}

} // namespace

BENCHMARK(GsmThroughCodec);
BENCHMARK(GsmDirect);
BENCHMARK(SpeexThroughCodec);
BENCHMARK(SpeexDirect);
