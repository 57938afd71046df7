#pragma once
// One OpenAL Soft output device, shared by the sound system layer and the
// DirectSound object: it stays open while any holder keeps it. A device may
// carry several contexts (the game's sounds and voice chat each keep their
// own listener), made current per thread with ALC_EXT_thread_local_context.
#include "compat/dsound/dsound.h"

#include <AL/alc.h>

#include <cstdint>
#include <memory>
#include <string>

namespace mvcompat {

// Makes the context current on the calling thread for the scope's life and
// puts back the one it had.
class ContextScope {
public:
    explicit ContextScope(ALCcontext* context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ALCcontext* m_previous;
    ALCcontext* m_context;
};

class SoundDevice {
public:
    // A loopback device renders only when asked (stereo 32-bit float at the
    // rate); otherwise the system's default output. Null with a reason.
    static std::shared_ptr<SoundDevice> Open(int rate, bool loopback, std::string& error);
    ~SoundDevice();

    ALCdevice* Handle() const { return m_device; }
    bool IsLoopback() const { return m_loopback; }
    int Rate() const { return m_rate; }
    // A context of its own; extra attributes (key, value pairs ending in 0)
    // come after the device's format. Null on failure.
    ALCcontext* CreateContext(const int* extraAttributes);

    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

private:
    SoundDevice(ALCdevice* device, bool loopback, int rate) : m_device(device), m_loopback(loopback), m_rate(rate) {}
    ALCdevice* m_device;
    bool m_loopback;
    int m_rate;
};

// The DirectSound object on a device, with one reference for the caller.
IDirectSound* CreateDirectSound(std::shared_ptr<SoundDevice> device);
// The device behind a DirectSound object made here, or null.
std::shared_ptr<SoundDevice> DirectSoundDevice(IDirectSound* directSound);

// The service pass of the playback buffers on `device`: each playing buffer
// has at least `framesAhead` frames of the device (and a little more) handed
// to OpenAL past its play cursor. The sound system layer runs it with its own
// pass (before each loopback render, for the frames about to be rendered);
// whoever renders a device of their own runs it before rendering. Any thread.
void ServicePlayback(const SoundDevice& device, int framesAhead);

// The clock (microseconds, any origin) the playback buffers of a loopback
// device keep time by, or null (the default): without one their play cursor
// is what has been rendered. With one it is where a device playing in real
// time would be, up to kLoopbackLeadMilliseconds past what has been rendered:
// a renderer that renders a long stretch at once (a headless client's frame)
// then meets writers that kept the pace of the clock, as a device's periodic
// callback would. What the cursor passes is handed to OpenAL at once, so
// nothing a writer puts behind it is lost. Any thread.
void SetLoopbackClock(int64_t (*microseconds)());
constexpr int kLoopbackLeadMilliseconds = 2000;

}  // namespace mvcompat
