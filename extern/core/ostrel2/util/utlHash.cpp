#include "ostrel2/util/utlHash.h"

#include <cctype>
#include <cwctype>

namespace Morvane
{
namespace
{
constexpr uint32_t kSeed = 5381;

inline uint32_t Step(uint32_t hash, char c, bool fold)
{
    if (fold)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return hash * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}

inline uint32_t StepW(uint32_t hash, wchar_t c, bool fold)
{
    if (fold)
        c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    return hash * 33u + static_cast<uint16_t>(c);
}

uint32_t Counted(const char* text, size_t count, bool fold)
{
    uint32_t h = kSeed;
    for (size_t i = 0; text && i < count; ++i)
        h = Step(h, text[i], fold);
    return h;
}

uint32_t Terminated(const char* text, bool fold)
{
    uint32_t h = kSeed;
    for (const char* p = text; p && *p; ++p)
        h = Step(h, *p, fold);
    return h;
}

uint32_t CountedW(const wchar_t* text, size_t count, bool fold)
{
    uint32_t h = kSeed;
    for (size_t i = 0; text && i < count; ++i)
        h = StepW(h, text[i], fold);
    return h;
}

uint32_t TerminatedW(const wchar_t* text, bool fold)
{
    uint32_t h = kSeed;
    for (const wchar_t* p = text; p && *p; ++p)
        h = StepW(h, *p, fold);
    return h;
}
} // namespace

uint32_t HashNoCase(const char* text, size_t count) { return Counted(text, count, true); }
uint32_t Hash(const char* text, size_t count) { return Counted(text, count, false); }
uint32_t HashCStringNoCase(const char* text) { return Terminated(text, true); }
uint32_t HashCString(const char* text) { return Terminated(text, false); }
uint32_t HashStringNoCase(const std::string& text) { return Counted(text.data(), text.size(), true); }
uint32_t HashString(const std::string& text) { return Counted(text.data(), text.size(), false); }
uint32_t HashWideNoCase(const wchar_t* text, size_t count) { return CountedW(text, count, true); }
uint32_t HashWide(const wchar_t* text, size_t count) { return CountedW(text, count, false); }
uint32_t HashWideCStringNoCase(const wchar_t* text) { return TerminatedW(text, true); }
uint32_t HashWideCString(const wchar_t* text) { return TerminatedW(text, false); }
uint32_t HashWideStringNoCase(const std::wstring& text) { return CountedW(text.data(), text.size(), true); }
uint32_t HashWideString(const std::wstring& text) { return CountedW(text.data(), text.size(), false); }
} // namespace Morvane
