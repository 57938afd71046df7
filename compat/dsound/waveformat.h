#pragma once
// Inside the layer: the sample formats its capture and playback buffers
// take — plain PCM of 8 or 16 bits, one or two channels, 4 to 192 kHz, its
// block and byte rate consistent.
#include "compat/dsound/dsound.h"

namespace mvcompat {

inline bool ValidFormat(const WAVEFORMATEX* f)
{
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM)
        return false;
    if ((f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || (f->nChannels != 1 && f->nChannels != 2))
        return false;
    if (f->nSamplesPerSec < 4000 || f->nSamplesPerSec > 192000)
        return false;
    return f->nBlockAlign == f->wBitsPerSample / 8 * f->nChannels &&
           f->nAvgBytesPerSec == f->nBlockAlign * f->nSamplesPerSec;
}

}  // namespace mvcompat
