/*
 * Reads buffered keyboard and mouse records from DirectInput 8 and queues them as UI events.
 * Initialize opens the device and allocates the record buffer, Activate acquires it, and Poll
 * fetches records through ReadRecords and turns them into events. Activate sets m_active even when
 * acquiring fails, so that later polls keep trying to get the device back. Device and buffer
 * belong to the object and are released by Shutdown, which Initialize and the destructor also run.
 */
#include "client/mv/ui/input/inputdevicedx8.h"

#include <cstring>

#include "client/mv/ui/input/inputevents.h"
#include "compat/dinput/dinput.h"

namespace {

// Serves as DirectInput's buffer size, the length of m_buffer and the limit per read, so the three
// stay equal.
constexpr DWORD kRecords = 32;

// Creates a device of the given kind with the settings both devices share.
IDirectInputDevice8A* OpenDevice(IDirectInput8A* directInput, HWND window, const GUID& kind,
                                 const DIDATAFORMAT& format)
{
    if (!directInput)
        return nullptr;
    IDirectInputDevice8A* device = nullptr;
    if (FAILED(directInput->CreateDevice(kind, &device, nullptr)) || !device)
        return nullptr;
    // Format and buffer size have to be set before the device is acquired. DirectInput's default
    // buffer size is 0, which would leave GetDeviceData nothing to deliver.
    DIPROPDWORD size{};
    size.diph.dwSize = sizeof(DIPROPDWORD);
    size.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    size.diph.dwHow = DIPH_DEVICE;
    size.dwData = kRecords;
    if (FAILED(device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND)) ||
        FAILED(device->SetDataFormat(&format)) || FAILED(device->SetProperty(DIPROP_BUFFERSIZE, &size.diph))) {
        device->Release();
        return nullptr;
    }
    return device;
}

// Reads the buffer; a lost or unacquired device is deactivated, activated
// and read once more.
template <class Device>
HRESULT ReadRecords(Device& self, IDirectInputDevice8A* device, DIDEVICEOBJECTDATA* buffer, DWORD& read)
{
    read = kRecords;
    HRESULT hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), buffer, &read, 0);
    if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
        // Deactivate also drops held modifiers or click state, as releases may have been missed
        // meanwhile. The result of Activate is not needed: if it failed, the second read fails
        // too.
        self.Deactivate();
        self.Activate();
        // read is capacity on the way in and count on the way out, so it has to be set again.
        read = kRecords;
        hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), buffer, &read, 0);
    }
    // A failed read counts as no records, so the old content of the buffer is not taken for input.
    if (FAILED(hr) || read > kRecords)
        read = 0;
    return hr;
}

} // namespace

KeyboardDeviceDX8::~KeyboardDeviceDX8()
{
    Shutdown();
}

int KeyboardDeviceDX8::Initialize(IDirectInput8A* directInput, HWND window, DWORD)
{
    Shutdown();
    m_device = OpenDevice(directInput, window, GUID_SysKeyboard, c_dfDIKeyboard);
    if (!m_device)
        return -1;
    m_buffer = new DIDEVICEOBJECTDATA[kRecords];
    return 0;
}

int KeyboardDeviceDX8::Shutdown()
{
    // Deactivate needs m_device to unacquire it, so it comes before the release. The pointers are
    // nulled so that a second Shutdown finds nothing to free.
    if (m_active)
        Deactivate();
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
    delete[] m_buffer;
    m_buffer = nullptr;
    return 0;
}

int KeyboardDeviceDX8::Activate()
{
    // Set before the outcome is known: acquiring can fail while the window is in the background,
    // and Poll does nothing on an inactive device.
    m_active = true;
    return m_device && SUCCEEDED(m_device->Acquire()) ? 0 : -1;
}

int KeyboardDeviceDX8::Deactivate()
{
    if (!m_active)
        return 0;
    if (m_device)
        m_device->Unacquire();
    return KeyboardDevice::Deactivate();
}

int KeyboardDeviceDX8::Poll()
{
    if (!m_active)
        return 0;
    if (!m_device || FAILED(ReadRecords(*this, m_device, m_buffer, m_read)))
        return -1;
    for (DWORD i = 0; i < m_read; ++i) {
        const DIDEVICEOBJECTDATA& record = m_buffer[i];
        auto* event = new KeyboardEvent;
        event->KeyCode = static_cast<std::int32_t>(record.dwOfs);
        event->Time = record.dwTimeStamp;
        event->Sequence = record.dwSequence;
        // Stays 0 for other keys, which makes the updates of m_state below change nothing.
        std::uint32_t bit = 0;
        switch (record.dwOfs) {
        case 42:
            bit = eLeftShift;
            break;
        case 54:
            bit = eRightShift;
            break;
        case 29:
            bit = eLeftControl;
            break;
        case 157:
            bit = eRightControl;
            break;
        case 56:
            bit = eLeftAlt;
            break;
        case 184:
            bit = eRightAlt;
            break;
        default:
            break;
        }
        if (record.dwData & 0x80) {
            event->Phase = UIEvent::ePhaseOn;
            event->EventCode = KeyboardEvent::eKeyDown;
            // The state is updated first, so pressing shift itself already carries eModShift. The
            // word is stored per key for the matching release.
            m_state |= bit;
            event->Modifiers = ModifierWord();
            SetKeyModifiers(event->KeyCode, event->Modifiers);
        } else {
            event->Phase = UIEvent::ePhaseOff;
            event->EventCode = KeyboardEvent::eKeyUp;
            m_state &= ~bit;
            // A release repeats the modifiers of its press: with shift down, A down, shift up, A
            // up, the last event still carries shift. It is 0 if no press was recorded since the
            // last Deactivate.
            event->Modifiers = GetKeyModifiers(event->KeyCode);
        }
        if (record.dwSequence > m_sequence)
            m_sequence = record.dwSequence;
        m_queue.insert(event);
    }
    return 0;
}

MouseDeviceDX8::~MouseDeviceDX8()
{
    Shutdown();
}

int MouseDeviceDX8::Initialize(IDirectInput8A* directInput, HWND window, DWORD)
{
    Shutdown();
    std::memset(m_buttons, 0, sizeof m_buttons);
    m_device = OpenDevice(directInput, window, GUID_SysMouse, c_dfDIMouse);
    if (!m_device)
        return -1;
    m_buffer = new DIDEVICEOBJECTDATA[kRecords];
    return 0;
}

int MouseDeviceDX8::Shutdown()
{
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
    delete[] m_buffer;
    m_buffer = nullptr;
    std::memset(m_buttons, 0, sizeof m_buttons);
    return 0;
}

int MouseDeviceDX8::Activate()
{
    m_active = true;
    if (!m_device || FAILED(m_device->Acquire()))
        return -1;
    // Picks up buttons already held at this moment, which produce no press record; without it
    // DownButtons would miss them.
    DIMOUSESTATE state{};
    if (SUCCEEDED(m_device->GetDeviceState(sizeof state, &state)))
        std::memcpy(m_buttons, state.rgbButtons, sizeof m_buttons);
    return 0;
}

int MouseDeviceDX8::Deactivate()
{
    if (!m_active)
        return 0;
    int result = 0;
    if (m_device && SUCCEEDED(m_device->Unacquire()))
        std::memset(m_buttons, 0, sizeof m_buttons);
    else
        result = -1;
    // Runs whether or not unacquiring worked, so the click state is cleared and the device ends
    // inactive in both cases.
    MouseDevice::Deactivate();
    return result;
}

int MouseDeviceDX8::Poll()
{
    if (!m_active)
        return 0;
    if (!m_device || FAILED(ReadRecords(*this, m_device, m_buffer, m_read))) {
        // Events queued earlier are still walked for clicks and drags although this read failed.
        MouseDevice::Poll();
        return -1;
    }
    // Indexed by the offset from DIMOFS_BUTTON0, so the order has to follow DirectInput's button
    // numbers.
    static const std::uint32_t kButtons[4] = {MouseEvent::eButtonLeft, MouseEvent::eButtonRight,
                                              MouseEvent::eButtonMiddle, MouseEvent::eButtonNone};
    for (DWORD i = 0; i < m_read; ++i) {
        const DIDEVICEOBJECTDATA& record = m_buffer[i];
        MouseEvent* event = nullptr;
        // Each axis has its own record, so a diagonal movement gives two move events. The value is
        // relative motion, and the signed cast makes 0xFFFFFFFB into -5.
        if (record.dwOfs == DIMOFS_X || record.dwOfs == DIMOFS_Y) {
            event = new MouseEvent;
            event->EventCode = MouseEvent::eMouseMove;
            const auto motion = static_cast<std::int32_t>(record.dwData);
            (record.dwOfs == DIMOFS_X ? event->LocX : event->LocY) = motion;
        } else if (record.dwOfs >= DIMOFS_BUTTON0 && record.dwOfs <= DIMOFS_BUTTON3) {
            const DWORD index = record.dwOfs - DIMOFS_BUTTON0;
            // Stored before DownButtons is built below, so a press includes its own button and a
            // release does not.
            m_buttons[index] = static_cast<std::uint8_t>(record.dwData);
            event = new MouseEvent;
            event->ButtonID = kButtons[index];
            const bool down = (record.dwData & 0x80) != 0;
            event->Phase = down ? UIEvent::ePhaseOn : UIEvent::ePhaseOff;
            event->EventCode = down ? MouseEvent::eMouseDown : MouseEvent::eMouseUp;
        } else {
            // Other offsets, such as the wheel's, are skipped before an event is allocated.
            continue;
        }
        event->Time = record.dwTimeStamp;
        event->Sequence = record.dwSequence;
        if (m_buttons[0] & 0x80)
            event->DownButtons |= MouseEvent::eButtonLeft;
        if (m_buttons[1] & 0x80)
            event->DownButtons |= MouseEvent::eButtonRight;
        if (m_buttons[2] & 0x80)
            event->DownButtons |= MouseEvent::eButtonMiddle;
        if (record.dwSequence > m_highestSequence)
            m_highestSequence = record.dwSequence;
        m_queue.insert(event);
    }
    // Runs after the whole batch is queued, so presses, moves and releases are walked in queue
    // order.
    MouseDevice::Poll();
    return 0;
}
