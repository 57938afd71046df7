/*
 * Codes 20 ms frames of 16-bit speech through one of two C libraries, SC3 or SC6, reached by a
 * table of function pointers so that one class serves both. Init must come first and builds just
 * the side that the mode asks for, with its sample and byte buffers. Encode copies samples in, has
 * the library code them, updates the speaking flag and copies the bytes out. Decode goes the other
 * way and may need several library rounds for a frame. When the library yields no usable frame,
 * the destination is filled by FillSilence and the result is still -1.
 */
#include "vorrak/voice/SaseCodec.h"

#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cstring>
#include <new>

namespace {

// The frame the voice chat codes: 20 ms at 8000 Hz. A library that reports
// another length is refused.
constexpr uint16_t kFrameSamples = 160;
// Rounds of one Decode: SC3 completes a frame in two, SC6 at time scale 1 in one.
constexpr int kDecodeRoundLimit = 8;
// Milliseconds between detector polls while speaking.
constexpr uint32_t kPollMilliseconds = 50;

// The library's destroy calls leave the caller's pointer; the wrapper drops
// its own once the handle is gone.
template <int (*Destroy)(ScHandle*)>
int DestroyAndDrop(ScHandle** handle)
{
    const int result = Destroy(*handle);
    if (result == kScOk)
        *handle = nullptr;
    return result;
}

// The null last entry is decodeLostFrame, and it makes FillSilence write zeros for this library.
const SaseLibrary kSc3 = {
    SC3_GetInfo,   SC3_CreateEncoder, SC3_DestroyEncoder, SC3_CreateDecoder,  DestroyAndDrop<SC3_DestroyDecoder>,
    SC3_Encode,    SC3_Decode,        SC3_IsFrameComplete, SC3_CreateVad,     SC3_DestroyVad,
    SC3_SetVadHangover, SC3_SetVadThreshold, SC3_GetVoiceActive, nullptr,
};

// Its silence is the concealment of a lost frame.
const SaseLibrary kSc6 = {
    SC6_GetInfo,   SC6_CreateEncoder, DestroyAndDrop<SC6_DestroyEncoder>, SC6_CreateDecoder,
    DestroyAndDrop<SC6_DestroyDecoder>,
    SC6_Encode,    SC6_Decode,        SC6_IsFrameComplete, SC6_CreateVad,     SC6_DestroyVad,
    SC6_SetVadHangover, SC6_SetVadThreshold, SC6_GetVoiceActive, SC6_DecodeLostFrame,
};

// The handle faults: the library refuses the handle itself.
const char* HandleFaultText(int result)
{
    switch (result) {
    case kScNotHandle:
        return "not SC handle\n";
    case kScIncompatibleHandle:
        return "Incompatible handle\n";
    case kScNotEncoder:
        return "not ENC handle\n";
    default:
        return nullptr;
    }
}

bool DecodeFaultListed(int result)
{
    switch (result) {
    case kScNotHandle:
    case kScIncompatibleHandle:
    case kScNotDecoder:
    case kScNoDetector:
    case kScNoSamples:
    case kScNoBytes:
    case kScBadWriteBit:
    case kScBadReadIndex:
    case kScBadWriteIndex:
        return true;
    default:
        return false;
    }
}

// When one allocation fails, the other stays in the record and the codec's destructor releases it
// through FreeRecord; delete[] accepts the null one.
bool MakeRecord(ScFrameIo& io, uint16_t bytes)
{
    io = {};
    io.samples = new (std::nothrow) int16_t[kFrameSamples]();
    io.bytes = new (std::nothrow) uint8_t[bytes]();
    io.size = bytes;
    return io.samples && io.bytes;
}

void FreeRecord(ScFrameIo& io)
{
    delete[] io.samples;
    delete[] io.bytes;
    io = {};
}

}  // namespace

const SaseLibrary& Sc3Library()
{
    return kSc3;
}

const SaseLibrary& Sc6Library()
{
    return kSc6;
}

SaseCodec::SaseCodec(int32_t codecMode, const SaseLibrary& library, const Variant& variant)
    : VoiceCodec(codecMode), m_library(library), m_variant(variant)
{
}

SaseCodec::~SaseCodec()
{
    if (m_encoder) {
        // The detector first: its record points at the encoder.
        if (m_vadMade)
            m_library.destroyVad(m_encoder);
        m_library.destroyEncoder(&m_encoder);
    }
    if (m_decoder)
        m_library.destroyDecoder(&m_decoder);
    FreeRecord(m_encoderIo);
    FreeRecord(m_decoderIo);
}

// Prints a line and returns true for the three handle codes. Any other result, errors included,
// gives false and prints nothing.
bool SaseCodec::HandleFault(int result)
{
    const char* text = HandleFaultText(result);
    if (text)
        corDebugPrintf("%s", text);
    return text != nullptr;
}

int SaseCodec::Init(int32_t rate, int32_t, uint8_t activated)
{
    // An Init that failed after its handle was created blocks a retry as well, so such an object
    // has to be replaced.
    if (m_encoder || m_decoder)
        return -1;   // made once
    ScCodecInfo info = {};
    // The sample buffers and the frame size are fixed at 160 samples, so a library with another
    // frame length would not fit them.
    if (m_library.getInfo(&info) != kScOk || info.frameLength != kFrameSamples)
        return -1;
    if (mode == voiceCodecEncoder) {
        if (m_library.createEncoder(&m_encoder) != kScOk || !m_encoder)
            return -1;
        if (!MakeRecord(m_encoderIo, m_variant.byteBufferSize))
            return -1;
        // The detector is made only for voice activation. It takes the cutoff and level stored by
        // then, so these must be set before Init to count here.
        if (activated) {
            const int result = m_library.createVad(m_encoder);
            if (HandleFault(result))
                return -1;
            m_vadMade = true;
            m_library.setVadHangover(m_encoder, int16_t(cutoffDelay));
            m_library.setVadThreshold(m_encoder, activationLevel);
        }
    } else {
        if (m_library.createDecoder(&m_decoder) != kScOk || !m_decoder)
            return -1;
        if (!MakeRecord(m_decoderIo, m_variant.byteBufferSize))
            return -1;
    }
    bitRate = rate;
    voiceActivated = activated;
    speaking = !activated;
    variableFrames = 0;
    // 160 samples of two bytes give 320. Encode, Decode and FillSilence all use this as their copy
    // size or limit.
    pcmFrameBytes = 2 * kFrameSamples;
    codedFrameBytes = m_variant.codedBytes;
    sampleRate = 8000;
    bitsPerSample = 16;
    framesPerPacket = 10;
    // Started here so that the first detector poll in Encode measures its wait from Init.
    m_poll.Start();
    return 0;
}

int SaseCodec::Encode(const uint8_t* source, uint8_t* destination, int32_t* length)
{
    if (!MayEncode(m_variant.source))
        return -1;
    if (!m_encoder || !source || !destination || !length)
        return -1;
    // A full 320-byte frame is read whatever the caller holds, so source must not be shorter.
    std::memcpy(m_encoderIo.samples, source, size_t(pcmFrameBytes));
    if (HandleFault(m_library.encode(m_encoder, &m_encoderIo)))
        return -1;

    // The speaking flag only reports activity; the coded frame is handed out whether it is set or
    // not.
    if (!voiceActivated) {
        speaking = 1;
    } else if (speaking) {
        // While speaking, the detector is asked only once more than 50 ms have passed. With frames
        // arriving every 20 ms, that is about every third frame.
        if (m_poll.GetElapsed() > kPollMilliseconds) {
            int16_t active = 0;
            const int result = m_library.getVoiceActive(m_encoder, &active);
            // A failed poll ends speaking. If the handle itself was refused, the whole Encode
            // fails too.
            if (result != kScOk) {
                speaking = 0;
                if (HandleFault(result))
                    return -1;
            } else if (!active) {
                speaking = 0;
            }
            m_poll.Start();
        }
    } else {
        // While quiet, the detector is asked on every frame, so speech is noticed without the poll
        // delay. Starting from 0 means a call that writes nothing leaves the codec quiet.
        int16_t active = 0;
        m_library.getVoiceActive(m_encoder, &active);
        if (active)
            speaking = 1;
    }

    // The variant chooses between the count the library wrote and a fixed frame size. Either is
    // held to the buffer size, so the copy below cannot read past it.
    int32_t bytes = m_variant.copyWrittenBytes ? int32_t(m_encoderIo.writeIndex) : m_variant.codedBytes;
    if (bytes > int32_t(m_encoderIo.size))
        bytes = m_encoderIo.size;
    std::memcpy(destination, m_encoderIo.bytes, size_t(bytes));
    *length = bytes;
    // Rewound so that the next frame is written from the start of the byte buffer.
    m_encoderIo.writeIndex = 0;
    m_encoderIo.writeBit = 0;
    return 0;
}

int SaseCodec::Decode(uint8_t* destination, const uint8_t* source, int32_t length)
{
    if (!MayDecode(m_variant.source))
        return -1;
    // A coded input may be as long as the byte buffer, not just one coded frame; the copy below
    // depends on this limit.
    if (!m_decoder || !destination || length < 0 || length > int32_t(m_decoderIo.size) || (length > 0 && !source))
        return -1;
    std::memcpy(m_decoderIo.bytes, source, size_t(length));
    m_decoderIo.readIndex = 0;
    m_decoderIo.readBit = 0;
    m_decoderIo.writeBit = 0;
    // Depending on the variant, the library learns the input length through writeIndex or finds 0
    // there.
    m_decoderIo.writeIndex = m_variant.decodeWritesLength ? uint16_t(length) : 0;

    int32_t written = 0;
    int result = kScOk;
    // Each round may give only part of a frame. If two rounds give 80 samples each, written goes
    // from 0 to 160 to 320, and the frame is complete.
    for (int round = 0; round < kDecodeRoundLimit; ++round) {
        result = m_library.decode(m_decoder, &m_decoderIo);
        if (result != kScOk)
            break;
        const int32_t bytes = int32_t(m_decoderIo.sampleCount) * 2;
        // Never more than one frame, whatever the library's state says.
        if (bytes < 0 || written + bytes > pcmFrameBytes) {
            FillSilence(destination, pcmFrameBytes);
            return -1;
        }
        std::memcpy(destination + written, m_decoderIo.samples, size_t(bytes));
        written += bytes;
        uint8_t done = 0;
        m_library.isFrameComplete(m_decoder, &done);
        if (done)
            return 0;
    }
    // The library reported no error but never completed a frame, so the partial output is replaced
    // by silence.
    if (result == kScOk) {   // no frame within the rounds
        FillSilence(destination, pcmFrameBytes);
        return -1;
    }
    // CountDecodeFailure decides whether this failure is reported; the silence and the -1 below
    // follow either way.
    if (CountDecodeFailure()) {
        COR_REPORT(m_variant.source, corLevelError, "Decoding error: %d", result);
        if (DecodeFaultListed(result))
            corDebugPrintf("not ENC handle\n");
    }
    FillSilence(destination, pcmFrameBytes);
    return -1;
}

int SaseCodec::FillSilence(uint8_t* buffer, int32_t length)
{
    if (!buffer)
        return -1;
    // The sample buffer holds one frame, so a longer request is cut to 320 bytes and the rest of
    // the caller's buffer is left untouched.
    if (length > pcmFrameBytes)
        length = pcmFrameBytes;
    if (length <= 0)
        return 0;
    // Concealment needs a decoder, so an encoder object gets zeros even when the library offers
    // it. The result passes through the decoder's own sample buffer, replacing what the last
    // Decode left there.
    if (m_library.decodeLostFrame && m_decoder) {
        m_library.decodeLostFrame(m_decoder, &m_decoderIo);
        std::memcpy(buffer, m_decoderIo.samples, size_t(length));
    } else {
        std::memset(buffer, 0, size_t(length));
    }
    return 0;
}

// A coded frame is 8 bytes in a 10-byte buffer: 64 bits every 20 ms, or 3200 bits per second.
SaseCodec3200::SaseCodec3200(int32_t codecMode, const SaseLibrary& library)
    : SaseCodec(codecMode, library, Variant{"SaseCodec3200", 10, 8, false, true})
{
}

// These setters call SC3 directly, not through m_library, and return its result code unchanged.
// They act on the encoder handle, so they belong after an Init in encoder mode.
int SaseCodec3200::SetPitchWarp(float warp) { return SC3_SetPitchWarp(EncoderHandle(), warp); }
int SaseCodec3200::SetPitchOffset(float hz) { return SC3_SetPitchOffset(EncoderHandle(), hz); }
int SaseCodec3200::SetSpecWarp(float warp) { return SC3_SetSpecWarp(EncoderHandle(), warp); }
int SaseCodec3200::SetSpecOffset(float hz) { return SC3_SetSpecOffset(EncoderHandle(), hz); }
int SaseCodec3200::SetSpecLedge(float hz) { return SC3_SetSpecLedge(EncoderHandle(), hz); }
int SaseCodec3200::SetWhisper(float amount) { return SC3_SetWhisper(EncoderHandle(), amount); }
int SaseCodec3200::SetRobot(float amount, float pitchHz) { return SC3_SetRobot(EncoderHandle(), amount, pitchHz); }

// The values are stored for a later Init and, when an encoder already exists, also passed to it at
// once.
void SaseCodec3200::ApplyActivation(uint16_t level, uint16_t cutoff)
{
    activationLevel = level;
    cutoffDelay = cutoff;
    if (EncoderHandle()) {
        m_library.setVadHangover(EncoderHandle(), int16_t(cutoff));
        m_library.setVadThreshold(EncoderHandle(), level);
    }
}

// A ring of 18 bytes: a two-layer frame of 16 with the write position after
// it still inside the ring; Encode hands the first 16 bytes.
SaseCodec6500::SaseCodec6500(int32_t codecMode, const SaseLibrary& library)
    : SaseCodec(codecMode, library, Variant{"SaseCodec6500", 18, 16, true, false})
{
}
