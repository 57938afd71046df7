// The playback thread's work for 8 speaking players with SC3 packets every
// 200 ms (four mixes and services, and the loopback device rendering the
// 200 ms they cover) against decoding the same packets into a plain buffer:
// what the streams cost over the decoding itself. And the DirectSound layer
// handing one second of a voice buffer to OpenAL (conversion and queueing)
// against copying the same 16000 bytes.
#include "compat/dsound/sounddevice.h"
#include "compat/mss/mss.h"
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/AudioOutThread.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

constexpr int kPlayers = 8;
constexpr int kPackets = 25;  // five seconds of speech per player, then round again
// 50 ms at 44100 Hz; four of these cover the 200 ms that one packet of ten 20 ms frames lasts.
constexpr int kMixFrames = 2205;

struct Loopback {
    Loopback()
    {
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        if (AIL_startup() && (driver = AIL_open_digital_driver(44100, 16, AIL_CHANNELS_SYSTEM, 0))) {
            void* object = nullptr;
            void* none = nullptr;
            AIL_get_DirectSound_info(nullptr, &object, &none);
            directSound = static_cast<IDirectSound*>(object);
        }
    }
    ~Loopback()
    {
        AIL_shutdown();
        mvcompat::mss::UseLoopbackDevice(false);
    }
    HDIGDRIVER driver = nullptr;
    IDirectSound* directSound = nullptr;
};

// SC3 packets of ten frames of a voiced sound, per player, sequence 0 first.
std::vector<std::vector<uint8_t>> Sc3Packets(uint8_t slot)
{
    std::unique_ptr<VoiceCodec> encoder(CreateVoiceCodec(voiceCodecSase3200, voiceCodecEncoder));
    std::vector<std::vector<uint8_t>> packets;
    if (!encoder || encoder->Init(3200, 0, 0) != 0)
        return packets;
    const int samples = encoder->pcmFrameBytes / 2;
    std::vector<uint8_t> pcm(size_t(encoder->pcmFrameBytes)), coded(256);
    int n = 0;
    for (int p = 0; p < kPackets; ++p) {
        std::vector<uint8_t> packet = {slot, 10, uint8_t(p & 0xFF), uint8_t(p >> 8)};
        for (int f = 0; f < 10; ++f) {
            // n runs on across frames and packets, so the sine waves have no jumps at the joins.
            // The pitch depends on the slot, from 150 Hz for slot 0 to 220 Hz for slot 7, and the
            // sum stays within 7500, well inside 16 bits.
            for (int i = 0; i < samples; ++i, ++n) {
                const auto s = int16_t(std::lround(6000 * std::sin(2 * M_PI * (150.0 + 10 * slot) * n / 8000.0) +
                                                   1500 * std::sin(2 * M_PI * 730.0 * n / 8000.0)));
                pcm[size_t(2 * i)] = uint8_t(uint16_t(s) & 0xFF);
                pcm[size_t(2 * i + 1)] = uint8_t(uint16_t(s) >> 8);
            }
            int32_t length = 0;
            encoder->Encode(pcm.data(), coded.data(), &length);
            packet.insert(packet.end(), coded.begin(), coded.begin() + length);
        }
        packets.push_back(packet);
    }
    return packets;
}

void StreamsMixAndService(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; the handler is then installed only once.
    static Quiet quiet;
    Loopback sound;
    if (!sound.directSound) {
        state.SkipWithError("no loopback device");
        return;
    }
    AudioOutThread thread;
    thread.Init(kPlayers, kPlayers, 0, 0, sound.directSound);
    VoiceCodecConfig config;
    config.codecType = voiceCodecSase3200;
    // The streams have to exist before they are started, so this command is queued ahead of the
    // CmdStart ones. It holds only the address of `config`, which has to stay alive until
    // ProcessCommands below.
    thread.QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    for (int p = 0; p < kPlayers; ++p)
        thread.QueueCommand(AudioOutThread::CmdStart, uintptr_t(p));
    thread.ProcessCommands();
    std::vector<std::vector<std::vector<uint8_t>>> packets;
    for (int p = 0; p < kPlayers; ++p)
        packets.push_back(Sc3Packets(uint8_t(p)));
    std::vector<float> out(size_t(kMixFrames) * 2);
    uint32_t round = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p) {
            // The speech repeats after 25 packets but the sequence number must keep rising, so it
            // is written over the stored one. In round 300 the packet is number 0 again (300 % 25)
            // and its bytes become 44 and 1, that is 44 + 256.
            std::vector<uint8_t>& packet = packets[size_t(p)][round % kPackets];
            packet[2] = uint8_t(round & 0xFF);
            packet[3] = uint8_t((round >> 8) & 0xFF);
            msgBuffer b;
            b.Write(packet.data(), uint32_t(packet.size()));
            thread.AddFixedFramePacket(b);
        }
        // Mix and render alternate, so the device uses up 50 ms of sound before the next mix. Four
        // turns play what one packet per player brought in, which keeps supply and use level
        // however long the benchmark runs.
        for (int m = 0; m < 4; ++m) {
            thread.Mix();
            mvcompat::mss::RenderLoopback(out.data(), kMixFrames);
        }
        ++round;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers * 10);
}
BENCHMARK(StreamsMixAndService);

// Needs no sound device. Each player has a decoder of its own, as a decoder carries state from one
// frame to the next and the voices must not mix.
void PlainDecode(benchmark::State& state)
{
    std::vector<std::unique_ptr<VoiceCodec>> decoders;
    std::vector<std::vector<std::vector<uint8_t>>> packets;
    for (int p = 0; p < kPlayers; ++p) {
        decoders.emplace_back(CreateVoiceCodec(voiceCodecSase3200, voiceCodecDecoder));
        decoders.back()->Init(3200, 0, 1);
        packets.push_back(Sc3Packets(uint8_t(p)));
    }
    const int frameBytes = decoders[0]->pcmFrameBytes;
    const int coded = decoders[0]->codedFrameBytes;
    std::vector<uint8_t> plain(size_t(frameBytes) * 10 * kPlayers);
    uint32_t round = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p) {
            const std::vector<uint8_t>& packet = packets[size_t(p)][round % kPackets];
            for (int f = 0; f < 10; ++f)
                decoders[size_t(p)]->Decode(plain.data() + size_t((p * 10 + f) * frameBytes),
                                            packet.data() + 4 + f * coded, coded);
        }
        benchmark::DoNotOptimize(plain.data());
        ++round;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers * 10);
}
BENCHMARK(PlainDecode);

void FeedOneSecondToOpenAL(benchmark::State& state)
{
    Loopback sound;
    if (!sound.directSound) {
        state.SkipWithError("no loopback device");
        return;
    }
    auto device = mvcompat::DirectSoundDevice(sound.directSound);
    // Mono 16-bit PCM at 8000 Hz is 2 bytes a sample and 16000 bytes a second, so the 16000-byte
    // buffer below holds exactly one second.
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2, 16000, 0, &f,
                         DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    if (FAILED(sound.directSound->CreateSoundBuffer(&desc, &b, nullptr))) {
        state.SkipWithError("no buffer");
        return;
    }
    // Looping keeps the buffer playing past its end, so one Play before the loop is enough for all
    // iterations.
    b->Play(0, 0, DSBPLAY_LOOPING);
    for (auto _ : state) {
        // Back to the start with nothing handed over past its first 40 ms,
        // then a second of it handed over.
        b->SetCurrentPosition(0);
        // 44100 frames at the device's 44100 Hz are the one second to be handed over.
        mvcompat::ServicePlayback(*device, 44100);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 16000);
    // Released here, while `sound` still holds the device open; its destructor shuts the library
    // down at the end of the function.
    b->Release();
}
BENCHMARK(FeedOneSecondToOpenAL);

void CopyOneSecond(benchmark::State& state)
{
    std::vector<uint8_t> ring(16000, 1), copy(16000);
    for (auto _ : state) {
        std::memcpy(copy.data(), ring.data(), ring.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as used, so that it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 16000);
}
BENCHMARK(CopyOneSecond);

}  // namespace
