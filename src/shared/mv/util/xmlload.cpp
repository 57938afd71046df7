#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Morvane {

namespace {

// The nesting check walks the text exactly as the parser does, without
// recursing: it must find every element the parser enters and must not see
// an end tag the parser does not see. So it reproduces how each construct
// ends (only element and declaration attributes are quoted; a "<" that does
// not start an element, comment, CDATA section or declaration ends at its
// first ">"), how text steps over a UTF-8 lead byte's whole sequence and over
// numeric character references (up to the next ";"), how end positions move
// past a zero byte, and when the encoding becomes UTF-8. Where the parser
// fails, the walk may stop: nothing after a failure is parsed.
class NestingWalk
{
public:
    NestingWalk(const std::string& text)
        : m_data(text.data()), m_size(text.size()), m_terminated(m_size > 0 && m_data[m_size - 1] == '\0')
    {
    }

    int Run(int limit);

private:
    enum class Encoding { Unknown, Utf8, Legacy };
    static constexpr std::size_t kFail = static_cast<std::size_t>(-1);

    // Each step reads its character once and passes it on: the walk runs
    // over every byte of every document read.
    char At(std::size_t i) const { return i < m_size ? m_data[i] : '\0'; }
    static bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
    static bool IsAlpha(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 127 ? std::isalpha(u) != 0 : true;
    }
    static bool IsAlphaNum(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 127 ? std::isalnum(u) != 0 : true;
    }
    int Lower(char c) const
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return m_encoding == Encoding::Utf8 && u >= 128 ? u : std::tolower(u);
    }
    bool Equal(std::size_t i, const char* tag, bool ignoreCase) const;
    std::size_t SkipSpace(std::size_t i) const;
    std::size_t Name(std::size_t i) const;
    std::size_t Character(std::size_t i, char c, std::string* decoded) const;
    std::size_t Plain(std::size_t i, char first) const;
    std::size_t Reference(std::size_t i, std::string* decoded) const;
    std::size_t Text(std::size_t i, const char* end, bool condense, std::string* decoded) const;
    std::size_t Attribute(std::size_t i, std::string* value) const;
    std::size_t Declaration(std::size_t i, std::string* encoding) const;
    // The first declaration's encoding: none, or one starting "UTF-8" or
    // "UTF8" in any case, means UTF-8.
    static bool IsUtf8Name(const std::string& encoding)
    {
        std::string lower;
        for (char c : encoding)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.empty() || lower.rfind("utf-8", 0) == 0 || lower.rfind("utf8", 0) == 0;
    }

    const char* m_data;
    std::size_t m_size;
    // A text ending in a zero byte is scanned up to a zero byte without
    // testing each step against its end.
    bool m_terminated;
    Encoding m_encoding = Encoding::Unknown;
};

bool NestingWalk::Equal(std::size_t i, const char* tag, bool ignoreCase) const
{
    if (!At(i))
        return false;
    for (; *tag; ++i, ++tag) {
        const char c = At(i);
        if (!c || (ignoreCase ? Lower(c) != Lower(*tag) : c != *tag))
            return false;
    }
    return true;
}

std::size_t NestingWalk::SkipSpace(std::size_t i) const
{
    for (;;) {
        if (m_terminated && i < m_size)
            while (m_data[i] == ' ' || m_data[i] == '\n' || m_data[i] == '\t')
                ++i;
        const unsigned char a = static_cast<unsigned char>(At(i));
        if (m_encoding == Encoding::Utf8 && a == 0xEF) {
            const unsigned char b = static_cast<unsigned char>(At(i + 1)), c = static_cast<unsigned char>(At(i + 2));
            if ((b == 0xBB && c == 0xBF) || (b == 0xBF && (c == 0xBE || c == 0xBF))) {
                i += 3;
                continue;
            }
        }
        if (!a || !IsSpace(static_cast<char>(a)))
            return i;
        ++i;
    }
}

std::size_t NestingWalk::Name(std::size_t i) const
{
    if (!(IsAlpha(At(i)) || At(i) == '_'))
        return kFail;
    for (char c = At(i); c && (IsAlphaNum(c) || std::strchr("_-.:", c)); c = At(++i)) {
    }
    return i;
}

// "&#x...;" and "&#...;" run to the next ";" when everything between it and
// the last "x" or "#" before it is a digit; the five named references are
// whole; any other "&" is one character.
std::size_t NestingWalk::Reference(std::size_t i, std::string* decoded) const
{
    if (At(i + 1) == '#' && At(i + 2)) {
        const bool hex = At(i + 2) == 'x';
        if (hex && !At(i + 3))
            return kFail;
        std::size_t end = i + (hex ? 3 : 2);
        while (At(end) && At(end) != ';')
            ++end;
        if (!At(end))
            return kFail;
        unsigned long code = 0, scale = 1;
        for (std::size_t k = end - 1; At(k) != (hex ? 'x' : '#'); --k) {
            const char c = At(k);
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return kFail;
            code += scale * static_cast<unsigned long>(digit);
            scale *= hex ? 16 : 10;
        }
        if (decoded)
            *decoded += static_cast<char>(code);
        return end + 1;
    }
    static const struct {
        const char* text;
        char c;
    } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& named : kNamed) {
        if (Equal(i, named.text, false)) {
            if (decoded)
                *decoded += named.c;
            return i + std::strlen(named.text);
        }
    }
    if (decoded)
        *decoded += '&';
    return i + 1;
}

// c is the character at i.
std::size_t NestingWalk::Character(std::size_t i, char c, std::string* decoded) const
{
    const int length = m_encoding == Encoding::Utf8 ? TiXmlBase::utf8ByteTable[static_cast<unsigned char>(c)] : 1;
    if (length == 1) {
        if (c == '&')
            return Reference(i, decoded);
        if (decoded)
            *decoded += c;
        return i + 1;
    }
    if (length <= 0)
        return kFail;
    if (decoded)
        for (int k = 0; k < length && At(i + k); ++k)
            *decoded += At(i + k);
    return i + static_cast<std::size_t>(length);
}

// From i past every character that is one step whatever else holds: not a
// zero byte, "&", the end mark's first character or the lead byte of a
// longer UTF-8 sequence. i is below the end of a terminated text.
std::size_t NestingWalk::Plain(std::size_t i, char first) const
{
    const bool utf8 = m_encoding == Encoding::Utf8;
    for (unsigned char u = static_cast<unsigned char>(m_data[i]);
         u && u != '&' && u != static_cast<unsigned char>(first) && (!utf8 || TiXmlBase::utf8ByteTable[u] == 1);
         u = static_cast<unsigned char>(m_data[++i])) {
    }
    return i;
}

// Up to the end mark, which is then stepped over even when the text ended
// first.
std::size_t NestingWalk::Text(std::size_t i, const char* end, bool condense, std::string* decoded) const
{
    if (condense)
        i = SkipSpace(i);
    while (i != kFail) {
        if (m_terminated && !decoded && i < m_size)
            i = Plain(i, *end);
        const char c = At(i);
        if (!c || (c == *end && Equal(i, end, false)))
            break;
        i = condense && IsSpace(c) ? i + 1 : Character(i, c, decoded);
    }
    return i == kFail ? kFail : i + std::strlen(end);
}

std::size_t NestingWalk::Attribute(std::size_t i, std::string* value) const
{
    i = SkipSpace(i);
    if (!At(i))
        return kFail;
    i = Name(i);
    if (i == kFail || !At(i))
        return kFail;
    i = SkipSpace(i);
    if (At(i) != '=')
        return kFail;
    i = SkipSpace(i + 1);
    if (!At(i))
        return kFail;
    const char quote = At(i);
    if (quote == '"' || quote == '\'') {
        const char end[2] = {quote, '\0'};
        return Text(i + 1, end, false, value);
    }
    for (char c = quote; c && !IsSpace(c) && c != '/' && c != '>'; c = At(++i)) {
        if (c == '"' || c == '\'')
            return kFail;
        if (value)
            *value += c;
    }
    return i;
}

std::size_t NestingWalk::Declaration(std::size_t i, std::string* encoding) const
{
    i += 5; // "<?xml"
    while (i != kFail && At(i)) {
        if (At(i) == '>')
            return i + 1;
        i = SkipSpace(i);
        const bool isEncoding = Equal(i, "encoding", true);
        if (Equal(i, "version", true) || isEncoding || Equal(i, "standalone", true)) {
            std::string value;
            i = Attribute(i, &value);
            if (isEncoding && encoding)
                *encoding = value;
        } else {
            for (char c = At(i); c && c != '>' && !IsSpace(c); c = At(++i)) {
            }
        }
    }
    return kFail;
}

int NestingWalk::Run(int limit)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(m_data);
    if (m_size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        m_encoding = Encoding::Utf8;
    int depth = 0, deepest = 0;
    std::size_t i = SkipSpace(0);
    while (i != kFail && At(i)) {
        if (depth == 0 && At(i) != '<')
            break; // text outside the root ends the document
        if (depth > 0 && At(i) != '<') {
            i = Text(i, "<", true, nullptr);
            if (i == kFail)
                break;
            --i; // the "<" starts the next node
        } else if (depth > 0 && Equal(i, "</", false)) {
            // Parsing goes on only after "</" name, white space, ">".
            const std::size_t name = Name(i + 2);
            const std::size_t close = name == kFail ? kFail : SkipSpace(name);
            if (close == kFail || At(close) != '>')
                break;
            i = close + 1;
            --depth;
        } else if (Equal(i, "<?xml", true)) {
            std::string encoding;
            i = Declaration(i, &encoding);
            if (i != kFail && depth == 0 && m_encoding == Encoding::Unknown)
                m_encoding = IsUtf8Name(encoding) ? Encoding::Utf8 : Encoding::Legacy;
        } else if (Equal(i, "<!--", false)) {
            i += 4;
            for (char c = At(i); c && !(c == '-' && Equal(i, "-->", false)); c = At(++i)) {
            }
            i += 3;
        } else if (Equal(i, "<![CDATA[", false)) {
            i += 9;
            for (char c = At(i); c && !(c == ']' && Equal(i, "]]>", false)); c = At(++i)) {
            }
            i = Text(i, "]]>", false, nullptr);
        } else if (!Equal(i, "<!", false) && (IsAlpha(At(i + 1)) || At(i + 1) == '_')) {
            i = Name(SkipSpace(i + 1));
            bool open = false;
            while (i != kFail && At(i)) {
                i = SkipSpace(i);
                if (At(i) == '/') {
                    i = At(i + 1) == '>' ? i + 2 : kFail;
                    break;
                }
                if (At(i) == '>') {
                    ++i;
                    open = true;
                    break;
                }
                i = Attribute(i, nullptr);
                if (i != kFail && !At(i))
                    i = kFail;
            }
            if (i == kFail || !At(i))
                break;
            if (open && ++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    break;
            }
        } else {
            // Anything else ends at its first ">".
            char c = At(++i);
            while (c && c != '>')
                c = At(++i);
            if (c == '>')
                ++i;
        }
        if (i != kFail)
            i = SkipSpace(i);
    }
    return deepest;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Line ends become "\n" as the parser's own file loader makes them, and the
// text gets a run of terminators: the parser steps over a whole UTF-8
// sequence from its lead byte and over an end mark past a terminator, so a
// file cut inside one would otherwise be read past its end.
std::string PrepareForParse(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    // Runs between carriage returns are copied whole.
    const char* p = text.data();
    const char* const end = p + text.size();
    while (const char* cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(end - p)))) {
        out.append(p, cr);
        out += '\n';
        p = cr + 1;
        if (p != end && *p == '\n')
            ++p;
    }
    out.append(p, end);
    out.append(8, '\0');
    return out;
}

} // namespace

int XmlElementNesting(const std::string& prepared, int limit)
{
    return NestingWalk(prepared).Run(limit);
}

bool ParseXmlText(TiXmlDocument& document, const std::string& text)
{
    const std::string prepared = PrepareForParse(text);
    if (XmlElementNesting(prepared, kXmlMaxNesting) > kXmlMaxNesting)
        return false;
    document.Parse(prepared.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !document.Error();
}

bool LoadXmlFile(TiXmlDocument& document, const std::string& path)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return document.LoadFile(path.c_str()); // the parser reports the failure itself
    document.SetValue(path);
    return ParseXmlText(document, text);
}

} // namespace Morvane
