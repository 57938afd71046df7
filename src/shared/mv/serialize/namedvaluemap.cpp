/*
 * Each name owns a heap-allocated DataBuffer, which Clear, Set and the destructor delete. Typed
 * lookups run a short-lived Serializer over the stored bytes and let the type tag decide whether
 * the requested type fits. Whole maps travel as a count followed by name and buffer pairs. A name
 * may also hold a null buffer, which Find cannot tell from an absent name.
 */
#include "shared/mv/serialize/namedvaluemap.h"

#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/serializer.h"

namespace Morvane {

namespace {
// Tagged makes a read of the wrong type fail; unframed means no header or trailer byte is expected
// around the value.
constexpr std::uint32_t kValueFlags = Serializer::kTagged | Serializer::kUnframed;
}

// 100 is a starting number of hash buckets, not of entries.
NamedValueMap::NamedValueMap() : m_values(100) {}

// Copies every buffer, so the two maps share no storage; a null stays null.
NamedValueMap::NamedValueMap(const NamedValueMap& other) : m_values(100)
{
    for (const auto& [name, buffer] : other.m_values)
        m_values.emplace(name, buffer ? new DataBuffer(*buffer) : nullptr);
}

NamedValueMap& NamedValueMap::operator=(const NamedValueMap& other)
{
    if (this == &other)
        return *this;
    Clear();
    for (const auto& [name, buffer] : other.m_values)
        m_values.emplace(name, buffer ? new DataBuffer(*buffer) : nullptr);
    return *this;
}

NamedValueMap::~NamedValueMap()
{
    Clear();
}

void NamedValueMap::Clear()
{
    for (auto& entry : m_values)
        delete entry.second;
    m_values.clear();
}

DataBuffer* NamedValueMap::Find(const std::string& name) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : it->second;
}

void NamedValueMap::Set(const std::string& name, DataBuffer* buffer)
{
    auto [it, inserted] = m_values.emplace(name, buffer);
    // Setting the pointer that is already stored must not delete it, as the map would then keep a
    // freed buffer.
    if (!inserted && it->second != buffer) {
        delete it->second;
        it->second = buffer;
    }
}

// Appends to names without clearing it, in the hash table's unspecified order.
void NamedValueMap::GetNames(std::vector<std::string>& names) const
{
    for (const auto& entry : m_values)
        names.push_back(entry.first);
}

int NamedValueMap::GetTypeTag(const std::string& name) const
{
    const DataBuffer* b = Find(name);
    if (!b)
        return -1;
    // An empty buffer has no tag to show.
    return b->GetLength() > 0 ? b->PeekByte(0) : -1;
}

template <class T> bool NamedValueMap::Get(const std::string& name, T& value) const
{
    const DataBuffer* b = Find(name);
    if (!b)
        return false;
    SerializerInBuffer in(*b);
    Serializer s;
    int ok = s.BeginRead(&in, kValueFlags, 0);
    ok = ok && s.ReadValue(value);
    // EndRead comes first in the expression so that it runs even after a failed read and lets go
    // of the input.
    ok = s.EndRead() && ok;
    return ok != 0;
}

bool NamedValueMap::GetValue(const std::string& n, std::int8_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::uint8_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::int16_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::uint16_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::int32_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::uint32_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::int64_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::uint64_t& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, float& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, double& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, bool& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::string& v) const { return Get(n, v); }
bool NamedValueMap::GetValue(const std::string& n, std::wstring& v) const { return Get(n, v); }

bool NamedValueMap::operator==(const NamedValueMap& other) const
{
    if (m_values.size() != other.m_values.size())
        return false;
    for (const auto& [name, buffer] : m_values) {
        const DataBuffer* theirs = other.Find(name);
        if (!buffer || !theirs) {
            // Two nulls match only if the other map really has the name, which needs a second
            // lookup because Find returns null in both cases. With equal sizes, finding every name
            // of this map in the other proves the name sets equal.
            if (buffer != theirs || other.m_values.find(name) == other.m_values.end())
                return false;
            continue;
        }
        if (!(*buffer == *theirs))
            return false;
    }
    return true;
}

// A null buffer is written as an empty one and so comes back as an empty buffer, which operator==
// does not treat as equal to null. Entries follow hash order, so equal maps may produce different
// bytes.
int NamedValueMap::Serialize(Serializer& s) const
{
    if (!s.WriteUInt32(static_cast<std::uint32_t>(m_values.size())))
        return 0;
    const DataBuffer empty;
    for (const auto& [name, buffer] : m_values) {
        if (!s.WriteString(name) || !s.WriteBuffer(buffer ? *buffer : empty))
            return 0;
    }
    return 1;
}

int NamedValueMap::Unserialize(Serializer& s)
{
    Clear();
    std::uint32_t count = 0;
    if (!s.ReadUInt32(count))
        return 0;
    // Nothing is reserved from count; if it is too large, the loop ends at the first read that
    // finds no bytes. A repeated name replaces the earlier buffer, so the map can end up smaller
    // than count.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!s.ReadString(name))
            return 0;
        auto* buffer = new DataBuffer;
        if (!s.ReadBuffer(*buffer)) {
            // The map owns the buffer only once Set has been called, so a failed read has to
            // delete it here.
            delete buffer;
            return 0;
        }
        Set(name, buffer);
    }
    return 1;
}

} // namespace Morvane
