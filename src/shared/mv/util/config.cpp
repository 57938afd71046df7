// Item store, typed accessors, export and the serialized form of Config.
#include "shared/mv/util/config.h"
#include "shared/mv/util/configlexer.h"

#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/util/utlHash.h"
#include "ostrel2/util/utlStringUtils.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Morvane {

namespace {

constexpr const char* kSourceFile = "util/config";
constexpr std::size_t kInitialBuckets = 100;

// Folds A to Z and leaves other bytes alone, whatever the locale. 'G' (71) becomes 71 - 65 + 97 =
// 103, which is 'g'.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// How a text stands in an exported file so that the reader returns it as it
// was: plain words as they are, everything else quoted with escapes.
std::string ValueForm(const std::string& text)
{
    // A leading dot forces quotes even if each character is a word character. An empty text counts
    // as plain, so an empty value is written as nothing after the equals sign.
    bool plain = text.empty() || text[0] != '.';
    for (char c : text)
        plain = plain && ConfigLexer::IsWordChar(c);
    if (plain)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Names cannot be empty words in the language: an empty one is written as an
// empty quoted string, which reads back as the empty name.
std::string NameForm(const std::string& name)
{
    return name.empty() ? std::string("\"\"") : ValueForm(name);
}

// Formats up to two texts into a fixed buffer and reports them at error level. An answer of break
// or abort ends the process here; otherwise the function returns and the caller must still handle
// the failure.
void Report(int line, const char* function, const char* format, const std::string& a, const std::string& b = "")
{
    char text[kFormatTextSize];
    FormatText(text, format, a.c_str(), b.c_str());
    const int answer = ReportError(kSourceFile, line, function, LEVEL_ERROR, text);
    if (answer == ANSWER_BREAK || answer == ANSWER_ABORT)
        std::abort();
}

} // namespace

// Names that NoCaseEqual calls equal must get the same hash, or a lookup with another spelling
// would search the wrong bucket. Change the two together.
std::size_t Config::NoCaseHash::operator()(const std::string& name) const
{
    return HashNoCase(name.data(), name.size());
}

bool Config::NoCaseEqual::operator()(const std::string& a, const std::string& b) const
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

Config::Config() : m_sections(kInitialBuckets), m_variables(kInitialBuckets) {}

Config::~Config() = default;

bool Config::HasSection(const std::string& section) const
{
    return m_sections.find(section) != m_sections.end();
}

// Finds the section, then the item in it; null when either is absent. The pointer leads into the
// map itself: a rehash leaves it valid, but Unserialize clears the map and the pointer with it.
const Config::Item* Config::GetItem(const std::string& section, const std::string& key) const
{
    auto s = m_sections.find(section);
    if (s == m_sections.end())
        return nullptr;
    auto i = s->second.items.find(key);
    return i == s->second.items.end() ? nullptr : &i->second;
}

Config::Item* Config::FindItem(const std::string& section, const std::string& key)
{
    return const_cast<Item*>(static_cast<const Config*>(this)->GetItem(section, key));
}

bool Config::HasItem(const std::string& section, const std::string& key) const
{
    return GetItem(section, key) != nullptr;
}

// The default stands for an absent item. An item that exists with an empty value gives the empty
// string.
std::string Config::GetItemAsString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const
{
    const Item* item = GetItem(section, key);
    return item ? item->value : defaultValue;
}

std::int32_t Config::GetItemAsInt(const std::string& section, const std::string& key, std::int32_t defaultValue) const
{
    const Item* item = GetItem(section, key);
    if (!item)
        return defaultValue;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8. Text that does
    // not begin with a number gives 0, not the default. strtoll stops at the 64-bit limits, so
    // longer numbers still meet the checks below: "3000000000" gives 2147483647.
    const long long v = std::strtoll(item->value.c_str(), nullptr, 0);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

float Config::GetItemAsFloat(const std::string& section, const std::string& key, float defaultValue) const
{
    const Item* item = GetItem(section, key);
    return item ? static_cast<float>(std::strtod(item->value.c_str(), nullptr)) : defaultValue;
}

double Config::GetItemAsFloat(const std::string& section, const std::string& key, double defaultValue) const
{
    const Item* item = GetItem(section, key);
    return item ? std::strtod(item->value.c_str(), nullptr) : defaultValue;
}

bool Config::GetItemAsBool(const std::string& section, const std::string& key, bool defaultValue) const
{
    const Item* item = GetItem(section, key);
    if (!item)
        return defaultValue;
    std::string v = item->value;
    // Lowers a copy, so the stored value keeps its case. Text other than the four words below,
    // such as "2" or an empty value, is false and does not fall back to the default.
    ToLower(v);
    return v == "true" || v == "yes" || v == "on" || v == "1";
}

std::uint64_t Config::GetItemAsUInt64(const std::string& section, const std::string& key,
                                      std::uint64_t defaultValue) const
{
    const Item* item = GetItem(section, key);
    if (!item)
        return defaultValue;
    const std::string& v = item->value;
    // Accepts the form SetItemFromUInt64 writes: 16 hex digits without a prefix. Another length
    // gives 0, not the default, and a character that is no hex digit counts as 0.
    if (v.size() != 16)
        return 0;
    auto digit = [](char c) -> unsigned {
        if (c >= '0' && c <= '9')
            return unsigned(c - '0');
        if (c >= 'a' && c <= 'f')
            return unsigned(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return unsigned(c - 'A' + 10);
        return 0;
    };
    std::uint64_t result = 0;
    // Two digits make one byte, highest byte first. For "00000000000001ff" six rounds leave 0, the
    // seventh gives 1 and the eighth 1 * 256 + 255 = 511.
    for (int i = 0; i < 8; ++i)
        result = (result << 8) | (digit(v[2 * i]) * 16 + digit(v[2 * i + 1]));
    return result;
}

// Gives the names as first spelled, in the hash map's unspecified order. Code that needs the order
// of creation reads m_sectionOrder.
void Config::GetAllSections(std::vector<std::string>& sections) const
{
    sections.clear();
    for (const auto& entry : m_sections)
        sections.push_back(entry.second.name);
}

void Config::GetAllItems(const std::string& section, std::vector<std::string>& items) const
{
    items.clear();
    auto s = m_sections.find(section);
    if (s == m_sections.end())
        return;
    for (const auto& entry : s->second.items)
        items.push_back(entry.second.name);
}

// Marks the value as not from the environment, so setting an item this way also clears an earlier
// mark and lets ExportText write it.
void Config::SetItem(const std::string& section, const std::string& key, const std::string& value)
{
    SetItem(section, key, value, false);
}

void Config::SetItem(const std::string& section, const std::string& key, const std::string& value,
                     bool fromEnvironment)
{
    // An existing item takes the new value and flag but keeps its first spelling and its place in
    // the order.
    if (Item* item = FindItem(section, key)) {
        item->value = value;
        item->fromEnvironment = fromEnvironment;
        return;
    }
    auto s = m_sections.find(section);
    if (s == m_sections.end()) {
        s = m_sections.emplace(section, Section{section, ItemMap(kInitialBuckets)}).first;
    }
    s->second.items.emplace(key, Item{key, value, fromEnvironment});

    // Records the new key for ExportText, since the hash maps keep no order. Updates have returned
    // above, so setting an item again adds no second key. "Video" and "video" share one entry.
    const NoCaseEqual same;
    for (SectionOrder& order : m_sectionOrder) {
        if (same(order.name, section)) {
            order.keys.push_back(key);
            return;
        }
    }
    m_sectionOrder.push_back(SectionOrder{section, {key}});
}

void Config::SetItemFromInt(const std::string& section, const std::string& key, std::int32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    SetItem(section, key, text);
}

void Config::SetItemFromBool(const std::string& section, const std::string& key, bool value)
{
    SetItem(section, key, value ? "true" : "false");
}

void Config::SetItemFromFloat(const std::string& section, const std::string& key, float value)
{
    SetItemFromFloat(section, key, static_cast<double>(value));
}

void Config::SetItemFromFloat(const std::string& section, const std::string& key, double value)
{
    char text[64];
    // %g keeps six significant digits: 0.5 is stored as "0.5", 1234567.0 as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", value);
    SetItem(section, key, text);
}

void Config::SetItemFromUInt64(const std::string& section, const std::string& key, std::uint64_t value)
{
    // Room for 16 digits and a null. Each call writes two digits and a null that the next pair
    // overwrites; the last null lands in text[16]. 511 becomes "00000000000001ff".
    char text[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(text + 2 * i, 3, "%.2x", unsigned((value >> (56 - 8 * i)) & 0xFF));
    SetItem(section, key, std::string(text, 16));
}

void Config::CopySection(const std::string& source, const std::string& target)
{
    auto src = m_sections.find(source);
    if (src == m_sections.end())
        return;
    auto dst = m_sections.find(target);
    if (dst == m_sections.end()) {
        dst = m_sections.emplace(target, Section{target, ItemMap(kInitialBuckets)}).first;
        src = m_sections.find(source); // rehashing may have moved it
    }
    // Names that differ in case alone find the same section, which has nothing to gain from
    // itself.
    if (src == dst)
        return;
    // emplace leaves a present key alone, so the target's value wins: a=1, b=2 copied onto b=3
    // gives a=1, b=3. The environment mark is copied along, but m_sectionOrder gets no entry.
    for (const auto& entry : src->second.items)
        dst->second.items.emplace(entry.first, entry.second);
}

std::string Config::ExportText(const std::string& path)
{
    static const char* const kFunction = "Morvane::Config::ExportFile";
    std::string text;
    // Walks the recorded order, not the maps, so the text follows the order of creation. The list
    // holds names alone, so each value is looked up as it stands now.
    for (const SectionOrder& order : m_sectionOrder) {
        if (order.name.empty()) {
            // A section header cannot carry an empty name through the reader.
            Report(__LINE__, kFunction, "Skipping section with an empty name in \"%s\"!", path);
            continue;
        }
        std::string section = "[" + ValueForm(order.name) + "]\n";
        bool kept = false;
        for (const std::string& key : order.keys) {
            const Item* item = GetItem(order.name, key);
            if (!item) {
                Report(__LINE__, kFunction, "Failed to find item: %s.%s", order.name, key);
                kept = true;
                continue;
            }
            if (item->fromEnvironment)
                continue;
            section += NameForm(item->name) + " = " + ValueForm(item->value) + "\n";
            kept = true;
        }
        // A section of environment values only would come back as no
        // section at all: the file reads back to what it was written from.
        if (kept)
            text += section + "\n";
    }
    return text;
}

bool Config::ExportFile(const std::string& path)
{
    static const char* const kFunction = "Morvane::Config::ExportFile";
    const std::string text = ExportText(path);
    // Written beside the target and renamed over it at the end, so a full
    // disk or a crash half-way never costs the user the settings saved before.
    switch (stoReplaceFile(path.c_str(), text.data(), text.size())) {
    case stoReplaceOk:
        return true;
    case stoReplaceOpenFailed:
        Report(__LINE__, kFunction, "Failed to open file \"%s\" for export!", path);
        return false;
    default:
        break;
    }
    Report(__LINE__, kFunction, "Failed to write file \"%s\" for export!", path);
    return false;
}

// ---- serialized form ---------------------------------------------------------

namespace {

// Writes the count, then for each pair the key, the name and the value between tags; ReadItems
// must mirror these calls one by one. fromEnvironment is not written, so it has its default false
// after reading.
bool WriteItems(Serializer& s, const Config::ItemMap& items)
{
    if (!s.WriteTypeTag(Serializer::TAG_HASHMAP_BEGIN) || !s.WriteCount(std::uint32_t(items.size())))
        return false;
    for (const auto& [key, item] : items) {
        if (!s.WriteTypeTag(Serializer::TAG_PAIR_BEGIN) || !s.WriteString(key) ||
            !s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.WriteString(item.name) ||
            !s.WriteString(item.value) || !s.WriteTypeTag(Serializer::TAG_OBJECT_END) ||
            !s.WriteTypeTag(Serializer::TAG_PAIR_END))
            return false;
    }
    return s.WriteTypeTag(Serializer::TAG_HASHMAP_END) != 0;
}

bool ReadItems(Serializer& s, Config::ItemMap& items)
{
    items.clear();
    std::uint32_t count = 0;
    if (!s.ReadTypeTag(Serializer::TAG_HASHMAP_BEGIN) || !s.ReadCount(count))
        return false;
    // The count drives the loop and reserves no memory, so one larger than the data ends at the
    // first failed read. Items read before that stay in the map.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key;
        Config::Item item;
        if (!s.ReadTypeTag(Serializer::TAG_PAIR_BEGIN) || !s.ReadString(key) ||
            !s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.ReadString(item.name) ||
            !s.ReadString(item.value) || !s.ReadTypeTag(Serializer::TAG_OBJECT_END) ||
            !s.ReadTypeTag(Serializer::TAG_PAIR_END))
            return false;
        items.emplace(std::move(key), std::move(item));
    }
    return s.ReadTypeTag(Serializer::TAG_HASHMAP_END) != 0;
}

} // namespace

// Writes the sections and then the variables, whose pairs carry no object tags. Unserialize relies
// on this layout, so a change here needs the same change there.
bool Config::Serialize(Serializer& s) const
{
    if (!s.WriteTypeTag(Serializer::TAG_HASHMAP_BEGIN) || !s.WriteCount(std::uint32_t(m_sections.size())))
        return false;
    for (const auto& [key, section] : m_sections) {
        if (!s.WriteTypeTag(Serializer::TAG_PAIR_BEGIN) || !s.WriteString(key) ||
            !s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.WriteString(section.name) ||
            !WriteItems(s, section.items) || !s.WriteTypeTag(Serializer::TAG_OBJECT_END) ||
            !s.WriteTypeTag(Serializer::TAG_PAIR_END))
            return false;
    }
    if (!s.WriteTypeTag(Serializer::TAG_HASHMAP_END))
        return false;

    if (!s.WriteTypeTag(Serializer::TAG_HASHMAP_BEGIN) || !s.WriteCount(std::uint32_t(m_variables.size())))
        return false;
    for (const auto& [name, variable] : m_variables) {
        if (!s.WriteTypeTag(Serializer::TAG_PAIR_BEGIN) || !s.WriteString(name) || !s.WriteString(variable.value) ||
            !s.WriteTypeTag(Serializer::TAG_PAIR_END))
            return false;
    }
    return s.WriteTypeTag(Serializer::TAG_HASHMAP_END) != 0;
}

bool Config::Unserialize(Serializer& s)
{
    // Loads straight into this object with no copy to fall back on. A failure among the sections
    // leaves those read so far beside the old variables; a later one leaves the new sections with
    // part of the variables. Callers must treat false as half loaded.
    m_sections.clear();
    std::uint32_t count = 0;
    if (!s.ReadTypeTag(Serializer::TAG_HASHMAP_BEGIN) || !s.ReadCount(count))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key;
        Section section{std::string(), ItemMap(kInitialBuckets)};
        if (!s.ReadTypeTag(Serializer::TAG_PAIR_BEGIN) || !s.ReadString(key) ||
            !s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.ReadString(section.name) ||
            !ReadItems(s, section.items) || !s.ReadTypeTag(Serializer::TAG_OBJECT_END) ||
            !s.ReadTypeTag(Serializer::TAG_PAIR_END))
            return false;
        m_sections.emplace(std::move(key), std::move(section));
    }
    if (!s.ReadTypeTag(Serializer::TAG_HASHMAP_END))
        return false;

    m_variables.clear();
    if (!s.ReadTypeTag(Serializer::TAG_HASHMAP_BEGIN) || !s.ReadCount(count))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        Variable variable;
        if (!s.ReadTypeTag(Serializer::TAG_PAIR_BEGIN) || !s.ReadString(name) || !s.ReadString(variable.value) ||
            !s.ReadTypeTag(Serializer::TAG_PAIR_END))
            return false;
        m_variables.emplace(std::move(name), std::move(variable));
    }
    return s.ReadTypeTag(Serializer::TAG_HASHMAP_END) != 0;
}

} // namespace Morvane
