/*
 * Codes 20 ms frames of 16-bit, 8000 Hz speech with Speex in narrowband mode. Init must succeed
 * first and makes either an encoder or a decoder state, by mode, while both bit buffers are made
 * in either case. Each frame is packed into or unpacked from its bit buffer on its own, and with
 * voice activation Encode also measures the samples to update the speaking flag.
 */
#include "vorrak/voice/SpeexCodec.h"

#include "ostrel2/core/corErrorHandler.h"

#include <speex/speex.h>

#include <cstdlib>
#include <cstring>

namespace {
const char kSource[] = "SpeexCodec";
constexpr int32_t kSpeakingMeasure = 10000;
constexpr int32_t kFrameSamples = 160;
}

// Quality is only stored here; Init passes it to the encoder, and a decoder does not use it.
SpeexCodec::SpeexCodec(int32_t codecMode, float quality) : VoiceCodec(codecMode), m_quality(quality) {}

SpeexCodec::~SpeexCodec()
{
    if (m_encoderState)
        speex_encoder_destroy(m_encoderState);
    if (m_decoderState)
        speex_decoder_destroy(m_decoderState);
    // The flag is needed because the bit buffers are plain members with no null state to test.
    if (m_bitsReady) {
        speex_bits_destroy(&m_encoderBits);
        speex_bits_destroy(&m_decoderBits);
    }
}

int SpeexCodec::Init(int32_t, int32_t, uint8_t activated)
{
    if (m_bitsReady || m_encoderState || m_decoderState)
        return -1;   // made once
    speex_bits_init(&m_encoderBits);
    speex_bits_init(&m_decoderBits);
    // Set before the states are created, so that the destructor frees the bit buffers even if the
    // rest of Init fails. It also means a failed Init cannot be tried again.
    m_bitsReady = true;
    spx_int32_t frameSize = 0;
    if (mode == voiceCodecEncoder) {
        m_encoderState = speex_encoder_init(&speex_nb_mode);
        if (!m_encoderState)
            return -1;
        // speex_encoder_ctl takes its values by pointer, hence the locals. The detector follows
        // the caller's activation, while variable bit rate and discontinuous transmission are
        // always on.
        spx_int32_t rate = 8000, bits = 6400, vbr = 1, vad = activated ? 1 : 0, dtx = 1;
        speex_encoder_ctl(m_encoderState, SPEEX_SET_SAMPLING_RATE, &rate);
        speex_encoder_ctl(m_encoderState, SPEEX_SET_BITRATE, &bits);
        speex_encoder_ctl(m_encoderState, SPEEX_SET_VBR, &vbr);
        speex_encoder_ctl(m_encoderState, SPEEX_SET_VAD, &vad);
        speex_encoder_ctl(m_encoderState, SPEEX_SET_DTX, &dtx);
        speex_encoder_ctl(m_encoderState, SPEEX_GET_FRAME_SIZE, &frameSize);
        // The variable bit rate quality is a float, unlike the integer settings above.
        float quality = m_quality;
        speex_encoder_ctl(m_encoderState, SPEEX_SET_VBR_QUALITY, &quality);
    } else {
        m_decoderState = speex_decoder_init(&speex_nb_mode);
        if (!m_decoderState)
            return -1;
        spx_int32_t rate = 8000;
        speex_decoder_ctl(m_decoderState, SPEEX_SET_SAMPLING_RATE, &rate);
        speex_decoder_ctl(m_decoderState, SPEEX_GET_FRAME_SIZE, &frameSize);
    }
    // Narrowband Speex reports 160 samples, which makes 320 bytes and matches the fixed sample
    // arrays in Encode and Decode.
    pcmFrameBytes = 2 * int32_t(frameSize);
    speex_bits_reset(&m_encoderBits);
    bitRate = 6400;
    voiceActivated = activated;
    speaking = !activated;
    variableFrames = 1;
    codedFrameBytes = 62;
    sampleRate = 8000;
    bitsPerSample = 16;
    framesPerPacket = 5;
    return 0;
}

int SpeexCodec::Encode(const uint8_t* source, uint8_t* destination, int32_t* length)
{
    if (!MayEncode(kSource))
        return -1;
    if (!m_encoderState)
        return -1;
    spx_int16_t samples[kFrameSamples];
    // Copied into an aligned array because source is a byte pointer; exactly 320 bytes are read.
    std::memcpy(samples, source, sizeof samples);
    speex_encode_int(m_encoderState, samples, &m_encoderBits);
    *length = speex_bits_write(&m_encoderBits, reinterpret_cast<char*>(destination), pcmFrameBytes);
    // Without this reset the bits of the next frame would be appended to those of this one.
    speex_bits_reset(&m_encoderBits);
    // The 160 samples give 159 steps, so passing 10000 takes an average step of about 63. The
    // frame is already written by now, so the flag does not hold it back.
    if (voiceActivated) {
        int32_t measure = 0;
        for (int32_t i = 1; i < kFrameSamples; ++i)
            measure += std::abs(int32_t(samples[i]) - int32_t(samples[i - 1]));
        UpdateSpeaking(m_activity, measure, kSpeakingMeasure);
    }
    return 0;
}

int SpeexCodec::Decode(uint8_t* destination, const uint8_t* source, int32_t length)
{
    if (!MayDecode(kSource))
        return -1;
    if (!m_decoderState || length < 0)
        return -1;
    speex_bits_reset(&m_decoderBits);
    speex_bits_read_from(&m_decoderBits, reinterpret_cast<const char*>(source), length);
    spx_int16_t samples[kFrameSamples];
    const int result = speex_decode_int(m_decoderState, &m_decoderBits, samples);
    std::memcpy(destination, samples, sizeof samples);
    // Speex returns a negative code at the end of the stream or for corrupt data; both become -1
    // here.
    if (result == 0)
        return 0;
    if (CountDecodeFailure()) {
        COR_REPORT(kSource, corLevelInfo, "Speex Decoded %d into %d bytes", int(length), int(pcmFrameBytes));
        COR_REPORT(kSource, corLevelError, "Speex decode failure: %d", result);
    }
    return -1;
}

int SpeexCodec::FillSilence(uint8_t* buffer, int32_t length)
{
    // Silence is zero for signed 16-bit samples. At most one frame is cleared, and bytes beyond it
    // keep their contents.
    if (length > pcmFrameBytes)
        length = pcmFrameBytes;
    if (length > 0)
        std::memset(buffer, 0, size_t(length));
    return 0;
}
