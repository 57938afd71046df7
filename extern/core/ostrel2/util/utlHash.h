#pragma once
// The djb2 hash family of name-keyed containers: start at 5381, then
// hash = hash * 33 + character in 32-bit arithmetic. Narrow characters enter
// as signed values, wide ones as unsigned 16-bit units; the NoCase members
// fold upper case to lower case first.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Morvane
{
uint32_t HashNoCase(const char* text, size_t count);
uint32_t Hash(const char* text, size_t count);
uint32_t HashCStringNoCase(const char* text);
uint32_t HashCString(const char* text);
uint32_t HashStringNoCase(const std::string& text);
uint32_t HashString(const std::string& text);
uint32_t HashWideNoCase(const wchar_t* text, size_t count);
uint32_t HashWide(const wchar_t* text, size_t count);
uint32_t HashWideCStringNoCase(const wchar_t* text);
uint32_t HashWideCString(const wchar_t* text);
uint32_t HashWideStringNoCase(const std::wstring& text);
uint32_t HashWideString(const std::wstring& text);
} // namespace Morvane
