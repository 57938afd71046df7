#pragma once
// The Audio Compression Manager calls the voice chat's GSM codec makes. One
// driver is installed: GSM 06.10 on libgsm, converting 8-bit unsigned mono
// PCM at 8000 Hz to 65-byte blocks of 320 samples (the two-frame WAV packing)
// and back. Record size fields hold this build's sizeof.
#include "compat/win32/mmreg.h"

using MMRESULT = UINT;

MV_DECLARE_HANDLE(HACMDRIVERID);
MV_DECLARE_HANDLE(HACMDRIVER);
MV_DECLARE_HANDLE(HACMSTREAM);
MV_DECLARE_HANDLE(HACMOBJ);

enum : MMRESULT {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_INVALFLAG = 10,
    MMSYSERR_INVALPARAM = 11,
    ACMERR_NOTPOSSIBLE = 512,
    ACMERR_UNPREPARED = 514,
};

enum : WORD {
    WAVE_FORMAT_GSM610 = 0x31,
};

enum : DWORD {
    ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000,
    ACM_STREAMSIZEF_SOURCE = 0,
    ACM_STREAMSIZEF_DESTINATION = 1,
    ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004,
    ACMSTREAMHEADER_STATUSF_DONE = 0x00010000,
    ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000,
};

enum {
    ACMDRIVERDETAILS_SHORTNAME_CHARS = 32,
    ACMDRIVERDETAILS_LONGNAME_CHARS = 128,
    ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48,
};

#pragma pack(push, 1)
// The GSM format: WAVEFORMATEX with cbSize 2, then the samples per block.
struct GSM610WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
};
#pragma pack(pop)

struct ACMDRIVERDETAILSA {
    DWORD cbStruct;
    DWORD fdwSupport;
    DWORD cFormatTags;
    CHAR szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    CHAR szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
};

struct ACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cStandardFormats;
    CHAR szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
};

// Enumeration callbacks: return TRUE to go on, FALSE to stop.
using ACMDRIVERENUMCB = BOOL (*)(HACMDRIVERID driverId, DWORD_PTR instance, DWORD support);
using ACMFORMATTAGENUMCBA = BOOL (*)(HACMDRIVERID driverId, ACMFORMATTAGDETAILSA* details, DWORD_PTR instance,
                                     DWORD support);

MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags);
MMRESULT acmDriverDetailsA(HACMDRIVERID driverId, ACMDRIVERDETAILSA* details, DWORD flags);
MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID driverId, DWORD flags);
MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags);
MMRESULT acmFormatTagEnumA(HACMDRIVER driver, ACMFORMATTAGDETAILSA* details, ACMFORMATTAGENUMCBA callback,
                           DWORD_PTR instance, DWORD flags);
// Completes a destination record whose tag is preset (the only flag kept).
MMRESULT acmFormatSuggest(HACMDRIVER driver, WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD destinationSize,
                          DWORD flags);
// Synchronous streams only; the driver argument may be null (the installed
// driver is taken when it converts between the two formats).
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* filter, DWORD_PTR callback, DWORD_PTR instance,
                       DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD inputBytes, DWORD* outputBytes, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
// Converts the whole blocks of the source that fit the destination.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);

namespace msacm {
// The installed driver's short name; null hides the driver (tests of the
// refusal paths). Default "Microsoft GSM 6.10".
void SetGsmDriverName(const char* name);
}
