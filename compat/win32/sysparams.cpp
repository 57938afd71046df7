/*
 * Answers system-parameter and metric queries from two sources: the two effect switches live in
 * process memory behind one mutex and start as TRUE, while screen and work-area sizes are asked
 * from the monitor functions on each call. The second and last arguments are ignored, so a changed
 * setting is neither saved nor announced.
 */
#include "compat/win32/sysparams.h"

#include <mutex>

namespace {

std::mutex g_lock;
BOOL g_dropShadow = TRUE;
BOOL g_uiEffects = TRUE;

}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT, LPVOID param, UINT)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const BOOL value = param != nullptr ? TRUE : FALSE;
    switch (action) {
    case SPI_GETDROPSHADOW:
        if (!param)
            return FALSE;
        *static_cast<BOOL*>(param) = g_dropShadow;
        return TRUE;
    case SPI_SETDROPSHADOW:
        g_dropShadow = value;
        return TRUE;
    case SPI_GETUIEFFECTS:
        if (!param)
            return FALSE;
        *static_cast<BOOL*>(param) = g_uiEffects;
        return TRUE;
    case SPI_SETUIEFFECTS:
        g_uiEffects = value;
        return TRUE;
    case SPI_GETWORKAREA: {
        if (!param)
            return FALSE;
        MONITORINFO info{sizeof(MONITORINFO)};
        if (!GetMonitorInfoA(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
            return FALSE;
        *static_cast<RECT*>(param) = info.rcWork;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

int GetSystemMetrics(int index)
{
    // cbSize has to be filled in, since GetMonitorInfoA refuses a smaller value; before SDL video
    // starts the answer is 1024 by 768.
    MONITORINFO info{sizeof(MONITORINFO)};
    if (!GetMonitorInfoA(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
        return 0;
    switch (index) {
    case SM_CXSCREEN: return info.rcMonitor.right - info.rcMonitor.left;
    case SM_CYSCREEN: return info.rcMonitor.bottom - info.rcMonitor.top;
    default: return 0;
    }
}
