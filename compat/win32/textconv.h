#pragma once
// Text conversions at the platform boundary: the program's wide text
// (wchar_t, one code point per unit on Linux) against UTF-8 (SDL, terminals)
// and UTF-16 units (Win32 message parameters, clipboard formats).
#include <cstddef>
#include <string>

namespace mvcompat {

// Invalid code points and lone surrogates become U+FFFD.
std::string Utf8FromWide(const wchar_t* text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
// Malformed sequences become U+FFFD, one per bad byte.
std::wstring WideFromUtf8(const char* text);

// Splits a code point into UTF-16 units; returns how many (1 or 2). Code
// points beyond U+10FFFF or surrogates give U+FFFD.
int Utf16FromCodePoint(char32_t c, char16_t out[2]);

// Decodes the next UTF-8 code point at text[*pos] and advances *pos.
char32_t NextUtf8CodePoint(const std::string& text, size_t* pos);

}  // namespace mvcompat
