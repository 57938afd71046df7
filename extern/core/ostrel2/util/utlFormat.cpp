// Bounded formatting and the per-thread scratch buffers behind StringFormat.
#include "ostrel2/util/utlStringUtils.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace Morvane
{
namespace
{

// Counted in characters for both buffers. Narrow text is cut after 4095 characters, leaving one
// for the terminator.
constexpr int kScratchChars = 4096;

// Copies a format, mapping the Windows 64-bit spellings "%I64d"/"%I64u" (with
// any flags, width and precision before them) onto glibc's "ll". Returns false
// when the format needs no change, so the caller can use it as it is.
bool RespellFormat(const char* format, std::string& out)
{
    // Most formats stop here without a copy being built.
    if (!strstr(format, "I64"))
        return false;
    out.clear();
    out.reserve(strlen(format));
    bool changed = false;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        out.push_back(*p++);
        // An escaped percent is copied as a pair, so in "%%I64d" the second sign doesn't start a
        // conversion and "I64d" stays literal text.
        if (*p == '%') {
            out.push_back(*p++);
            continue;
        }
        // The test for the end must come first, because strchr also finds the terminating zero and
        // the loop would run past the format.
        while (*p && strchr("-+ #0123456789.*", *p))
            out.push_back(*p++);
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4' && (p[3] == 'd' || p[3] == 'u')) {
            out.append("ll");
            out.push_back(p[3]);
            p += 4;
            changed = true;
        }
    }
    // Still false when "I64" occurred only outside a conversion; the caller then ignores the copy.
    return changed;
}

struct Scratch {
    char narrow[kScratchChars];
    wchar_t wide[kScratchChars];
};

pthread_key_t g_scratchKey;
bool g_scratchKeyOk = false;
pthread_once_t g_scratchOnce = PTHREAD_ONCE_INIT;

void FreeScratch(void* p)
{
    free(p);
}

void CreateScratchKey()
{
    // pthread_once runs this a single time, so the outcome is kept for every later caller to test.
    g_scratchKeyOk = pthread_key_create(&g_scratchKey, FreeScratch) == 0;
}

// The calling thread's buffers, created on its first use and freed when the
// thread ends; null when they cannot be created.
Scratch* ThreadScratch()
{
    pthread_once(&g_scratchOnce, CreateScratchKey);
    if (!g_scratchKeyOk)
        return nullptr;
    auto* s = static_cast<Scratch*>(pthread_getspecific(g_scratchKey));
    if (!s) {
        s = static_cast<Scratch*>(malloc(sizeof(Scratch)));
        if (!s)
            return nullptr;
        // A buffer that isn't stored under the key would never be freed at thread end, so it is
        // released at once.
        if (pthread_setspecific(g_scratchKey, s) != 0) {
            free(s);
            return nullptr;
        }
    }
    return s;
}

} // namespace

void SafeVFormat(char* buffer, int size, const char* format, va_list args)
{
    if (!buffer || size < 1 || !format)
        return;
    // Declared outside the choice below because the chosen pointer may refer to its characters
    // until formatting is done.
    std::string respelt;
    const char* use = RespellFormat(format, respelt) ? respelt.c_str() : format;
    va_list copy;
    // Formatting consumes a copy, so the caller's argument list stays where it was.
    va_copy(copy, args);
    if (vsnprintf(buffer, static_cast<size_t>(size), use, copy) < 0)
        buffer[0] = '\0';
    va_end(copy);
    buffer[size - 1] = '\0';
}

void SafeFormat(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SafeVFormat(buffer, size, format, args);
    va_end(args);
}

int SafeVFormatW(wchar_t* buffer, int count, const wchar_t* format, va_list args)
{
    if (!buffer || count < 1 || !format)
        return -1;
    va_list copy;
    va_copy(copy, args);
    // Unlike vsnprintf, which reports the full length, vswprintf returns a negative value when the
    // text doesn't fit. Callers get that value unchanged.
    int result = vswprintf(buffer, static_cast<size_t>(count), format, copy);
    va_end(copy);
    buffer[count - 1] = L'\0';
    return result;
}

int SafeFormatW(wchar_t* buffer, int count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = SafeVFormatW(buffer, count, format, args);
    va_end(args);
    return result;
}

void StringFormatV(std::string& out, const char* format, va_list args)
{
    // Without buffers the function leaves the output string as it was.
    Scratch* s = ThreadScratch();
    if (!s)
        return;
    // A null format makes SafeVFormat return without writing, and this keeps the thread's previous
    // text from showing up as the result.
    s->narrow[0] = '\0';
    SafeVFormat(s->narrow, kScratchChars, format, args);
    // The output changes only after formatting has finished, so an argument may point into that
    // same string.
    out.assign(s->narrow);
}

void StringFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    StringFormatV(out, format, args);
    va_end(args);
}

void AppendFormat(std::string& text, const char* format, ...)
{
    // Starts empty, so nothing is appended when the scratch buffers can't be had.
    std::string piece;
    va_list args;
    va_start(args, format);
    StringFormatV(piece, format, args);
    va_end(args);
    text += piece;
}

void StringFormatVW(std::wstring& out, const wchar_t* format, va_list args)
{
    Scratch* s = ThreadScratch();
    if (!s)
        return;
    // Emptied first for the same reason as the narrow buffer: a null format writes nothing.
    s->wide[0] = L'\0';
    SafeVFormatW(s->wide, kScratchChars, format, args);
    out.assign(s->wide);
}

void StringFormatW(std::wstring& out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    StringFormatVW(out, format, args);
    va_end(args);
}

} // namespace Morvane
