#pragma once
// What the SASE codec targets share: a failed check stops the run, and the
// input is read as bytes, little-endian words and floats, zeros past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sase_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
    float Float()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
};

}   // namespace sase_fuzz
