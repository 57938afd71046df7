// The capture thread over SDL's disk audio driver: the microphone is a file
// the test writes (a ramp, random bytes, silence and speech-like frames) and
// SDL reads at the format's pace, so every byte the thread reads is known.
#include "voice_test_support.h"

#include "compat/win32/kernel.h"
#include "support/disk_audio_input.h"
#include "vorrak/sase/ScSc3.h"
#include "vorrak/voice/AudioInThread.h"
#include "vorrak/voice/SaseCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using voicetest::Bytes;
using Clock = std::chrono::steady_clock;

// Conditions are awaited this long at most: SDL delivers a chunk in 128 ms.
constexpr int kWaitMs = 20000;

// Reports from any thread, kept in order; one text can hold its reporter
// until the test lets it go.
class ReportLog : public corErrorHandler {
public:
    ReportLog() { Install(); }
    ~ReportLog() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_reports.push_back({level, message});
        m_changed.notify_all();
        if (!m_holdText.empty() && m_holdText == message) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_holding; });
        }
        return corAnswerContinue;
    }
    void HoldOn(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holdText = text;
        m_holding = true;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holding = false;
        m_holdText.clear();
        m_changed.notify_all();
    }
    int Count(const std::string& text, int level = -1) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const auto& r : m_reports)
            n += r.second == text && (level < 0 || r.first == level);
        return n;
    }
    int CountPrefix(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const auto& r : m_reports)
            n += r.second.rfind(prefix, 0) == 0;
        return n;
    }
    bool WaitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            for (const auto& r : m_reports)
                if (r.second == text)
                    return true;
            return false;
        });
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> texts;
        for (const auto& r : m_reports)
            texts.push_back(r.second);
        return texts;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_reports;
    std::string m_holdText;
    bool m_holding = false;
    bool m_held = false;
};

// The events popped so far; frame events become their bytes at once (the
// records are freed as a consumer must).
struct Events {
    struct Entry {
        int32_t type;
        uintptr_t data;
        Bytes frame;
    };
    std::vector<Entry> seen;

    void Pump(AudioInThread& thread)
    {
        int32_t type = 0;
        uintptr_t data = 0;
        while (thread.PopResult(type, data)) {
            Entry e{type, data, {}};
            if (type == AudioInThread::EventFrame) {
                const auto* record = reinterpret_cast<const AudioInFrame*>(data);
                e.frame.assign(record->bytes, record->bytes + record->length);
                FreeAudioInFrame(data);
                e.data = 0;
            }
            seen.push_back(std::move(e));
        }
    }
    bool WaitFor(AudioInThread& thread, const std::function<bool()>& done)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            Pump(thread);
            if (done())
                return true;
            if (Clock::now() > until)
                return false;
            std::this_thread::yield();
        }
    }
    int Count(int32_t type) const
    {
        int n = 0;
        for (const Entry& e : seen)
            n += e.type == type;
        return n;
    }
    std::vector<int32_t> Types() const
    {
        std::vector<int32_t> types;
        for (const Entry& e : seen)
            types.push_back(e.type);
        return types;
    }
    std::vector<Bytes> Frames() const
    {
        std::vector<Bytes> frames;
        for (const Entry& e : seen)
            if (e.type == AudioInThread::EventFrame)
                frames.push_back(e.frame);
        return frames;
    }
};

// The 16-bit ramp: sample k of the file is k.
Bytes Ramp16(size_t samples)
{
    Bytes b(samples * 2);
    for (size_t k = 0; k < samples; ++k) {
        b[2 * k] = uint8_t(k & 0xFF);
        b[2 * k + 1] = uint8_t((k >> 8) & 0xFF);
    }
    return b;
}

// Bytes whose every 8-byte window is (all but certainly) unique.
Bytes RandomBytes(size_t count, uint32_t seed)
{
    Bytes b(count);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    return b;
}

Bytes Tone16(size_t samples, double hz, double amplitude)
{
    std::vector<int16_t> s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / 8000.0)));
    return voicetest::Pcm16(s);
}

class CaptureThreadTest : public ::testing::Test {
protected:
    void WriteInput(const Bytes& bytes) { ASSERT_TRUE(input_.Write(bytes)); }
    static VoiceCodecConfig Config(int32_t type)
    {
        VoiceCodecConfig c;
        c.codecType = type;
        c.channels = 1;
        c.bitRate = 6400;
        c.codecFlag = 0;
        return c;
    }
    // Starts the thread and creates its codec; the codec-ready event's data.
    uintptr_t StartWithCodec(AudioInThread& thread, Events& events, const VoiceCodecConfig& config,
                             int32_t priority = 0, uint8_t voiceActivated = 0, uint8_t keepRawCopies = 0)
    {
        EXPECT_EQ(thread.InitCapture(priority, voiceActivated, keepRawCopies), 0);
        thread.Create(false);
        thread.QueueCommand(AudioInThread::CmdCreateCodec, reinterpret_cast<uintptr_t>(&config));
        EXPECT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventCodecReady) == 1; }));
        for (const auto& e : events.seen)
            if (e.type == AudioInThread::EventCodecReady)
                return e.data;
        return 1;
    }
    mvtest::DiskAudioInput input_{"capture_thread_" + std::to_string(getpid()) + ".raw"};
};

TEST_F(CaptureThreadTest, BufferSizesByCodec)
{
    WriteInput(Bytes(16000, 0));
    struct Row {
        int32_t type;
        uint32_t chunk, buffer, preRoll, frame;
    };
    const Row rows[] = {
        {voiceCodecSase3200, 2048, 32768, 3200, 320},   // 16-bit at 8000 Hz
        {voiceCodecSpeexMedium, 2048, 32768, 3200, 320},
        {voiceCodecGsm, 2048, 32768, 1600, 320},        // 8-bit at 8000 Hz: 1000 a chunk would be less than 2048
        {voiceCodecClear, 2756, 44096, 4410, 144},      // 8-bit at 22050 Hz: 22050 / 8
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(row.type);
        EXPECT_EQ(StartWithCodec(thread, events, config), 0u);
        EXPECT_EQ(thread.ChunkBytes(), row.chunk);
        EXPECT_EQ(thread.BufferBytes(), row.buffer);
        EXPECT_EQ(thread.PreRollBytes(), row.preRoll);
        EXPECT_EQ(thread.FrameBytes(), row.frame);
        EXPECT_EQ(thread.Stop(5000), 0);
    }
}

// The framing rule on the capture thread's own operations, driven by hand
// (the thread is not started): whole frames only, strictly less, the
// incomplete frame carried over, every byte handed once and in order.
TEST_F(CaptureThreadTest, FramingCarriesTheIncompleteFrameOverAndHandsEveryByteOnce)
{
    WriteInput(Bytes(16000, 0));
    ReportLog reports;
    AudioInThread thread;
    ASSERT_EQ(thread.InitCapture(0, 0, 1), 0);
    ASSERT_EQ(thread.CreateCodec(voiceCodecSpeexLow, 1, 6400, 0), 0);
    const Bytes data = Ramp16(4 * 2048);
    struct Row {
        uint32_t begin, length;
        uint64_t framesAfter;
        uint32_t pendingAfter;
    };
    const Row rows[] = {
        {0, 2048, 6, 128},      // 6 frames of 320, 128 left
        {2048, 2048, 12, 256},  // 192 complete the frame, then 5 more from byte 192, 256 left
        {4096, 704, 14, 320},   // 64 complete one; the one ending at the end waits
        {4800, 1, 15, 1},       // that one is handled now, 1 byte waits
        {4801, 3391, 25, 192},  // 25 frames are 8000 of the 8192 bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.begin);
        // Exactly the bytes given: AddressSanitizer sees a read past them.
        const Bytes chunk(data.begin() + row.begin, data.begin() + row.begin + row.length);
        thread.ProcessCaptured(chunk.data(), uint32_t(chunk.size()));
        EXPECT_EQ(thread.FramesHandled(), row.framesAfter);
        EXPECT_EQ(thread.PendingBytes(), row.pendingAfter);
    }
    // The raw copies are the frames handed to the encoder: the file's bytes in order.
    std::vector<uint8_t*> copies;
    uint8_t* copy = nullptr;
    while (thread.TakeRawCopy(copy))
        copies.push_back(copy);
    ASSERT_EQ(copies.size(), 25u);
    for (size_t f = 0; f < copies.size(); ++f) {
        EXPECT_EQ(Bytes(copies[f], copies[f] + 320), Bytes(data.begin() + 320 * f, data.begin() + 320 * (f + 1)))
            << "frame " << f;
        delete[] copies[f];
    }
    EXPECT_FALSE(thread.TakeRawCopy(copy));
    EXPECT_EQ(copy, nullptr);
}

TEST_F(CaptureThreadTest, WithoutRawCopiesNoneAreKept)
{
    WriteInput(Bytes(16000, 0));
    ReportLog reports;
    AudioInThread thread;
    ASSERT_EQ(thread.InitCapture(0, 0, 0), 0);
    ASSERT_EQ(thread.CreateCodec(voiceCodecSpeexLow, 1, 6400, 0), 0);
    const Bytes data = Ramp16(2048);
    thread.ProcessCaptured(data.data(), uint32_t(data.size()));
    EXPECT_EQ(thread.FramesHandled(), 12u);
    uint8_t* copy = nullptr;
    EXPECT_FALSE(thread.TakeRawCopy(copy));
}

// Push-to-talk with the clear codec, whose coded frames are the samples:
// the first frame sent starts 0.2 s (4410 bytes) before the read position
// at which CmdStart ran.
TEST_F(CaptureThreadTest, RecordingStartsAtThePreRollAndStopsAfterTheLastRead)
{
    const Bytes file = RandomBytes(22050 * 20, 7);
    WriteInput(file);
    std::map<uint64_t, size_t> where;   // first 8 bytes of a window -> its file position
    for (size_t p = 0; p + 8 <= file.size(); ++p) {
        uint64_t key = 0;
        std::memcpy(&key, file.data() + p, 8);
        where.emplace(key, p);
    }
    auto position = [&](const Bytes& frame) -> int64_t {
        uint64_t key = 0;
        std::memcpy(&key, frame.data(), 8);
        auto it = where.find(key);
        return it == where.end() ? -1 : int64_t(it->second);
    };

    ReportLog reports;
    AudioInThread thread;
    Events events;
    const VoiceCodecConfig config = Config(voiceCodecClear);
    ASSERT_EQ(StartWithCodec(thread, events, config, 0, 0, 1), 0u);
    // Let the thread read a few chunks, not sending.
    ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() >= 60; }));
    EXPECT_EQ(events.Count(AudioInThread::EventFrame), 0);

    thread.QueueCommand(AudioInThread::CmdStop, 0);   // not recording: nothing
    thread.QueueCommand(AudioInThread::CmdStart, 0);
    ASSERT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventFrame) >= 40; }));
    thread.QueueCommand(AudioInThread::CmdStart, 0);  // already recording: a warning, no event
    ASSERT_TRUE(reports.WaitFor("audio in already recording"));
    thread.QueueCommand(AudioInThread::CmdStop, 0);
    ASSERT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventStopped) == 1; }));
    const size_t framesAtStop = events.Frames().size();
    ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() >= 60 + 40 + 60; }));
    EXPECT_EQ(thread.Stop(5000), 0);
    events.Pump(thread);

    EXPECT_EQ(reports.Count("IN CmdStart Command", corLevelInfo), 2);
    EXPECT_EQ(reports.Count("IN CmdStop Command\n", corLevelInfo), 2);
    EXPECT_EQ(reports.Count("audio in already recording", corLevelWarning), 1);
    // Event 1, event 2, the frames, event 3; nothing after.
    const std::vector<int32_t> types = events.Types();
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], AudioInThread::EventCodecReady);
    EXPECT_EQ(types[1], AudioInThread::EventStarted);
    EXPECT_EQ(types.back(), AudioInThread::EventStopped);
    EXPECT_EQ(events.Count(AudioInThread::EventStarted), 1);
    EXPECT_EQ(events.Frames().size(), framesAtStop) << "frames sent after the stop";

    const std::vector<Bytes> frames = events.Frames();
    // Each frame is 144 bytes of the file, following on from the one before.
    const int64_t first = position(frames[0]);
    ASSERT_GE(first, 0);
    for (size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(frames[f].size(), 144u);
        ASSERT_EQ(frames[f], Bytes(file.begin() + first + 144 * int64_t(f), file.begin() + first + 144 * int64_t(f + 1)))
            << "frame " << f;
    }
    // The raw copies show what had been read before CmdStart: up to the
    // frame before the re-read. The read position at the command lies past
    // it, and SDL moves it in whole callbacks of 256 bytes.
    std::vector<int64_t> rawPositions;
    uint8_t* copy = nullptr;
    while (thread.TakeRawCopy(copy)) {
        rawPositions.push_back(position(Bytes(copy, copy + 144)));
        delete[] copy;
    }
    size_t jump = 0;
    for (size_t i = 1; i < rawPositions.size() && !jump; ++i)
        if (rawPositions[i] != rawPositions[i - 1] + 144)
            jump = i;
    ASSERT_GT(jump, 0u) << "the pre-roll re-read shows as a step back";
    EXPECT_EQ(rawPositions[jump], first);
    const int64_t cursorAtStart = first + 4410;
    EXPECT_EQ(cursorAtStart % 256, 0) << "not a position SDL's capture reached";
    EXPECT_GE(cursorAtStart, rawPositions[jump - 1] + 144) << "the read position was behind what had been read";
}

// Recording asked for as capture begins (the talk key held at the
// start): the pre-roll is only what was captured, so every byte the 8-bit
// codecs take is the microphone's own, from its first sample on. The
// microphone says a vowel: 8-bit samples of a 150-Hz voice with its
// harmonics, swelling, as a recording holds them.
TEST_F(CaptureThreadTest, RecordingStartedAsCaptureBeginsTakesOnlyCapturedSamples)
{
    struct Row {
        int32_t type;
        uint32_t rate, frame;
        bool sent;  // the clear codec's sent frames are the samples; GSM's raw copies are
    };
    for (const Row& row : {Row{voiceCodecClear, 22050, 144, true}, Row{voiceCodecGsm, 8000, 320, false}}) {
        SCOPED_TRACE(row.type);
        Bytes file(row.rate * 3);
        for (size_t i = 0; i < file.size(); ++i) {
            const double t = double(i) / row.rate;
            double v = 0;
            for (int h = 1; h <= 5; ++h)
                v += std::sin(2 * M_PI * 150.0 * h * t + h) / h;
            file[i] = uint8_t(std::lround(128 + 40 * std::min(1.0, 0.3 + t * 4) * v));
        }
        WriteInput(file);
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(row.type);
        ASSERT_EQ(thread.InitCapture(0, 0, row.sent ? 0 : 1), 0);
        // Both commands run in the thread's first pass, as capture starts.
        thread.QueueCommand(AudioInThread::CmdCreateCodec, reinterpret_cast<uintptr_t>(&config));
        thread.QueueCommand(AudioInThread::CmdStart, 0);
        thread.Create(false);
        ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() >= 40; }));
        thread.QueueCommand(AudioInThread::CmdStop, 0);
        ASSERT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventStopped) == 1; }));
        EXPECT_EQ(thread.Stop(5000), 0);
        events.Pump(thread);
        std::vector<Bytes> frames;
        if (row.sent) {
            frames = events.Frames();
        } else {
            uint8_t* copy = nullptr;
            while (thread.TakeRawCopy(copy)) {
                frames.emplace_back(copy, copy + row.frame);
                delete[] copy;
            }
        }
        ASSERT_GE(frames.size(), 30u);
        for (size_t f = 0; f < frames.size(); ++f) {
            ASSERT_EQ(frames[f].size(), row.frame);
            ASSERT_EQ(frames[f], Bytes(file.begin() + long(f * row.frame), file.begin() + long((f + 1) * row.frame)))
                << "frame " << f;
        }
    }
}

// Voice activation with a Speex capture codec: silence, then frames of
// alternating +-40 (each frame's measure 159 x 80 = 12720, above 10000),
// then silence.
TEST_F(CaptureThreadTest, TheVoiceDetectorStartsAndStopsRecordingItself)
{
    Bytes file(16000, 0);   // 1 s of silence
    const Bytes speech = voicetest::Alternating16(40, 8000);
    file.insert(file.end(), speech.begin(), speech.end());
    file.insert(file.end(), 32000, 0);
    struct Row {
        uint8_t voiceActivated;
    };
    for (const Row& row : {Row{1}, Row{0}}) {
        SCOPED_TRACE(int(row.voiceActivated));
        WriteInput(file);
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(voiceCodecSpeexMedium);
        ASSERT_EQ(StartWithCodec(thread, events, config, 0, row.voiceActivated, 0), 0u);
        if (row.voiceActivated) {
            ASSERT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventStopped) == 1; }));
        } else {
            // Past the speech and well into the silence after it.
            ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() >= 150; }));
        }
        EXPECT_EQ(thread.Stop(5000), 0);
        events.Pump(thread);
        const std::vector<std::string> texts = reports.Texts();
        if (!row.voiceActivated) {
            EXPECT_EQ(reports.CountPrefix("VAD "), 0);
            EXPECT_EQ(reports.CountPrefix("IN Cmd"), 0);
            EXPECT_EQ(events.Types(), std::vector<int32_t>{AudioInThread::EventCodecReady});
            continue;
        }
        // The order of the reports: started, the self-posted CmdStart, stopped, CmdStop.
        std::vector<std::string> order;
        for (const std::string& t : texts)
            if (t.rfind("VAD ", 0) == 0 || t.rfind("IN Cmd", 0) == 0)
                order.push_back(t.rfind("VAD started ", 0) == 0 ? "VAD started"
                                : t.rfind("VAD stopped ", 0) == 0 && t.back() == '.' ? "VAD stopped."
                                                                                      : t);
        EXPECT_EQ(order, (std::vector<std::string>{"VAD started", "IN CmdStart Command", "VAD stopped.",
                                                   "IN CmdStop Command\n"}));
        const std::vector<int32_t> types = events.Types();
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[1], AudioInThread::EventStarted);
        EXPECT_EQ(types.back(), AudioInThread::EventStopped);
        // The pre-roll alone gives 10 frames (0.2 s); the speech lasts 50.
        EXPECT_GE(events.Count(AudioInThread::EventFrame), 50);
    }
}

// Speech-like frames for SC3: a 200 Hz tone, voiced, its pitch 40 samples.
TEST_F(CaptureThreadTest, RobotMakesEverySentSc3FrameMonotoneAndOnlyLogsForOtherCodecs)
{
    struct Row {
        int32_t type;
        float robot;
        bool checkPitch;
    };
    const Row rows[] = {
        {voiceCodecSase3200, 0.0f, true},
        {voiceCodecSase3200, 1.0f, true},
        {voiceCodecSpeexLow, 1.0f, false},
        {voiceCodecGsm, 1.0f, false},
        {voiceCodecClear, 1.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " robot " << row.robot);
        WriteInput(row.type == voiceCodecClear ? Bytes(22050 * 4, 0x90) : Tone16(8000 * 4, 200.0, 6000));
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(row.type);
        ASSERT_EQ(StartWithCodec(thread, events, config), 0u);
        thread.QueueCommand(AudioInThread::CmdSetRobot, AudioInThread::FloatWord(row.robot));
        thread.QueueCommand(AudioInThread::CmdStart, 0);
        ASSERT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventFrame) >= 30; }));
        EXPECT_EQ(thread.Stop(5000), 0);
        events.Pump(thread);
        char text[64];
        std::snprintf(text, sizeof text, "Set Robot: %f", double(row.robot));
        EXPECT_EQ(reports.Count(text, corLevelInfo), 1);
        if (!row.checkPitch)
            continue;
        int zeroPitch = 0, frames = 0;
        for (const Bytes& coded : events.Frames()) {
            ASSERT_EQ(coded.size(), 8u);
            uint8_t bytes[10] = {};
            std::memcpy(bytes, coded.data(), 8);
            int16_t samples[160];
            ScFrameIo io = {samples, 0, bytes, 10, 0, 0, 8, 0};
            sc3::Fields fields;
            sc3::ReadFrame(io, fields);
            zeroPitch += fields.v[sc3::kPitch] == 0;
            ++frames;
        }
        if (row.robot > 0)
            EXPECT_EQ(zeroPitch, frames) << "a frame kept its pitch";
        else
            EXPECT_LT(zeroPitch, frames) << "the tone's pitch never showed: the check proves nothing";
    }
}

TEST_F(CaptureThreadTest, EffectCommandsCarryTheFloatsBitsAndLogTheValue)
{
    WriteInput(Tone16(8000 * 2, 200.0, 6000));
    ReportLog reports;
    AudioInThread thread;
    Events events;
    const VoiceCodecConfig config = Config(voiceCodecSase3200);
    ASSERT_EQ(StartWithCodec(thread, events, config), 0u);
    struct Row {
        int32_t command;
        float value;
        const char* text;
    };
    const Row rows[] = {
        {AudioInThread::CmdSetPitchWarp, 1.25f, "Set Pitch Warp: 1.250000"},
        {AudioInThread::CmdSetPitchOffset, -40.5f, "Set Pitch Offset: -40.500000"},
        {AudioInThread::CmdSetSpecWarp, 0.75f, "Set Spec Warp: 0.750000"},
        {AudioInThread::CmdSetSpecOffset, 120.0f, "Set Spec Offset: 120.000000"},
        {AudioInThread::CmdSetSpecLedge, 3000.0f, "Set Spec Ledge: 3000.000000"},
        {AudioInThread::CmdSetWhisper, 0.5f, "Set Whisper: 0.500000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        float value = row.value;   // changed as soon as it is posted: the word holds the bits
        thread.QueueCommand(row.command, AudioInThread::FloatWord(value));
        value = 99.0f;
        EXPECT_TRUE(reports.WaitFor(row.text));
    }
    EXPECT_EQ(AudioInThread::WordFloat(AudioInThread::FloatWord(-0.0625f)), -0.0625f);
    EXPECT_EQ(thread.Stop(5000), 0);
}

TEST_F(CaptureThreadTest, ActivationKeepsTheLevelWhenTheCutoffHasItsHighBitSet)
{
    WriteInput(Bytes(16000, 0));
    ReportLog reports;
    AudioInThread thread;
    Events events;
    const VoiceCodecConfig config = Config(voiceCodecSpeexLow);
    ASSERT_EQ(StartWithCodec(thread, events, config), 0u);
    EXPECT_EQ(AudioInThread::ActivationWord(190, 40000), (uintptr_t(190) << 16) | 40000u);
    thread.SetVoiceActivation(1, 190, 40000);
    uint16_t level = 0, cutoff = 0;
    uint8_t activated = 0;
    thread.GetVoiceActivation(&level, &cutoff, &activated);
    EXPECT_EQ(level, 190);
    EXPECT_EQ(cutoff, 40000);
    EXPECT_EQ(activated, 1);
    // The codec learns them on the thread, before the command after it; stop
    // the thread to read them safely.
    thread.QueueCommand(AudioInThread::CmdSetWhisper, AudioInThread::FloatWord(0.25f));
    ASSERT_TRUE(reports.WaitFor("Set Whisper: 0.250000"));
    EXPECT_EQ(thread.Stop(5000), 0);
    thread.Codec()->GetActivation(1, &level, &cutoff);
    EXPECT_EQ(level, 190);
    EXPECT_EQ(cutoff, 40000);
}

TEST_F(CaptureThreadTest, CreationFailuresAreReportedAndEventOneCarriesTheFailure)
{
    // An unknown type.
    {
        WriteInput(Bytes(16000, 0));
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(7);
        EXPECT_EQ(StartWithCodec(thread, events, config), AudioInThread::kCodecFailed);
        EXPECT_EQ(reports.Count("Unknown codec type.", corLevelError), 1);
        EXPECT_EQ(thread.Codec(), nullptr);
        EXPECT_EQ(thread.Stop(5000), 0);
    }
    // A codec whose Init fails: SC3 can get no memory.
    {
        ReportLog reports;
        AudioInThread thread;
        Events events;
        ASSERT_EQ(SC3_SetAllocFunction([](size_t, size_t) -> void* { return nullptr; }), kScOk);
        const VoiceCodecConfig config = Config(voiceCodecSase3200);
        EXPECT_EQ(StartWithCodec(thread, events, config), AudioInThread::kCodecFailed);
        SC3_SetAllocFunction(nullptr);
        EXPECT_EQ(reports.Count("Unable to create codec 1", corLevelError), 1);
        EXPECT_EQ(thread.Stop(5000), 0);
    }
    // No capture input: the buffer fails; the thread runs commands and cannot record.
    {
        setenv("SDL_DISKAUDIOFILEIN", "no/such/folder/in.raw", 1);
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(voiceCodecSpeexLow);
        EXPECT_EQ(StartWithCodec(thread, events, config), AudioInThread::kCodecFailed);
        EXPECT_EQ(reports.Count("Couldnt create capture sound buffer", corLevelError), 1);
        thread.QueueCommand(AudioInThread::CmdStart, 0);
        thread.QueueCommand(AudioInThread::CmdSetRobot, AudioInThread::FloatWord(1.0f));
        ASSERT_TRUE(reports.WaitFor("Set Robot: 1.000000"));
        EXPECT_EQ(reports.Count("IN CmdStart Command"), 1);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(thread.Stop(5000), 0);
        events.Pump(thread);
        EXPECT_EQ(events.Types(), std::vector<int32_t>{AudioInThread::EventCodecReady}) << "recording started";
    }
}

TEST_F(CaptureThreadTest, BothPrioritiesRunTheThreadAndAnInvalidOneEndsItAfterItsReport)
{
    WriteInput(Bytes(64000, 0));
    for (int32_t priority : {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_TIME_CRITICAL}) {
        SCOPED_TRACE(priority);
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(voiceCodecSpeexLow);
        EXPECT_EQ(StartWithCodec(thread, events, config, priority), 0u);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(reports.CountPrefix("Capture thread priority " + std::to_string(priority) + " runs at nice "), 1);
        EXPECT_EQ(thread.Stop(5000), 0);
    }
    ReportLog reports;
    AudioInThread thread;
    ASSERT_EQ(thread.InitCapture(7, 0, 0), 0);
    thread.Create(false);
    ASSERT_TRUE(reports.WaitFor("Failed to set out thread priority to 7"));
    const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (thread.IsRunning() && Clock::now() < until)
        std::this_thread::yield();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(reports.CountPrefix("Capture thread priority"), 0);
}

// The thread held in a command while SDL keeps capturing: the next read is
// longer than 8000 bytes, warned about and handled whole.
TEST_F(CaptureThreadTest, AReadLongerThan8000BytesIsWarnedAboutAndHandledWhole)
{
    WriteInput(Ramp16(8000 * 6));
    ReportLog reports;
    AudioInThread thread;
    Events events;
    const VoiceCodecConfig config = Config(voiceCodecSpeexLow);
    ASSERT_EQ(StartWithCodec(thread, events, config, 0, 0, 1), 0u);
    ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() > 0; }));
    reports.HoldOn("Set Whisper: 0.000000");
    thread.QueueCommand(AudioInThread::CmdSetWhisper, AudioInThread::FloatWord(0.0f));
    ASSERT_TRUE(reports.WaitHeld());
    // Held for 1.5 s: SDL captures up to 24000 bytes meanwhile, less than
    // the ring (32768), and at a third of its pace already more than 8000.
    const auto heldSince = Clock::now();
    while (Clock::now() - heldSince < std::chrono::milliseconds(1500))
        std::this_thread::yield();
    reports.Release();
    ASSERT_TRUE(events.WaitFor(thread, [&] { return reports.CountPrefix("Audio Capture chunk is too large! (") > 0; }));
    ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() >= 150; }));
    EXPECT_EQ(thread.Stop(5000), 0);
    // Every frame handed on is the ramp's next: nothing lost or doubled.
    uint8_t* copy = nullptr;
    uint64_t expectedSample = 0;
    size_t frames = 0;
    while (thread.TakeRawCopy(copy)) {
        const auto samples = voicetest::Samples16(copy, 160);
        for (int16_t s : samples) {
            ASSERT_EQ(uint16_t(s), uint16_t(expectedSample)) << "frame " << frames;
            ++expectedSample;
        }
        ++frames;
        delete[] copy;
    }
    EXPECT_GE(frames, 150u);
}

// Events of other types keep their order while the client pops during the
// drop; every frame record is freed (LeakSanitizer) by the drop or the popper.
TEST_F(CaptureThreadTest, DroppingQueuedFramesKeepsTheOtherEventsInOrder)
{
    AudioInThread thread;   // not started: the queue alone
    constexpr int kCount = 6000;
    std::atomic<bool> posted{false};
    std::vector<std::pair<int32_t, uintptr_t>> popped;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) {
            if (i % 2) {
                auto* record = new AudioInFrame{1, new uint8_t[2]{uint8_t(i), 0}};
                thread.PostResult(AudioInThread::EventFrame, reinterpret_cast<uintptr_t>(record));
            } else {
                thread.PostResult(1 + (i / 2) % 3, uintptr_t(i));
            }
        }
        posted = true;
    });
    std::thread client([&] {
        int32_t type = 0;
        uintptr_t data = 0;
        for (;;) {
            const bool done = posted;
            if (!thread.PopResult(type, data)) {
                if (done)
                    break;
                continue;
            }
            if (type == AudioInThread::EventFrame)
                FreeAudioInFrame(data);
            else
                popped.push_back({type, data});
        }
    });
    while (!posted)
        thread.DropQueuedFrames();
    poster.join();
    client.join();
    thread.DropQueuedFrames();
    int32_t type = 0;
    uintptr_t data = 0;
    while (thread.PopResult(type, data))
        popped.push_back({type, data});
    std::vector<int> seen(kCount, 0);
    int64_t last = -1;
    for (const auto& e : popped) {
        ASSERT_NE(e.first, AudioInThread::EventFrame);
        ASSERT_GT(int64_t(e.second), last) << "reordered";
        last = int64_t(e.second);
        EXPECT_EQ(e.first, 1 + int(e.second / 2) % 3);
        ++seen[e.second];
    }
    for (int i = 0; i < kCount; i += 2)
        ASSERT_EQ(seen[size_t(i)], 1) << i;
}

// The client's thread writes the activation settings while the capture
// thread encodes and reads them (ThreadSanitizer runs this).
TEST_F(CaptureThreadTest, ActivationSettingsChangeWhileTheThreadEncodes)
{
    WriteInput(Tone16(8000 * 4, 200.0, 6000));
    ReportLog reports;
    AudioInThread thread;
    Events events;
    const VoiceCodecConfig config = Config(voiceCodecSase3200);
    ASSERT_EQ(StartWithCodec(thread, events, config, 0, 1, 0), 0u);
    // A change between every few frames: a flood of commands would hold
    // the thread in its command queue and nothing would be encoded.
    for (int i = 0; i < 40; ++i) {
        const uint64_t before = thread.FramesHandled();
        thread.SetVoiceActivation(uint8_t(i % 2), uint16_t(100 + 7 * i), uint16_t(100 + 11 * i));
        uint16_t level = 0, cutoff = 0;
        uint8_t activated = 0;
        thread.GetVoiceActivation(&level, &cutoff, &activated);
        EXPECT_EQ(level, 100 + 7 * i);
        EXPECT_EQ(cutoff, 100 + 11 * i);
        ASSERT_TRUE(events.WaitFor(thread, [&] { return thread.FramesHandled() > before; }));
    }
    EXPECT_EQ(thread.Stop(5000), 0);
    events.Pump(thread);
}

TEST_F(CaptureThreadTest, RawCopiesUntakenStopAtTheBoundDroppingTheOldest)
{
    WriteInput(Bytes(44100, 0x80));
    ReportLog reports;
    AudioInThread thread;
    ASSERT_EQ(thread.InitCapture(0, 0, 1), 0);
    ASSERT_EQ(thread.CreateCodec(voiceCodecClear, 1, 6400, 0), 0);
    constexpr int kFrames = AudioInThread::kMaxRawCopies + 100;
    // Frame f holds the byte f % 251 throughout.
    Bytes data(size_t(kFrames + 1) * 144);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i / 144) % 251);
    thread.ProcessCaptured(data.data(), uint32_t(data.size()));
    EXPECT_EQ(thread.FramesHandled(), uint64_t(kFrames));
    uint8_t* copy = nullptr;
    int taken = 0;
    bool firstIsFrame100 = false;
    while (thread.TakeRawCopy(copy)) {
        if (taken == 0)
            firstIsFrame100 = copy[0] == 100 % 251 && copy[143] == 100 % 251;
        ++taken;
        delete[] copy;
    }
    EXPECT_EQ(taken, AudioInThread::kMaxRawCopies);
    EXPECT_TRUE(firstIsFrame100) << "the oldest were not the ones dropped";
}

// Library blocks of SC3 alive at once, counted from any thread.
std::atomic<int> g_sc3Blocks{0};
void* CountedAlloc(size_t count, size_t size)
{
    ++g_sc3Blocks;
    return calloc(count, size);
}
void CountedFree(void* block)
{
    if (block)
        --g_sc3Blocks;
    free(block);
}

// Each CmdCreateCodec replaces an SC3 encoder whose detector is on: the old
// detector and encoder go, so the library's live blocks stay those of one.
TEST_F(CaptureThreadTest, TenCodecCreationsLeaveOneEncoderAndDetectorAlive)
{
    WriteInput(Tone16(8000 * 3, 200.0, 6000));
    ASSERT_EQ(SC3_SetAllocFunction(CountedAlloc), kScOk);
    ASSERT_EQ(SC3_SetFreeFunction(CountedFree), kScOk);
    g_sc3Blocks = 0;
    {
        ReportLog reports;
        AudioInThread thread;
        Events events;
        const VoiceCodecConfig config = Config(voiceCodecSase3200);
        ASSERT_EQ(StartWithCodec(thread, events, config, 0, 1, 0), 0u);
        const int one = g_sc3Blocks.load();
        EXPECT_GE(one, 2) << "an encoder and its detector";
        for (int i = 2; i <= 10; ++i) {
            thread.QueueCommand(AudioInThread::CmdCreateCodec, reinterpret_cast<uintptr_t>(&config));
            ASSERT_TRUE(events.WaitFor(thread, [&] { return events.Count(AudioInThread::EventCodecReady) == i; }));
            EXPECT_EQ(g_sc3Blocks.load(), one) << "after creation " << i;
        }
        for (const auto& e : events.seen)
            EXPECT_EQ(e.data, 0u);
        EXPECT_EQ(thread.Stop(5000), 0);
    }
    EXPECT_EQ(g_sc3Blocks.load(), 0);
    SC3_SetAllocFunction(nullptr);
    SC3_SetFreeFunction(nullptr);
}

// Two capture threads (two clients' worth) each open their own capture
// device; on the disk driver both read the one file, each from its start.
TEST_F(CaptureThreadTest, TwoThreadsEachCaptureTheWholeInput)
{
    const Bytes file = RandomBytes(22050 * 10, 11);
    WriteInput(file);
    ReportLog reports;
    AudioInThread first, second;
    Events firstEvents, secondEvents;
    const VoiceCodecConfig config = Config(voiceCodecClear);
    ASSERT_EQ(StartWithCodec(first, firstEvents, config, 0, 0, 1), 0u);
    ASSERT_EQ(StartWithCodec(second, secondEvents, config, 0, 0, 1), 0u);
    ASSERT_TRUE(firstEvents.WaitFor(first, [&] { return first.FramesHandled() >= 40; }));
    ASSERT_TRUE(secondEvents.WaitFor(second, [&] { return second.FramesHandled() >= 40; }));
    EXPECT_EQ(first.Stop(5000), 0);
    EXPECT_EQ(second.Stop(5000), 0);
    for (AudioInThread* thread : {&first, &second}) {
        uint8_t* copy = nullptr;
        size_t f = 0;
        while (thread->TakeRawCopy(copy)) {
            EXPECT_EQ(Bytes(copy, copy + 144), Bytes(file.begin() + 144 * f, file.begin() + 144 * (f + 1))) << f;
            delete[] copy;
            ++f;
        }
        EXPECT_GE(f, 40u);
    }
}

}  // namespace
