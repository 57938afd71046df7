// The playback thread's packets on any bytes: the first byte picks the codec,
// then records of a kind byte and a length byte with that many bytes: a
// fixed- or variable-frame packet (its first byte the slot), a start or stop
// of the slot in the next byte, a mix, or a packet handed straight to a
// stream's decoder. Two streams play through DirectSound buffers on OpenAL
// Soft's loopback device. Checked after every step: the accumulation of
// decoded audio stays below one write block and its room within what one
// packet can need, a stream's sequence moves only when a packet was taken,
// and every lent stream is one of the thread's.
#include "compat/dsound/sounddevice.h"
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/AudioOutThread.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

IDirectSound* DirectSound()
{
    static IDirectSound* object = [] {
        std::string error;
        auto device = mvcompat::SoundDevice::Open(44100, true, error);
        return device ? mvcompat::CreateDirectSound(device) : nullptr;
    }();
    return object;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckStream(const AudioOutStream& s)
{
    Check(s.DecodedBytes() < AudioOutStream::kWriteBlock);
    Check(s.DecodedCapacity() <= AudioOutStream::kWriteBlock + 255u * s.FrameBytes() + 1024u);
    Check(s.WriteOffset() < s.BufferBytes() || s.BufferBytes() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    if (size < 1 || !DirectSound())
        return 0;
    static const int32_t kTypes[] = {voiceCodecClear, voiceCodecSase3200, voiceCodecSase6500, voiceCodecSpeexLow,
                                     voiceCodecSpeexMedium, voiceCodecSpeexHigh, voiceCodecGsm};
    AudioOutThread thread;
    thread.Init(2, 2, data[0] & 0x80 ? 1 : 0, 0, DirectSound());
    VoiceCodecConfig config;
    config.codecType = kTypes[(data[0] & 0x7F) % 7];
    thread.QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    thread.ProcessCommands();
    if (thread.StreamCount() != 2)
        return 0;
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t kind = data[at] % 6;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* body = data + at + 2;
        at += 2 + length;
        msgBuffer packet;
        if (length)
            packet.Write(body, uint32_t(length));
        switch (kind) {
        case 0:
            thread.AddFixedFramePacket(packet);
            break;
        case 1:
            thread.AddVariableFramePacket(packet);
            break;
        case 2:
            thread.QueueCommand(AudioOutThread::CmdStart, length ? body[0] : 0);
            thread.ProcessCommands();
            break;
        case 3:
            thread.QueueCommand(AudioOutThread::CmdStop, length ? body[0] : 0);
            thread.ProcessCommands();
            break;
        case 4:
            thread.Mix();
            break;
        default: {
            AudioOutStream* s = thread.Stream(length ? body[0] & 1 : 0);
            const int32_t before = s->LastSequence();
            const uint32_t frames = s->DecodedFrames();
            const int taken = length && (body[0] & 2) ? s->DecodeVariableFramePacket(packet)
                                                      : s->DecodeFixedFramePacket(packet);
            if (taken != 0)
                Check(s->LastSequence() == before && s->DecodedFrames() == frames);
            break;
        }
        }
        for (uint32_t i = 0; i < 2; ++i)
            CheckStream(*thread.Stream(i));
        for (uint8_t slot = 0; slot < 8; ++slot) {
            const AudioOutStream* lent = thread.PlayerStream(slot);
            Check(!lent || lent == thread.Stream(0) || lent == thread.Stream(1));
        }
    }
    thread.Mix();
    return 0;
}
