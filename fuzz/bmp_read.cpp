// BMP files through the reader of the screenshot and texture code: any bytes
// either load as an image within the reader's size limits, every pixel
// written, or are refused; nothing reads outside the file.
#include "compat/d3d9/refdevice.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = mvfuzz::WriteInputFile("bmp", ".bmp", data, size);
    if (path.empty())
        return 0;
    uint32_t* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (mvd3d9::LoadBMP(path.c_str(), &pixels, &width, &height)) {
        if (!pixels || width == 0 || height == 0 || width > 16384 || height > 16384)
            __builtin_trap();
        // Touch every pixel: a short buffer shows under the address checker.
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(width) * height; ++i)
            sum += pixels[i];
        (void)sum;
        mvd3d9::FreeBMP(pixels);
    } else if (pixels) {
        __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
