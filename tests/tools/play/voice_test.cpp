// Voice chat end to end, as a listener hears it: two real clients in the
// zone of the real server, one speaking a recorded sentence into its
// microphone (SDL's disk driver over the sentence, voice activation on),
// the other rendering its mix on the loopback device into a file. What the
// listener's file holds is compared with what was said: the sentence is
// found in it by searching the delay (the relay and each talk spurt's start
// add their own), and each stretch of it must match the speech's waveform
// and come out at the level it went in.
#include "tools/server/free_ports.h"

#include "support/child_process.h"
#include "support/scratch.h"
#include "tools/play/play_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// A named namespace: the program's sources are compiled together.
namespace voiceplay {

namespace fs = std::filesystem;
using playtest::kChildWait;
using playtest::kStepWait;
using playtest::Lines;
using playtest::ReadWave;
using playtest::SoundSeconds;
using playtest::Wave;

const char kListener[] = "tester";
const char kListenerPassword[] = "lantern-oil";
const char kSpeaker[] = "visitor";
const char kSpeakerPassword[] = "tallow-wick";
// A bound only: both clients quit when the case tells them.
constexpr int kBoundFrames = 60000;
// The speaker's microphone: silence, then the sentence again and again with
// pauses, for longer than any run.
constexpr double kLeadSeconds = 2.0;
constexpr double kPauseSeconds = 1.5;
constexpr int kRepeats = 20;
// The voice codecs' rate, the sentence's.
constexpr int kVoiceRate = 8000;

class Child : public mvtest::ChildProcess {
public:
    Child() : ChildProcess(kStepWait, kChildWait) {}
};

// A 16-bit mono WAVE file's samples as raw little-endian bytes.
std::string RawSamples(const std::vector<double>& samples)
{
    std::string raw;
    raw.reserve(samples.size() * 2);
    for (const double v : samples) {
        const auto s = std::int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
        raw.push_back(char(std::uint16_t(s) & 0xFF));
        raw.push_back(char(std::uint16_t(s) >> 8));
    }
    return raw;
}

// The render's left channel at the voice rate: each output sample the mean
// of the render samples it spans (a box low-pass before the decimation).
std::vector<double> AtVoiceRate(const Wave& heard)
{
    std::vector<double> left;
    for (std::size_t i = 0; i + 1 < heard.samples.size(); i += std::size_t(heard.channels))
        left.push_back(heard.samples[i]);
    std::vector<double> out;
    const double step = double(heard.rate) / kVoiceRate;
    for (double t = 0; t + step < double(left.size()); t += step) {
        double sum = 0;
        int n = 0;
        for (auto k = std::size_t(t); k < std::size_t(t + step); ++k, ++n)
            sum += left[k];
        out.push_back(n ? sum / n : 0.0);
    }
    return out;
}

// Energies of 20-ms frames.
std::vector<double> Envelope(const std::vector<double>& x)
{
    constexpr std::size_t kFrame = kVoiceRate / 50;
    std::vector<double> e(x.size() / kFrame);
    for (std::size_t f = 0; f < e.size(); ++f)
        for (std::size_t k = 0; k < kFrame; ++k)
            e[f] += x[f * kFrame + k] * x[f * kFrame + k];
    return e;
}

// The lag of `b` in `a` (in samples) whose normalised correlation is best,
// searched over [from, to] where b lies wholly in a; the correlation out
// (-1 and no correlation when no lag there fits).
long BestLag(const std::vector<double>& a, const std::vector<double>& b, long from, long to, double& best)
{
    best = -2;
    long at = -1;
    double bb = 0;
    for (const double v : b)
        bb += v * v;
    for (long lag = std::max(from, 0L); lag <= to && lag + long(b.size()) <= long(a.size()); ++lag) {
        double ab = 0, aa = 0;
        for (std::size_t k = 0; k < b.size(); ++k) {
            ab += a[std::size_t(lag) + k] * b[k];
            aa += a[std::size_t(lag) + k] * a[std::size_t(lag) + k];
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (c > best) {
            best = c;
            at = lag;
        }
    }
    return at;
}

// Reads both clients' output, in turns, until done (bounded).
bool Both(Child& a, Child& b, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kStepWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        a.ReadUntil(done, std::chrono::seconds(1));
        b.ReadUntil(done, std::chrono::seconds(1));
    }
    return true;
}

// The slot a client's voice line names ("Voice: in group 1, slot N of 8"), or -1.
int VoiceSlot(const std::string& out)
{
    for (const std::string& line : Lines(out)) {
        int group = 0, slot = -1, size = 0;
        if (std::sscanf(line.c_str(), "Voice: in group %d, slot %d of %d", &group, &slot, &size) == 3)
            return slot;
    }
    return -1;
}

class VoiceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(playtest::EnterWithAccounts(
            folder, {{kListener, kListenerPassword}, {kSpeaker, kSpeakerPassword}}));
        playtest::StartServer(server, folder / "server", loginPort, gamePort);
    }

    // A client in its run folder `name`, its mix rendered into sound.wav,
    // its microphone the raw bytes given, `settings` added to client.cfg.
    void StartClient(Child& client, const std::string& name, const char* account, const char* password,
                     const std::string& microphone, const std::string& settings)
    {
        const fs::path run = folder / name;
        playtest::PrepareRun(run, loginPort);
        ASSERT_TRUE(playtest::AddQuitWhenTold(run));
        std::ofstream(run / "client.cfg", std::ios::app) << "\n" << settings;
        std::ofstream(run / "microphone.raw", std::ios::binary) << microphone;
        const std::vector<std::string> environment = {
            "MV_HEADLESS=1", "MV_HEADLESS_FRAMES=" + std::to_string(kBoundFrames),
            std::string("MV_ACCOUNT=") + account, std::string("MV_PASSWORD=") + password,
            "MV_HEADLESS_SOUND=sound.wav", "SDL_AUDIODRIVER=disk",
            "SDL_DISKAUDIOFILEIN=" + (run / "microphone.raw").string()};
        ASSERT_TRUE(client.Start((run / "morvane").string(), {"/NoPatch"}, run.string(), environment));
    }

    fs::path folder;
    std::uint16_t loginPort = 0, gamePort = 0;
    Child server;
};

TEST_F(VoiceEndToEnd, TheListenerHearsTheSpeakersSentenceAtTheLevelItWasSpoken)
{
    const Wave sentence = ReadWave(fs::path(MV_SOURCE_ROOT) / "tests/data/voice/speech.wav");
    ASSERT_EQ(sentence.rate, kVoiceRate);
    ASSERT_EQ(sentence.channels, 1);
    std::vector<double> said(std::size_t(kLeadSeconds * kVoiceRate), 0.0);
    for (int r = 0; r < kRepeats; ++r) {
        said.insert(said.end(), sentence.samples.begin(), sentence.samples.end());
        said.insert(said.end(), std::size_t(kPauseSeconds * kVoiceRate), 0.0);
    }

    // The listener hears only voices: no music and no effects, voice and
    // master at full volume. The speaker talks by voice activation.
    Child listener, speaker;
    StartClient(listener, "listener", kListener, kListenerPassword, std::string(kVoiceRate * 2 * 120, '\0'),
                "[Audio]\nMasterVolume = 100\nMusicVolume = 0\nSFXVolume = 0\nVoiceVolume = 100\n");
    StartClient(speaker, "speaker", kSpeaker, kSpeakerPassword, RawSamples(said),
                "[Audio]\nMasterVolume = 100\nMusicVolume = 0\nSFXVolume = 0\n\n[VoiceChat]\nVoiceActivated = true\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Both(listener, speaker, [&] { return VoiceSlot(listener.out) >= 0 && VoiceSlot(speaker.out) >= 0; }))
        << listener.out << listener.err << speaker.out << speaker.err;
    const int slot = VoiceSlot(speaker.out);
    ASSERT_NE(slot, VoiceSlot(listener.out));
    // The listener is told the speaker speaks; then it hears two more
    // sentences whole.
    const std::string speaks = "Voice: slot " + std::to_string(slot) + " speaks";
    ASSERT_TRUE(Both(listener, speaker, [&] { return listener.SawLine(speaks); })) << listener.out << speaker.out;
    const fs::path soundFile = folder / "listener" / "sound.wav";
    const double from = SoundSeconds(soundFile);
    const double cycle = double(sentence.samples.size()) / kVoiceRate + kPauseSeconds;
    ASSERT_TRUE(Both(listener, speaker, [&] { return SoundSeconds(soundFile) >= from + 3 * cycle; }))
        << "seconds of sound: " << SoundSeconds(soundFile);
    playtest::TellToQuit(folder / "listener");
    playtest::TellToQuit(folder / "speaker");
    EXPECT_EQ(listener.Status(), 0) << listener.err;
    EXPECT_EQ(speaker.Status(), 0) << speaker.err;
    EXPECT_TRUE(listener.SawLine("Voice: slot " + std::to_string(slot) + " is silent")) << listener.out;

    const Wave heard = ReadWave(soundFile);
    ASSERT_EQ(heard.channels, 2);
    ASSERT_GT(heard.rate, 0);
    const std::vector<double> render = AtVoiceRate(heard);
    const std::vector<double>& speech = sentence.samples;
    ASSERT_GT(render.size(), speech.size() * 2);

    // Where whole sentences lie in the render: by the envelopes first (20-ms
    // frames, the best match of the sentence's shape in each cycle's span),
    // then by the waveform, stretch by stretch: a talk spurt of the voice
    // activation starts its own playback a third of a second late, so each
    // stretch of 0.25 s has its own delay near the sentence's. The best heard
    // sentence is judged: on a loaded machine a late packet can shift a
    // stretch of another.
    const std::vector<double> renderEnvelope = Envelope(render), speechEnvelope = Envelope(speech);
    const long cycleFrames = long(cycle * 50);
    struct Judged {
        double matched = 0;  // weighted by the stretches' energy
        double level = 0;    // dB heard against spoken
        int stretches = 0, good = 0;
    };
    const auto judge = [&](long coarse, Judged& j) {
        constexpr std::size_t kStretch = kVoiceRate / 4;
        double speechEnergy = 0, heardEnergy = 0, matched = 0, weight = 0;
        for (std::size_t at = 0; at + kStretch <= speech.size(); at += kStretch) {
            const std::vector<double> part(speech.begin() + long(at), speech.begin() + long(at + kStretch));
            double e = 0;
            for (const double v : part)
                e += v * v;
            if (std::sqrt(e / kStretch) < 0.03)
                continue;  // a pause between words
            double c = 0;
            const long lag =
                BestLag(render, part, coarse + long(at) - kVoiceRate / 2, coarse + long(at) + kVoiceRate / 2, c);
            if (lag < 0)
                return false;  // the stretch has no place in the render
            double h = 0;
            for (std::size_t k = 0; k < kStretch; ++k)
                h += render[std::size_t(lag) + k] * render[std::size_t(lag) + k];
            speechEnergy += e;
            heardEnergy += h;
            matched += c * e;
            weight += e;
            ++j.stretches;
            j.good += c > 0.5;
        }
        j.matched = weight > 0 ? matched / weight : 0;
        j.level = 10 * std::log10(heardEnergy / speechEnergy);
        return j.stretches > 0;
    };
    Judged best;
    int sentences = 0;
    for (long span = 0; span + long(speechEnvelope.size()) <= long(renderEnvelope.size()); span += cycleFrames) {
        double shape = 0;
        const long frame = BestLag(renderEnvelope, speechEnvelope, span, span + cycleFrames - 1, shape);
        Judged j;
        if (frame < 0 || shape <= 0.5 || !judge(frame * long(kVoiceRate / 50), j))
            continue;
        ++sentences;
        if (j.matched > best.matched)
            best = j;
    }
    ASSERT_GE(sentences, 1) << "the sentence's shape in the render";
    ASSERT_GE(best.stretches, 8) << "the sentence's spoken stretches";
    // The speech's waveform, through the codec and the relay, in most
    // stretches (one that straddles a talk spurt's start, or a word the
    // voice activation clipped, matches less: runs gave 0.68 to 0.74
    // weighted), and at the speaker's level within a few decibels.
    EXPECT_GT(best.matched, 0.55) << best.good << " of " << best.stretches << " stretches match, best of "
                                  << sentences << " sentences";
    EXPECT_GE(best.good, best.stretches * 2 / 3) << best.good << " of " << best.stretches;
    EXPECT_NEAR(best.level, 0.0, 3.0) << "dB heard against spoken";
}

}  // namespace voiceplay
