/*
 * Passes 8-bit PCM through uncompressed: Encode copies one whole 144-byte frame and Decode copies
 * back whatever length arrived, up to that same frame size.
 */
#include "vorrak/voice/ClearCodec.h"

#include <cstring>

namespace {
const char kSource[] = "ClearCodec";
}

ClearCodec::ClearCodec(int32_t codecMode) : VoiceCodec(codecMode) { pcmFrameBytes = 144; }

int ClearCodec::Init(int32_t rate, int32_t flag, uint8_t activated)
{
    bitRate = rate;
    variableFrames = uint8_t(flag & 0xFF);
    voiceActivated = activated;
    // Without voice activation the codec counts as speaking from the start; nothing here changes
    // the flag afterwards.
    speaking = !activated;
    codedFrameBytes = pcmFrameBytes;
    sampleRate = 22050;
    bitsPerSample = 8;
    framesPerPacket = 4;
    return 0;
}

int ClearCodec::Encode(const uint8_t* source, uint8_t* destination, int32_t* length)
{
    if (!MayEncode(kSource))
        return -1;
    std::memcpy(destination, source, size_t(pcmFrameBytes));
    *length = pcmFrameBytes;
    return 0;
}

int ClearCodec::Decode(uint8_t* destination, const uint8_t* source, int32_t length)
{
    if (!MayDecode(kSource))
        return -1;
    // The destination holds one frame.
    if (length < 0 || length > pcmFrameBytes)
        return -1;
    if (length > 0)
        std::memcpy(destination, source, size_t(length));
    return 0;
}

int ClearCodec::FillSilence(uint8_t* buffer, int32_t length)
{
    // 0x80 is the midpoint of unsigned 8-bit samples, so it plays as silence. The guard keeps a
    // negative length from becoming a huge size_t.
    if (length > 0)
        std::memset(buffer, 0x80, size_t(length));
    return 0;
}
