#pragma once
// DirectSound: the object of the sound system's output device, and capture.
//
// The DirectSound object stands for the output device: it keeps the device
// open while it is referenced, so it outlives the driver that handed it out.
// Playback buffers, cursors and 3D are not here.
//
// Capture runs on SDL's audio capture (the system's default capture device,
// or what SDL_AUDIODRIVER names). A capture buffer is a looping ring of the
// size and PCM format it was made with: SDL's capture thread writes into it
// in that format, and each position notification's event is signalled as the
// write position passes its offset, once per pass. The read position is the
// write position: every byte behind it has been captured. Lock copies the
// span out, so that the reader never races the capture thread. The notify
// interface is the capture buffer's own (QueryInterface), sharing its
// reference count. Every object is counted: born with one reference for its
// creator, deleted by its last Release.
#include "compat/win32/mmreg.h"
#include "compat/win32/unknwn.h"

#define DS_OK S_OK
// Result codes of both halves.
#define DSERR_ALLOCATED ((HRESULT)0x8878000AL)
#define DSERR_INVALIDCALL ((HRESULT)0x88780032L)
#define DSERR_BADFORMAT ((HRESULT)0x88780064L)
#define DSERR_NODRIVER ((HRESULT)0x88780078L)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_GENERIC E_FAIL
#define DSERR_NOINTERFACE E_NOINTERFACE

extern const IID IID_IDirectSound;
extern const IID IID_IDirectSoundCapture;
extern const IID IID_IDirectSoundCaptureBuffer;
extern const IID IID_IDirectSoundNotify;

struct IDirectSound : IUnknown {
protected:
    ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;

#define DSCBSTART_LOOPING 0x00000001u
#define DSCBSTATUS_CAPTURING 0x00000001u
#define DSCBSTATUS_LOOPING 0x00000002u
#define DSCBLOCK_ENTIREBUFFER 0x00000001u

struct DSCBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;               // none are known: must be 0
    DWORD dwBufferBytes;         // a whole number of sample frames
    DWORD dwReserved;
    const WAVEFORMATEX* lpwfxFormat;   // PCM, 8 or 16 bits, 1 or 2 channels
    DWORD dwFXCount;             // capture effects: none
    void* lpDSCFXDesc;
};

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
};

struct IDirectSoundCaptureBuffer : IUnknown {
    // Both positions are the ring's write offset.
    virtual HRESULT GetCurrentPosition(DWORD* capturePosition, DWORD* readPosition) = 0;
    // Copies the format out (at most `size` bytes); `written` may be null.
    virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // The span of `bytes` at `offset` as one part, or two when it wraps past
    // the end (the second from offset 0). One lock at a time.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                         DWORD flags) = 0;
    // Only DSCBSTART_LOOPING: the ring is always looping.
    virtual HRESULT Start(DWORD flags) = 0;
    // Capture stops delivering; the positions stay where they are.
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;

protected:
    ~IDirectSoundCaptureBuffer() = default;
};
using LPDIRECTSOUNDCAPTUREBUFFER = IDirectSoundCaptureBuffer*;

struct IDirectSoundNotify : IUnknown {
    // Replaces the positions; only while the buffer is stopped. Offsets lie
    // inside the buffer; the events are signalled, never reset, by the layer.
    virtual HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) = 0;

protected:
    ~IDirectSoundNotify() = default;
};
using LPDIRECTSOUNDNOTIFY = IDirectSoundNotify*;

struct IDirectSoundCapture : IUnknown {
    // Opens the capture device in the buffer's format; the buffer comes
    // stopped. `outer` must be null.
    virtual HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                                        IUnknown* outer) = 0;

protected:
    ~IDirectSoundCapture() = default;
};
using LPDIRECTSOUNDCAPTURE = IDirectSoundCapture*;

// The capture device object: null or the all-zero GUID for the default
// capture device, the only one there is. DSERR_NODRIVER when SDL's audio does
// not start or another device is named.
HRESULT DirectSoundCaptureCreate(const GUID* device, IDirectSoundCapture** capture, IUnknown* outer);
