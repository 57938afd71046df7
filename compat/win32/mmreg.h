#pragma once
// The wave format record that the sound layers share: capture buffers and
// the codec manager describe their PCM with it.
#include "compat/win32/wintypes.h"

#define WAVE_FORMAT_PCM ((WORD)1)

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;   // bytes of format-specific data after the record
};
#pragma pack(pop)
