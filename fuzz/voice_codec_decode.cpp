// Decode of every built-in voice codec on any bytes: the first byte picks the
// codec, the next two the coded length (0 to 300), the rest are the coded
// bytes. The input holds exactly that length and the output exactly one
// frame, so a read or write past either is caught.
#include "vorrak/voice/VoiceCodec.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

VoiceCodec* Decoder(int32_t type)
{
    static std::unique_ptr<VoiceCodec> decoders[voiceCodecTypeCount];
    std::unique_ptr<VoiceCodec>& d = decoders[type];
    if (!d) {
        d.reset(CreateVoiceCodec(type, voiceCodecDecoder));
        if (d && d->Init(6400, 0, 1) != 0)
            d.reset();
    }
    return d.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int32_t kTypes[] = {voiceCodecClear, voiceCodecSpeexLow, voiceCodecSpeexMedium, voiceCodecSpeexHigh,
                                     voiceCodecGsm, voiceCodecSase3200, voiceCodecSase6500};
    VoiceCodec* codec = Decoder(kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])]);
    if (!codec)
        return 0;
    const int32_t length = int32_t((data[1] | (data[2] << 8)) % 301);
    std::unique_ptr<uint8_t[]> coded(new uint8_t[length > 0 ? length : 1]());
    const size_t have = size - 3 < size_t(length) ? size - 3 : size_t(length);
    if (have)
        std::memcpy(coded.get(), data + 3, have);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[codec->pcmFrameBytes]);
    codec->Decode(pcm.get(), coded.get(), length);
    codec->FillSilence(pcm.get(), codec->pcmFrameBytes);
    return 0;
}
