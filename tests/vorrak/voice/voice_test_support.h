/*
 * Supplies the voice tests with ready codecs, known sample frames and a record of what the code
 * reports. VoiceReports receives reports from its construction to its destruction, so where a test
 * declares it decides what is counted.
 */
#pragma once
// What the voice codec tests share: a report log that keeps each report's
// source, and frame builders.
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/voice/VoiceCodec.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace voicetest {

using Bytes = std::vector<uint8_t>;

struct Report {
    std::string source;
    int level;
    std::string text;
};

class VoiceReports : public corErrorHandler {
public:
    // The answer is fixed here: the default lets the reporting code carry on, corAnswerAbort ends
    // the process.
    explicit VoiceReports(int answer = corAnswerContinue) : m_answer(answer) { Install(); }
    ~VoiceReports() override { Uninstall(); }
    int Handle(const char* file, int, int level, const char*, const char* message) override
    {
        // The codecs pass their class name where a file name would go, and it is kept as the
        // source. A null `file` becomes an empty string, but `message` must not be null.
        reports.push_back({file ? file : "", level, message});
        return m_answer;
    }
    std::vector<Report> reports;

private:
    int m_answer;
};

// Null means that the type is unknown or that Init failed, so tests check the result before using
// it.
inline std::unique_ptr<VoiceCodec> MakeCodec(int32_t type, int32_t mode, int32_t flag = 0, uint8_t activated = 0)
{
    std::unique_ptr<VoiceCodec> codec(CreateVoiceCodec(type, mode));
    if (codec && codec->Init(6400, flag, activated) != 0)
        codec.reset();
    return codec;
}

// 16-bit samples as the codecs' little-endian bytes.
inline Bytes Pcm16(const std::vector<int16_t>& samples)
{
    Bytes b(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The cast to unsigned comes first so that the shift brings in no sign bits: -3 is 0xFFFD
        // and becomes FD FF.
        b[2 * i] = uint8_t(uint16_t(samples[i]) & 0xFF);
        b[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    return b;
}

// The inverse of Pcm16; `bytes` must hold 2 * count bytes.
inline std::vector<int16_t> Samples16(const uint8_t* bytes, size_t count)
{
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return s;
}

// Frames of samples alternating between -amplitude and +amplitude.
inline Bytes Alternating16(int16_t amplitude, size_t samples = 160)
{
    // Neighbours differ by twice the amplitude: 3 gives steps of 6, and 159 steps make 954.
    std::vector<int16_t> s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = int16_t(i % 2 ? amplitude : -amplitude);
    return Pcm16(s);
}

inline Bytes Alternating8(uint8_t a, uint8_t b, size_t count)
{
    Bytes f(count);
    for (size_t i = 0; i < count; ++i)
        f[i] = i % 2 ? b : a;
    return f;
}

} // namespace voicetest
