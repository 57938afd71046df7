/*
 * Keeps input contexts and the window-to-context table behind one mutex. The ImeHandle functions
 * turn editing and commit events into changes of a Context and then into messages, and a window
 * procedure can answer those by reading the strings through the Imm functions. The composing flag
 * links the two event paths: it decides when the start and end messages go out and whether
 * committed text belongs to a composition. Messages are sent after the mutex is released, because
 * the receiver may need it.
 */
#include "compat/win32/ime.h"

#include "compat/win32/textconv.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Context {
    std::wstring composition;
    std::wstring result;
    bool open = true;
    DWORD conversion = IME_CMODE_NATIVE;
    DWORD sentence = IME_SMODE_AUTOMATIC;
    bool composing = false;
};

std::mutex g_lock;
std::map<HIMC, std::unique_ptr<Context>> g_contexts;
std::map<HWND, HIMC> g_windowContext;
std::wstring g_lastSet;
uintptr_t g_next = 0x7000;

// The caller must hold g_lock, and the pointer is good only while it does, since ImmDestroyContext
// frees the object. Null and unknown handles give null.
Context* Get(HIMC himc)
{
    auto it = g_contexts.find(himc);
    return it == g_contexts.end() ? nullptr : it->second.get();
}

HIMC CreateLocked()
{
    HIMC h = reinterpret_cast<HIMC>(g_next);
    g_next += 0x10;
    g_contexts[h] = std::make_unique<Context>();
    return h;
}

// Every window gets a default context on first use, as on Windows.
HIMC ContextOfWindow(HWND hwnd)
{
    // A window associated with a null context keeps its entry, with null in it, so it is not given
    // a new default context here.
    auto it = g_windowContext.find(hwnd);
    if (it != g_windowContext.end())
        return it->second;
    HIMC h = CreateLocked();
    g_windowContext[hwnd] = h;
    return h;
}

}  // namespace

HIMC ImmCreateContext()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return CreateLocked();
}

BOOL ImmDestroyContext(HIMC context)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Removing the entry, rather than storing null, lets the window get a fresh default context
    // when it is next used.
    for (auto it = g_windowContext.begin(); it != g_windowContext.end(); ++it) {
        if (it->second == context) {
            g_windowContext.erase(it);
            break;
        }
    }
    return g_contexts.erase(context) ? TRUE : FALSE;
}

HIMC ImmGetContext(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    HIMC h = ContextOfWindow(hwnd);
    return Get(h) ? h : nullptr;
}

BOOL ImmReleaseContext(HWND, HIMC)
{
    return TRUE;
}

HIMC ImmAssociateContext(HWND hwnd, HIMC context)
{
    std::lock_guard<std::mutex> lock(g_lock);
    HIMC previous = ContextOfWindow(hwnd);
    g_windowContext[hwnd] = context;
    // A window without a context loses composition only: typed text still
    // arrives as characters, so text input stays on (editing events find no
    // context and are dropped).
    if (SDL_WasInit(SDL_INIT_VIDEO) && !SDL_IsTextInputActive())
        SDL_StartTextInput();
    return previous;
}

LONG ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bytes)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Context* c = Get(context);
    if (!c)
        return IMM_ERROR_GENERAL;
    const std::wstring* s;
    if (index == GCS_COMPSTR)
        s = &c->composition;
    else if (index == GCS_RESULTSTR)
        s = &c->result;
    else
        return IMM_ERROR_NODATA;
    LONG size = static_cast<LONG>(s->size() * sizeof(wchar_t));
    if (!buffer || bytes == 0)
        return size;
    // Rounds down to whole characters and adds no terminator. With a 4-byte wchar_t, "ab" is 8
    // bytes: a 7-byte buffer receives 7 / 4 * 4 = 4 bytes, just the "a".
    DWORD n = std::min<DWORD>(bytes, static_cast<DWORD>(size)) / sizeof(wchar_t) * sizeof(wchar_t);
    std::memcpy(buffer, s->data(), n);
    return static_cast<LONG>(n);
}

BOOL ImmSetCompositionStringW(HIMC context, DWORD index, LPCVOID comp, DWORD compBytes, LPCVOID, DWORD)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Context* c = Get(context);
    if (!c || index != SCS_SETSTR)
        return FALSE;
    std::wstring s;
    if (comp)
        s.assign(static_cast<const wchar_t*>(comp), compBytes / sizeof(wchar_t));
    // Only the strings are replaced; composing stays as it was and no message is sent. A null comp
    // leaves an empty composition.
    g_lastSet = s;
    c->composition = s;
    return TRUE;
}

BOOL ImmGetOpenStatus(HIMC context)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Context* c = Get(context);
    return c && c->open;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Context* c = Get(context);
    if (!c)
        return FALSE;
    c->open = open != FALSE;
    return TRUE;
}

BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Context* c = Get(context);
    if (!c)
        return FALSE;
    if (conversion)
        *conversion = c->conversion;
    if (sentence)
        *sentence = c->sentence;
    return TRUE;
}

BOOL ImmSetConversionStatus(HIMC context, DWORD conversion, DWORD sentence)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Context* c = Get(context);
    if (!c)
        return FALSE;
    c->conversion = conversion;
    c->sentence = sentence;
    return TRUE;
}

LANGID GetUserDefaultLangID()
{
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        // The first variable that is set and not empty decides, whatever its language: ko_KR.UTF-8
        // gives 0x0412, en_US gives 0x0409, and de_DE gives LANG_NEUTRAL without looking further.
        const char* v = std::getenv(name);
        if (!v || !*v)
            continue;
        if (std::strncmp(v, "ko", 2) == 0)
            return LANG_KOREAN | (0x01 << 10);
        if (std::strncmp(v, "en", 2) == 0 || std::strcmp(v, "C") == 0 || std::strncmp(v, "C.", 2) == 0 ||
            std::strcmp(v, "POSIX") == 0)
            return LANG_ENGLISH | (0x01 << 10);
        return LANG_NEUTRAL;
    }
    return LANG_ENGLISH | (0x01 << 10);
}

HKL GetKeyboardLayout(DWORD)
{
    LANGID lang = GetUserDefaultLangID();
    // The same id fills both halves, so Korean gives 0x04120412.
    return reinterpret_cast<HKL>(static_cast<uintptr_t>(lang) | (static_cast<uintptr_t>(lang) << 16));
}

namespace mvcompat {

std::wstring LastSetCompositionString()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lastSet;
}

namespace detail {

void ImeHandleEditing(HWND hwnd, const char* text, int, int)
{
    std::wstring composition = WideFromUtf8(text);
    bool start = false, end = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Context* c = Get(ContextOfWindow(hwnd));
        if (!c)
            return;
        // An empty text ends a composition; with none in progress there is nothing to end, so no
        // message goes out.
        if (composition.empty() && !c->composing)
            return;
        // Both flags compare the old composing value with the new text, so they are worked out
        // before it is updated. The texts "h", "ha" and "" give one start message, three
        // WM_IME_COMPOSITION messages and one end message.
        start = !c->composing && !composition.empty();
        end = c->composing && composition.empty();
        c->composing = !composition.empty();
        c->composition = composition;
    }
    if (start)
        SendMessageW(hwnd, WM_IME_STARTCOMPOSITION, 0, 0);
    WPARAM last = composition.empty() ? 0 : static_cast<WPARAM>(composition.back());
    SendMessageW(hwnd, WM_IME_COMPOSITION, last, GCS_COMPSTR | GCS_CURSORPOS);
    if (end)
        SendMessageW(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
}

bool ImeHandleText(HWND hwnd, const std::string& text)
{
    std::wstring result = WideFromUtf8(text.c_str());
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Looked up without ContextOfWindow, so plain typing does not create a context.
        auto it = g_windowContext.find(hwnd);
        if (it == g_windowContext.end())
            return false;
        Context* c = Get(it->second);
        if (!c || !c->composing)
            return false;
        // With the composition ended here, a later empty editing event is ignored and no second
        // end message is sent. If the empty event comes first, composing is already false and the
        // text counts as plain typing.
        c->composing = false;
        c->composition.clear();
        c->result = result;
    }
    WPARAM last = result.empty() ? 0 : static_cast<WPARAM>(result.back());
    SendMessageW(hwnd, WM_IME_COMPOSITION, last, GCS_RESULTSTR);
    SendMessageW(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
    return true;
}

}  // namespace detail
}  // namespace mvcompat
