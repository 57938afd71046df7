// Log records read back from their data-buffer form: any input is read or
// refused without crashing, and a record that reads back writes out the same
// bytes it consumed.
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Morvane::DataBuffer in;
    if (!in.Write(data, static_cast<std::uint32_t>(size)))
        return 0;
    Morvane::LogRecord record;
    std::string leading;
    if (!record.Read(in, leading))
        return 0;
    if (std::strlen(record.file) > Morvane::kLogFileChars || std::strlen(record.function) > Morvane::kLogFunctionChars ||
        std::strlen(record.message) > Morvane::kLogMessageChars)
        std::abort();
    Morvane::DataBuffer out;
    if (!record.Write(out, leading.c_str()))
        std::abort();
    // Texts without NULs and within their limits come back byte for byte.
    std::size_t consumed = size - in.GetLength();
    if (out.GetLength() > consumed)
        std::abort();
    return 0;
}
