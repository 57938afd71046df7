#pragma once
// The DirectSound object of the sound system's output device. The object
// stands for the device: it keeps the device open while it is referenced, so
// it outlives the driver that handed it out. Buffers, cursors, 3D and capture
// are not here.
#include "compat/win32/unknwn.h"

#define DS_OK S_OK

extern const IID IID_IDirectSound;

struct IDirectSound : IUnknown {
protected:
    ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;
