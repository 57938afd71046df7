#include "compat/gdi/image.h"

#include <stb_image.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace mvcompat {

bool DecodeImage(const void* data, size_t size, DecodedImage* out, std::string* error)
{
    auto fail = [error](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    if (!out)
        return fail("no output");
    if (!data || size == 0)
        return fail("empty image");
    if (size > static_cast<size_t>(INT_MAX))
        return fail("image too large");
    const auto* bytes = static_cast<const stbi_uc*>(data);
    int w = 0, h = 0, channels = 0;
    // Check the size before anything is allocated for the pixels.
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &channels))
        return fail(stbi_failure_reason() ? stbi_failure_reason() : "unknown image format");
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide)
        return fail("image too large");
    stbi_uc* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
    if (!pixels)
        return fail(stbi_failure_reason() ? stbi_failure_reason() : "corrupt image");
    out->width = w;
    out->height = h;
    out->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return true;
}

bool DecodeImageFile(const char* path, DecodedImage* out, std::string* error)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        if (error)
            *error = "cannot open image file";
        return false;
    }
    std::vector<uint8_t> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > (size_t{256} << 20)) {
            std::fclose(f);
            if (error)
                *error = "image file too large";
            return false;
        }
    }
    std::fclose(f);
    return DecodeImage(bytes.data(), bytes.size(), out, error);
}

}  // namespace mvcompat
