#pragma once
// Checks made before image bytes reach stb_image, for faults of the decoder
// version the build links.
#include <cstddef>
#include <cstdint>

namespace mvcompat {

// A Huffman table declaring more than 256 codes is refused as "bad Huffman
// table" before decoding (a decoder that trusts the counts writes past the
// table's arrays). False for a JPEG holding such a table; true for anything
// else (the decoder judges it).
// Walks the segments by their lengths and the entropy-coded data by its
// markers, as the decoder does, so every table it would read is seen.
inline bool JpegHuffmanTablesFit(const uint8_t* p, size_t n)
{
    // The start marker may follow fill bytes.
    size_t i = 0;
    while (i < n && p[i] == 0xFF)
        ++i;
    if (i == 0 || i >= n || p[i] != 0xD8)
        return true;
    ++i;
    while (i + 1 < n) {
        if (p[i] != 0xFF) {
            ++i;  // entropy-coded data
            continue;
        }
        const uint8_t marker = p[i + 1];
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;  // stuffed byte, or a marker without a length
            continue;
        }
        if (marker == 0xD9 || i + 4 > n)
            return true;
        const size_t end = i + 2 + (size_t(p[i + 2]) << 8 | p[i + 3]);
        if (marker == 0xC4) {
            // Tables follow one another while the segment has bytes left; a
            // table's counts may run past the segment (and read as 0 past
            // the data), as the decoder reads them.
            for (size_t table = i + 4; table < end && table < n;) {
                size_t codes = 0;
                for (size_t k = 1; k <= 16; ++k)
                    codes += table + k < n ? p[table + k] : 0;
                if (codes > 256)
                    return false;
                table += 17 + codes;
            }
        }
        i = end > i + 2 ? end : i + 2;
    }
    return true;
}

}  // namespace mvcompat
