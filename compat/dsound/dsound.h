#pragma once
// DirectSound: the object of the sound system's output device, its playback
// buffers with 3D and the listener, and capture.
//
// The DirectSound object stands for the output device: it keeps the device
// open while it is referenced, so it outlives the driver that handed it out.
//
// Playback buffers live in an OpenAL context of their own on that device, so
// their listener (the primary buffer's) is not the sound system's. A
// secondary buffer is a looping ring of its size and PCM format; the device's
// service pass (mvcompat::ServicePlayback, run by the sound system layer with
// its own pass) hands the ring to an OpenAL streaming source ahead of what
// the device renders. The write cursor is the end of what has been handed
// over: bytes before it no longer change what is heard. The play cursor is
// the ring position being rendered. Lock hands out a copy of the span and
// Unlock puts it into the ring, so the writer never races the pass. A 2D
// buffer plays every channel at full gain on its side (mono on both); a 3D
// buffer (mono only) is placed against the listener with z mirrored (the
// client's coordinates are left-handed) and falls off as the inverse of the
// distance between its minimum and maximum distance.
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
#include "compat/d3d9/d3d9types.h"
#include "compat/win32/mmreg.h"
#include "compat/win32/unknwn.h"

#define DS_OK S_OK
// Result codes of both halves.
#define DSERR_ALLOCATED ((HRESULT)0x8878000AL)
#define DSERR_INVALIDCALL ((HRESULT)0x88780032L)
#define DSERR_BADFORMAT ((HRESULT)0x88780064L)
#define DSERR_NODRIVER ((HRESULT)0x88780078L)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001EL)
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046L)
#define DSERR_BUFFERLOST ((HRESULT)0x88780096L)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_GENERIC E_FAIL
#define DSERR_NOINTERFACE E_NOINTERFACE

extern const IID IID_IDirectSound;
extern const IID IID_IDirectSoundCapture;
extern const IID IID_IDirectSoundCaptureBuffer;
extern const IID IID_IDirectSoundNotify;
extern const IID IID_IDirectSoundBuffer;
extern const IID IID_IDirectSound3DBuffer;
extern const IID IID_IDirectSound3DListener;
// The default 3D algorithm: the all-zero GUID.
extern const GUID DS3DALG_DEFAULT;

#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u

#define DSBPLAY_LOOPING 0x00000001u
#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_LOOPING 0x00000004u

#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0

#define DS3DMODE_NORMAL 0x00000000u
#define DS3D_IMMEDIATE 0x00000000u
#define DS3D_DEFERRED 0x00000001u
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;               // DSBCAPS_; the primary buffer takes only CTRL3D besides
    DWORD dwBufferBytes;         // secondary: a whole number of frames, 4 bytes to 16 MB; primary: 0
    DWORD dwReserved;
    const WAVEFORMATEX* lpwfxFormat;   // secondary: PCM, 8 or 16 bits, 1 or 2 channels; primary: null
    GUID guid3DAlgorithm;        // DS3DALG_DEFAULT
};

struct DS3DLISTENER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    float flDistanceFactor;
    float flRolloffFactor;
    float flDopplerFactor;
};

struct IDirectSoundBuffer : IUnknown {
    // As of now; either may be null.
    virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    virtual HRESULT GetVolume(LONG* volume) = 0;
    // A copy of the span of `bytes` at `offset` as one part, or two when it
    // wraps past the end (the second from offset 0); no flags. One lock at a
    // time (DSERR_INVALIDCALL); the primary buffer cannot be locked
    // (DSERR_PRIOLEVELNEEDED).
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                         DWORD flags) = 0;
    // Only DSBPLAY_LOOPING: the ring always loops. From the play cursor.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    // Moves the play cursor; a playing buffer goes on from there.
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    // Hundredths of a decibel, DSBVOLUME_MIN to 0; needs DSBCAPS_CTRLVOLUME.
    virtual HRESULT SetVolume(LONG volume) = 0;
    // The play cursor stays where it was.
    virtual HRESULT Stop() = 0;
    // Puts the parts Lock gave back into the ring (at most their lengths).
    virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;

protected:
    ~IDirectSoundBuffer() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

// A 3D buffer's placement; only DS3D_IMMEDIATE, and only DS3DMODE_NORMAL.
struct IDirectSound3DBuffer : IUnknown {
    virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
    virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
    virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
    // Positive distances; the minimum below the maximum at all times.
    virtual HRESULT SetMinDistance(float distance, DWORD apply) = 0;
    virtual HRESULT SetMaxDistance(float distance, DWORD apply) = 0;

protected:
    ~IDirectSound3DBuffer() = default;
};
using LPDIRECTSOUND3DBUFFER = IDirectSound3DBuffer*;

// The listener of the DirectSound object's buffers, read and written whole.
// Orientation vectors are not zero and not parallel; factors are positive.
struct IDirectSound3DListener : IUnknown {
    virtual HRESULT GetAllParameters(DS3DLISTENER* parameters) = 0;
    virtual HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) = 0;

protected:
    ~IDirectSound3DListener() = default;
};
using LPDIRECTSOUND3DLISTENER = IDirectSound3DListener*;

struct IDirectSound : IUnknown {
    // A secondary buffer, stopped at position 0 and silent (its ring is
    // zeroes), or with DSBCAPS_PRIMARYBUFFER the primary buffer, whose 3D
    // interface (DSBCAPS_CTRL3D) is the listener. `outer` must be null.
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) = 0;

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
