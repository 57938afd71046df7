#pragma once
// Uncompressed 8-bit unsigned mono PCM at 22050 Hz in frames of 144 bytes.
#include "vorrak/voice/VoiceCodec.h"

class ClearCodec : public VoiceCodec {
public:
    explicit ClearCodec(int32_t codecMode);
    int Init(int32_t bitRate, int32_t flag, uint8_t voiceActivated) override;
    int Encode(const uint8_t* source, uint8_t* destination, int32_t* length) override;
    // Copies a coded length of at most one frame; a longer one is refused.
    int Decode(uint8_t* destination, const uint8_t* source, int32_t length) override;
    int FillSilence(uint8_t* buffer, int32_t length) override;
};
