#pragma once
// The djb2 hashes of the string-keyed containers: start at 5381, then
// hash = hash * 33 + character in wrapping 32-bit arithmetic. Narrow
// characters enter as signed 8-bit values (bytes from 0x80 add negative
// amounts), wide ones as unsigned 16-bit units; the NoCase forms first fold
// upper case to lower case (tolower, towlower). The client namespace names
// the same family again; both are this one implementation.
#include <cstddef>
#include <cstdint>
#include <string>

uint32_t utlHash(const char* text, size_t count);
uint32_t utlHashNoCase(const char* text, size_t count);
uint32_t utlHashCString(const char* text);
uint32_t utlHashCStringNoCase(const char* text);
uint32_t utlHashString(const std::string& text);
uint32_t utlHashStringNoCase(const std::string& text);
uint32_t utlHashWide(const wchar_t* text, size_t count);
uint32_t utlHashWideNoCase(const wchar_t* text, size_t count);
uint32_t utlHashWideCString(const wchar_t* text);
uint32_t utlHashWideCStringNoCase(const wchar_t* text);
uint32_t utlHashWideString(const std::wstring& text);
uint32_t utlHashWideStringNoCase(const std::wstring& text);

namespace Morvane
{
inline uint32_t HashNoCase(const char* text, size_t count) { return utlHashNoCase(text, count); }
inline uint32_t Hash(const char* text, size_t count) { return utlHash(text, count); }
inline uint32_t HashCStringNoCase(const char* text) { return utlHashCStringNoCase(text); }
inline uint32_t HashCString(const char* text) { return utlHashCString(text); }
inline uint32_t HashStringNoCase(const std::string& text) { return utlHashStringNoCase(text); }
inline uint32_t HashString(const std::string& text) { return utlHashString(text); }
inline uint32_t HashWideNoCase(const wchar_t* text, size_t count) { return utlHashWideNoCase(text, count); }
inline uint32_t HashWide(const wchar_t* text, size_t count) { return utlHashWide(text, count); }
inline uint32_t HashWideCStringNoCase(const wchar_t* text) { return utlHashWideCStringNoCase(text); }
inline uint32_t HashWideCString(const wchar_t* text) { return utlHashWideCString(text); }
inline uint32_t HashWideStringNoCase(const std::wstring& text) { return utlHashWideStringNoCase(text); }
inline uint32_t HashWideString(const std::wstring& text) { return utlHashWideString(text); }
} // namespace Morvane
