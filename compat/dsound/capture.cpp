/*
 * Records from the default capture device through SDL into a ring buffer that callers read by
 * locking ranges. DirectSoundCaptureCreate starts SDL's audio and makes a Capture, which makes
 * CaptureBuffers; each buffer holds a reference to its Capture, so audio stays up until the last
 * buffer has closed its device. SDL's thread enters at Captured and Write, which fill the ring,
 * move m_write and signal the notification events. m_lock separates that thread from the callers.
 * Notification positions must be set while the buffer is stopped.
 */
#include "compat/dsound/comobject.h"
#include "compat/dsound/dsound.h"
#include "compat/dsound/waveformat.h"
#include "compat/win32/kernel.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

const IID IID_IDirectSoundCapture = {0xB0210781, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const IID IID_IDirectSoundCaptureBuffer = {0xB0210782, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const IID IID_IDirectSoundNotify = {0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

namespace {

using mvcompat::ComObject;
using mvcompat::ValidFormat;

// Sample frames per SDL capture callback: small against a notification
// interval (2048 bytes at the voice chat's formats), so each is signalled
// close to when its offset is passed.
constexpr int kCallbackFrames = 256;
// The largest capture ring: 16 s of 16-bit stereo at 48 kHz, far above the
// voice chat's 44096 bytes.
constexpr DWORD kMaxBufferBytes = 16u * 48000u * 4u;

// SDL keeps per-thread data (its error text) for every thread that calls it
// and frees it only for its own threads: a thread of ours that called it
// frees its share as it ends.
void CallingSdl()
{
    struct Cleanup {
        ~Cleanup() { SDL_TLSCleanup(); }
    };
    // Built on a thread's first call here and destroyed as that thread exits, which is when the
    // SDL cleanup runs. Later calls on the same thread cost next to nothing.
    thread_local Cleanup cleanup;
    (void)cleanup;
}

bool IsDefaultDevice(const GUID* device)
{
    static const GUID zero = {};
    // A null pointer and the all-zero GUID both mean the default device; DirectSoundCaptureCreate
    // refuses any other.
    return !device || *device == zero;
}


class CaptureBuffer final : public ComObject<IDirectSoundCaptureBuffer, IDirectSoundNotify> {
public:
    // Holds a reference to its capture object, which keeps SDL's audio up.
    // The ring starts as the format's silence: a reader ahead of what was
    // captured reads quiet, not a full-scale step (0 is the 8-bit floor).
    CaptureBuffer(IDirectSoundCapture* parent, const WAVEFORMATEX& format, DWORD bytes)
        : m_parent(parent), m_format(format), m_ring(bytes, format.wBitsPerSample == 8 ? 0x80 : 0x00),
          m_staging(bytes)
    {
        m_parent->AddRef();
    }

    // Opens SDL's capture device in the buffer's format, paused.
    HRESULT Open()
    {
        SDL_AudioSpec want = {};
        want.freq = int(m_format.nSamplesPerSec);
        want.format = m_format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = Uint8(m_format.nChannels);
        want.samples = kCallbackFrames;
        want.callback = &CaptureBuffer::Captured;
        want.userdata = this;
        SDL_AudioSpec have = {};
        CallingSdl();
        // The final 0 allows no change of format, so SDL converts where the hardware differs and
        // Write receives exactly the bytes the ring is laid out for. A null name picks the default
        // device, 1 asks for capture, and a returned id of 0 means failure.
        m_device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        return m_device ? DS_OK : DSERR_NODRIVER;
    }

    HRESULT GetCurrentPosition(DWORD* capturePosition, DWORD* readPosition) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Both positions are the same: Write copies the data and advances m_write under one lock,
        // so the bytes before it are ready to read.
        if (capturePosition)
            *capturePosition = m_write;
        if (readPosition)
            *readPosition = m_write;
        return DS_OK;
    }

    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override
    {
        // A smaller size gets a truncated copy. With a null format, *written receives the full
        // size needed instead.
        const DWORD bytes = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
        if (format)
            std::memcpy(format, &m_format, bytes);
        if (written)
            *written = format ? bytes : DWORD(sizeof(WAVEFORMATEX));
        return format || written ? DS_OK : DSERR_INVALIDPARAM;
    }

    HRESULT GetStatus(DWORD* status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_lock);
        *status = m_running ? DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING : 0;
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override
    {
        const DWORD size = DWORD(m_ring.size());
        if (flags & DSCBLOCK_ENTIREBUFFER)
            bytes = size;
        // Testing offset against size first keeps size - offset below from wrapping round, as both
        // are unsigned.
        if (!part1 || !bytes1 || offset >= size || bytes == 0 || bytes > size || (flags & ~DSCBLOCK_ENTIREBUFFER))
            return DSERR_INVALIDPARAM;
        // A range past the end continues at the start of the ring. With a ring of 1000 bytes,
        // offset 900 and 300 bytes, the first part is 100 bytes from 900 and the second is 200
        // bytes from 0.
        const DWORD first = std::min(bytes, size - offset);
        const DWORD second = bytes - first;
        if (second > 0 && (!part2 || !bytes2))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_lock);
        // There is one staging area, so a second lock before Unlock would overwrite the bytes the
        // first caller is still reading.
        if (m_locked)
            return DSERR_INVALIDCALL;
        m_locked = true;
        // The caller gets a copy, not the ring, so Write can go on recording while the caller
        // reads without m_lock. Unlock copies nothing back: changes made to the parts never reach
        // the ring.
        std::memcpy(m_staging.data(), m_ring.data() + offset, first);
        std::memcpy(m_staging.data() + first, m_ring.data(), second);
        *part1 = m_staging.data();
        *bytes1 = first;
        if (part2)
            *part2 = second ? m_staging.data() + first : nullptr;
        if (bytes2)
            *bytes2 = second;
        return DS_OK;
    }

    HRESULT Unlock(void* part1, DWORD, void*, DWORD) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first part always begins at the start of the staging area, so its address alone
        // identifies the lock; the sizes and the second part are ignored.
        if (!m_locked || part1 != m_staging.data())
            return DSERR_INVALIDPARAM;
        m_locked = false;
        return DS_OK;
    }

    HRESULT Start(DWORD flags) override
    {
        if (flags & ~DSCBSTART_LOOPING)
            return DSERR_INVALIDPARAM;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set before the device is unpaused, or Write would discard the first callbacks. The
            // position is not reset, so recording resumes where Stop left it.
            m_running = true;
        }
        SDL_PauseAudioDevice(m_device, 0);
        return DS_OK;
    }

    HRESULT Stop() override
    {
        // Once the pause returns SDL runs no more callbacks.
        CallingSdl();
        // Done before taking m_lock: SDL waits here for a running callback, and that callback may
        // itself be waiting for m_lock in Write.
        SDL_PauseAudioDevice(m_device, 1);
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        return DS_OK;
    }

    HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) override
    {
        if (count > 0 && !positions)
            return DSERR_INVALIDPARAM;
        if (count > m_ring.size())   // at most one per byte
            return DSERR_INVALIDPARAM;
        // Checks and sorting work on a copy, so a refused call leaves the earlier list in place. A
        // count of 0 clears the list. The event handles are stored as given, not duplicated.
        std::vector<DSBPOSITIONNOTIFY> sorted(positions, positions + count);
        for (const DSBPOSITIONNOTIFY& p : sorted) {
            if (p.dwOffset >= m_ring.size() || !p.hEventNotify)
                return DSERR_INVALIDPARAM;
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const DSBPOSITIONNOTIFY& a, const DSBPOSITIONNOTIFY& b) { return a.dwOffset < b.dwOffset; });
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_running)
            return DSERR_INVALIDCALL;
        m_notifications = std::move(sorted);
        return DS_OK;
    }

private:
    ~CaptureBuffer() override
    {
        CallingSdl();
        // The device closes first because its callback uses this object's members, and because
        // releasing the parent may shut down SDL's audio. The id is still 0 when Open failed.
        if (m_device)
            SDL_CloseAudioDevice(m_device);   // waits for SDL's capture thread
        m_parent->Release();
    }

    void* Interface(REFIID riid) override
    {
        // The casts matter: the two interface bases lie at different addresses, and a void pointer
        // keeps no type to correct it later. IUnknown is answered with the same base each time, so
        // callers can compare identities.
        if (riid == IID_IDirectSoundCaptureBuffer || riid == IID_IUnknown)
            return static_cast<IDirectSoundCaptureBuffer*>(this);
        if (riid == IID_IDirectSoundNotify)
            return static_cast<IDirectSoundNotify*>(this);
        return nullptr;
    }

    static void SDLCALL Captured(void* user, Uint8* stream, int length)
    {
        static_cast<CaptureBuffer*>(user)->Write(stream, DWORD(length));
    }

    // On SDL's capture thread.
    void Write(const Uint8* data, DWORD length)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Callbacks that arrive while the buffer is not marked running leave the ring and position
        // untouched.
        if (!m_running)
            return;
        const DWORD size = DWORD(m_ring.size());
        const DWORD start = m_write;
        // A callback larger than the ring keeps only its newest bytes.
        if (length > size) {
            data += length - size;
            length = size;
        }
        const DWORD first = std::min(length, size - start);
        std::memcpy(m_ring.data() + start, data, first);
        std::memcpy(m_ring.data(), data + first, length - first);
        m_write = (start + length) % size;
        // An offset is passed once the byte at it has been written.
        for (const DSBPOSITIONNOTIFY& p : m_notifications) {
            // The left side is how far the offset lies ahead of start, wrapping included; adding
            // size first keeps the unsigned sum from going below zero. With size 1000, start 900
            // and length 200, offset 50 gives 150 and is signalled, while offset 100 gives 200 and
            // waits for the next callback.
            if ((p.dwOffset + size - start) % size < length)
                SetEvent(p.hEventNotify);
        }
    }

    IDirectSoundCapture* const m_parent;
    const WAVEFORMATEX m_format;
    // 0 until Open succeeds.
    SDL_AudioDeviceID m_device = 0;
    std::mutex m_lock;   // the ring, the positions, the notifications, the state
    std::vector<Uint8> m_ring;
    std::vector<Uint8> m_staging;
    // The next byte to be written, always below the ring's size.
    DWORD m_write = 0;
    bool m_running = false;
    bool m_locked = false;
    std::vector<DSBPOSITIONNOTIFY> m_notifications;
};

class Capture final : public ComObject<IDirectSoundCapture> {
public:
    Capture() = default;

    HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                                IUnknown* outer) override
    {
        if (!buffer)
            return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (!desc || outer || desc->dwFlags != 0 || desc->dwFXCount != 0)
            return DSERR_INVALIDPARAM;
        if (!ValidFormat(desc->lpwfxFormat))
            return DSERR_BADFORMAT;
        const DWORD bytes = desc->dwBufferBytes;
        // The ring must hold whole sample frames: with 4-byte frames 44096 bytes make 11024, while
        // 44098 are refused.
        if (bytes == 0 || bytes > kMaxBufferBytes || bytes % desc->lpwfxFormat->nBlockAlign != 0)
            return DSERR_INVALIDPARAM;
        auto* made = new (std::nothrow) CaptureBuffer(this, *desc->lpwfxFormat, bytes);
        if (!made)
            return DSERR_OUTOFMEMORY;
        const HRESULT opened = made->Open();
        if (FAILED(opened)) {
            // Drops the only reference, which destroys the buffer and gives back its reference to
            // this object.
            made->Release();
            return opened;
        }
        *buffer = made;
        return DS_OK;
    }

private:
    ~Capture() override
    {
        CallingSdl();
        // Balances the SDL_InitSubSystem in DirectSoundCaptureCreate; SDL counts these calls, so
        // other users of its audio are not cut off.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void* Interface(REFIID riid) override
    {
        return riid == IID_IDirectSoundCapture || riid == IID_IUnknown ? static_cast<IDirectSoundCapture*>(this)
                                                                        : nullptr;
    }
};

}  // namespace

HRESULT DirectSoundCaptureCreate(const GUID* device, IDirectSoundCapture** capture, IUnknown* outer)
{
    if (!capture)
        return DSERR_INVALIDPARAM;
    *capture = nullptr;
    if (outer)
        return DSERR_INVALIDPARAM;
    if (!IsDefaultDevice(device))
        return DSERR_NODRIVER;
    CallingSdl();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return DSERR_NODRIVER;
    auto* made = new (std::nothrow) Capture();
    if (!made) {
        // No Capture exists whose destructor would balance the successful start, so it is undone
        // here.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return DSERR_OUTOFMEMORY;
    }
    *capture = made;
    return DS_OK;
}
