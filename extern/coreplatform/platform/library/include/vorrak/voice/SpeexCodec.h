#pragma once
// Speex narrowband: 16-bit signed mono PCM at 8000 Hz in frames of 160
// samples, coded frames of varying size up to 62 bytes.
#include "vorrak/voice/VoiceCodec.h"

#include <speex/speex_bits.h>

class SpeexCodec : public VoiceCodec {
public:
    SpeexCodec(int32_t codecMode, float quality);
    ~SpeexCodec() override;
    // Always stores the bit rate 6400.
    int Init(int32_t bitRate, int32_t flag, uint8_t voiceActivated) override;
    int Encode(const uint8_t* source, uint8_t* destination, int32_t* length) override;
    int Decode(uint8_t* destination, const uint8_t* source, int32_t length) override;
    // Zero samples, at most one frame.
    int FillSilence(uint8_t* buffer, int32_t length) override;

    float Quality() const { return m_quality; }

private:
    SpeexBits m_encoderBits = {};
    SpeexBits m_decoderBits = {};
    void* m_encoderState = nullptr;
    void* m_decoderState = nullptr;
    bool m_bitsReady = false;
    ActivityRing m_activity;
    float m_quality;
};
