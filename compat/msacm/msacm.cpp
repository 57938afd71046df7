/*
 * Converts between 8 kHz mono 8-bit PCM and GSM 6.10 in 65-byte WAV blocks, answering the ACM
 * calls itself and leaving the codec work to libgsm. The formats given when a stream is opened fix
 * its direction; headers then go through prepare, convert and unprepare. Handles are pointers to
 * the objects here, cast to the ACM types, so a closed one must not be used again. The driver's
 * name and visibility are shared under a mutex, while each stream owns its codec state and takes
 * no lock.
 */
#include "compat/msacm/msacm.h"

#include <gsm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr DWORD kSamplesPerBlock = 320;   // two 160-sample frames
constexpr DWORD kBytesPerBlock = 65;      // 32 + 33 bytes in the WAV packing
constexpr int kFrameSamples = 160;
constexpr int kFirstHalfBytes = 32;       // the encoder's first frame; the decoder takes 33 first

struct DriverId {
    int unused;
};
// Only the address matters: it is the single driver id handed out, and later calls compare against
// it.
DriverId g_gsmDriverId;

// Guards both the name and the shown flag below.
std::mutex g_nameMutex;
std::string g_driverName = "Microsoft GSM 6.10";
bool g_driverShown = true;

// Streams ignore the driver handle they are opened with, so they do not depend on this object
// staying open.
struct Driver {
    int openCount = 0;
};

// The codec state carries history from one frame to the next, so blocks of one sound must go
// through the same stream in order.
struct Stream {
    bool encode = false;
    gsm state = nullptr;
};

// Runs parallel to kTags: the same index must name the same format in both, and it is also the tag
// index reported to callers.
const char* const kTagNames[] = {"PCM", "GSM 6.10"};
const WORD kTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_GSM610};

// Copies the name under the same lock as the flag, so the two match. The name is filled in even
// when the driver is hidden.
bool DriverShown(std::string* name)
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    if (name)
        *name = g_driverName;
    return g_driverShown;
}

bool IsPcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == 8000 && f.wBitsPerSample == 8 &&
           f.nBlockAlign == 1;
}

bool IsGsm(const WAVEFORMATEX& f)
{
    if (f.wFormatTag != WAVE_FORMAT_GSM610 || f.nChannels != 1 || f.nSamplesPerSec != 8000 ||
        f.nBlockAlign != kBytesPerBlock || f.cbSize < 2)
        return false;
    // The block's sample count lies directly behind the base header; the cbSize test above must
    // come first, as it says those two bytes exist.
    WORD samples;
    std::memcpy(&samples, reinterpret_cast<const BYTE*>(&f) + sizeof(WAVEFORMATEX), sizeof samples);
    return samples == kSamplesPerBlock;
}

Stream* StreamOf(HACMSTREAM h) { return reinterpret_cast<Stream*>(h); }

// Widens unsigned bytes centred on 128 to signed 16-bit samples: 0 becomes -32768, 128 becomes 0
// and 255 becomes 32512. The first frame fills bytes 0 to 31, the second bytes 32 to 64.
void EncodeBlock(gsm state, const BYTE* pcm, BYTE* out)
{
    gsm_signal samples[kFrameSamples];
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < kFrameSamples; ++i)
            samples[i] = gsm_signal((int(pcm[half * kFrameSamples + i]) - 128) * 256);
        gsm_encode(state, samples, out + (half ? kFirstHalfBytes : 0));
    }
}

bool DecodeBlock(gsm state, const BYTE* in, BYTE* pcm)
{
    // The decoder reads 33 bytes for the first frame (the shared half byte
    // included) and the other 32 for the second.
    gsm_signal samples[kFrameSamples];
    // A failed frame is remembered but does not end the loop: libgsm alternates between the two
    // frame sizes, so each block must make exactly two calls to stay in step.
    bool ok = true;
    for (int half = 0; half < 2; ++half) {
        // Zeroed because the second frame fills only 32 of the 33 bytes.
        gsm_byte frame[33] = {};
        const BYTE* part = in + (half ? kBytesPerBlock - kFirstHalfBytes : 0);
        std::memcpy(frame, part, half ? kFirstHalfBytes : kBytesPerBlock - kFirstHalfBytes);
        if (gsm_decode(state, frame, samples) != 0)
            ok = false;
        // Rounded to nearest (halves up) and held to the byte: truncating
        // would bias every sample half a step down.
        for (int i = 0; i < kFrameSamples; ++i)
            pcm[half * kFrameSamples + i] = BYTE(std::clamp((int(samples[i]) + 128 + 32768) >> 8, 0, 255));
    }
    return ok;
}

} // namespace

namespace msacm {
// Null hides the driver but keeps its last name. Streams already open go on converting; new ones
// are refused.
void SetGsmDriverName(const char* name)
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_driverShown = name != nullptr;
    if (name)
        g_driverName = name;
}
} // namespace msacm

MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags)
{
    if (!callback)
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    // The lock is released before the callback runs, so the callback may itself call functions
    // that take it. A hidden driver gives success with no callback.
    if (DriverShown(nullptr))
        callback(reinterpret_cast<HACMDRIVERID>(&g_gsmDriverId), instance, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsA(HACMDRIVERID driverId, ACMDRIVERDETAILSA* details, DWORD flags)
{
    std::string name;
    if (driverId != reinterpret_cast<HACMDRIVERID>(&g_gsmDriverId) || !DriverShown(&name))
        return MMSYSERR_INVALHANDLE;
    if (!details)
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    std::memset(details, 0, sizeof *details);
    details->cbStruct = sizeof *details;
    details->cFormatTags = 2;
    // The cleared structure and the size less one keep the text terminated; a longer name is cut.
    std::strncpy(details->szShortName, name.c_str(), sizeof details->szShortName - 1);
    std::strncpy(details->szLongName, "GSM 06.10 on libgsm", sizeof details->szLongName - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID driverId, DWORD flags)
{
    if (!driver)
        return MMSYSERR_INVALPARAM;
    if (driverId != reinterpret_cast<HACMDRIVERID>(&g_gsmDriverId) || !DriverShown(nullptr))
        return MMSYSERR_INVALHANDLE;
    if (flags)
        return MMSYSERR_INVALFLAG;
    Driver* d = new (std::nothrow) Driver;
    if (!d)
        return MMSYSERR_NOMEM;
    *driver = reinterpret_cast<HACMDRIVER>(d);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags)
{
    if (!driver)
        return MMSYSERR_INVALHANDLE;
    if (flags)
        return MMSYSERR_INVALFLAG;
    delete reinterpret_cast<Driver*>(driver);
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagEnumA(HACMDRIVER driver, ACMFORMATTAGDETAILSA* details, ACMFORMATTAGENUMCBA callback,
                           DWORD_PTR instance, DWORD flags)
{
    if (!driver)
        return MMSYSERR_INVALHANDLE;
    // The whole structure is rewritten on each pass, so the caller's must be at least full size.
    if (!details || !callback || details->cbStruct < sizeof *details)
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    // Both tags are reported through the same structure, so a callback that wants to keep the
    // first must copy it. Returning false stops early, still with success.
    for (DWORD i = 0; i < 2; ++i) {
        std::memset(details, 0, sizeof *details);
        details->cbStruct = sizeof *details;
        details->dwFormatTagIndex = i;
        details->dwFormatTag = kTags[i];
        details->cbFormatSize = i ? DWORD(sizeof(GSM610WAVEFORMAT)) : DWORD(sizeof(WAVEFORMATEX));
        details->cStandardFormats = 1;
        std::strncpy(details->szFormatTag, kTagNames[i], sizeof details->szFormatTag - 1);
        if (!callback(reinterpret_cast<HACMDRIVERID>(&g_gsmDriverId), details, instance, 0))
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER, WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD destinationSize,
                          DWORD flags)
{
    if (!source || !destination)
        return MMSYSERR_INVALPARAM;
    if (flags & ~DWORD(ACM_FORMATSUGGESTF_WFORMATTAG))
        return MMSYSERR_INVALFLAG;
    // Suggests in one direction only, PCM to GSM, and the caller must have set the destination's
    // tag and the matching flag beforehand.
    if (!IsPcm(*source) || !(flags & ACM_FORMATSUGGESTF_WFORMATTAG) ||
        destination->wFormatTag != WAVE_FORMAT_GSM610)
        return ACMERR_NOTPOSSIBLE;
    if (destinationSize < sizeof(GSM610WAVEFORMAT))
        return MMSYSERR_INVALPARAM;
    GSM610WAVEFORMAT gsmFormat;
    gsmFormat.wfx.wFormatTag = WAVE_FORMAT_GSM610;
    gsmFormat.wfx.nChannels = 1;
    gsmFormat.wfx.nSamplesPerSec = 8000;
    // Multiplied before dividing: 8000 * 65 / 320 is 1625 bytes a second, while 65 / 320 alone
    // would be 0 in integers.
    gsmFormat.wfx.nAvgBytesPerSec = 8000 * kBytesPerBlock / kSamplesPerBlock;
    gsmFormat.wfx.nBlockAlign = kBytesPerBlock;
    gsmFormat.wfx.wBitsPerSample = 0;
    // The two extra bytes are wSamplesPerBlock; IsGsm needs both fields to accept this format in
    // acmStreamOpen.
    gsmFormat.wfx.cbSize = 2;
    gsmFormat.wSamplesPerBlock = kSamplesPerBlock;
    std::memcpy(destination, &gsmFormat, sizeof gsmFormat);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER, const WAVEFORMATEX* source, const WAVEFORMATEX* destination,
                       void* filter, DWORD_PTR, DWORD_PTR, DWORD flags)
{
    if (!stream || !source || !destination || filter)
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    *stream = nullptr;
    bool encode;
    if (IsPcm(*source) && IsGsm(*destination))
        encode = true;
    else if (IsGsm(*source) && IsPcm(*destination))
        encode = false;
    else
        return ACMERR_NOTPOSSIBLE;
    if (!DriverShown(nullptr))
        return ACMERR_NOTPOSSIBLE;
    Stream* s = new (std::nothrow) Stream;
    if (!s)
        return MMSYSERR_NOMEM;
    s->encode = encode;
    s->state = gsm_create();
    int on = 1;
    // The WAV packing must be on before the first frame. Without it libgsm writes 33 bytes for
    // every frame, and the second would overwrite the last byte of the first. A negative result
    // means the library was built without it.
    if (!s->state || gsm_option(s->state, GSM_OPT_WAV49, &on) < 0) {
        if (s->state)
            gsm_destroy(s->state);
        delete s;
        return MMSYSERR_NOMEM;
    }
    *stream = reinterpret_cast<HACMSTREAM>(s);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags)
{
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (flags)
        return MMSYSERR_INVALFLAG;
    Stream* s = StreamOf(stream);
    gsm_destroy(s->state);
    delete s;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD inputBytes, DWORD* outputBytes, DWORD flags)
{
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!outputBytes)
        return MMSYSERR_INVALPARAM;
    if (flags != ACM_STREAMSIZEF_SOURCE && flags != ACM_STREAMSIZEF_DESTINATION)
        return MMSYSERR_INVALFLAG;
    // True when the given count is of PCM bytes: the source of an encoder or the destination of a
    // decoder. Whole blocks only, rounded down: 1000 PCM bytes are 3 blocks, giving 195 GSM bytes.
    const bool pcmIn = StreamOf(stream)->encode == (flags == ACM_STREAMSIZEF_SOURCE);
    const DWORD inBlock = pcmIn ? kSamplesPerBlock : kBytesPerBlock;
    const DWORD outBlock = pcmIn ? kBytesPerBlock : kSamplesPerBlock;
    if (inputBytes < inBlock)
        return ACMERR_NOTPOSSIBLE;
    *outputBytes = inputBytes / inBlock * outBlock;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags)
{
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header || header->cbStruct < sizeof *header || !header->pbSrc || !header->pbDst)
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    // Preparing only sets this flag; the buffer pointers checked above are what acmStreamConvert
    // relies on.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags)
{
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header)
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    header->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags)
{
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header)
        return MMSYSERR_INVALPARAM;
    // The block-align flag changes nothing, since only whole blocks are ever converted.
    if (flags & ~DWORD(ACM_STREAMCONVERTF_BLOCKALIGN))
        return MMSYSERR_INVALFLAG;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    Stream* s = StreamOf(stream);
    const DWORD inBlock = s->encode ? kSamplesPerBlock : kBytesPerBlock;
    const DWORD outBlock = s->encode ? kBytesPerBlock : kSamplesPerBlock;
    // The smaller buffer decides. Encoding 1000 bytes into 130 gives min(3, 2) = 2 blocks, so 640
    // bytes are used and 130 written; the caller must offer the rest again. Zero blocks still
    // count as success.
    DWORD blocks = header->cbSrcLength / inBlock;
    if (header->cbDstLength / outBlock < blocks)
        blocks = header->cbDstLength / outBlock;
    bool ok = true;
    for (DWORD b = 0; b < blocks; ++b) {
        const BYTE* in = header->pbSrc + b * inBlock;
        BYTE* out = header->pbDst + b * outBlock;
        if (s->encode)
            EncodeBlock(s->state, in, out);
        else if (!DecodeBlock(s->state, in, out))
            ok = false;
    }
    // Blocks that failed to decode are counted too, so the lengths are valid even when an error is
    // returned.
    header->cbSrcLengthUsed = blocks * inBlock;
    header->cbDstLengthUsed = blocks * outBlock;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}
