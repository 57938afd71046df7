/*
 * Turns the window layer's raw input events into current state and queued records for keyboard and
 * mouse devices. The first Factory registers Observe, which hands each event to the live devices
 * listed in g_devices; Feed updates a device's state and queue, and callers read them through
 * GetDeviceState and GetDeviceData. One mutex, g_lock, guards the registry, the sequence counter
 * and the devices' changing state. A device needs SetDataFormat before Acquire, takes in input
 * only while acquired, and needs a nonzero buffer size before GetDeviceData gives records.
 */
#include "compat/dinput/dinput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID DIPROP_BUFFERSIZE_ID = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// SetDataFormat compares addresses, not contents, so these two objects act as tokens: a caller's
// copy with equal fields is refused.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 16, 0x2 /* DIDF_RELAXIS */, 256, 256, nullptr};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 16, 0x2, sizeof(DIMOUSESTATE), 7, nullptr};

namespace {

const GUID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
std::mutex g_lock;
// Shared by the devices, so a reader can merge keyboard and mouse records in order of arrival by
// dwSequence. A record dropped for lack of room uses no number.
DWORD g_sequence = 0;

class Device;
std::set<Device*> g_devices;

// Born with one reference, which goes to the caller of CreateDevice. It holds no reference to its
// Factory and may outlive it.
class Device final : public IDirectInputDevice8A {
public:
    explicit Device(bool keyboard) : keyboard_(keyboard)
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_devices.insert(this);
    }

    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid != kUnknown)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG AddRef() override
    {
        // The mutex is not recursive, so AddRef and Release must not be called with g_lock held,
        // for instance from Feed.
        std::lock_guard<std::mutex> lock(g_lock);
        return ++refs_;
    }
    ULONG Release() override
    {
        ULONG left;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            left = --refs_;
            // The count reaches zero and the device leaves the registry under the same lock, so
            // Observe cannot feed a device that is about to go. The delete itself waits until the
            // lock is released.
            if (left == 0)
                g_devices.erase(this);
        }
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override
    {
        const bool exclusive = flags & DISCL_EXCLUSIVE, shared = flags & DISCL_NONEXCLUSIVE;
        const bool fore = flags & DISCL_FOREGROUND, back = flags & DISCL_BACKGROUND;
        // Equal values mean that both or neither flag of a pair was given. DISCL_NONEXCLUSIVE with
        // DISCL_FOREGROUND (2 + 4) passes if the window is valid; DISCL_FOREGROUND alone leaves
        // exclusive and shared both false and is refused. A background device may pass any window
        // handle, even null.
        if (exclusive == shared || fore == back || (fore && !IsWindow(hwnd)))
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(g_lock);
        hwnd_ = hwnd;
        foreground_ = fore;
        return DI_OK;
    }

    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override
    {
        if (format != (keyboard_ ? &c_dfDIKeyboard : &c_dfDIMouse))
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(g_lock);
        if (acquired_)
            return DIERR_INVALIDPARAM;  // DIERR_ACQUIRED on Windows
        formatSet_ = true;
        return DI_OK;
    }

    HRESULT SetProperty(REFGUID property, LPCDIPROPHEADER header) override
    {
        if (property != DIPROP_BUFFERSIZE || !header || header->dwSize != sizeof(DIPROPDWORD) ||
            header->dwHeaderSize != sizeof(DIPROPHEADER) || header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(g_lock);
        // The dwSize check above is what permits this cast: the header is the first member of a
        // DIPROPDWORD. The capacity counts records, not bytes.
        capacity_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        // Shrinking drops the newest records, the same end that Record sacrifices when full: five
        // records cut to a capacity of 3 leave the oldest three.
        while (buffer_.size() > capacity_)
            buffer_.pop_back();
        return DI_OK;
    }

    HRESULT GetProperty(REFGUID property, DIPROPHEADER* header) override
    {
        if (property != DIPROP_BUFFERSIZE || !header || header->dwSize != sizeof(DIPROPDWORD))
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(g_lock);
        reinterpret_cast<DIPROPDWORD*>(header)->dwData = capacity_;
        return DI_OK;
    }

    HRESULT Acquire() override
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!formatSet_)
            return DIERR_INVALIDPARAM;
        // A repeated Acquire leaves before the resets below, so records still waiting to be read
        // survive it.
        if (acquired_)
            return S_FALSE;
        if (foreground_ && GetForegroundWindow() != hwnd_)
            return DIERR_OTHERAPPHASPRIO;
        acquired_ = true;
        lost_ = false;
        // Records and motion gathered before the device was lost or released must not be read as
        // new input.
        buffer_.clear();
        overflow_ = false;
        std::memset(&mouse_, 0, sizeof mouse_);
        return DI_OK;
    }

    HRESULT Unacquire() override
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!acquired_)
            return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, LPVOID data) override
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!data || size != (keyboard_ ? 256u : sizeof(DIMOUSESTATE)))
            return DIERR_INVALIDPARAM;
        if (HRESULT hr = Readable(); hr != DI_OK)
            return hr;
        if (keyboard_) {
            std::memcpy(data, keys_, 256);
        } else {
            std::memcpy(data, &mouse_, sizeof mouse_);
            // Axes are relative: each read takes what moved since the last.
            mouse_.lX = mouse_.lY = mouse_.lZ = 0;
        }
        return DI_OK;
    }

    HRESULT GetDeviceData(DWORD recordSize, LPDIDEVICEOBJECTDATA data, DWORD* count, DWORD flags) override
    {
        if (recordSize != sizeof(DIDEVICEOBJECTDATA) || !count)
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(g_lock);
        if (HRESULT hr = Readable(); hr != DI_OK)
            return hr;
        if (capacity_ == 0)
            return DIERR_INVALIDPARAM;  // DIERR_NOTBUFFERED on Windows
        const bool peek = flags & DIGDD_PEEK;
        DWORD n = 0;
        // Without an output array the records are only counted and, unless peeking, discarded. The
        // count is capped by what is queued, so INFINITE empties the queue and returns how many
        // records it held.
        if (!data) {
            n = static_cast<DWORD>(std::min<size_t>(buffer_.size(), *count));
            if (!peek)
                buffer_.erase(buffer_.begin(), buffer_.begin() + n);
        } else {
            while (n < *count && n < buffer_.size()) {
                data[n] = buffer_[n];
                ++n;
            }
            if (!peek)
                buffer_.erase(buffer_.begin(), buffer_.begin() + n);
        }
        *count = n;
        // DI_BUFFEROVERFLOW is a success code: the records and *count are valid, but later ones
        // were lost. A peek leaves the flag set for the next real read to report.
        HRESULT result = overflow_ ? DI_BUFFEROVERFLOW : DI_OK;
        if (!peek)
            overflow_ = false;
        return result;
    }

    HRESULT Poll() override { return DI_NOEFFECT; }

    // Called with g_lock held.
    void Feed(const mvcompat::RawInputEvent& e)
    {
        if (e.kind == mvcompat::RawInputEvent::Deactivated) {
            // A background device ignores deactivation and stays acquired. For a foreground
            // device, lost_ makes Readable answer DIERR_INPUTLOST until an Acquire succeeds.
            if (foreground_ && e.hwnd == hwnd_ && acquired_) {
                acquired_ = false;
                lost_ = true;
            }
            return;
        }
        if (!acquired_ || (foreground_ && e.hwnd != hwnd_))
            return;
        if (keyboard_) {
            if (e.kind != mvcompat::RawInputEvent::Key)
                return;
            keys_[e.scanCode] = e.down ? 0x80 : 0;
            Record(e.scanCode, e.down ? 0x80 : 0, e.time);
            return;
        }
        switch (e.kind) {
        case mvcompat::RawInputEvent::MouseMotion:
            // Motion is kept twice: summed here for GetDeviceState, and as one record per moved
            // axis for GetDeviceData. Reading one does not consume the other.
            mouse_.lX += e.dx;
            mouse_.lY += e.dy;
            if (e.dx)
                Record(DIMOFS_X, static_cast<DWORD>(e.dx), e.time);
            if (e.dy)
                Record(DIMOFS_Y, static_cast<DWORD>(e.dy), e.time);
            break;
        case mvcompat::RawInputEvent::MouseWheel:
            mouse_.lZ += e.wheel;
            Record(DIMOFS_Z, static_cast<DWORD>(e.wheel), e.time);
            break;
        case mvcompat::RawInputEvent::MouseButton:
            // rgbButtons has four entries, so a higher button number would write past it. Button 2
            // is recorded at offset 12 + 2 = 14, which is DIMOFS_BUTTON2.
            if (e.button > 3)
                return;
            mouse_.rgbButtons[e.button] = e.down ? 0x80 : 0;
            Record(DIMOFS_BUTTON0 + e.button, e.down ? 0x80 : 0, e.time);
            break;
        default:
            break;
        }
    }

private:
    ~Device() = default;

    HRESULT Readable() const
    {
        if (acquired_)
            return DI_OK;
        return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
    }

    void Record(DWORD offset, DWORD value, DWORD time)
    {
        // A full buffer keeps what it has; the newest records are lost.
        if (buffer_.size() >= capacity_) {
            // Stays set until a read that is not a peek, or the next successful Acquire, clears
            // it.
            overflow_ = true;
            return;
        }
        buffer_.push_back({offset, value, time, ++g_sequence, 0});
    }

    const bool keyboard_;
    ULONG refs_ = 1;
    HWND hwnd_ = nullptr;
    bool foreground_ = false;
    bool formatSet_ = false;
    bool acquired_ = false;
    bool lost_ = false;
    bool overflow_ = false;
    DWORD capacity_ = 0;
    std::deque<DIDEVICEOBJECTDATA> buffer_;
    BYTE keys_[256] = {};
    DIMOUSESTATE mouse_{};
};

void Observe(const mvcompat::RawInputEvent& e, void*)
{
    // Held across the whole loop, so no device can be added or removed while the set is walked;
    // Feed relies on it too.
    std::lock_guard<std::mutex> lock(g_lock);
    for (Device* d : g_devices)
        d->Feed(e);
}

class Factory final : public IDirectInput8A {
public:
    Factory()
    {
        static std::once_flag once;
        // Registered once per process, however many factories are made; a second registration
        // would feed each event to the devices twice.
        std::call_once(once, [] { mvcompat::AddRawInputObserver(&Observe, nullptr); });
    }
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid != kUnknown && riid != IID_IDirectInput8A)
            return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override
    {
        if (!out || outer)
            return DIERR_INVALIDPARAM;
        *out = nullptr;
        // The new device's single reference passes to the caller, and its constructor has already
        // entered it in g_devices. It ignores input until it is acquired.
        if (device == GUID_SysKeyboard)
            *out = new Device(true);
        else if (device == GUID_SysMouse)
            *out = new Device(false);
        else
            return DIERR_DEVICENOTREG;
        return DI_OK;
    }

private:
    ~Factory() = default;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return DIERR_INVALIDPARAM;
    if (version != DIRECTINPUT_VERSION)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (iid != IID_IDirectInput8A)
        return DIERR_NOINTERFACE;
    *out = static_cast<IDirectInput8A*>(new Factory);
    return DI_OK;
}
