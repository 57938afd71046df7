/*
 * Feeds synthetic raw input to the DirectInput 8 compatibility layer and checks what its keyboard
 * and mouse devices report back. In the input tests, a device opened by the fixture is acquired,
 * events go in through NotifyRawInput, and the results come out as buffered records or as a state
 * snapshot. One window ties this together: it is both the cooperative window of the devices and
 * the target of the events. Data format, cooperative level and buffer size are set before Acquire.
 * The last test checks the calls that must be refused.
 */
#include "compat/dinput/dinput.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class DirectInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
        wc.lpfnWndProc = &DefWindowProcA;
        wc.lpszClassName = "InputWindow";
        RegisterClassExA(&wc);
        hwnd_ = CreateWindowExA(0, "InputWindow", "in", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        // Open asks for DISCL_FOREGROUND, and Acquire refuses such a device while its window is in
        // the background.
        SetForegroundWindow(hwnd_);
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                     reinterpret_cast<void**>(&input_), nullptr),
                  DI_OK);
    }
    void TearDown() override
    {
        // Each entry holds the reference that CreateDevice returned, so one Release per entry
        // balances it. Devices go before the interface that made them, and both before their
        // window.
        for (auto* d : devices_)
            d->Release();
        // TearDown also runs after a failed assertion in SetUp, so the interface may never have
        // been created.
        if (input_)
            input_->Release();
        DestroyWindow(hwnd_);
        UnregisterClassA("InputWindow", nullptr);
    }
    // Returns a configured device that is not yet acquired, or null if creation failed. The
    // fixture owns the reference, so a test must not release it.
    IDirectInputDevice8A* Open(const GUID& which, const DIDATAFORMAT& format, DWORD buffer)
    {
        IDirectInputDevice8A* d = nullptr;
        EXPECT_EQ(input_->CreateDevice(which, &d, nullptr), DI_OK);
        if (!d)
            return nullptr;
        devices_.push_back(d);
        EXPECT_EQ(d->SetDataFormat(&format), DI_OK);
        EXPECT_EQ(d->SetCooperativeLevel(hwnd_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
        // DIPH_DEVICE with object 0 addresses the device as a whole. The value counts records, not
        // bytes: with 2, a third unread event no longer fits.
        DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, buffer};
        EXPECT_EQ(d->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
        return d;
    }
    void Key(uint8_t code, bool down)
    {
        mvcompat::RawInputEvent e{};
        e.kind = mvcompat::RawInputEvent::Key;
        e.hwnd = hwnd_;
        e.scanCode = code;
        e.down = down;
        // A fixed time lets a test compare each record's timestamp with a known number.
        e.time = 77;
        mvcompat::NotifyRawInput(e);
    }
    // Takes up to 32 records out of the device's buffer; flags of 0 remove what is read, so a
    // second call returns only newer events.
    std::vector<DIDEVICEOBJECTDATA> Read(IDirectInputDevice8A* d, HRESULT* hr = nullptr)
    {
        std::vector<DIDEVICEOBJECTDATA> out(32);
        // Capacity on the way in, number of records delivered on the way out.
        DWORD n = 32;
        HRESULT r = d->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), out.data(), &n, 0);
        if (hr)
            *hr = r;
        // Tests for any success code, not just DI_OK, because DI_BUFFEROVERFLOW is a success that
        // still delivers records. A failed call gives an empty vector.
        out.resize(r >= 0 ? n : 0);
        return out;
    }
    HWND hwnd_ = nullptr;
    IDirectInput8A* input_ = nullptr;
    std::vector<IDirectInputDevice8A*> devices_;
};

TEST_F(DirectInputTest, KeyboardRecordsCarryDeviceCodesInOrder)
{
    auto* kb = Open(GUID_SysKeyboard, c_dfDIKeyboard, 32);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    struct Case {
        uint8_t code;
        bool down;
    } presses[] = {{DIK_LSHIFT, true}, {DIK_RSHIFT, true}, {DIK_RCONTROL, true}, {DIK_RMENU, true},
                   {DIK_A, true},      {DIK_A, false}};
    for (const Case& c : presses)
        Key(c.code, c.down);
    auto records = Read(kb);
    ASSERT_EQ(records.size(), 6u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].dwOfs, presses[i].code);
        // Only the high bit of the data says whether the key is down, so the other bits are masked
        // off.
        EXPECT_EQ(records[i].dwData & 0x80, presses[i].down ? 0x80u : 0u);
        EXPECT_EQ(records[i].dwTimeStamp, 77u);
        if (i) {
            EXPECT_GT(records[i].dwSequence, records[i - 1].dwSequence);
        }
    }
    BYTE state[256];
    ASSERT_EQ(kb->GetDeviceState(sizeof state, state), DI_OK);
    // Right Control was pressed and not released, so it still reads as down, while A went down and
    // up again.
    EXPECT_EQ(state[DIK_RCONTROL], 0x80);
    EXPECT_EQ(state[DIK_A], 0);
    EXPECT_TRUE(Read(kb).empty());  // taken
}

TEST_F(DirectInputTest, DeactivationLosesInputUntilReacquired)
{
    auto* kb = Open(GUID_SysKeyboard, c_dfDIKeyboard, 32);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    mvcompat::RawInputEvent lost{};
    lost.kind = mvcompat::RawInputEvent::Deactivated;
    lost.hwnd = hwnd_;
    mvcompat::NotifyRawInput(lost);
    HRESULT hr;
    // The records do not matter here; the call is made for its result code.
    Read(kb, &hr);
    EXPECT_EQ(hr, DIERR_INPUTLOST);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    Key(DIK_ESCAPE, true);
    auto records = Read(kb, &hr);
    EXPECT_EQ(hr, DI_OK);
    // Exactly one record: the press that followed the second Acquire.
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(kb->Unacquire(), DI_OK);
    // Giving up the device on purpose answers with a different code from losing it to
    // deactivation.
    Read(kb, &hr);
    EXPECT_EQ(hr, DIERR_NOTACQUIRED);
}

TEST_F(DirectInputTest, MouseAxesAndButtons)
{
    auto* mouse = Open(GUID_SysMouse, c_dfDIMouse, 32);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // One event object serves all three notifications. The kind is changed each time, and fields
    // set for an earlier kind stay filled in.
    mvcompat::RawInputEvent e{};
    e.hwnd = hwnd_;
    e.kind = mvcompat::RawInputEvent::MouseMotion;
    e.dx = 5;
    e.dy = -3;
    mvcompat::NotifyRawInput(e);
    e.kind = mvcompat::RawInputEvent::MouseButton;
    e.button = 1;
    e.down = true;
    mvcompat::NotifyRawInput(e);
    e.kind = mvcompat::RawInputEvent::MouseWheel;
    e.wheel = -120;
    mvcompat::NotifyRawInput(e);
    auto records = Read(mouse);
    // Three events make four records, because the motion is split into one for X and one for Y.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].dwOfs, static_cast<DWORD>(DIMOFS_X));
    EXPECT_EQ(static_cast<LONG>(records[0].dwData), 5);
    EXPECT_EQ(records[1].dwOfs, static_cast<DWORD>(DIMOFS_Y));
    // dwData is unsigned, so -3 arrives as 0xFFFFFFFD and must be cast back before comparing.
    EXPECT_EQ(static_cast<LONG>(records[1].dwData), -3);
    EXPECT_EQ(records[2].dwOfs, static_cast<DWORD>(DIMOFS_BUTTON1));
    EXPECT_EQ(records[2].dwData, 0x80u);
    EXPECT_EQ(records[3].dwOfs, static_cast<DWORD>(DIMOFS_Z));
    DIMOUSESTATE state;
    // The snapshot is kept apart from the buffer: the records have already been taken, yet the
    // motion is still reported.
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 5);
    EXPECT_EQ(state.lY, -3);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 0);  // relative: moved nothing since
}

TEST_F(DirectInputTest, FullBufferKeepsTheOldestAndSaysSo)
{
    auto* kb = Open(GUID_SysKeyboard, c_dfDIKeyboard, 2);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    // Three presses into room for two: 0x02 and 0x03 stay, and 0x04 is dropped.
    Key(0x02, true);
    Key(0x03, true);
    Key(0x04, true);
    HRESULT hr;
    auto records = Read(kb, &hr);
    EXPECT_EQ(hr, DI_BUFFEROVERFLOW);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].dwOfs, 0x02u);
    EXPECT_EQ(records[1].dwOfs, 0x03u);
}

TEST_F(DirectInputTest, RefusedCalls)
{
    IDirectInput8A* other = nullptr;
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, reinterpret_cast<void**>(&other), nullptr),
              DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(other, nullptr);
    IDirectInputDevice8A* d = nullptr;
    const GUID joystick = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(input_->CreateDevice(joystick, &d, nullptr), DIERR_DEVICENOTREG);
    ASSERT_EQ(input_->CreateDevice(GUID_SysMouse, &d, nullptr), DI_OK);
    // This device was not made by Open, so it is added by hand for TearDown to release.
    devices_.push_back(d);
    EXPECT_EQ(d->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
    // A keyboard layout does not fit a mouse, and the refusal leaves the device able to take the
    // right format below.
    EXPECT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
    EXPECT_EQ(d->SetCooperativeLevel(hwnd_, DISCL_NONEXCLUSIVE | DISCL_EXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    // A foreground device of a window in the background is refused.
    ASSERT_EQ(d->SetDataFormat(&c_dfDIMouse), DI_OK);
    // Created without WS_VISIBLE and never brought to the front, so it cannot be the foreground
    // window.
    HWND back = CreateWindowExA(0, "InputWindow", "b", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(d->SetCooperativeLevel(back, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(d->Acquire(), DIERR_OTHERAPPHASPRIO);
    // Must go before TearDown, since a window class cannot be unregistered while one of its
    // windows exists.
    DestroyWindow(back);
}

}  // namespace
