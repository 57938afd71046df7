/*
 * Computes the string hashes through two loops, one for narrow and one for wide text. The public
 * functions only choose the loop, the length and whether case is folded, so equal text gives equal
 * values whether it comes as a pointer with a count, a C string or a string object.
 */
#include "ostrel2/util/utlHash.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace
{
constexpr uint32_t kSeed = 5381;

uint32_t HashNarrow(const char* text, size_t count, bool fold)
{
    uint32_t hash = kSeed;
    // A null text skips the loop and hashes to the seed, as empty text does.
    for (size_t i = 0; text && i < count; ++i) {
        // The cast fixes the sign on platforms where plain char is unsigned: byte 0xE9 enters as
        // -23.
        int c = static_cast<signed char>(text[i]);
        // tolower is undefined for negative values other than EOF, so bytes from 0x80 keep their
        // case.
        if (fold && c >= 0)
            c = tolower(c);
        // "a" gives 5381 * 33 + 97 = 177670.
        hash = hash * 33u + static_cast<uint32_t>(c);
    }
    return hash;
}

uint32_t HashWideUnits(const wchar_t* text, size_t count, bool fold)
{
    uint32_t hash = kSeed;
    for (size_t i = 0; text && i < count; ++i) {
        wchar_t c = text[i];
        if (fold)
            c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
        // The mask keeps the low 16 bits where wchar_t is wider: 0x1F600 enters as 0xF600.
        hash = hash * 33u + (static_cast<uint32_t>(c) & 0xFFFFu);
    }
    return hash;
}
} // namespace

uint32_t utlHash(const char* text, size_t count) { return HashNarrow(text, count, false); }
uint32_t utlHashNoCase(const char* text, size_t count) { return HashNarrow(text, count, true); }
uint32_t utlHashCString(const char* text) { return HashNarrow(text, text ? strlen(text) : 0, false); }
uint32_t utlHashCStringNoCase(const char* text) { return HashNarrow(text, text ? strlen(text) : 0, true); }
uint32_t utlHashString(const std::string& text) { return HashNarrow(text.data(), text.size(), false); }
uint32_t utlHashStringNoCase(const std::string& text) { return HashNarrow(text.data(), text.size(), true); }
uint32_t utlHashWide(const wchar_t* text, size_t count) { return HashWideUnits(text, count, false); }
uint32_t utlHashWideNoCase(const wchar_t* text, size_t count) { return HashWideUnits(text, count, true); }
uint32_t utlHashWideCString(const wchar_t* text) { return HashWideUnits(text, text ? wcslen(text) : 0, false); }
uint32_t utlHashWideCStringNoCase(const wchar_t* text) { return HashWideUnits(text, text ? wcslen(text) : 0, true); }
uint32_t utlHashWideString(const std::wstring& text) { return HashWideUnits(text.data(), text.size(), false); }
uint32_t utlHashWideStringNoCase(const std::wstring& text) { return HashWideUnits(text.data(), text.size(), true); }
