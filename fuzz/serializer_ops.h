/*
 * Turns a byte into one typed read on a serializer the caller has already begun, so a short run of
 * bytes becomes a sequence of mixed reads. The value read is dropped and only success comes back;
 * the callers stop at the first false. They take the selectors from the stream's own leading
 * bytes, which the reads then consume as data too.
 */
#pragma once
// One serializer read chosen by a selector byte, shared by the targets that
// read serialized streams.
#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/namedvaluemap.h"
#include "shared/mv/serialize/serializer.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace mvfuzz {

// One read chosen by a selector byte taken from the stream itself.
inline bool ReadOne(Morvane::Serializer& s, std::uint8_t op)
{
    // The modulus gives every byte a read: 0 to 22 have their own case and 23 takes the default,
    // so 47 (47 % 24 = 23) lands there. A case numbered 24 or higher is reached only with a larger
    // modulus.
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
    // Enters through the map's own Unserialize, where case 21 goes through the serializer's
    // ReadObject.
    default: { Morvane::NamedValueMap m; return m.Unserialize(s); }
    }
}

} // namespace mvfuzz
