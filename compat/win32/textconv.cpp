/*
 * Converts text between wide strings, UTF-8 and UTF-16 units, one code point at a time. Both
 * directions share one validity rule: values above 0x10FFFF and surrogates turn into the
 * replacement character, and no call reports an error. The UTF-8 reader is a cursor: the caller
 * keeps the position, and each call moves it forward by at least one byte, which is what ends the
 * decoding loop.
 */
#include "compat/win32/textconv.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace mvcompat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Utf8FromWide(const wchar_t* text, size_t length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
        AppendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(text[i])));
    return out;
}

std::string Utf8FromWide(const wchar_t* text)
{
    return text ? Utf8FromWide(text, std::wcslen(text)) : std::string();
}

// Expects *pos to be below text.size(), as the loop in WideFromUtf8 ensures.
char32_t NextUtf8CodePoint(const std::string& text, size_t* pos)
{
    size_t i = *pos;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    int extra;
    char32_t c;
    if (b0 < 0x80) {
        *pos = i + 1;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        *pos = i + 1;
        return kReplacement;
    }
    // i + extra is the index of the last byte needed. A sequence cut off by the end of the text
    // gives up only its lead byte, and the next call starts on the byte after it.
    if (i + extra >= text.size()) {
        *pos = i + 1;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            *pos = i + 1;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Smallest value each length may carry, indexed by extra: C0 80 decodes to 0, below 0x80, so
    // it is rejected as overlong with both bytes consumed.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    *pos = i + 1 + extra;
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return kReplacement;
    return c;
}

std::wstring WideFromUtf8(const char* text)
{
    std::wstring out;
    if (!text)
        return out;
    std::string s(text);
    size_t pos = 0;
    while (pos < s.size())
        out += static_cast<wchar_t>(NextUtf8CodePoint(s, &pos));
    return out;
}

int Utf16FromCodePoint(char32_t c, char16_t out[2])
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out[0] = static_cast<char16_t>(kReplacement);
        return 1;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    // U+1F600 leaves 0xF600 after the subtraction: the top ten bits, 0x3D, give 0xD83D and the low
    // ten, 0x200, give 0xDE00.
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

}  // namespace mvcompat
