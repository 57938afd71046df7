/*
 * Codes 8-bit, 8000 Hz speech as GSM 6.10 through a pair of AcmStream converters. Init makes both
 * converters whichever mode the codec has, and Encode and Decode fail while theirs is null.
 */
#include "vorrak/voice/GsmCodec.h"

#include "vorrak/voice/AcmStream.h"

#include <cstdlib>
#include <cstring>

namespace {
const char kSource[] = "GsmCodec";
constexpr int32_t kSpeakingMeasure = 1000;
}

GsmCodec::GsmCodec(int32_t codecMode) : VoiceCodec(codecMode) { pcmFrameBytes = 320; }

GsmCodec::~GsmCodec()
{
    delete m_encoder;
    delete m_decoder;
}

int GsmCodec::Init(int32_t rate, int32_t, uint8_t activated)
{
    delete m_encoder;
    delete m_decoder;
    // Cleared before Create, so that the streams just deleted are not deleted again by the
    // destructor or a later Init.
    m_encoder = m_decoder = nullptr;
    // Goes in as the PCM frame size, 320 bytes or 40 ms; its value after Create is taken as the
    // size of a coded block.
    int32_t frameBytes = pcmFrameBytes;
    if (AcmStream::Create("Microsoft GSM 6.10", "GSM 6.10", "PCM", &frameBytes, &m_encoder, &m_decoder) != 0)
        return -1;
    bitRate = rate;
    voiceActivated = activated;
    variableFrames = 0;
    codedFrameBytes = frameBytes;
    sampleRate = 8000;
    bitsPerSample = 8;
    framesPerPacket = 10;
    speaking = !activated;
    return 0;
}

int GsmCodec::Encode(const uint8_t* source, uint8_t* destination, int32_t* length)
{
    if (!MayEncode(kSource))
        return -1;
    if (!m_encoder)
        return -1;
    // Loudness is the sum of the steps between neighbouring samples. A frame has 319 steps, so
    // passing 1000 takes an average step of a little over 3.
    if (voiceActivated) {
        int32_t measure = 0;
        for (int32_t i = 1; i < pcmFrameBytes; ++i)
            measure += std::abs(int32_t(source[i]) - int32_t(source[i - 1]));
        UpdateSpeaking(m_activity, measure, kSpeakingMeasure);
    }
    uint32_t out = 0;
    if (m_encoder->Convert(source, uint32_t(pcmFrameBytes), destination, &out) != 0)
        return -1;
    *length = int32_t(out);
    return 0;
}

int GsmCodec::Decode(uint8_t* destination, const uint8_t* source, int32_t length)
{
    if (!MayDecode(kSource))
        return -1;
    // Every frame is one block; never read past a shorter input.
    if (!m_decoder || length < codedFrameBytes)
        return -1;
    uint32_t scratch = 0;
    return m_decoder->Convert(source, uint32_t(codedFrameBytes), destination, &scratch);
}

int GsmCodec::FillSilence(uint8_t* buffer, int32_t length)
{
    if (length > 0)
        std::memset(buffer, 0x7F, size_t(length));
    return 0;
}
