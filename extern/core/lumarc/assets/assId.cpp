/*
 * Builds, compares, hashes, prints and stores asset ids, and maps the extension of a string id to
 * an asset type tag. Names are interned in a shared table, so equality, order and hash use the
 * pointer and do not read the text. A stored id is one chunk whose tag tells the policy; reading
 * it interns the name again, so ids from files equal ids made in code.
 */
#include "lumarc/assets/assId.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/util/utlStringTable.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {
constexpr uint32_t kTagNone = assFourCC('I', 'N', 'O', 'N');
constexpr uint32_t kTagString = assFourCC('I', 'S', 'T', 'R');
constexpr uint32_t kTagInteger = assFourCC('I', 'I', 'N', 'T');
const char* const kSource = "assets/assId";
}  // namespace

utlStringTable& assGetNameTable()
{
    // Shared with the pack entry names, so an entry's name id is the asset's.
    return utlStringTable::GetGlobal();
}

assId::assId(const char* text) : m_name(nullptr), m_integer(0), m_policy(assPolicyNone)
{
    // Null and empty text both leave the id without a policy, equal to Empty().
    if (!text || !*text)
        return;
    m_name = assGetNameTable().AddString(text).GetString();
    m_policy = m_name ? assPolicyString : assPolicyNone;
}

assId::assId(const std::string& text, bool applyFilter) : assId(text.c_str())
{
    if (applyFilter)
        *this = ApplyIdFilter(*this);
}

namespace {
std::atomic<assId::Filter> g_idFilter{nullptr};
}  // namespace

void assId::SetIdFilter(Filter filter) { g_idFilter.store(filter); }

assId::Filter assId::GetIdFilter() { return g_idFilter.load(); }

assId assId::ApplyIdFilter(const assId& id)
{
    assId out;
    // Read once into a local, so a SetIdFilter on another thread cannot change the pointer between
    // the test and the call.
    const Filter filter = g_idFilter.load();
    if (filter && filter(id, out))
        return out;
    return id;
}

assId assId::FromInteger(int32_t value) { return Make(nullptr, value, assPolicyInteger); }

// Checks and interns nothing. A name passed here must be null or come from the name table, because
// comparison goes by pointer.
assId assId::Make(const char* name, int32_t integer, int32_t policy)
{
    assId id;
    id.m_name = name;
    id.m_integer = integer;
    id.m_policy = policy;
    return id;
}

bool assId::operator==(const assId& other) const
{
    if (m_policy != other.m_policy)
        return false;
    if (m_policy == assPolicyString)
        return m_name == other.m_name;
    if (m_policy == assPolicyInteger)
        return m_integer == other.m_integer;
    // Ids of any other policy, none included, are equal as soon as the policies match.
    return true;
}

bool assId::operator<(const assId& other) const
{
    if (m_policy != other.m_policy)
        return m_policy < other.m_policy;
    // Strings sort by address, not by spelling, so their order can change from run to run. Across
    // policies, ids without one come first, then strings, then integers.
    if (m_policy == assPolicyString)
        return uintptr_t(m_name) < uintptr_t(other.m_name);
    if (m_policy == assPolicyInteger)
        return m_integer < other.m_integer;
    return false;
}

// Uses the same field as operator==, so equal ids have equal hashes.
size_t assId::Hash() const
{
    if (m_policy == assPolicyString)
        return std::hash<const void*>()(m_name);
    if (m_policy == assPolicyInteger)
        return std::hash<int32_t>()(m_integer);
    return 0;
}

std::string assId::ToString() const
{
    // Text longer than the buffer is cut off. FromInteger(7) gives "assId[INT: 7]".
    char buffer[corMessageBufferSize];
    switch (m_policy) {
    case assPolicyNone:
        snprintf(buffer, sizeof buffer, "assId[%s: %s]", "NONE", "<uninitialized>");
        break;
    case assPolicyString:
        snprintf(buffer, sizeof buffer, "assId[%s: %s]", "STR", GetNameText());
        break;
    case assPolicyInteger:
        snprintf(buffer, sizeof buffer, "assId[%s: %d]", "INT", m_integer);
        break;
    default:
        return "INVALID assId type";
    }
    return buffer;
}

int assId::Serialize(stoChunkWriter& writer) const
{
    switch (m_policy) {
    case assPolicyNone: {
        stoChunkWriterScope scope(writer, kTagNone, 1);
        break;
    }
    case assPolicyString: {
        stoChunkWriterScope scope(writer, kTagString, 1);
        // The text is stored, since the interned pointer means nothing in another run.
        writer.WriteString(GetNameText());
        break;
    }
    case assPolicyInteger: {
        stoChunkWriterScope scope(writer, kTagInteger, 1);
        writer.WriteInt32(&m_integer);
        break;
    }
    default:
        COR_REPORT_AT(kSource, 79, corLevelError, "Invalid Lookup Policy: %d", m_policy);
        return -1;
    }
    // Asked after the scope object of the case is gone, so an error raised while it closes the
    // chunk counts too.
    return writer.GetErrorState() < 0 ? -1 : 0;
}

int assId::Unserialize(stoChunkReader& reader)
{
    if (reader.BeginChunk() < 0) {
        COR_REPORT_AT(kSource, 149, corLevelError, "Invalid tag unserializing assId");
        return -1;
    }
    const uint32_t tag = reader.GetChunkTag();
    const uint32_t version = reader.GetChunkVersion();
    // The chunk has been opened by now, so it must be closed before leaving to keep the reader's
    // nesting in step. The id keeps its old value.
    if (version != 1 || (tag != kTagNone && tag != kTagString && tag != kTagInteger)) {
        COR_REPORT_AT(kSource, 149, corLevelError, "Invalid tag unserializing assId");
        reader.EndChunk();
        return -1;
    }
    if (tag == kTagString) {
        std::string name;
        reader.ReadString(name);
        *this = assId(name.c_str());
        // An empty name still came from a string chunk.
        if (name.empty())
            *this = Make(nullptr, 0, assPolicyString);
    } else if (tag == kTagInteger) {
        int32_t value = 0;
        reader.ReadInt32(&value);
        *this = FromInteger(value);
    } else {
        *this = assId();
    }
    // Unlike the earlier failures, this one comes after the id has been overwritten, so a caller
    // must not use it on -1.
    const bool failed = reader.HasFailed();
    reader.EndChunk();
    return failed ? -1 : 0;
}

const assId& assId::Empty()
{
    // Built on first use, so it is ready even for the constructors of other static objects.
    static const assId empty;
    return empty;
}

int assStringPolicy::Initialize()
{
    static const struct {
        const char* extension;
        uint32_t tag;
    } kTable[] = {
        {"geo", assFourCC('G', 'B', 'O', 'D')}, {"tga", assFourCC('R', 'T', 'T', 'X')},
        {"dds", assFourCC('R', 'T', 'T', 'X')}, {"jpg", assFourCC('R', 'T', 'T', 'X')},
        {"bmp", assFourCC('R', 'T', 'T', 'X')}, {"png", assFourCC('R', 'T', 'T', 'X')},
        {"anm", assFourCC('A', 'N', 'I', 'M')}, {"fx", assFourCC('E', 'F', 'C', 'T')},
        {"fxc", assFourCC('E', 'F', 'C', 'C')}, {"shl", assFourCC('S', 'H', 'L', 'B')},
        {"shc", assFourCC('S', 'H', 'L', 'C')}, {"fxi", assFourCC('I', 'N', 'C', 'L')},
        {"psyo", assFourCC('P', 'S', 'Y', 'S')}, {"pfx", assFourCC('P', 'S', 'Y', 'S')},
        {"ske", assFourCC('S', 'K', 'E', 'L')},
    };
    for (const auto& row : kTable)
        AddExtension(row.extension, row.tag);
    return 0;
}

// Give the extension in lower case and without its dot: GetType lowers the name's extension before
// it looks it up here.
void assStringPolicy::AddExtension(const char* extension, uint32_t tag)
{
    if (extension)
        m_extensions.emplace(extension, tag);
}

int assStringPolicy::GetType(const assId& id, uint32_t* outTag)
{
    // Cleared first, so each failure below leaves tag 0.
    if (outTag)
        *outTag = 0;
    // Ids that are not strings become the empty text, which has no dot and ends in -1.
    const char* name = id.GetPolicy() == assPolicyString ? id.GetNameText() : "";
    const char* dot = strrchr(name, '.');
    if (!dot)
        return -1;
    std::string extension;
    // "Wall.TGA" is looked up as "tga" and gives 'RTTX'. The cast matters because tolower is
    // undefined for negative char values.
    for (const char* p = dot + 1; *p; ++p)
        extension.push_back(char(tolower(uint8_t(*p))));
    auto it = m_extensions.find(extension);
    if (it == m_extensions.end())
        return -1;
    if (outTag)
        *outTag = it->second;
    return 0;
}

const assId& assStringPolicy::GetInvalidId()
{
    // Interned like other names, so an asset called "invalid" in any case is equal to this id.
    static const assId invalid("INVALID");
    return invalid;
}

int assIntegerPolicy::GetType(const assId&, uint32_t* outTag)
{
    if (outTag)
        *outTag = 0;
    return -1;
}

const assId& assIntegerPolicy::GetInvalidId()
{
    // Integer 0 is therefore not available as the id of a real asset.
    static const assId invalid = assId::FromInteger(0);
    return invalid;
}

std::string assStripDirectory(const char* text)
{
    if (!text)
        return std::string();
    const char* start = text;
    // text[0] is tested first so that text[1] is not read beyond an empty text.
    if (text[0] && text[1] == ':')
        start = text + 2;
    // Each separator moves the start past itself: "C:art\wall.tga" gives "wall.tga", and a path
    // ending in a separator gives the empty text.
    for (const char* p = start; *p; ++p) {
        if (*p == '/' || *p == '\\')
            start = p + 1;
    }
    return start;
}
