// Path pieces, trimming, case, splitting and joining, narrow/wide conversion.
#include "ostrel2/util/utlStringUtils.h"

#include <cctype>
#include <cstring>
#include <locale>

namespace Morvane
{
namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}
} // namespace

const char* FindLastSeparator(const char* path)
{
    if (!path)
        return nullptr;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p))
            last = p;
    return last;
}

// The result points into the caller's text. Without a separator it is the whole path, and "dir/"
// gives an empty string.
const char* GetFileName(const char* path)
{
    if (!path)
        return nullptr;
    const char* sep = FindLastSeparator(path);
    return sep ? sep + 1 : path;
}

// Unlike GetFileName, a path without a separator gives an empty string here, not the path itself.
std::string GetFileNameString(const std::string& path)
{
    size_t sep = LastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(sep + 1);
}

std::string GetDirectory(const std::string& path)
{
    // A lone separator is its own directory (the root); any other text
    // without a separator has none.
    if (path.size() == 1 && IsSeparator(path[0]))
        return path;
    // The separator itself is dropped: "a/b/" gives "a/b", and "/file" gives an empty string.
    size_t sep = LastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

// Walks back from the end over n separators and returns what follows the next one, so up to n + 1
// pieces remain. For "a/b/c" with n = 1, the separator at index 3 is counted and the one at index
// 1 ends the search, giving "b/c"; with too few separators the whole path comes back.
const char* PathTail(const char* path, int n)
{
    if (!path)
        return nullptr;
    if (n < 0)
        n = 0;
    size_t len = strlen(path);
    int seen = 0;
    // A separator in the first position never counts.
    for (size_t i = len; i-- > 1;) {
        if (IsSeparator(path[i])) {
            if (seen == n)
                return path + i + 1;
            ++seen;
        }
    }
    return path;
}

int ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty search text would match at every position, so it is refused.
    if (what.empty())
        return 0;
    int count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
        text.replace(pos, what.size(), with);
        // Continuing behind the inserted text keeps replacements from being searched again;
        // replacing "a" with "aa" would otherwise not end.
        pos += with.size();
        ++count;
    }
    return count;
}

void ReplaceExtension(std::string& path, const std::string& extension)
{
    // Only a dot inside the file name starts an extension: "dir.v2/file" has
    // none.
    size_t sep = LastSeparator(path);
    size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && sep != std::string::npos && dot < sep)
        dot = std::string::npos;
    if (dot != std::string::npos) {
        // The extension is given without its dot: "a.txt" with "dat" becomes "a.dat". An extension
        // that already matches, case included, leaves the path untouched.
        if (path.compare(dot + 1, std::string::npos, extension) == 0)
            return;
        path.erase(dot);
    }
    path += '.';
    path += extension;
}

void TrimLeft(std::string& text, const char* characters)
{
    // A null set trims nothing; a text made up only of listed characters ends up empty.
    size_t first = text.find_first_not_of(characters ? characters : "");
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void TrimRight(std::string& text, const char* characters)
{
    size_t last = text.find_last_not_of(characters ? characters : "");
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void Trim(std::string& text, const char* characters)
{
    TrimRight(text, characters);
    TrimLeft(text, characters);
}

void ToLower(std::string& text)
{
    // The cast to unsigned char matters: a negative char other than EOF is outside what tolower
    // accepts.
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

void ToUpper(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

void Truncate(std::string& text, size_t length)
{
    if (text.size() > length)
        text.resize(length);
}

// Appends to the list without clearing it, and the result is the list's total size, earlier
// entries included. Runs of separators yield no empty pieces: ",a,,b" with "," gives "a" and "b".
// With null or empty separators a non-empty text is one piece.
int Split(const std::string& text, std::vector<std::string>& list, const char* separators)
{
    const char* seps = separators ? separators : "";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(seps, pos);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(seps, start);
        if (end == std::string::npos)
            end = text.size();
        list.push_back(text.substr(start, end - start));
        pos = end;
    }
    return static_cast<int>(list.size());
}

std::vector<std::string> SplitToList(const std::string& text, const char* separators)
{
    std::vector<std::string> list;
    Split(text, list, separators);
    return list;
}

void Join(std::string& out, const std::vector<std::string>& list, const std::string& separator)
{
    out.clear();
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            out += separator;
        out += list[i];
    }
}

std::string JoinToString(const std::vector<std::string>& list, const std::string& separator)
{
    std::string out;
    Join(out, list, separator);
    return out;
}

// Appends to out; the separator goes between bytes only, so 0A FF with ":" adds "0a:ff". A null
// separator joins the digits directly.
void AppendHex(std::string& out, const char* separator, const void* data, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
        if (i && separator)
            out += separator;
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
}

std::wstring ToWideString(const std::string& text)
{
    // Each char is widened on its own, so a multi-byte character becomes several wide ones.
    const auto& ct = std::use_facet<std::ctype<wchar_t>>(std::locale());
    std::wstring out(text.size(), L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = ct.widen(text[i]);
    return out;
}

std::string Narrow(const std::wstring& text)
{
    const auto& ct = std::use_facet<std::ctype<wchar_t>>(std::locale());
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = ct.narrow(text[i], '@');
    return out;
}

std::string ToNarrowString(const std::u16string& text)
{
    const auto& ct = std::use_facet<std::ctype<wchar_t>>(std::locale());
    std::string out;
    out.reserve(text.size() + 1);
    for (char16_t unit : text) {
        if (unit == 0)
            break;
        out.push_back(ct.narrow(static_cast<wchar_t>(unit), '@'));
    }
    return out;
}

} // namespace Morvane
