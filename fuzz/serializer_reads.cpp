// Every serializer read over untrusted bytes, plus named value maps: no
// crash, no allocation beyond what the input holds, bounded nesting.
#include "fuzz/serializer_ops.h"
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
using mvfuzz::ReadOne;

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
