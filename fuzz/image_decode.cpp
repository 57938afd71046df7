// Image bytes of any shape must decode or fail with a reason, within bounds.
#include "compat/gdi/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvcompat::DecodedImage image;
    std::string error;
    if (mvcompat::DecodeImage(data, size, &image, &error)) {
        if (image.width <= 0 || image.height <= 0 || image.width > mvcompat::kMaxImageSide ||
            image.height > mvcompat::kMaxImageSide ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
