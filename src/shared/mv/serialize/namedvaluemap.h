// Named values kept in serialized form: each name maps to a data buffer that
// holds exactly one tagged value (type tag first, no header or trailer).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Morvane {

class DataBuffer;
class Serializer;

class NamedValueMap
{
public:
    NamedValueMap();
    NamedValueMap(const NamedValueMap& other);
    NamedValueMap& operator=(const NamedValueMap& other);
    ~NamedValueMap();

    void Clear();
    DataBuffer* Find(const std::string& name) const;
    // Takes ownership; a buffer already under the name is deleted.
    void Set(const std::string& name, DataBuffer* buffer);
    void GetNames(std::vector<std::string>& names) const;
    // The stored value's type tag, or -1 when the name holds nothing.
    int GetTypeTag(const std::string& name) const;

    // False when the name is absent or holds a value of another type; the
    // stored buffer is never consumed.
    bool GetValue(const std::string& name, std::int8_t& value) const;
    bool GetValue(const std::string& name, std::uint8_t& value) const;
    bool GetValue(const std::string& name, std::int16_t& value) const;
    bool GetValue(const std::string& name, std::uint16_t& value) const;
    bool GetValue(const std::string& name, std::int32_t& value) const;
    bool GetValue(const std::string& name, std::uint32_t& value) const;
    bool GetValue(const std::string& name, std::int64_t& value) const;
    bool GetValue(const std::string& name, std::uint64_t& value) const;
    bool GetValue(const std::string& name, float& value) const;
    bool GetValue(const std::string& name, double& value) const;
    bool GetValue(const std::string& name, bool& value) const;
    bool GetValue(const std::string& name, std::string& value) const;
    bool GetValue(const std::string& name, std::wstring& value) const;

    bool operator==(const NamedValueMap& other) const;
    bool operator!=(const NamedValueMap& other) const { return !(*this == other); }

    int Serialize(Serializer& serializer) const;
    // Clears first; a failure keeps the entries read before it.
    int Unserialize(Serializer& serializer);

    std::size_t Size() const { return m_values.size(); }

private:
    template <class T> bool Get(const std::string& name, T& value) const;

    std::unordered_map<std::string, DataBuffer*> m_values;
};

} // namespace Morvane
