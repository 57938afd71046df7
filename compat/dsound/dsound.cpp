/*
 * Opens OpenAL output devices, creates contexts on them and wraps a device in a DirectSound
 * object. A SoundDevice is either the default output or a loopback device that renders stereo
 * floats on request. It is shared: DirectSound keeps one reference and DirectSoundDevice hands out
 * more, so the device closes when the last holder lets go. Sound buffers come from
 * CreatePlaybackBuffer, which is given the device and the object's one playback context.
 */
#include "compat/dsound/dsound.h"

#include "compat/dsound/comobject.h"
#include "compat/dsound/librarylog.h"
#include "compat/dsound/playback.h"
#include "compat/dsound/sounddevice.h"

#include <AL/alext.h>

#include <mutex>
#include <vector>

const IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

namespace mvcompat {

std::shared_ptr<SoundDevice> SoundDevice::Open(int rate, bool loopback, std::string& error)
{
    if (rate < 8000 || rate > 192000) {
        error = "output rate " + std::to_string(rate) + " Hz is not supported";
        return nullptr;
    }
    // The libraries' messages of this opening go to the log, not the terminal.
    RouteSoundLibraryLogs();
    // A destructor does the draining so that the early error returns are covered as well as
    // success.
    struct DrainOnReturn {
        ~DrainOnReturn() { DrainSoundLibraryLog(); }
    } drain;
    ALCdevice* device = nullptr;
    if (loopback) {
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
            error = "the OpenAL library has no loopback device";
            return nullptr;
        }
        device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (device && !alcIsRenderFormatSupportedSOFT(device, rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
            // No SoundDevice owns the handle yet, so this path must close it itself.
            alcCloseDevice(device);
            error = "the loopback device cannot render stereo floats at " + std::to_string(rate) + " Hz";
            return nullptr;
        }
    } else {
        device = alcOpenDevice(nullptr);
    }
    if (!device) {
        error = loopback ? "the OpenAL loopback device did not open" : "no audio output device could be opened";
        return nullptr;
    }
    return std::shared_ptr<SoundDevice>(new SoundDevice(device, loopback, rate));
}

SoundDevice::~SoundDevice()
{
    // OpenAL expects a device's contexts to be destroyed before it is closed, so a context's owner
    // should hold the SoundDevice for as long as the context lives.
    alcCloseDevice(m_device);
    DrainSoundLibraryLog();
}

ALCcontext* SoundDevice::CreateContext(const int* extraAttributes)
{
    std::vector<ALCint> attributes = {ALC_FREQUENCY, m_rate, ALC_HRTF_SOFT, ALC_FALSE};
    // A loopback device has no output format of its own, so the context must name one; it is the
    // format Open checked for support.
    if (m_loopback) {
        attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                             ALC_FLOAT_SOFT});
    }
    // The extra list is key and value pairs ended by a zero key. Only the key is tested, so a
    // value of 0 is passed on; a null list adds nothing.
    for (const int* a = extraAttributes; a && a[0]; a += 2)
        attributes.insert(attributes.end(), {a[0], a[1]});
    attributes.push_back(0);
    ALCcontext* context = alcCreateContext(m_device, attributes.data());
    DrainSoundLibraryLog();
    return context;
}

namespace {

class DirectSound final : public ComObject<IDirectSound> {
public:
    explicit DirectSound(std::shared_ptr<SoundDevice> device) : m_device(std::move(device)) {}

    const std::shared_ptr<SoundDevice>& Device() const { return m_device; }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return CreatePlaybackBuffer(m_device, m_playback, desc, buffer, outer);
    }

private:
    void* Interface(REFIID riid) override
    {
        return riid == IID_IDirectSound || riid == IID_IUnknown ? static_cast<IDirectSound*>(this) : nullptr;
    }
    std::shared_ptr<SoundDevice> m_device;
    std::mutex m_lock;  // makes the playback context once
    // Declared after m_device and so destroyed before it: this object lets go of the context while
    // it still holds the device.
    std::shared_ptr<PlaybackContext> m_playback;
};

}  // namespace

IDirectSound* CreateDirectSound(std::shared_ptr<SoundDevice> device)
{
    return device ? new DirectSound(std::move(device)) : nullptr;
}

std::shared_ptr<SoundDevice> DirectSoundDevice(IDirectSound* directSound)
{
    // The cast gives null for a null pointer or for an IDirectSound of another class, and the
    // caller then gets an empty pointer.
    auto* object = dynamic_cast<DirectSound*>(directSound);
    return object ? object->Device() : nullptr;
}

}  // namespace mvcompat
