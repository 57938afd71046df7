// Every serializer read over untrusted bytes, plus named value maps: no
// crash, no allocation beyond what the input holds, bounded nesting.
#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/namedvaluemap.h"
#include "shared/mv/serialize/serializer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

using Morvane::Serializer;

namespace {

// One read chosen by a selector byte taken from the stream itself.
bool ReadOne(Serializer& s, std::uint8_t op)
{
    switch (op % 24) {
    case 0: { Morvane::DataBuffer v; return s.ReadBuffer(v); }
    case 1: { std::int8_t v; return s.ReadInt8(v); }
    case 2: { std::uint8_t v; return s.ReadUInt8(v); }
    case 3: { std::int16_t v; return s.ReadInt16(v); }
    case 4: { std::uint16_t v; return s.ReadUInt16(v); }
    case 5: { std::int32_t v; return s.ReadInt32(v); }
    case 6: { std::uint32_t v; return s.ReadUInt32(v); }
    case 7: { std::int64_t v; return s.ReadInt64(v); }
    case 8: { std::uint64_t v; return s.ReadUInt64(v); }
    case 9: { float v; return s.ReadFloat(v); }
    case 10: { double v; return s.ReadDouble(v); }
    case 11: { bool v; return s.ReadBool(v); }
    case 12: { std::string v; return s.ReadString(v); }
    case 13: { std::wstring v; return s.ReadWideString(v); }
    case 14: { Morvane::TimeValue v; return s.ReadTimeValue(v); }
    case 15: { std::pair<std::string, std::int32_t> v; return s.ReadPair(v); }
    case 16: { std::vector<std::uint8_t> v; return s.ReadVector(v); }
    case 17: { std::vector<std::vector<std::string>> v; return s.ReadVector(v); }
    case 18: { std::unordered_map<std::string, std::vector<double>> v; return s.ReadHashMap(v); }
    case 19: { std::map<std::uint32_t, std::wstring> v; return s.ReadHashMap(v, true); }
    case 20: { std::uint32_t v; return s.ReadCount(v); }
    case 21: { Morvane::NamedValueMap m; return s.ReadObject(m); }
    case 22: { std::vector<Morvane::DataBuffer> v; return s.ReadVector(v); }
    default: { Morvane::NamedValueMap m; return m.Unserialize(s); }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: reader flags; second: the first selector; the rest: the stream.
    const std::uint32_t flags = data[0] & 0x81;
    std::vector<std::uint8_t> ops(data + 1, data + 1 + (size > 9 ? 8 : size - 1));
    Morvane::SerializerInBuffer in(data + 1, static_cast<std::uint32_t>(size - 1));
    Serializer s;
    if (s.BeginRead(&in, flags, 0)) {
        for (std::uint8_t op : ops)
            if (!ReadOne(s, op))
                break;
    }
    s.EndRead();

    // Named value map as its own stream, and its typed getters.
    Morvane::SerializerInBuffer in2(data + 1, static_cast<std::uint32_t>(size - 1));
    Serializer s2;
    Morvane::NamedValueMap m;
    if (s2.BeginRead(&in2, 0x81, 0) && m.Unserialize(s2)) {
        std::vector<std::string> names;
        m.GetNames(names);
        for (const std::string& name : names) {
            std::string text;
            std::int64_t i = 0;
            std::wstring w;
            m.GetValue(name, text);
            m.GetValue(name, i);
            m.GetValue(name, w);
            m.GetTypeTag(name);
        }
        Morvane::NamedValueMap copy(m);
        if (!(copy == m))
            __builtin_trap();
    }
    s2.EndRead();
    return 0;
}
