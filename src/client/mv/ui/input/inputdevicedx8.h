/*
 * Backs the keyboard and mouse devices with DirectInput: Initialize opens, Activate acquires, Poll
 * queues events and Shutdown releases.
 */
#pragma once
// The keyboard and mouse read from DirectInput 8's buffered device data.
#include "client/mv/ui/input/inputdevice.h"
#include "compat/win32/wintypes.h"

// Forward declarations suffice for the pointers below and keep dinput.h out of this header.
struct IDirectInput8A;
struct IDirectInputDevice8A;
struct DIDEVICEOBJECTDATA;

class KeyboardDeviceDX8 : public KeyboardDevice {
public:
    ~KeyboardDeviceDX8() override;
    int Activate() override;
    int Deactivate() override;
    int Poll() override;
    virtual int Initialize(IDirectInput8A* directInput, HWND window, DWORD deviceFlag);
    virtual int Shutdown();

private:
    IDirectInputDevice8A* m_device = nullptr;
    // Owned; allocated by Initialize once the device is open.
    DIDEVICEOBJECTDATA* m_buffer = nullptr;
    DWORD m_read = 0;
};

class MouseDeviceDX8 : public MouseDevice {
public:
    ~MouseDeviceDX8() override;
    int Activate() override;
    int Deactivate() override;
    int Poll() override;
    virtual int Initialize(IDirectInput8A* directInput, HWND window, DWORD deviceFlag);
    virtual int Shutdown();

private:
    IDirectInputDevice8A* m_device = nullptr;
    DIDEVICEOBJECTDATA* m_buffer = nullptr;
    DWORD m_read = 0;
    // Last data byte of each button; bit 0x80 means held.
    std::uint8_t m_buttons[4] = {};
};
