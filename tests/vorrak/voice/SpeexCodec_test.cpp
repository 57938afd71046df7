/*
 * Runs Speex codec types 3, 4 and 5 through encoding and decoding, then feeds type 4 frames it
 * cannot decode. Synthetic signals are cut into 320-byte frames (160 samples), coded by a mode 0
 * codec, decoded by a mode 1 codec and compared with the input by correlation, because the coding
 * is lossy and delays the signal. The refusal tests count what Decode reports to a VoiceReports
 * log, which is created after the codecs so that it holds only the calls under test.
 */
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voicetest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// At 8000 samples a second, 300 Hz repeats exactly every 80 samples (three periods), so each
// 160-sample frame holds the same waveform.
std::vector<int16_t> Sine300(size_t n)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = int16_t(std::lround(8000.0 * std::sin(2 * kPi * 300.0 * double(i) / 8000.0)));
    return s;
}

// A 100-Hz pulse train through a fixed two-pole resonance at 800 Hz: a crude
// voiced sound.
std::vector<int16_t> FilteredPulses(size_t n)
{
    const double r = 0.98, theta = 2 * kPi * 800.0 / 8000.0;
    // The poles lie at radius 0.98, inside the unit circle, so the ringing dies away: over the 80
    // samples between pulses it falls to about 0.98^80 = 0.2.
    const double a1 = 2 * r * std::cos(theta), a2 = -r * r;
    std::vector<int16_t> s(n);
    double y1 = 0, y2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = i % 80 == 0 ? 3000.0 : 0.0;
        const double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        // The clamp comes before the narrowing, since a value beyond 16 bits would wrap round and
        // change sign.
        s[i] = int16_t(std::lround(std::clamp(y, -32000.0, 32000.0)));
    }
    return s;
}

// The best normalised correlation of `out` against `in` over the lags a
// codec delay can take, skipping the first frames while the coders settle.
double BestCorrelation(const std::vector<int16_t>& in, const std::vector<int16_t>& out)
{
    double best = -1;
    // 320 samples are two frames, or 40 ms at 8000 Hz.
    for (size_t lag = 0; lag <= 320; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        // Skips five frames of 160 samples. Only `out` bounds the loop, so `in` must be at least
        // as long.
        for (size_t i = 800; i + lag < out.size(); ++i) {
            const double x = in[i], y = out[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // A silent stretch has no energy and would divide by zero. If every lag is silent the
        // result stays -1 and fails the caller's check.
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

TEST(SpeexCodec, SignalsSurviveTheRoundTripAtEveryQuality)
{
    const size_t frames = 40;
    struct Signal {
        const char* name;
        std::vector<int16_t> samples;
    };
    const Signal signals[] = {{"sine 300 Hz", Sine300(frames * 160)}, {"filtered pulses", FilteredPulses(frames * 160)}};
    for (int32_t type : {3, 4, 5}) {
        for (const Signal& signal : signals) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << signal.name);
            // One pair serves all 40 frames of a signal, because Speex carries state from frame to
            // frame; a new pair for each signal keeps the runs independent.
            auto encoder = MakeCodec(type, 0);
            auto decoder = MakeCodec(type, 1);
            ASSERT_TRUE(encoder && decoder);
            const Bytes pcm = Pcm16(signal.samples);
            std::vector<int16_t> decoded;
            for (size_t f = 0; f < frames; ++f) {
                Bytes coded(320, 0);
                int32_t length = 0;
                ASSERT_EQ(encoder->Encode(pcm.data() + f * 320, coded.data(), &length), 0);
                ASSERT_GT(length, 0);
                ASSERT_LE(length, 62);
                // The eight extra 0xEE bytes show whether Decode writes past its 320.
                Bytes out(320 + 8, 0xEE);
                ASSERT_EQ(decoder->Decode(out.data(), coded.data(), length), 0);
                EXPECT_EQ(Bytes(out.begin() + 320, out.end()), Bytes(8, 0xEE));
                const auto s = Samples16(out.data(), 160);
                decoded.insert(decoded.end(), s.begin(), s.end());
            }
            EXPECT_GT(BestCorrelation(signal.samples, decoded), 0.9);
        }
    }
}

TEST(SpeexCodec, UndecodableBytesAreReportedAndRefused)
{
    auto decoder = MakeCodec(4, 1);
    ASSERT_TRUE(decoder);
    // A wideband-layer bit followed by a reserved layer id, then noise.
    Bytes garbage = {0xFF, 0xF3, 0x9A, 0x51, 0xC4, 0x07, 0xEE, 0x2B, 0x90, 0x6D};
    Bytes out(320);
    // Decode reports an info line with the sizes first and then the error, so one refusal makes
    // two entries.
    VoiceReports reports;
    EXPECT_EQ(decoder->Decode(out.data(), garbage.data(), int32_t(garbage.size())), -1);
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].source, "SpeexCodec");
    EXPECT_EQ(reports.reports[0].level, corLevelInfo);
    EXPECT_EQ(reports.reports[0].text, "Speex Decoded 10 into 320 bytes");
    EXPECT_EQ(reports.reports[1].level, corLevelError);
    // rfind from position 0 is a prefix test: the error code must be negative, but its digits are
    // left open.
    EXPECT_EQ(reports.reports[1].text.rfind("Speex decode failure: -", 0), 0u) << reports.reports[1].text;
}

// A peer can send undecodable frames at packet rate: after each start of the
// playback stream only the first refusal is reported, the rest are counted.
TEST(SpeexCodec, OnlyTheFirstRefusedFrameAfterAStartIsReported)
{
    auto decoder = MakeCodec(4, 1);
    auto encoder = MakeCodec(4, 0);
    ASSERT_TRUE(decoder && encoder);
    const Bytes garbage = {0xFF, 0xF3, 0x9A, 0x51, 0xC4, 0x07, 0xEE, 0x2B, 0x90, 0x6D};
    // 62 bytes is the longest coded frame the round trip allows; `length` says how many of them
    // the encoder filled.
    Bytes valid(62);
    int32_t length = 0;
    const Bytes tone = Pcm16(Sine300(160));
    ASSERT_EQ(encoder->Encode(tone.data(), valid.data(), &length), 0);
    Bytes out(320);
    VoiceReports reports;
    struct Row {
        const char* what;
        bool restart;  // the stream's Start before the frame
        bool good;
        int decoded;
        size_t reports;  // so far
    };
    // The report total goes 2, 2, 2, 2, 4, 4. The good frame neither adds a report nor makes the
    // next refusal report again; only RestartDecodeReports does that.
    const Row rows[] = {
        {"first refusal", false, false, -1, 2},
        {"second refusal", false, false, -1, 2},
        {"a good frame between", false, true, 0, 2},
        {"third refusal", false, false, -1, 2},
        {"refusal after a Start", true, false, -1, 4},
        {"and one more", false, false, -1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.restart)
            decoder->RestartDecodeReports();
        const Bytes& frame = row.good ? valid : garbage;
        EXPECT_EQ(decoder->Decode(out.data(), frame.data(), row.good ? length : int32_t(frame.size())), row.decoded);
        EXPECT_EQ(reports.reports.size(), row.reports);
    }
    // The three refusals before the restart are not in this count, so the restart also sets the
    // counter back to zero.
    EXPECT_EQ(decoder->DecodeFailures(), 2u) << "since the last Start";
    ASSERT_EQ(reports.reports.size(), 4u);
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(reports.reports[i].level, corLevelInfo);
        EXPECT_EQ(reports.reports[i].text, "Speex Decoded 10 into 320 bytes");
        EXPECT_EQ(reports.reports[i + 1].level, corLevelError);
        EXPECT_EQ(reports.reports[i + 1].text.rfind("Speex decode failure: -", 0), 0u);
    }
}

} // namespace
