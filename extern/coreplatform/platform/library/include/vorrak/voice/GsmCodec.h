#pragma once
// GSM 06.10 through the Audio Compression Manager: 8-bit unsigned mono PCM at
// 8000 Hz in frames of 320 bytes, 65 coded bytes each. Both conversion
// streams are made in either mode.
#include "vorrak/voice/VoiceCodec.h"

class AcmStream;

class GsmCodec : public VoiceCodec {
public:
    explicit GsmCodec(int32_t codecMode);
    ~GsmCodec() override;
    int Init(int32_t bitRate, int32_t flag, uint8_t voiceActivated) override;
    int Encode(const uint8_t* source, uint8_t* destination, int32_t* length) override;
    // Reads codedFrameBytes of input; a shorter length is refused.
    int Decode(uint8_t* destination, const uint8_t* source, int32_t length) override;
    int FillSilence(uint8_t* buffer, int32_t length) override;

private:
    AcmStream* m_encoder = nullptr;
    AcmStream* m_decoder = nullptr;
    ActivityRing m_activity;
};
