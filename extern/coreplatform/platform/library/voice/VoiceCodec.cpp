/*
 * Holds what the voice codecs share: the check that an object is used in the direction it was made
 * for, the activation settings, the speaking decision, and the factory that picks a codec class by
 * type. An object from the factory belongs to the caller and still needs Init.
 */
#include "vorrak/voice/VoiceCodec.h"

#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/voice/ClearCodec.h"
#include "vorrak/voice/GsmCodec.h"
#include "vorrak/voice/SaseCodec.h"
#include "vorrak/voice/SpeexCodec.h"

#include <new>

VoiceCodec::~VoiceCodec() = default;

void VoiceCodec::SetActivation(uint8_t, uint16_t level, uint16_t cutoff)
{
    activationLevel = level;
    cutoffDelay = cutoff;
}

// Besides reading the settings out, this stores the activated flag. Either pointer may be null.
void VoiceCodec::GetActivation(uint8_t activated, uint16_t* level, uint16_t* cutoff)
{
    if (level)
        *level = activationLevel;
    if (cutoff)
        *cutoff = cutoffDelay;
    voiceActivated = activated;
}

bool VoiceCodec::MayEncode(const char* source) const
{
    if (mode == voiceCodecEncoder)
        return true;
    COR_REPORT(source, corLevelError, "Codec cannot encode");
    return false;
}

bool VoiceCodec::MayDecode(const char* source) const
{
    if (mode == voiceCodecDecoder)
        return true;
    COR_REPORT(source, corLevelError, "Codec cannot decode");
    return false;
}

namespace {
// Indexed by codec type, so the order must match the type values.
const char* const kDisplayNames[voiceCodecTypeCount] = {
    "Clear Codec", "Sase 3200", "Sase 6500", "Speex Low", "Speex Medium", "Speex High", "GSM 13kbps",
};
} // namespace

// Returns null for an unknown mode or type and also when memory runs out. The three Speex types
// differ only in quality.
VoiceCodec* CreateVoiceCodec(int32_t type, int32_t mode)
{
    if (mode != voiceCodecEncoder && mode != voiceCodecDecoder)
        return nullptr;
    switch (type) {
    case voiceCodecClear:
        return new (std::nothrow) ClearCodec(mode);
    case voiceCodecSase3200:
        return new (std::nothrow) SaseCodec3200(mode);
    case voiceCodecSase6500:
        return new (std::nothrow) SaseCodec6500(mode);
    case voiceCodecSpeexLow:
        return new (std::nothrow) SpeexCodec(mode, 1.0f);
    case voiceCodecSpeexMedium:
        return new (std::nothrow) SpeexCodec(mode, 5.0f);
    case voiceCodecSpeexHigh:
        return new (std::nothrow) SpeexCodec(mode, 10.0f);
    case voiceCodecGsm:
        return new (std::nothrow) GsmCodec(mode);
    default:
        return nullptr;
    }
}

const char* VoiceCodecDisplayName(int32_t type)
{
    return type >= 0 && type < voiceCodecTypeCount ? kDisplayNames[type] : nullptr;
}

// Keeps the latest measures in a ring and counts those above the threshold. More than 4 starts
// speaking and fewer than 4 stops it; exactly 4 changes nothing, which prevents flicker. After
// five loud frames, speaking lasts until two of them have been overwritten.
void VoiceCodec::UpdateSpeaking(ActivityRing& ring, int32_t measure, int32_t threshold)
{
    ring.measures[ring.next] = measure;
    ring.next = ring.next == 19 ? 0 : ring.next + 1;
    int count = 0;
    for (int32_t m : ring.measures)
        count += m > threshold;
    if (speaking && count < 4)
        speaking = 0;
    else if (!speaking && count > 4)
        speaking = 1;
}
