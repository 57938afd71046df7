/*
 * Keeps one text for the process as UTF-8, with a narrow and a wide global block as the forms
 * handed to readers. Setting stores the text and adopts the caller's block; getting builds a
 * missing form on demand. On the thread that owns video the text is also pushed to the desktop and
 * picked up again before reads. Setting, getting and emptying need OpenClipboard first, while the
 * availability check and ClipboardText do not.
 */
#include "compat/win32/clipboard.h"

#include "compat/win32/kernel.h"
#include "compat/win32/textconv.h"
#include "compat/win32/window_internal.h"

#include <SDL.h>

#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

std::mutex g_lock;
bool g_open = false;
DWORD g_openThread = 0;
std::string g_text;  // UTF-8
bool g_hasText = false;
HGLOBAL g_narrow = nullptr;
HGLOBAL g_wide = nullptr;

bool OnVideoThread()
{
    return mvcompat::HasVideo() && mvcompat::detail::SdlThread() == GetCurrentThreadId();
}

void DropBlocks()
{
    if (g_narrow)
        GlobalFree(g_narrow);
    if (g_wide)
        GlobalFree(g_wide);
    g_narrow = g_wide = nullptr;
}

HGLOBAL Copy(const void* data, size_t bytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!h)
        return nullptr;
    std::memcpy(GlobalLock(h), data, bytes);
    GlobalUnlock(h);
    return h;
}

// Takes the desktop's text when it has changed under us.
void Refresh()
{
    if (!OnVideoThread() || !SDL_HasClipboardText())
        return;
    char* text = SDL_GetClipboardText();
    // Runs with g_lock held by the caller. Differing desktop text frees both blocks, so a handle
    // from GetClipboardData can die at a later read that finds a change. Equal text leaves them
    // alone, which keeps the block given to SetClipboardData after its own text went out.
    if (text && g_text != text) {
        DropBlocks();
        g_text = text;
        g_hasText = true;
    }
    SDL_free(text);
}

}  // namespace

BOOL OpenClipboard(HWND)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The thread that has it open may open it again, but opens do not nest: one CloseClipboard
    // undoes them all.
    if (g_open && g_openThread != GetCurrentThreadId()) {
        SetLastError(5);  // ERROR_ACCESS_DENIED
        return FALSE;
    }
    g_open = true;
    g_openThread = GetCurrentThreadId();
    return TRUE;
}

BOOL CloseClipboard()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_open)
        return FALSE;
    g_open = false;
    return TRUE;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_open)
        return FALSE;
    DropBlocks();
    g_text.clear();
    g_hasText = false;
    // The desktop's text goes too: left there, the next read would take it
    // back as text changed under us.
    if (OnVideoThread())
        SDL_SetClipboardText("");
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE block)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_open || !block || (format != CF_TEXT && format != CF_UNICODETEXT))
        return nullptr;
    SIZE_T size = GlobalSize(block);
    const void* data = GlobalLock(block);
    if (!data)
        return nullptr;
    if (format == CF_TEXT) {
        // The block's size bounds the scan, so text without a terminator ends where the block
        // does.
        g_text.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
    } else {
        const auto* w = static_cast<const wchar_t*>(data);
        size_t n = 0;
        while (n < size / sizeof(wchar_t) && w[n])
            ++n;
        g_text = mvcompat::Utf8FromWide(w, n);
    }
    GlobalUnlock(block);
    // Ownership passes only from here on; after the null returns above, the block is still the
    // caller's.
    DropBlocks();
    (format == CF_TEXT ? g_narrow : g_wide) = block;
    g_hasText = true;
    if (OnVideoThread())
        SDL_SetClipboardText(g_text.c_str());
    return block;
}

HANDLE GetClipboardData(UINT format)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_open)
        return nullptr;
    Refresh();
    if (!g_hasText)
        return nullptr;
    if (format == CF_TEXT) {
        if (!g_narrow)
            g_narrow = Copy(g_text.c_str(), g_text.size() + 1);
        return g_narrow;
    }
    if (format == CF_UNICODETEXT) {
        if (!g_wide) {
            std::wstring w = mvcompat::WideFromUtf8(g_text.c_str());
            // The added one carries the terminator: with a 4-byte wchar_t, "ab" takes (2 + 1) * 4
            // = 12 bytes.
            g_wide = Copy(w.c_str(), (w.size() + 1) * sizeof(wchar_t));
        }
        return g_wide;
    }
    return nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Refresh();
    return g_hasText && (format == CF_TEXT || format == CF_UNICODETEXT);
}

namespace mvcompat {

std::string ClipboardText()
{
    std::lock_guard<std::mutex> lock(g_lock);
    Refresh();
    return g_hasText ? g_text : std::string();
}

}  // namespace mvcompat
