// The capture thread's framing on any stream of reads, through each capture
// codec: the first byte picks the codec, then each read is a 2-byte length
// (0 to 9000) and that many bytes, cut to what the input still holds (a
// 2-byte record asking for 9,000 bytes of zeros made most inputs encode
// seconds of silence). Every read is its own exact allocation, so
// a read past it is caught; after each, the frames handed to the encoder and
// the pending bytes must account for every byte given, and the pending part
// never reaches beyond one frame.
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/voice/AudioInThread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

const int32_t kTypes[] = {voiceCodecClear, voiceCodecGsm, voiceCodecSpeexLow, voiceCodecSpeexHigh,
                          voiceCodecSase3200, voiceCodecSase6500};
constexpr int kTypeCount = int(sizeof kTypes / sizeof kTypes[0]);

// One thread object per codec, never started: no capture device, so only
// the codec is made (its capture buffer fails, quietly here).
AudioInThread* Thread(int index)
{
    static Quiet quiet;
    static std::unique_ptr<AudioInThread> threads[kTypeCount];
    std::unique_ptr<AudioInThread>& t = threads[index];
    if (!t) {
        t.reset(new AudioInThread());
        t->CreateCodec(kTypes[index], 1, 6400, 0);
    }
    return t.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    AudioInThread* thread = Thread(data[0] % kTypeCount);
    const uint32_t frame = thread->FrameBytes();
    if (!thread->Codec() || frame == 0)
        abort();
    uint64_t given = thread->FramesHandled() * frame + thread->PendingBytes();
    size_t at = 1;
    while (at + 2 <= size) {
        uint32_t length = uint32_t(data[at] | (data[at + 1] << 8)) % 9001;
        at += 2;
        if (size - at < length)
            length = uint32_t(size - at);
        std::unique_ptr<uint8_t[]> read(new uint8_t[length > 0 ? length : 1]);
        if (length)
            std::memcpy(read.get(), data + at, length);
        at += length;
        thread->ProcessCaptured(read.get(), length);
        given += length;
        if (thread->PendingBytes() > frame)
            abort();
        if (thread->FramesHandled() * frame + thread->PendingBytes() != given)
            abort();
    }
    return 0;
}
