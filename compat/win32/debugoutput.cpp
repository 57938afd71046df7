/*
 * Copies each debug text to stderr and then to an optional callback; both entry points meet in
 * Emit, and the wide one converts to UTF-8 first.
 */
#include "compat/win32/debugoutput.h"

#include "compat/win32/textconv.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_sinkMutex;
DebugOutputSink g_sink = nullptr;
void* g_sinkUser = nullptr;

void Emit(const char* text)
{
    // One write per text keeps lines of different threads apart.
    std::fputs(text, stderr);
    // The lock is held during the callback, so a sink must not call these functions itself: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink)
        g_sink(text, g_sinkUser);
}

}  // namespace

void OutputDebugStringA(LPCSTR text)
{
    if (text)
        Emit(text);
}

void OutputDebugStringW(LPCWSTR text)
{
    if (!text)
        return;
    Emit(mvcompat::Utf8FromWide(text).c_str());
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink, void* user)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    DebugOutputSink previous = g_sink;
    g_sink = sink;
    g_sinkUser = user;
    return previous;
}
