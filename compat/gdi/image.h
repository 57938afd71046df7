#pragma once
// The one decoder of image files (the splash image, texture files): PNG,
// JPEG, BMP and TGA, told apart by their headers, into 8-bit RGBA rows, top
// row first. Every other format is refused, whatever the image library could
// read. Oversized, truncated or malformed images fail with a reason, never a
// crash, and never ask for more memory than their size allows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvcompat {

enum class ImageKind { Unknown, Png, Jpeg, Bmp, Tga };

struct DecodedImage {
    int width = 0;
    int height = 0;
    int channels = 0;  // in the file: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
    ImageKind kind = ImageKind::Unknown;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// Images wider or taller than this are refused.
constexpr int kMaxImageSide = 4096;

// The kind the header shows: PNG, JPEG and BMP by their signatures, TGA by a
// well-formed header; Unknown for anything else.
ImageKind DetectImageKind(const void* data, size_t size);

bool DecodeImage(const void* data, size_t size, DecodedImage* out, std::string* error);
bool DecodeImageFile(const char* path, DecodedImage* out, std::string* error);

}  // namespace mvcompat
