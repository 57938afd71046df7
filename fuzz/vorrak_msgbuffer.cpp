// The platform message buffer's reads over any bytes: strings of any claimed
// length, reads, peeks and detaches never read outside the data.
#include "vorrak/msg/msgBuffer.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    msgBuffer b;
    // The first input byte only chooses the read mode, so both modes meet the same message bytes.
    b.SetCompactOnRead((data[0] & 1) != 0);
    b.Write(data + 1, uint32_t(size - 1));
    // A step eats at least one byte, but the write in case 3 can put more back; the cap of 64 ends
    // such runs.
    for (int step = 0; step < 64 && b.GetLength() != 0; ++step) {
        const uint32_t before = b.GetLength();
        uint8_t op = 0;
        b.Read(1, &op);
        switch (op % 5) {
        case 0:
        case 1: {
            std::string text;
            b.ReadString(text);
            if (text.size() > 1024)
                std::abort();
            break;
        }
        case 2: {
            uint8_t sink[64];
            b.Read(op % 64, sink);
            break;
        }
        case 3: {
            uint8_t sink[64];
            if (b.Peek(op % 64, sink) > b.GetLength())
                std::abort();
            b.WriteString(std::string(op % 17, 'q'));
            break;
        }
        default: {
            msgBuffer copy(b);
            uint8_t* block = nullptr;
            // Detaching works on a copy so that b keeps its data for later steps; the detached
            // block is the caller's to delete.
            const uint32_t n = copy.Detach(block);
            if (n != b.GetLength())
                std::abort();
            delete[] block;
            break;
        }
        }
        // Growth comes from writing at most 16 characters and their framing.
        if (b.GetLength() > before + 32)
            std::abort();
    }
    return 0;
}
