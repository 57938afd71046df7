/*
 * Keeps INI text as a list of sections, each holding one item per line, so that settings can be
 * read, changed and written back with their comments. Loading opens the path and hands the stream
 * to the parser, which cuts it into lines; a header line starts a new section and other lines
 * become items of the current one. Saving walks the same tree in order and quotes a value only
 * where reading it back plain would change it. Lookups return pointers into the tree, and the item
 * functions accept a null section, so a failed section lookup can be passed straight on.
 */
#include "ostrel2/storage/stoConfigFile.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileBuffer.h"
#include "ostrel2/storage/stoFileOSFile.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
const char kSource[] = "storage/stoConfigFile";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool EqualNoCase(const std::string& a, const char* b)
{
    // A null b counts as the empty text.
    return strcasecmp(a.c_str(), b ? b : "") == 0;
}

std::string SectionHeader(const char* name)
{
    return std::string("[") + (name ? name : "") + "]";
}

// "%i" semantics: optional sign, decimal, 0x hexadecimal or 0 octal, at least
// one digit; the low 32 bits of what was read.
bool ScanInteger(const std::string& text, int& out)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // Base 0 picks the radix from the prefix, so "0x10" gives 16 and "010" gives 8. Text after the
    // digits is ignored: "12 px" gives 12.
    long long value = strtoll(start, &end, 0);
    if (end == start)
        return false;
    // Going through unsigned 32 bits lets both signed and unsigned settings use this function:
    // "4294967295" becomes -1 here, and GetUint turns that back into 4294967295.
    out = int(uint32_t(uint64_t(value)));
    return true;
}
} // namespace

// Items ------------------------------------------------------------------

bool stoConfigFile::Item::GetBool(bool& out) const
{
    // Only numbers convert. A word such as "true" has no digits, so the call answers false and out
    // keeps the caller's default.
    int number;
    if (!ScanInteger(value, number))
        return false;
    out = number != 0;
    return true;
}

bool stoConfigFile::Item::GetInt(int& out) const
{
    return ScanInteger(value, out);
}

bool stoConfigFile::Item::GetUint(unsigned& out) const
{
    int number;
    if (!ScanInteger(value, number))
        return false;
    out = unsigned(number);
    return true;
}

bool stoConfigFile::Item::GetFloat(float& out) const
{
    const char* start = value.c_str();
    char* end = nullptr;
    float number = strtof(start, &end);
    if (end == start)
        return false;
    out = number;
    return true;
}

bool stoConfigFile::Item::GetText(std::string& out) const
{
    out = value;
    return true;
}

void stoConfigFile::Item::SetBool(bool v)
{
    value = v ? "1" : "0";
}

void stoConfigFile::Item::SetInt(int v)
{
    char text[16];
    snprintf(text, sizeof text, "%i", v);
    value = text;
}

void stoConfigFile::Item::SetUint(unsigned v)
{
    // 3000000000 is stored as "-1294967296", which GetUint reads back as 3000000000.
    SetInt(int(v));
}

void stoConfigFile::Item::SetFloat(float v)
{
    // The first call only measures. A large float needs some 40 digits before the point, so the
    // text is sized to fit instead of using a fixed array; 1.5 gives "1.500000".
    int n = snprintf(nullptr, 0, "%#f", double(v));
    if (n < 0)
        return;
    std::string text(size_t(n) + 1, '\0');
    snprintf(text.data(), text.size(), "%#f", double(v));
    // Drops the extra character that held the terminating zero, which would otherwise become part
    // of the value.
    text.resize(size_t(n));
    value = text;
}

void stoConfigFile::Item::SetText(const std::string& v)
{
    value = v;
}

// The tree ---------------------------------------------------------------

stoConfigFile::stoConfigFile() : m_loadState(-1)
{
    // The headerless first section takes the lines before any header. Parse starts from the last
    // section of the list, so one has to exist before it runs.
    m_sections.emplace_back();
}

// The result of Load is not returned here; a caller learns of a failed open from GetLoadState,
// which then stays -1.
stoConfigFile::stoConfigFile(const char* path) : stoConfigFile()
{
    m_path = path ? path : "";
    Load();
}

// Section and item pointers obtained earlier are invalid afterwards. The path and the load state
// are kept.
void stoConfigFile::Reset()
{
    m_sections.clear();
    m_sections.emplace_back();
}

int stoConfigFile::Load(const char* path)
{
    m_path = path ? path : "";
    return Load();
}

int stoConfigFile::Load()
{
    stoFileOSFile file;
    int result = file.Open(m_path.c_str(), stoFileModeRead);
    // A failed open leaves the tree and the load state as they were.
    if (result < 0) {
        COR_REPORT_AT(kSource, 259, corLevelInfo, "Unable to open configuration file <%s>", m_path.c_str());
        return result;
    }
    Parse(file);
    file.Close();
    return 0;
}

void stoConfigFile::Parse(stoFile& file)
{
    // The window is 16 KB; keep it off the stack.
    auto buffer = std::make_unique<stoFileBuffer>(&file);
    const int64_t length = buffer->GetLength();
    // Lines ahead of the first header join the section that is last in the tree; after an earlier
    // load that is the last one loaded then.
    Section* current = &m_sections.back();
    std::string line;
    bool pending = false;   // a line has started (the data's end ends it)
    while (buffer->Tell() < length) {
        if (!buffer->Ensure(1))
            break;   // a read failure stops the parse
        const char* data = reinterpret_cast<const char*>(buffer->Current());
        const uint32_t available = buffer->Available();
        uint32_t i = 0;
        while (i < available && data[i] != '\n' && data[i] != '\r')
            ++i;
        // A line can span several windows, so its pieces are collected here until a line end turns
        // up.
        line.append(data, i);
        pending = true;
        if (i == available) {
            buffer->Advance(i);
            continue;
        }
        // Copied before the window advances, because the look-ahead below may refill the buffer
        // that data points into.
        const char end = data[i];
        buffer->Advance(i + 1);
        // CR LF counts as one line end, even when the LF lies in the next window. Without this
        // step each such line would be followed by an extra blank item.
        if (end == '\r' && buffer->Tell() < length && buffer->Ensure(1) && *buffer->Current() == '\n')
            buffer->Advance(1);
        ParseLine(line, current);
        line.clear();
        pending = false;
    }
    // Covers a last line without a line end. Text ending in "a=1" still yields that item, while
    // "a=1" plus LF does not yield an additional blank one.
    if (pending)
        ParseLine(line, current);

    // Empty items at a section's end are its trailing blank lines.
    for (Section& section : m_sections) {
        // A section with "a=1" and two blank lines ends up with one item and a count of 2. Items
        // added later therefore land before the blank lines, not after them.
        int blank = 0;
        while (!section.items.empty()) {
            const Item& last = section.items.back();
            if (!last.key.empty() || !last.value.empty() || !last.comment.empty())
                break;
            section.items.pop_back();
            ++blank;
        }
        section.trailingBlankLines = blank;
    }
    m_loadState = 0;
}

void stoConfigFile::ParseLine(const std::string& line, Section*& current)
{
    const size_t n = line.size();
    size_t start = 0;
    while (start < n && IsSpace(line[start]))
        ++start;

    if (start < n && line[start] == '[') {
        // A header without "]" is reported and dropped; the lines after it stay in the section
        // that was current.
        if (line.find(']') == std::string::npos) {
            COR_REPORT_AT(kSource, 286, corLevelError, "Error in INI section header: \"%s\"\n", line.c_str());
            return;
        }
        m_sections.emplace_back();
        // The text after "]" is kept too, so a comment on the header line survives saving. The
        // list keeps its elements in place, so pointers to earlier sections remain valid as it
        // grows.
        m_sections.back().header = line.substr(start);
        current = &m_sections.back();
        return;
    }
    current->items.push_back(ParseItem(line));
}

// Scans once for the first "=" and the comment marker, then trims around them. For name = "a;b"  ;
// note the key is name, the value a;b, and the comment is the two spaces plus "; note".
stoConfigFile::Item stoConfigFile::ParseItem(const std::string& line)
{
    const size_t n = line.size();
    size_t start = 0;
    while (start < n && IsSpace(line[start]))
        ++start;
    size_t equals = std::string::npos;
    size_t commentStart = n;
    for (size_t i = start; i < n; ++i) {
        const char c = line[i];
        if (c == '"' || c == '\'') {
            // Jumping to the closing quote hides markers and "=" inside quotes. An unclosed quote,
            // as in k=it's ; x, makes the rest of the line content, so the value is it's ; x.
            size_t close = line.find(c, i + 1);
            if (close == std::string::npos)
                break;   // the run reaches the end of the line
            // Only the first "=" splits the line: a=b=c gives the key a and the value b=c.
            i = close;
        } else if (c == '=' && equals == std::string::npos) {
            equals = i;
        } else if (c == '#' || c == ';') {
            commentStart = i;
            break;
        }
    }

    Item item;
    size_t keyEnd = start;
    if (equals != std::string::npos) {
        size_t k = equals;
        while (k > start && IsSpace(line[k - 1]))
            --k;
        item.key = line.substr(start, k - start);
        keyEnd = equals + 1;
    }
    size_t contentEnd = commentStart;
    // Trimming stops behind the "=", so with an empty value, as in "k= ; x", the space goes to the
    // comment and not into the key.
    while (contentEnd > keyEnd && IsSpace(line[contentEnd - 1]))
        --contentEnd;
    size_t valueStart = equals != std::string::npos ? equals + 1 : start;
    while (valueStart < contentEnd && IsSpace(line[valueStart]))
        ++valueStart;
    if (valueStart < contentEnd)
        item.value = line.substr(valueStart, contentEnd - valueStart);
    // Two characters are required so that a lone quote is not taken for both ends of a pair.
    if (item.value.size() >= 2) {
        const char first = item.value.front();
        if ((first == '"' || first == '\'') && item.value.back() == first)
            item.value = item.value.substr(1, item.value.size() - 2);
    }
    item.comment = line.substr(contentEnd);
    return item;
}

// Tries each form through ParseItem itself, so the quoting follows the reading rules by
// construction. For a;b the plain form reads back as a and fails, and the double-quoted form reads
// back whole. A change to ParseItem changes the forms chosen here.
bool stoConfigFile::ValueText(const std::string& value, std::string& text)
{
    for (const char* quote : {"", "\"", "'"}) {
        text = quote + value + quote;
        if (ParseItem("k=" + text).value == value)
            return true;
    }
    text = value;
    return false;
}

int stoConfigFile::Save()
{
    stoFileOSFile file;
    if (file.OpenForReplace(m_path.c_str()) < 0) {
        COR_REPORT_AT(kSource, 410, corLevelError, "Could not open file %s", m_path.c_str());
        return -1;
    }
    int result = Write(file);
    // The close renames the new file over the old one only when every write
    // succeeded.
    result |= file.Close();
    return result != 0 ? -1 : 0;
}

// Carries on after a failed write; since failures are -1, combining the results keeps the first
// one visible at the end.
int stoConfigFile::Write(stoFile& file) const
{
    int result = 0;
    std::string line;
    for (const Section& section : m_sections) {
        if (!section.header.empty())
            result |= file.WriteLine(section.header);
        for (const Item& item : section.items) {
            line.clear();
            if (!item.key.empty()) {
                line += item.key;
                line += '=';
                std::string text;
                ValueText(item.value, text);
                line += text;
            } else {
                line += item.value;
            }
            // The comment brings its own leading spaces, so nothing is put between it and the
            // value.
            line += item.comment;
            result |= file.WriteLine(line);
        }
        // A headerless section without items writes nothing at all, its counted blank lines
        // included.
        if (!section.header.empty() || !section.items.empty()) {
            for (int i = 0; i < section.trailingBlankLines; ++i)
                result |= file.WriteLine("");
        }
    }
    return result != 0 ? -1 : 0;
}

// Sections ---------------------------------------------------------------

stoConfigFile::Section* stoConfigFile::FindSection(const char* name)
{
    if (!name || !*name)
        return m_sections.empty() ? nullptr : &m_sections.front();
    const std::string wanted = SectionHeader(name);
    for (Section& section : m_sections) {
        // Compares only the beginning, because a header may carry text after its bracket. The
        // closing bracket is part of the comparison, so Video finds "[Video] ; main" but not
        // "[Video2]". Of several sections with the name, the first is found.
        if (section.header.size() >= wanted.size() &&
            strncasecmp(section.header.c_str(), wanted.c_str(), wanted.size()) == 0)
            return &section;
    }
    return nullptr;
}

stoConfigFile::Section* stoConfigFile::AddSection(const char* name)
{
    m_sections.emplace_back();
    Section& section = m_sections.back();
    section.header = SectionHeader(name);
    // One blank line sets the new section off from whatever is added after it.
    section.trailingBlankLines = 1;
    return &section;
}

stoConfigFile::Section* stoConfigFile::GetOrAddSection(const char* name)
{
    Section* section = FindSection(name);
    return section ? section : AddSection(name);
}

bool stoConfigFile::HasSection(const char* name)
{
    return FindSection(name) != nullptr;
}

void stoConfigFile::RemoveSection(const char* name)
{
    Section* section = FindSection(name);
    if (!section)
        return;
    // Erasing needs an iterator, so the section is located again by its address. Later sections of
    // the same name stay.
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        if (&*it == section) {
            m_sections.erase(it);
            return;
        }
    }
}

// Items of a section -----------------------------------------------------

stoConfigFile::Item* stoConfigFile::FindItem(Section* section, const char* key)
{
    if (!section)
        return nullptr;
    for (Item& item : section->items) {
        if (EqualNoCase(item.key, key))
            return &item;
    }
    return nullptr;
}

bool stoConfigFile::HasItem(Section* section, const char* key)
{
    return FindItem(section, key) != nullptr;
}

bool stoConfigFile::HasItem(const char* sectionName, const char* key)
{
    return FindItem(FindSection(sectionName), key) != nullptr;
}

void stoConfigFile::AddItem(Section* section, const char* key, const char* value, bool allowDuplicate)
{
    if (!section)
        return;
    if (!allowDuplicate) {
        for (const Item& item : section->items) {
            if (EqualNoCase(item.key, key) && EqualNoCase(item.value, value))
                return;
        }
    }
    Item item;
    item.key = key ? key : "";
    item.value = value ? value : "";
    section->items.push_back(std::move(item));
}

void stoConfigFile::SetValue(Section* section, const char* key, const char* value)
{
    if (!section)
        return;
    if (Item* item = FindItem(section, key)) {
        // Only the value changes; the item keeps its place and its comment.
        item->value = value ? value : "";
        return;
    }
    // The key is known to be absent, so the duplicate scan is not needed.
    AddItem(section, key, value, true);
}

void stoConfigFile::GetValues(Section* section, const char* key, std::vector<std::string>& out)
{
    if (!section)
        return;
    for (const Item& item : section->items) {
        // Earlier contents of out stay, so values from several sections can be gathered in one
        // vector.
        if (EqualNoCase(item.key, key))
            out.push_back(item.value);
    }
}

void stoConfigFile::RemoveItem(Section* section, const char* key)
{
    if (!section)
        return;
    for (auto it = section->items.begin(); it != section->items.end(); ++it) {
        if (EqualNoCase(it->key, key)) {
            // Removes the first match together with its comment. The erase invalidates the
            // iterator, so the loop must end here.
            section->items.erase(it);
            return;
        }
    }
}

void stoConfigFile::RemoveItem(const char* sectionName, const char* key)
{
    RemoveItem(FindSection(sectionName), key);
}
