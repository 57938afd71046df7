#pragma once
// Decoding the splash image (JPEG, PNG, BMP) into 8-bit RGBA rows, top row
// first. Oversized or malformed images fail with a reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvcompat {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// Images wider or taller than this are refused.
constexpr int kMaxImageSide = 4096;

bool DecodeImage(const void* data, size_t size, DecodedImage* out, std::string* error);
bool DecodeImageFile(const char* path, DecodedImage* out, std::string* error);

}  // namespace mvcompat
