#pragma once
// JPEG decoding for DecodeImage, through the system's JPEG library: every
// error the library raises becomes a failure with its message.
#include "compat/gdi/image.h"

namespace mvcompat {

// Progressive files with more scans than this are refused: each scan walks the
// whole image, so a small file of many empty scans would take minutes.
constexpr int kMaxJpegScans = 500;

// Fills out (RGBA, top row first; channels 1 for grey, 3 for colour) or
// returns false with the reason in *error. Images with a side above
// kMaxImageSide are refused before the pixels are allocated.
bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out, std::string* error);

}  // namespace mvcompat
