// Text conversion at the platform boundary: any bytes convert to wide text
// holding only valid code points; that text converts to UTF-8 and back
// unchanged; valid UTF-8 (checked here independently) survives the round
// trip byte for byte and walks code point by code point to the same text;
// any wide text converts to valid UTF-8; UTF-16 units recombine.
#include "compat/win32/textconv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool ValidCodePoint(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Strict UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            c = c << 6 | (t & 0x3F);
        }
        const char32_t least = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (c < least || !ValidCodePoint(c))
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::wstring wide = mvcompat::WideFromUtf8(bytes.c_str());
    for (wchar_t c : wide) {
        if (!ValidCodePoint(char32_t(c)))
            __builtin_trap();
        char16_t units[2];
        const int n = mvcompat::Utf16FromCodePoint(char32_t(c), units);
        const char32_t back = n == 1 ? char32_t(units[0])
                                     : 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
        if ((n != 1 && n != 2) || back != char32_t(c))
            __builtin_trap();
    }
    const std::string utf8 = mvcompat::Utf8FromWide(wide.c_str(), wide.size());
    if (!ValidUtf8(utf8) || mvcompat::WideFromUtf8(utf8.c_str()) != wide)
        __builtin_trap();
    if (ValidUtf8(bytes)) {
        if (utf8 != bytes)
            __builtin_trap();
        std::wstring walked;
        for (size_t at = 0; at < bytes.size();)
            walked += wchar_t(mvcompat::NextUtf8CodePoint(bytes, &at));
        if (walked != wide)
            __builtin_trap();
    }

    // The same bytes as wide units of any value.
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    std::memcpy(raw.data(), data, raw.size() * sizeof(wchar_t));
    if (!ValidUtf8(mvcompat::Utf8FromWide(raw.data(), raw.size())))
        __builtin_trap();
    return 0;
}
