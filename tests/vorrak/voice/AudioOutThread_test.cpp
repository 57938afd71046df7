// The playback thread and its streams on the sound system layer's loopback
// device: packets made by the real encoders, decoded into real buffers, and
// what the device renders read back. Most cases drive the thread's work on
// the test's own thread (commands through ProcessCommands, Mix by hand, one
// render block between mixes), so every cursor is known; the thread cases
// run it for real.
#include "voice_test_support.h"

#include "compat/win32/kernel.h"
#include "support/loopback_sound.h"
#include "support/within.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/AudioOutThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// OpenAL Soft and the PulseAudio client it probes for at opening are
// system libraries, not instrumented: their threads' own synchronisation is
// invisible to the sanitizer.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so\nrace:libpulse\n";
}

// A named namespace: the program's sources are compiled together.
namespace audioouttest {

using voicetest::Bytes;
using loopbacksound::LoopbackDriver;

constexpr double kPi = 3.14159265358979323846;
// Render frames between two mixes: 50 ms of the device.
constexpr int kMixFrames = 2205;

// Reports from any thread.
class Reports : public corErrorHandler {
public:
    Reports() { Install(); }
    ~Reports() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_all.push_back({level, message});
        return corAnswerContinue;
    }
    int Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const auto& r : m_all)
            n += r.second == text;
        return n;
    }
    std::vector<std::string> WithPrefix(const std::string& prefix, int level = -1) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> found;
        for (const auto& r : m_all)
            if (r.second.rfind(prefix, 0) == 0 && (level < 0 || r.first == level))
                found.push_back(r.second);
        return found;
    }
    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_all.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_all.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_all;
};

msgBuffer Packet(const Bytes& bytes)
{
    msgBuffer b;
    b.Write(bytes.data(), uint32_t(bytes.size()));
    return b;
}

Bytes FixedPacket(uint8_t slot, uint16_t sequence, const std::vector<Bytes>& frames)
{
    Bytes p = {slot, uint8_t(frames.size()), uint8_t(sequence & 0xFF), uint8_t(sequence >> 8)};
    for (const Bytes& f : frames)
        p.insert(p.end(), f.begin(), f.end());
    return p;
}

Bytes VariablePacket(uint8_t slot, uint16_t sequence, const std::vector<Bytes>& frames)
{
    Bytes p = {slot, uint8_t(frames.size()), uint8_t(sequence & 0xFF), uint8_t(sequence >> 8)};
    uint32_t length = 0;
    for (const Bytes& f : frames) {
        p.push_back(uint8_t(f.size()));
        length += uint32_t(f.size());
    }
    p.push_back(uint8_t(length & 0xFF));
    p.push_back(uint8_t(length >> 8));
    for (const Bytes& f : frames)
        p.insert(p.end(), f.begin(), f.end());
    return p;
}

// The 440-Hz sine at amplitude 0.5, as the codec's PCM frames.
std::vector<Bytes> SineFrames(const VoiceCodec& codec, int frames, double hz = 440.0)
{
    const int bytesPerSample = codec.bitsPerSample / 8;
    const int samples = codec.pcmFrameBytes / bytesPerSample;
    std::vector<Bytes> out;
    for (int f = 0; f < frames; ++f) {
        Bytes frame(size_t(codec.pcmFrameBytes));
        for (int i = 0; i < samples; ++i) {
            const double v = 0.5 * std::sin(2 * kPi * hz * double(f * samples + i) / codec.sampleRate);
            if (bytesPerSample == 1) {
                frame[size_t(i)] = uint8_t(std::lround(128 + 127 * v));
            } else {
                const auto s = int16_t(std::lround(32767 * v));
                frame[size_t(2 * i)] = uint8_t(uint16_t(s) & 0xFF);
                frame[size_t(2 * i + 1)] = uint8_t(uint16_t(s) >> 8);
            }
        }
        out.push_back(frame);
    }
    return out;
}

// Coded frames of the sine from a fresh encoder of the type.
std::vector<Bytes> Encode(int32_t type, int frames, double hz = 440.0)
{
    auto encoder = voicetest::MakeCodec(type, voiceCodecEncoder);
    EXPECT_TRUE(encoder) << type;
    std::vector<Bytes> coded;
    if (!encoder)
        return coded;
    for (const Bytes& pcm : SineFrames(*encoder, frames, hz)) {
        Bytes out(4096);
        int32_t length = 0;
        EXPECT_EQ(encoder->Encode(pcm.data(), out.data(), &length), 0);
        out.resize(size_t(std::max(length, 0)));
        coded.push_back(out);
    }
    return coded;
}

// Packets of framesPerPacket frames, in the codec's kind.
struct Packets {
    bool variable = false;
    std::vector<Bytes> packets;
};
Packets MakePackets(int32_t type, uint8_t slot, const std::vector<Bytes>& coded, uint16_t firstSequence = 0)
{
    auto codec = voicetest::MakeCodec(type, voiceCodecDecoder);
    Packets p;
    p.variable = codec && codec->variableFrames;
    const size_t per = codec ? size_t(codec->framesPerPacket) : 1;
    uint16_t sequence = firstSequence;
    for (size_t at = 0; at < coded.size(); at += per) {
        std::vector<Bytes> frames(coded.begin() + long(at), coded.begin() + long(std::min(coded.size(), at + per)));
        p.packets.push_back(p.variable ? VariablePacket(slot, sequence, frames) : FixedPacket(slot, sequence, frames));
        ++sequence;
    }
    return p;
}

class VoiceOut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(sound.directSound, nullptr) << AIL_last_error(); }

    // Init and CmdCreateStreams, run here; the event's data word out.
    uintptr_t Make(int32_t codecType, int32_t streams = 2, int32_t mode3D = 0)
    {
        EXPECT_EQ(out.Init(streams, 8, mode3D, 0, sound.directSound), 0);
        config.codecType = codecType;
        config.bitsPerSample = 0;
        return Command(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config)).second;
    }

    // Runs one command on this thread: its result and the event it posted (or ~0).
    std::pair<int32_t, uintptr_t> Command(int32_t number, uintptr_t data = 0)
    {
        out.QueueCommand(number, data);
        out.ProcessCommands();
        int32_t code = -1;
        uintptr_t value = ~uintptr_t(0) - 1;
        if (!out.PopResult(code, value))
            value = ~uintptr_t(0) - 1;
        return {out.GetLastResult(), value};
    }

    void Queue(const Packets& p, size_t index)
    {
        if (p.variable)
            out.AddVariableFramePacket(Packet(p.packets[index]));
        else
            out.AddFixedFramePacket(Packet(p.packets[index]));
    }

    // One mix, then the 50 ms the device renders until the next.
    std::vector<float> MixAndRender()
    {
        out.Mix();
        return sound.Render(kMixFrames);
    }

    Reports reports;
    LoopbackDriver sound{44100};
    VoiceCodecConfig config;
    AudioOutThread out;
};

bool BufferPlaying(AudioOutStream* s)
{
    DWORD status = 0;
    return s->Buffer() && SUCCEEDED(s->Buffer()->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

// Streams, one row by codec ---------------------------------------------------

struct CodecRow {
    int32_t type;
    const char* name;
};
const CodecRow kCodecs[] = {
    {voiceCodecClear, "clear"}, {voiceCodecGsm, "gsm"}, {voiceCodecSpeexMedium, "speex"},
    {voiceCodecSase3200, "sc3"}, {voiceCodecSase6500, "sc6"},
};

TEST_F(VoiceOut, StreamsPrefillSilenceAndPlayFromTheNinthFrameByCodec)
{
    for (const CodecRow& row : kCodecs) {
        SCOPED_TRACE(row.name);
        AudioOutThread thread;
        ASSERT_EQ(thread.Init(1, 8, 0, 0, sound.directSound), 0);
        int32_t bits = 0;
        ASSERT_EQ(thread.CreateStreams(1, 6400, 0, row.type, &bits), 0);
        auto reference = voicetest::MakeCodec(row.type, voiceCodecDecoder);
        ASSERT_TRUE(reference);
        EXPECT_EQ(bits, reference->bitsPerSample);
        AudioOutStream* s = thread.Stream(0);
        ASSERT_NE(s, nullptr);
        const uint32_t rate = uint32_t(reference->sampleRate);
        const uint32_t fb = uint32_t(reference->pcmFrameBytes);
        EXPECT_EQ(s->BufferBytes(), 2 * rate);
        EXPECT_EQ(s->FrameBytes(), fb);

        ASSERT_EQ(thread.StartPlayer(4), 0);
        const uint32_t third = rate * uint32_t(bits / 8) / 3;
        const uint32_t frames = (third + fb - 1) / fb;
        EXPECT_EQ(s->WriteOffset(), frames * fb);
        EXPECT_FALSE(BufferPlaying(s));
        // Silence is the decoder's own, frame by frame (a concealing
        // decoder's changes as it goes): a fresh one gives the same.
        Bytes silence(fb + 4, 0);
        for (uint32_t f = 0; f < frames; ++f) {
            reference->FillSilence(silence.data(), int32_t(fb));
            for (uint32_t k = 0; k < fb; ++k)
                ASSERT_EQ(s->Mirror()[f * fb + k], silence[k]) << f << " " << k;
        }

        // Eight frames decoded: still waiting; the ninth starts it at 0.
        const auto coded = Encode(row.type, 24);
        auto decode = [&](size_t from, uint16_t sequence) {
            std::vector<Bytes> frames(coded.begin() + long(from), coded.begin() + long(from + 8));
            msgBuffer b = Packet(reference->variableFrames ? VariablePacket(4, sequence, frames)
                                                           : FixedPacket(4, sequence, frames));
            return reference->variableFrames ? s->DecodeVariableFramePacket(b) : s->DecodeFixedFramePacket(b);
        };
        ASSERT_EQ(decode(0, 0), 0);
        EXPECT_EQ(s->PlayDelay(), 0);
        EXPECT_FALSE(BufferPlaying(s));
        ASSERT_EQ(decode(8, 1), 0);
        EXPECT_EQ(s->PlayDelay(), -1);
        EXPECT_TRUE(BufferPlaying(s));
        DWORD play = 1;
        ASSERT_EQ(s->Buffer()->GetCurrentPosition(&play, nullptr), DS_OK);
        EXPECT_EQ(play, 0u);  // nothing rendered yet
        ASSERT_EQ(decode(16, 2), 0);

        // Written in blocks of at least 2048 bytes; what stays is under one.
        s->Service();
        const uint32_t written = 24 * fb;
        EXPECT_EQ(s->DecodedBytes(), 0u);
        EXPECT_EQ(s->WriteOffset(), (frames * fb + written) % s->BufferBytes());
        // The mirror holds what a decoder of its own makes of the same frames.
        Bytes expected;
        for (const Bytes& c : coded) {
            Bytes pcm(fb);
            reference->Decode(pcm.data(), c.data(), int32_t(c.size()));
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        for (uint32_t i = 0; i < written; ++i)
            ASSERT_EQ(s->Mirror()[(frames * fb + i) % s->BufferBytes()], expected[i]) << i;
    }
}

TEST_F(VoiceOut, DecodedAudioIsWrittenInBlocksOfAtLeast2048Bytes)
{
    ASSERT_EQ(Make(voiceCodecSpeexMedium, 1), 0u);
    ASSERT_EQ(out.StartPlayer(1), 0);
    AudioOutStream* s = out.Stream(0);
    const uint32_t start = s->WriteOffset();
    auto p = MakePackets(voiceCodecSpeexMedium, 1, Encode(voiceCodecSpeexMedium, 10));
    // Five frames of 320 bytes: 1600, held; the next five pass 2048 at the seventh.
    msgBuffer a = Packet(p.packets[0]);
    ASSERT_EQ(s->DecodeVariableFramePacket(a), 0);
    EXPECT_EQ(s->DecodedBytes(), 1600u);
    EXPECT_EQ(s->WriteOffset(), start);
    msgBuffer b = Packet(p.packets[1]);
    ASSERT_EQ(s->DecodeVariableFramePacket(b), 0);
    EXPECT_EQ(s->WriteOffset(), start + 2240);
    EXPECT_EQ(s->DecodedBytes(), 960u);
}

// Lending ---------------------------------------------------------------------

TEST_F(VoiceOut, StreamsAreLentOldestReleasedFirst)
{
    ASSERT_EQ(Make(voiceCodecGsm, 2), 0u);
    AudioOutStream* s0 = out.Stream(0);
    AudioOutStream* s1 = out.Stream(1);
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 2).first, 0);
    EXPECT_EQ(out.PlayerStream(1), s0);
    EXPECT_EQ(out.PlayerStream(2), s1);
    EXPECT_EQ(reports.Count("OUT CmdStart Command for 1"), 1);
    EXPECT_EQ(reports.Count("Assigning stream 1 to player 2"), 1);

    EXPECT_EQ(Command(AudioOutThread::CmdStart, 3).first, -1);
    EXPECT_EQ(reports.Count("No available audio stream for 3"), 1);
    EXPECT_EQ(out.PlayerStream(3), nullptr);

    // A slot that has a stream: -1 and nothing moves.
    const uint32_t offset = s0->WriteOffset();
    msgBuffer spoken = Packet(MakePackets(voiceCodecGsm, 1, Encode(voiceCodecGsm, 10)).packets[0]);
    ASSERT_EQ(s0->DecodeFixedFramePacket(spoken), 0);
    const uint32_t frames = s0->DecodedFrames();
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 1).first, -1);
    EXPECT_EQ(out.PlayerStream(1), s0);
    EXPECT_EQ(s0->DecodedFrames(), frames);
    EXPECT_NE(s0->WriteOffset(), offset);
    EXPECT_EQ(s0->LastSequence(), 0);

    // Released 2 then 1: the next speakers get 2's stream, then 1's.
    EXPECT_EQ(Command(AudioOutThread::CmdStop, 2).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdStop, 1).first, 0);
    EXPECT_EQ(reports.Count("AudioOUT CmdStop Command 2"), 1);
    EXPECT_EQ(reports.Count("Release stream 0 from player 1"), 1);
    EXPECT_EQ(s0->StopCountdown(), AudioOutStream::kStopServices);
    EXPECT_EQ(Command(AudioOutThread::CmdStop, 9).first, -1);
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 7).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 8).first, 0);
    EXPECT_EQ(out.PlayerStream(7), s1);
    EXPECT_EQ(out.PlayerStream(8), s0);
    // Start reset the stream lent again.
    EXPECT_EQ(s0->StopCountdown(), -1);
    EXPECT_EQ(s0->LastSequence(), -1);
}

TEST_F(VoiceOut, StopMixesOnceBeforeItReleases)
{
    ASSERT_EQ(Make(voiceCodecGsm, 1), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 5).first, 0);
    auto p = MakePackets(voiceCodecGsm, 5, Encode(voiceCodecGsm, 10));
    Queue(p, 0);
    const uint64_t mixes = out.MixCount();
    EXPECT_EQ(Command(AudioOutThread::CmdStop, 5).first, 0);
    EXPECT_EQ(out.MixCount(), mixes + 1);
    EXPECT_EQ(out.Stream(0)->DecodedFrames(), 10u);  // the queued packet went in before the release
    EXPECT_EQ(out.FreeStreams().size(), 1u);
}

TEST_F(VoiceOut, StopAllPlaysOutButKeepsTheStreamsLent)
{
    ASSERT_EQ(Make(voiceCodecGsm, 2), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 2).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdStopAll).first, 0);
    EXPECT_EQ(out.Stream(0)->StopCountdown(), 64);
    EXPECT_EQ(out.Stream(1)->StopCountdown(), 64);
    for (int i = 0; i < 70; ++i)
        out.Mix();
    EXPECT_FALSE(out.Stream(0)->IsPlaying());
    EXPECT_FALSE(out.Stream(1)->IsPlaying());
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 1).first, -1);
    EXPECT_EQ(Command(AudioOutThread::CmdStop, 1).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    EXPECT_TRUE(out.Stream(0)->IsPlaying());
}

TEST_F(VoiceOut, SecondCreateStreamsReplacesEveryStreamAndForgetsTheLendings)
{
    ASSERT_EQ(Make(voiceCodecGsm, 2), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    EXPECT_EQ(config.bitsPerSample, 8);
    config.codecType = voiceCodecSpeexMedium;
    const auto again = Command(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    EXPECT_EQ(again.first, 0);
    EXPECT_EQ(again.second, 0u);
    EXPECT_EQ(config.bitsPerSample, 16);
    EXPECT_EQ(out.StreamCount(), 2u);
    EXPECT_EQ(out.PlayerStream(1), nullptr);
    EXPECT_EQ(out.FreeStreams().size(), 2u);
    EXPECT_EQ(out.Stream(0)->BufferBytes(), 16000u);
    EXPECT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);

    // An unknown codec leaves what was made before it (nothing) and says so.
    config.codecType = 99;
    const auto bad = Command(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    EXPECT_EQ(bad.first, -1);
    EXPECT_EQ(bad.second, AudioOutThread::kStreamsFailed);
    EXPECT_TRUE(out.IsReady());
    EXPECT_EQ(out.StreamCount(), 0u);
    uint32_t size = 0;
    EXPECT_EQ(out.GetStreamInfo(0, &size, nullptr), nullptr);
}

TEST_F(VoiceOut, StreamInfoAndStatsStayWithinTheStreamCount)
{
    ASSERT_EQ(Make(voiceCodecSpeexMedium, 2), 0u);
    uint32_t size = 0;
    int32_t bits = 0;
    EXPECT_EQ(out.GetStreamInfo(1, &size, &bits), out.Stream(1)->Mirror());
    EXPECT_EQ(size, 16000u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(out.GetStreamInfo(2, &size, &bits), nullptr);
    ASSERT_EQ(out.StartPlayer(3), 0);
    uint32_t play = 9, write = 9, offset = 0;
    EXPECT_TRUE(out.GetStreamStats(0, &play, &write, &offset));
    EXPECT_EQ(offset, out.Stream(0)->WriteOffset());
    EXPECT_FALSE(out.GetStreamStats(2, &play, &write, &offset));
}

// Packets ---------------------------------------------------------------------

TEST_F(VoiceOut, PacketsForSilentSlotsWarnWhenFixedAndAreDroppedWhenVariable)
{
    ASSERT_EQ(Make(voiceCodecGsm, 1), 0u);
    auto fixed = MakePackets(voiceCodecGsm, 6, Encode(voiceCodecGsm, 10));
    out.AddFixedFramePacket(Packet(fixed.packets[0]));
    auto variable = MakePackets(voiceCodecSpeexMedium, 6, Encode(voiceCodecSpeexMedium, 5));
    out.AddVariableFramePacket(Packet(variable.packets[0]));
    reports.Clear();
    out.Mix();
    EXPECT_EQ(reports.Count("voice for non-speaking player 6 "), 1);
    EXPECT_EQ(reports.Size(), 1u);
    EXPECT_EQ(out.Stream(0)->DecodedFrames(), 0u);
    EXPECT_EQ(out.UnspokenPackets(6), 2u);

    // A flood for silent slots: the first packet of each slot is reported,
    // the rest counted, until the slot starts speaking again. (Slot 6's
    // ten-frame packets fill its jitter window of 50 GSM frames at five.)
    for (int mix = 0; mix < 3; ++mix) {
        for (int i = 0; i < 10; ++i) {
            out.AddFixedFramePacket(Packet(fixed.packets[0]));
            out.AddFixedFramePacket(Packet(FixedPacket(7, 0, {})));
        }
        out.Mix();
    }
    EXPECT_EQ(reports.Count("voice for non-speaking player 6 "), 1);
    EXPECT_EQ(reports.Count("voice for non-speaking player 7 "), 1);
    EXPECT_EQ(out.UnspokenPackets(6), 2u + 3u * 5u);
    EXPECT_EQ(out.UnspokenPackets(7), 30u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 6).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdStop, 6).first, 0);
    out.AddFixedFramePacket(Packet(fixed.packets[0]));
    out.AddFixedFramePacket(Packet(fixed.packets[0]));
    out.Mix();
    EXPECT_EQ(reports.Count("voice for non-speaking player 6 "), 2);
    EXPECT_EQ(out.UnspokenPackets(6), 19u);
}

// Clear-codec frames (the samples themselves) numbered in their first two
// bytes, so the ring shows which frames it holds.
Bytes NumberedFrame(uint32_t n)
{
    Bytes f(144, uint8_t(0x10 + n % 200));
    f[0] = uint8_t(n & 0xFF);
    f[1] = uint8_t(n >> 8);
    return f;
}

// Packets of `per` numbered frames from frame `first` on, one sequence each.
std::vector<Bytes> NumberedPackets(uint8_t slot, uint32_t first, uint32_t packets, uint32_t per)
{
    std::vector<Bytes> out;
    for (uint32_t p = 0; p < packets; ++p) {
        std::vector<Bytes> frames;
        for (uint32_t f = 0; f < per; ++f)
            frames.push_back(NumberedFrame(first + p * per + f));
        out.push_back(FixedPacket(slot, uint16_t(first / per + p), frames));
    }
    return out;
}

// Whether the ring holds frame n at offset.
bool RingHolds(const AudioOutStream* s, uint32_t offset, uint32_t n)
{
    const Bytes f = NumberedFrame(n);
    for (uint32_t k = 0; k < 144; ++k)
        if (s->Mirror()[(offset + k) % s->BufferBytes()] != f[k])
            return false;
    return true;
}

// A stall's burst (10 packets of 28 clear frames, 40,320 bytes, within the
// slot's jitter window) into a ring of 44,100 bytes: the audio waiting to be
// played stays, the newest frames that fit follow it, the oldest are
// dropped (whole packets first, then a packet's own oldest frames),
// reported once per start.
TEST_F(VoiceOut, ABurstLargerThanTheFreePartLosesItsOldestFramesNotTheAudioWaiting)
{
    ASSERT_EQ(Make(voiceCodecClear, 1), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    AudioOutStream* s = out.Stream(0);
    const uint32_t ring = s->BufferBytes();
    ASSERT_EQ(ring, 44100u);
    const uint32_t prefill = s->WriteOffset();
    ASSERT_EQ(prefill, 52u * 144u);  // a third of a second of silence, in whole frames
    uint32_t next = 0;
    auto burst = [&] {
        for (const Bytes& p : NumberedPackets(1, next, 10, 28))
            out.AddFixedFramePacket(Packet(p));
        next += 10 * 28;
    };
    // Unplayed: the buffer is not playing yet, so from 0. Room for
    // (44100 - 7488 - 144) / 144 = 253 frames: the newest 9 packets.
    burst();
    out.Mix();
    ASSERT_TRUE(BufferPlaying(s));
    EXPECT_EQ(s->DroppedFrames(), 28u);
    EXPECT_EQ(reports.WithPrefix("Voice burst over the playback buffer: oldest 28 frames dropped").size(), 1u);
    EXPECT_EQ(s->WriteOffset(), prefill + 252u * 144u);
    for (uint32_t f = 0; f < 252; ++f)
        ASSERT_TRUE(RingHolds(s, prefill + f * 144, 28 + f)) << f;
    for (uint32_t k = 0; k < prefill; ++k)
        ASSERT_EQ(s->Mirror()[k], 0x80) << k;

    // The device plays on a little; then a burst as long again.
    for (int i = 0; i < 3; ++i)
        sound.Render(kMixFrames);
    DWORD play = 0, write = 0;
    ASSERT_EQ(s->Buffer()->GetCurrentPosition(&play, &write), DS_OK);
    ASSERT_GT(play, 0u);
    const uint32_t end = s->WriteOffset();
    const uint32_t waiting = (end + ring - play) % ring;
    const Bytes before(s->Mirror(), s->Mirror() + ring);
    burst();
    out.Mix();
    // Nothing from the play cursor to the old end was written over.
    for (uint32_t k = 0; k < waiting; ++k)
        ASSERT_EQ(s->Mirror()[(play + k) % ring], before[(play + k) % ring]) << k;
    // What went in after it is the newest frames, in order, up to the last one.
    const uint32_t added = (s->WriteOffset() + ring - end) % ring;
    ASSERT_EQ(added % 144, 0u);
    ASSERT_GT(added, 0u);
    ASSERT_LT(added, 28u * 144u) << "the last packet loses frames of its own";
    EXPECT_LT(waiting + added, ring);
    for (uint32_t f = 0; f < added / 144; ++f)
        ASSERT_TRUE(RingHolds(s, end + f * 144, next - added / 144 + f)) << f;
    EXPECT_EQ(s->DroppedFrames() + 252u + added / 144, 2u * 280u);
    EXPECT_EQ(reports.WithPrefix("Voice burst over the playback buffer:").size(), 1u) << "once per start";
    EXPECT_TRUE(reports.WithPrefix("ERROR: Overan").empty());

    // Started again, the next burst is reported again.
    ASSERT_EQ(Command(AudioOutThread::CmdStop, 1).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    next = 0;
    burst();
    out.Mix();
    EXPECT_EQ(reports.WithPrefix("Voice burst over the playback buffer:").size(), 2u);
}

// A server sending a speaking slot's packets faster than they are spoken,
// with no mix between: the slot's queue keeps a jitter window, the newest.
TEST_F(VoiceOut, ASlotsQueueKeepsItsNewestTwoSecondsAndItsBytesBound)
{
    ASSERT_EQ(Make(voiceCodecClear, 1), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    // 144 samples at 22050 Hz are 6,530 us: 2 s are 306 frames, 76 packets of 4.
    EXPECT_EQ(out.WindowFrames(), 306u);
    const auto flood = NumberedPackets(1, 0, 1000, 4);
    for (const Bytes& p : flood)
        out.AddFixedFramePacket(Packet(p));
    EXPECT_EQ(out.QueuedPackets(1), 76u);
    EXPECT_EQ(out.QueuedBytes(1), 76u * (4u + 4u * 144u));
    EXPECT_EQ(out.DroppedPackets(1), 924u);
    EXPECT_EQ(reports.WithPrefix("Voice queue for player 1 past 2000 ms: oldest packets dropped").size(), 1u);
    // The mix takes what is left, the newest (the stream's free part takes
    // the last 253 frames of them).
    out.Mix();
    EXPECT_EQ(out.QueuedPackets(1), 0u);
    EXPECT_EQ(out.QueuedBytes(1), 0u);
    EXPECT_EQ(out.Stream(0)->LastSequence(), 999);
    EXPECT_TRUE(RingHolds(out.Stream(0), out.Stream(0)->WriteOffset() + 44100 - 144, 3999));

    // Packets claiming no frames count as one, and their bytes are bounded:
    // 16 of 4,004 bytes fit in 64 KiB.
    Bytes empty = {2, 0, 0, 0};
    empty.resize(4004, 0x55);
    for (int i = 0; i < 100; ++i)
        out.AddVariableFramePacket(Packet(empty));
    EXPECT_EQ(out.QueuedPackets(2), 16u);
    EXPECT_EQ(out.QueuedBytes(2), 16u * 4004u);
    EXPECT_EQ(out.DroppedPackets(2), 84u);
    // A packet without even its slot is not queued.
    out.AddFixedFramePacket(msgBuffer());
    EXPECT_EQ(out.QueuedPackets(0), 0u);

    // The window follows the codec: GSM's 40-ms frames give 50.
    config.codecType = voiceCodecGsm;
    ASSERT_EQ(Command(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config)).second, 0u);
    EXPECT_EQ(out.WindowFrames(), 50u);
    for (int i = 0; i < 30; ++i)
        out.AddFixedFramePacket(Packet(FixedPacket(3, uint16_t(i), std::vector<Bytes>(10, Bytes(65, 0)))));
    EXPECT_EQ(out.QueuedPackets(3), 5u);
    EXPECT_EQ(reports.WithPrefix("Voice queue for player").size(), 3u) << "once per slot";
}

TEST_F(VoiceOut, SequencesCompareAsSerialNumbersAcrossTheWrap)
{
    ASSERT_EQ(Make(voiceCodecGsm, 1), 0u);
    ASSERT_EQ(out.StartPlayer(2), 0);
    AudioOutStream* s = out.Stream(0);
    const auto coded = Encode(voiceCodecGsm, 10);
    struct Step {
        uint16_t sequence;
        bool accepted;
    } steps[] = {
        {7, true}, {6, false}, {7, true}, {65534, false},   // behind 7 in serial order
        {30000, true}, {20000, false}, {60000, true}, {65535, true}, {0, true}, {1, true}, {65535, false},
    };
    uint32_t frames = 0;
    for (const Step& step : steps) {
        msgBuffer b = Packet(FixedPacket(2, step.sequence, coded));
        EXPECT_EQ(s->DecodeFixedFramePacket(b), step.accepted ? 0 : -1) << step.sequence;
        frames += step.accepted ? 10 : 0;
        EXPECT_EQ(s->DecodedFrames(), frames) << step.sequence;
    }
    EXPECT_EQ(s->LastSequence(), 1);
}

TEST_F(VoiceOut, PacketsThatDoNotAddUpAreDroppedBeforeAnythingIsDecoded)
{
    for (int32_t type : {voiceCodecClear, voiceCodecGsm, voiceCodecSpeexMedium}) {
        SCOPED_TRACE(type);
        AudioOutThread thread;
        ASSERT_EQ(thread.Init(1, 8, 0, 0, sound.directSound), 0);
        ASSERT_EQ(thread.CreateStreams(1, 6400, 0, type, nullptr), 0);
        ASSERT_EQ(thread.StartPlayer(3), 0);
        AudioOutStream* s = thread.Stream(0);
        const uint32_t coded = uint32_t(s->Codec()->codedFrameBytes);
        std::vector<Bytes> cases;
        if (!s->Codec()->variableFrames) {
            // The count promises one frame more than the packet carries.
            Bytes shortOne = FixedPacket(3, 1, std::vector<Bytes>(3, Bytes(coded, 0x55)));
            shortOne[1] = 4;
            cases.push_back(shortOne);
            // 255 frames: far past the 4096-byte scratch, even when all present.
            cases.push_back(FixedPacket(3, 2, std::vector<Bytes>(255, Bytes(coded, 0x55))));
            cases.push_back(Bytes{3, 1, 3});  // not even a header
        } else {
            const auto frames = Encode(type, 5);
            Bytes big = VariablePacket(3, 1, frames);
            big[4] = uint8_t(coded + 1);  // above the decoder's largest frame
            cases.push_back(big);
            Bytes sum = VariablePacket(3, 2, frames);
            sum[4 + 5] ^= 1;  // the data length no longer the sizes' sum
            cases.push_back(sum);
            Bytes cut = VariablePacket(3, 3, frames);
            cut.resize(cut.size() - 1);  // the length above the bytes present
            cases.push_back(cut);
            Bytes sizesMissing = {3, 200, 4, 0, 10, 10};
            cases.push_back(sizesMissing);
            // More than 4096 bytes of frames each within the largest size.
            std::vector<Bytes> many(255, Bytes(std::min<uint32_t>(coded, 255), 0x11));
            cases.push_back(VariablePacket(3, 5, many));
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            msgBuffer b = Packet(cases[i]);
            EXPECT_EQ(s->Codec()->variableFrames ? s->DecodeVariableFramePacket(b) : s->DecodeFixedFramePacket(b), -1)
                << i;
            EXPECT_EQ(s->DecodedFrames(), 0u) << i;
            EXPECT_EQ(s->LastSequence(), -1) << i;
        }
    }
}

// Service ---------------------------------------------------------------------

// A speaking GSM player whose packets stop: 8-bit 8 kHz, 320-byte frames.
TEST_F(VoiceOut, ShortDataWarnsNearTheWriteCursorAndPadsSilence)
{
    ASSERT_EQ(Make(voiceCodecSpeexMedium, 1), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    AudioOutStream* s = out.Stream(0);
    auto p = MakePackets(voiceCodecSpeexMedium, 1, Encode(voiceCodecSpeexMedium, 10));
    Queue(p, 0);
    Queue(p, 1);
    MixAndRender();
    ASSERT_TRUE(BufferPlaying(s));
    // 0.53 s written; after that each service finds the write cursor near.
    int warned = 0;
    for (int i = 0; i < 40 && warned < 3; ++i) {
        const auto before = reports.WithPrefix("Nearing write cursor.").size();
        MixAndRender();
        auto texts = reports.WithPrefix("Nearing write cursor.", corLevelWarning);
        if (texts.size() == before)
            continue;
        ++warned;
        int play = 0, write = 0, offset = 0, diff = 0;
        ASSERT_EQ(std::sscanf(texts.back().c_str(), "Nearing write cursor. play: %d write:%d offset:%d diff: %d", &play,
                              &write, &offset, &diff),
                  4);
        EXPECT_GE(diff, 0);
        EXPECT_LT(diff, 2048);
        // lead / frameBytes + 1 frames of silence from the old offset on.
        const uint32_t padded = uint32_t(diff / 320 + 1) * 320;
        EXPECT_EQ(s->WriteOffset(), (uint32_t(offset) + padded) % 16000) << texts.back();
        for (uint32_t k = 0; k < padded; ++k)
            ASSERT_EQ(s->Mirror()[(uint32_t(offset) + k) % 16000], 0) << k;
    }
    EXPECT_EQ(warned, 3);
    EXPECT_TRUE(reports.WithPrefix("ERROR: Overan").empty());
}

TEST_F(VoiceOut, AnUnderrunRestartsAFifthOfASecondAheadOfTheWriteCursor)
{
    ASSERT_EQ(Make(voiceCodecSpeexMedium, 1), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    AudioOutStream* s = out.Stream(0);
    auto p = MakePackets(voiceCodecSpeexMedium, 1, Encode(voiceCodecSpeexMedium, 10));
    Queue(p, 0);
    Queue(p, 1);
    MixAndRender();
    // The thread held up while the device plays on, until the write cursor
    // has passed the stream's write position and the play cursor has not.
    const uint32_t position = s->WriteOffset();
    bool overrun = false;
    for (int i = 0; i < 400 && !overrun; ++i) {
        sound.Render(441);
        DWORD play = 0, write = 0;
        ASSERT_EQ(s->Buffer()->GetCurrentPosition(&play, &write), DS_OK);
        overrun = play < position && write > position;
    }
    ASSERT_TRUE(overrun);
    out.Mix();
    auto texts = reports.WithPrefix("ERROR: Overan write cursor.", corLevelWarning);
    ASSERT_EQ(texts.size(), 1u);
    int play = 0, write = 0, offset = 0;
    ASSERT_EQ(std::sscanf(texts[0].c_str(), "ERROR: Overan write cursor. play: %d write:%d offset:%d", &play, &write,
                          &offset),
              3);
    EXPECT_EQ(s->WriteOffset(), (uint32_t(write) + 3200) % 16000);
    EXPECT_EQ(s->WriteCursor(), uint32_t(write));
}

TEST_F(VoiceOut, AReleasedStreamStopsWhenItsDataRunsShortOrAfter64Services)
{
    ASSERT_EQ(Make(voiceCodecSpeexMedium, 2), 0u);
    auto p = MakePackets(voiceCodecSpeexMedium, 1, Encode(voiceCodecSpeexMedium, 400));
    auto q = MakePackets(voiceCodecSpeexMedium, 2, Encode(voiceCodecSpeexMedium, 20));
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 1).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 2).first, 0);
    AudioOutStream* fed = out.PlayerStream(1);
    AudioOutStream* dry = out.PlayerStream(2);
    for (size_t i = 0; i < 4; ++i) {
        Queue(p, i);
        Queue(q, i);
        MixAndRender();
    }
    ASSERT_TRUE(BufferPlaying(fed));
    ASSERT_TRUE(BufferPlaying(dry));
    // Player 2 first: player 1's countdown starts after the mix of its own stop.
    ASSERT_EQ(Command(AudioOutThread::CmdStop, 2).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdStop, 1).first, 0);
    reports.Clear();
    // Player 1's stream keeps its data coming, as fast as it plays (a
    // released slot's packets are not decoded, so it is fed directly).
    size_t next = 4;
    int services = 0;
    while (fed->IsPlaying() && services < 100) {
        if (services % 2 == 0 && next < p.packets.size()) {
            msgBuffer b = Packet(p.packets[next++]);
            EXPECT_EQ(fed->DecodeVariableFramePacket(b), 0);
        }
        MixAndRender();
        ++services;
        if (services == 64)
            EXPECT_TRUE(fed->IsPlaying());
    }
    EXPECT_EQ(services, 65);
    EXPECT_FALSE(BufferPlaying(fed));
    // Player 2 ran short long before, and stopped without a warning.
    EXPECT_FALSE(dry->IsPlaying());
    EXPECT_FALSE(BufferPlaying(dry));
    EXPECT_TRUE(reports.WithPrefix("Nearing write cursor.").empty());
    EXPECT_TRUE(reports.WithPrefix("ERROR: Overan").empty());
}

// Commands --------------------------------------------------------------------

TEST_F(VoiceOut, VolumeGoesToEveryStreamAndARefusalIsReported)
{
    ASSERT_EQ(Make(voiceCodecGsm, 3), 0u);
    EXPECT_EQ(Command(AudioOutThread::CmdSetVolume, AudioOutThread::VolumeWord(-600)).first, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        LONG v = 0;
        ASSERT_EQ(out.Stream(i)->Buffer()->GetVolume(&v), DS_OK);
        EXPECT_EQ(v, -600);
    }
    EXPECT_EQ(Command(AudioOutThread::CmdSetVolume, AudioOutThread::VolumeWord(-20000)).first, -1);
    char text[64];
    std::snprintf(text, sizeof text, "Unable to set volume: %d", int(E_INVALIDARG));
    EXPECT_EQ(reports.Count(text), 3);
}

TEST_F(VoiceOut, PlayerPositionsAreKeptAndAppliedAtTheNextStart)
{
    ASSERT_EQ(Make(voiceCodecGsm, 1, 1), 0u);
    EXPECT_EQ(Command(AudioOutThread::CmdAddPlayerPosition, 4).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdAddPlayerPosition, 4).first, -1);
    ASSERT_EQ(out.Positions().count(4), 1u);
    EXPECT_EQ(out.Positions().at(4).valid, 1);
    EXPECT_EQ(out.Positions().at(4).x, 0.0f);
    EXPECT_EQ(Command(AudioOutThread::CmdSetPlayerPosition,
                      reinterpret_cast<uintptr_t>(new AudioOutPlayerPosition{4, 1.5f, 2.0f, -3.0f}))
                  .first,
              0);
    EXPECT_EQ(Command(AudioOutThread::CmdSetPlayerPosition,
                      reinterpret_cast<uintptr_t>(new AudioOutPlayerPosition{9, 1, 1, 1}))
                  .first,
              -1);
    EXPECT_EQ(out.Positions().at(4).z, -3.0f);

    // Stored while speaking; the stream takes it at the player's next start.
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 4).first, 0);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(out.Stream(0)->Buffer()->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)),
              DS_OK);
    D3DVECTOR at = {};
    ASSERT_EQ(b3->GetPosition(&at), DS_OK);
    EXPECT_EQ(at.x, 1.5f);
    EXPECT_EQ(at.z, -3.0f);
    EXPECT_EQ(Command(AudioOutThread::CmdSetPlayerPosition,
                      reinterpret_cast<uintptr_t>(new AudioOutPlayerPosition{4, 7, 7, 7}))
                  .first,
              0);
    ASSERT_EQ(b3->GetPosition(&at), DS_OK);
    EXPECT_EQ(at.x, 1.5f);
    ASSERT_EQ(Command(AudioOutThread::CmdStop, 4).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 4).first, 0);
    ASSERT_EQ(b3->GetPosition(&at), DS_OK);
    EXPECT_EQ(at.x, 7.0f);
    b3->Release();

    EXPECT_EQ(Command(AudioOutThread::CmdRemovePlayerPosition, 4).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdRemovePlayerPosition, 4).first, -1);
    EXPECT_EQ(Command(AudioOutThread::CmdSetDistances, reinterpret_cast<uintptr_t>(new AudioOutDistances{2, 50}))
                  .first,
              0);
}

TEST_F(VoiceOut, WithoutPositionalModePositionsListenerAndDistancesAreRefused)
{
    ASSERT_EQ(Make(voiceCodecGsm, 1, 0), 0u);
    EXPECT_EQ(out.Stream(0)->SetPosition(1, 2, 3), -1);
    EXPECT_EQ(Command(AudioOutThread::CmdAddPlayerPosition, 4).first, 0);
    EXPECT_EQ(Command(AudioOutThread::CmdSetPlayerPosition,
                      reinterpret_cast<uintptr_t>(new AudioOutPlayerPosition{4, 1, 1, 1}))
                  .first,
              -1);
    EXPECT_EQ(Command(AudioOutThread::CmdSetDistances, reinterpret_cast<uintptr_t>(new AudioOutDistances{2, 50}))
                  .first,
              -1);
    auto* listener = new AudioOutListener{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(Command(AudioOutThread::CmdSetListener, reinterpret_cast<uintptr_t>(listener)).first, -1);
}

TEST_F(VoiceOut, TheListenerIsSetOnlyInModeTwo)
{
    ASSERT_EQ(Make(voiceCodecGsm, 1, 2), 0u);
    ASSERT_NE(out.Listener(), nullptr);
    auto* listener = new AudioOutListener{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(Command(AudioOutThread::CmdSetListener, reinterpret_cast<uintptr_t>(listener)).first, 0);
    DS3DLISTENER p = {};
    p.dwSize = sizeof p;
    ASSERT_EQ(out.Listener()->GetAllParameters(&p), DS_OK);
    EXPECT_EQ(p.vPosition.z, 3.0f);
    EXPECT_EQ(p.vOrientFront.x, 1.0f);
    EXPECT_EQ(p.flRolloffFactor, 1.0f);  // the factors stay
    // Front and top along one line describe no listener: refused.
    auto* bad = new AudioOutListener{{0, 0, 0}, {0, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(Command(AudioOutThread::CmdSetListener, reinterpret_cast<uintptr_t>(bad)).first, -1);
    EXPECT_EQ(reports.Count("Unable to set 3d listener params."), 1);
}

// The thread ------------------------------------------------------------------

using mvtest::Within;

TEST_F(VoiceOut, TheThreadMixesWhileIdleAndEndsAtStop)
{
    // Time-critical: whatever the process may, the thread runs.
    ASSERT_EQ(out.Init(2, 8, 0, THREAD_PRIORITY_TIME_CRITICAL, sound.directSound), 0);
    out.Resume();
    out.QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    int32_t code = -1;
    uintptr_t value = 1;
    EXPECT_TRUE(Within(20000, [&] { return out.PopResult(code, value); }));
    EXPECT_EQ(code, AudioOutThread::EventStreamsReady);
    EXPECT_EQ(value, 0u);
    const uint64_t mixes = out.MixCount();
    EXPECT_TRUE(Within(20000, [&] { return out.MixCount() >= mixes + 3; }));
    EXPECT_TRUE(reports.WithPrefix("Failed to set out thread priority").empty());
    EXPECT_EQ(out.Stop(1000), 0);
    EXPECT_FALSE(out.IsRunning());
}

// End to end ------------------------------------------------------------------

// The 440-Hz sine played through a stream, found in the left channel of the
// render: its correlation with a 440-Hz sine at the best phase (the lag of
// the play delay and the codec is unknown), and the level.
struct Heard {
    double correlation = 0;
    double rms = 0;
};
Heard Listen(const std::vector<float>& rendered, int from, int frames)
{
    double xs = 0, xc = 0, xx = 0, ss = 0, cc = 0;
    for (int i = from; i < from + frames; ++i) {
        const double x = rendered[size_t(i) * 2];
        const double w = 2 * kPi * 440.0 * double(i) / 44100.0;
        xs += x * std::sin(w);
        xc += x * std::cos(w);
        ss += std::sin(w) * std::sin(w);
        cc += std::cos(w) * std::cos(w);
        xx += x * x;
    }
    Heard h;
    h.rms = std::sqrt(xx / frames);
    // Sine and cosine are orthogonal over whole windows of many periods.
    h.correlation = xx > 0 ? std::sqrt((xs * xs / ss + xc * xc / cc) / xx) : 0;
    return h;
}

// What a stream's own decoder makes of Start's silence and the coded frames,
// as the ring holds it from byte 0: 8-kHz samples in -1..1.
std::vector<double> Expected(int32_t type, uint32_t silenceFrames, const std::vector<Bytes>& coded)
{
    auto d = voicetest::MakeCodec(type, voiceCodecDecoder);
    Bytes pcm(size_t(d->pcmFrameBytes) + 4);
    std::vector<double> x;
    auto take = [&] {
        if (d->bitsPerSample == 8) {
            for (int i = 0; i < d->pcmFrameBytes; ++i)
                x.push_back((pcm[size_t(i)] - 128) / 128.0);
        } else {
            for (int i = 0; i < d->pcmFrameBytes / 2; ++i)
                x.push_back(int16_t(uint16_t(pcm[size_t(2 * i)] | (pcm[size_t(2 * i + 1)] << 8))) / 32768.0);
        }
    };
    for (uint32_t f = 0; f < silenceFrames; ++f) {
        d->FillSilence(pcm.data(), d->pcmFrameBytes);
        take();
    }
    for (const Bytes& c : coded) {
        d->Decode(pcm.data(), c.data(), int32_t(c.size()));
        take();
    }
    return x;
}

// The best correlation of the render's left channel from `from` with the
// expected 8-kHz signal (linearly interpolated to 44.1 kHz), `start` being
// the render frame that played ring byte 0, over a few frames either side
// (the resampler's delay).
double MatchesDecoder(const std::vector<float>& rendered, int start, const std::vector<double>& expected, int from,
                      int frames)
{
    double best = -1;
    for (int lag = -8; lag <= 8; ++lag) {
        double xe = 0, xx = 0, ee = 0;
        for (int i = from; i < from + frames; ++i) {
            const double t = double(i - start + lag) * 8000.0 / 44100.0;
            const auto k = size_t(std::max(0.0, std::floor(t)));
            if (k + 1 >= expected.size())
                break;
            const double e = expected[k] + (expected[k + 1] - expected[k]) * (t - double(k));
            const double x = rendered[size_t(i) * 2];
            xe += x * e;
            xx += x * x;
            ee += e * e;
        }
        if (xx > 0 && ee > 0)
            best = std::max(best, xe / std::sqrt(xx * ee));
    }
    return best;
}

TEST_F(VoiceOut, VoicePacketsComeOutOfTheDeviceAsVoiceAtTheStreamsVolume)
{
    struct Row {
        int32_t type;
        bool sine;  // a waveform coder keeps the sine; the 3200-bit/s vocoder resynthesises it
    } rows[] = {{voiceCodecGsm, true}, {voiceCodecSpeexMedium, true}, {voiceCodecSase3200, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        AudioOutThread thread;
        ASSERT_EQ(thread.Init(1, 8, 0, 0, sound.directSound), 0);
        VoiceCodecConfig c;
        c.codecType = row.type;
        thread.QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&c));
        thread.QueueCommand(AudioOutThread::CmdStart, 3);
        thread.ProcessCommands();
        ASSERT_TRUE(thread.IsReady());
        AudioOutStream* s = thread.Stream(0);
        const uint32_t silenceFrames = s->WriteOffset() / s->FrameBytes();
        auto reference = voicetest::MakeCodec(row.type, voiceCodecDecoder);
        const int frameMs = reference->pcmFrameBytes / (reference->bitsPerSample / 8) * 1000 / reference->sampleRate;
        const auto coded = Encode(row.type, 2000 / frameMs);
        auto p = MakePackets(row.type, 3, coded);
        const int packetMs = frameMs * reference->framesPerPacket;
        std::vector<float> rendered;
        int sent = 0, elapsed = 0, start = -1;
        size_t next = 0;
        auto mix = [&](bool keep) {
            // Packets arrive as they were spoken.
            while (next < p.packets.size() && sent <= elapsed) {
                if (p.variable)
                    thread.AddVariableFramePacket(Packet(p.packets[next++]));
                else
                    thread.AddFixedFramePacket(Packet(p.packets[next++]));
                sent += packetMs;
            }
            thread.Mix();
            if (start < 0 && s->PlayDelay() == -1)
                start = int(rendered.size() / 2);
            auto block = sound.Render(kMixFrames);
            if (keep)
                rendered.insert(rendered.end(), block.begin(), block.end());
            else
                rendered = block;
            elapsed += 50;
        };
        for (int m = 0; m < 30; ++m)
            mix(true);
        ASSERT_GE(start, 0);
        ASSERT_TRUE(s->IsPlaying());
        EXPECT_TRUE(reports.WithPrefix("Nearing write cursor.").empty());
        // Start's silence first, then half a second of the voice.
        const int from = start + 44100 * 5 / 10;
        EXPECT_LT(Listen(rendered, start, 4410).rms, 0.01);
        const Heard full = Listen(rendered, from, 22050);
        if (row.sine)
            EXPECT_GT(full.correlation, 0.9);
        const auto expected = Expected(row.type, silenceFrames, coded);
        EXPECT_GT(MatchesDecoder(rendered, start, expected, from, 22050), 0.9);
        // At the full volume: the level the decoder gave.
        double ee = 0;
        int n = 0;
        for (int i = from; i < from + 22050; ++i) {
            const auto k = size_t(double(i - start) * 8000.0 / 44100.0);
            ee += expected[k] * expected[k];
            ++n;
        }
        EXPECT_NEAR(full.rms / std::sqrt(ee / n), 1.0, 0.1);

        thread.QueueCommand(AudioOutThread::CmdSetVolume, AudioOutThread::VolumeWord(-1200));
        thread.ProcessCommands();
        for (int m = 0; m < 4; ++m)
            mix(false);
        const Heard quiet = Listen(rendered, 441, kMixFrames - 441);
        EXPECT_NEAR(quiet.rms / full.rms, std::pow(10.0, -12.0 / 20.0), 0.05);
    }
}

TEST_F(VoiceOut, APlacedSpeakerIsHeardOnItsSideAndFallsSilentAfterStopping)
{
    ASSERT_EQ(Make(voiceCodecSpeexMedium, 1, 1), 0u);
    ASSERT_EQ(Command(AudioOutThread::CmdAddPlayerPosition, 3).first, 0);
    ASSERT_EQ(Command(AudioOutThread::CmdSetPlayerPosition,
                      reinterpret_cast<uintptr_t>(new AudioOutPlayerPosition{3, 2.0f, 0.0f, 0.0f}))
                  .first,
              0);
    ASSERT_EQ(Command(AudioOutThread::CmdStart, 3).first, 0);
    AudioOutStream* s = out.Stream(0);
    auto p = MakePackets(voiceCodecSpeexMedium, 3, Encode(voiceCodecSpeexMedium, 60));
    std::vector<float> rendered;
    for (size_t m = 0; m < 16; ++m) {
        if (m % 2 == 0 && m / 2 < p.packets.size())
            Queue(p, m / 2);
        auto block = MixAndRender();
        rendered.insert(rendered.end(), block.begin(), block.end());
    }
    // The speaker at +X, two units away: on the right.
    const int from = 44100 * 5 / 10;
    EXPECT_GT(loopbacksound::Energy(rendered, 1, from, from + 11025),
              2.0 * loopbacksound::Energy(rendered, 0, from, from + 11025));
    EXPECT_GT(loopbacksound::Energy(rendered, 1, from, from + 11025), 1.0);
    const double far = loopbacksound::Energy(rendered, 0, from, from + 11025) +
                       loopbacksound::Energy(rendered, 1, from, from + 11025);

    // Inside a minimum distance of 4 the speaker is at full level: twice the
    // amplitude it had at twice the minimum distance of 1.
    ASSERT_EQ(Command(AudioOutThread::CmdSetDistances, reinterpret_cast<uintptr_t>(new AudioOutDistances{4, 50}))
                  .first,
              0);
    rendered.clear();
    for (size_t m = 16; m < 24; ++m) {
        if (m % 2 == 0 && m / 2 < p.packets.size())
            Queue(p, m / 2);
        auto block = MixAndRender();
        rendered.insert(rendered.end(), block.begin(), block.end());
    }
    const double near = loopbacksound::Energy(rendered, 0, 2205, 2205 + 11025) +
                        loopbacksound::Energy(rendered, 1, 2205, 2205 + 11025);
    EXPECT_NEAR(near / far, 4.0, 0.8);

    // Stopped: what was written plays out, then the stream stops (without a
    // warning: its data ran short) and the device falls silent.
    ASSERT_EQ(Command(AudioOutThread::CmdStop, 3).first, 0);
    rendered.clear();
    for (int m = 0; m < 40 && s->IsPlaying(); ++m) {
        auto block = MixAndRender();
        rendered.insert(rendered.end(), block.begin(), block.end());
    }
    EXPECT_FALSE(s->IsPlaying());
    EXPECT_FALSE(BufferPlaying(s));
    EXPECT_TRUE(reports.WithPrefix("Nearing write cursor.").empty());
    auto after = sound.Render(4410);
    EXPECT_EQ(loopbacksound::Energy(after, 0, 0, 4410) + loopbacksound::Energy(after, 1, 0, 4410), 0.0);
}

}  // namespace audioouttest
