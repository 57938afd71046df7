// Length-prefixed reads from a data buffer: any input must be refused or
// consumed without crashing or allocating more than the input holds.
#include "shared/mv/serialize/databuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Loads the input into one buffer and eats it record by record, the selector modulo four choosing
// which reads get the length. Lengths come unchecked from the input, so a read may refuse, but one
// that reports success must deliver exactly that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Morvane::DataBuffer wire;
    wire.SetCompact((size & 1) != 0);
    if (!wire.Write(data, static_cast<std::uint32_t>(size)))
        return 0;
    const std::uint32_t total = wire.GetLength();

    // Each record: a selector byte, a 4-byte length, then the payload.
    while (wire.GetLength() > 0) {
        std::uint8_t op = 0;
        wire.ExtractBytes(1, &op);
        std::uint32_t n = 0;
        if (!wire.ExtractBytes(4, &n))
            break;
        // Taken after the header, so the check at the end of the round catches a read that makes
        // the buffer grow.
        const std::uint32_t before = wire.GetLength();
        switch (op % 4) {
        case 0: {
            Morvane::DataBuffer out;
            if (wire.ExtractBuffer(n, out) && (out.GetLength() != n || out.GetCapacity() != n))
                std::abort();
            break;
        }
        case 1: {
            std::string s;
            if (wire.ReadString(n, s) && s.size() != n)
                std::abort();
            break;
        }
        case 2: {
            std::uint8_t peek[8];
            // The remainder is 0 to 8, which the eight-byte array can hold.
            wire.Peek(n % 9, peek);
            wire.PeekByte(n);
            wire.Read(n, nullptr);
            break;
        }
        default: {
            Morvane::DataBuffer copy(wire);
            if (!(copy == wire))
                std::abort();
            // Detach hands the block to the caller, who frees it with delete[]; its length must
            // still match the buffer copied.
            std::uint8_t* block = nullptr;
            const std::uint32_t len = copy.Detach(block);
            delete[] block;
            if (len != wire.GetLength())
                std::abort();
            wire.Read(n & 0xFF, nullptr);
            break;
        }
        }
        if (wire.GetLength() > before || wire.GetLength() > total)
            std::abort();
    }
    return 0;
}
