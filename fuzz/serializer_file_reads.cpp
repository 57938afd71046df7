// The file-backed serializer source against the in-memory one: the same
// reads over the same bytes, one stream read from a file and one from
// memory, succeed and fail alike and yield the same values; neither crashes
// or allocates beyond what the bytes hold.
#include "fuzz/fuzz_support.h"
#include "fuzz/serializer_ops.h"
#include "shared/mv/serialize/serializer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Success of each read in turn, then the bytes of a last string read.
std::vector<int> Run(Morvane::SerializerIn& in, std::uint32_t flags, const std::vector<std::uint8_t>& ops)
{
    std::vector<int> results;
    Morvane::Serializer s;
    results.push_back(s.BeginRead(&in, flags, 0));
    if (results.back()) {
        for (std::uint8_t op : ops) {
            results.push_back(mvfuzz::ReadOne(s, op));
            if (!results.back())
                break;
        }
        std::string rest;
        if (s.ReadString(rest))
            results.insert(results.end(), rest.begin(), rest.end());
    }
    s.EndRead();
    return results;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: reader flags; then the stream, whose first bytes also pick the reads.
    const std::uint32_t flags = data[0] & 0x81;
    const std::vector<std::uint8_t> ops(data + 1, data + 1 + (size > 9 ? 8 : size - 1));
    const std::string path = mvfuzz::WriteInputFile("serializer", ".bin", data + 1, size - 1);
    if (path.empty())
        return 0;
    Morvane::SerializerInBuffer memory(data + 1, static_cast<std::uint32_t>(size - 1));
    // A small buffer makes reads and peeks cross the C library's refills.
    Morvane::SerializerInFile file(path.c_str(), 7);
    const std::vector<int> fromMemory = Run(memory, flags, ops);
    const std::vector<int> fromFile = Run(file, flags, ops);
    std::remove(path.c_str());
    if (fromMemory != fromFile)
        __builtin_trap();
    return 0;
}
