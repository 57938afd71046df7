#pragma once
// The SASE speech codecs behind VoiceCodec: 16-bit signed mono PCM at 8000 Hz
// in frames of 160 samples (320 bytes, 20 ms). SaseCodec3200 codes a frame in
// 8 bytes with SC3, SaseCodec6500 in 16 with SC6's two layers. Each codec makes only the library state of its own
// direction, and lives on the thread that made it.
//
// Encoders with voice activation poll the library's detector: every frame
// while silent, at most once per 50 ms of the performance counter while
// speaking (the detector applies its own hangover). A decode error answers -1
// and leaves the codec's silence in the destination, never stale samples.
#include "ostrel2/thread/thrTimer.h"
#include "vorrak/sase/ScCodec.h"
#include "vorrak/voice/VoiceCodec.h"

// The library calls a wrapper makes, one table per codec variant.
struct SaseLibrary {
    int (*getInfo)(ScCodecInfo* info);
    int (*createEncoder)(ScHandle** handle);
    int (*destroyEncoder)(ScHandle** handle);
    int (*createDecoder)(ScHandle** handle);
    int (*destroyDecoder)(ScHandle** handle);
    int (*encode)(ScHandle* encoder, ScFrameIo* io);
    int (*decode)(ScHandle* decoder, ScFrameIo* io);
    int (*isFrameComplete)(ScHandle* decoder, uint8_t* complete);
    int (*createVad)(ScHandle* encoder);
    int (*destroyVad)(ScHandle* encoder);
    int (*setVadHangover)(ScHandle* encoder, int16_t milliseconds);
    int (*setVadThreshold)(ScHandle* encoder, uint16_t threshold);
    int (*getVoiceActive)(ScHandle* encoder, int16_t* active);
    // Concealment of one lost frame into the record's samples; null: zeros.
    int (*decodeLostFrame)(ScHandle* decoder, ScFrameIo* io);
};

const SaseLibrary& Sc3Library();
const SaseLibrary& Sc6Library();

class SaseCodec : public VoiceCodec {
public:
    ~SaseCodec() override;
    int Init(int32_t bitRate, int32_t flag, uint8_t voiceActivated) override;
    int Encode(const uint8_t* source, uint8_t* destination, int32_t* length) override;
    int Decode(uint8_t* destination, const uint8_t* source, int32_t length) override;
    int FillSilence(uint8_t* buffer, int32_t length) override;

    // Null until Init (and on a decoder).
    ScHandle* EncoderHandle() const { return m_encoder; }

protected:
    struct Variant {
        const char* source;         // the class name reports go under
        uint16_t byteBufferSize;    // the frame records' byte ring
        int32_t codedBytes;
        bool decodeWritesLength;    // the decoder record's write index is the length given
        bool copyWrittenBytes;      // Encode hands what the write index shows, else codedBytes
    };
    SaseCodec(int32_t codecMode, const SaseLibrary& library, const Variant& variant);

    const SaseLibrary& m_library;

private:
    bool HandleFault(int result);

    Variant m_variant;
    ScFrameIo m_encoderIo = {};
    ScFrameIo m_decoderIo = {};
    ScHandle* m_encoder = nullptr;
    ScHandle* m_decoder = nullptr;
    bool m_vadMade = false;
    thrTimer m_poll{1000};
};

class SaseCodec3200 : public SaseCodec {
public:
    explicit SaseCodec3200(int32_t codecMode) : SaseCodec3200(codecMode, Sc3Library()) {}
    // Over another table of the SC3 calls (tests observe the library through it).
    SaseCodec3200(int32_t codecMode, const SaseLibrary& library);

    // Voice transformation of the frames encoded next; the library's result.
    int SetPitchWarp(float warp);
    int SetPitchOffset(float hz);
    int SetSpecWarp(float warp);
    int SetSpecOffset(float hz);
    int SetSpecLedge(float hz);
    int SetWhisper(float amount);
    int SetRobot(float amount, float pitchHz);
    // Stores the settings and, with an encoder, gives the detector them at
    // once (hangover, then threshold).
    void ApplyActivation(uint16_t level, uint16_t cutoff);
};

class SaseCodec6500 : public SaseCodec {
public:
    explicit SaseCodec6500(int32_t codecMode) : SaseCodec6500(codecMode, Sc6Library()) {}
    // Over another table of the SC6 calls (tests observe the library through it).
    SaseCodec6500(int32_t codecMode, const SaseLibrary& library);
};
