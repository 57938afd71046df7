#include "compat/gdi/image.h"

#include "compat/gdi/jpeg.h"
#include "compat/gdi/stb_guard.h"

#include <stb_image.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mvcompat {
namespace {

uint32_t Rd16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Rd32(const uint8_t* p) { return Rd16(p) | Rd16(p + 2) << 16; }
uint32_t Rd32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

constexpr size_t kTgaHeader = 18;

bool TgaHeaderValid(const uint8_t* p, size_t n)
{
    if (n < kTgaHeader)
        return false;
    const uint8_t mapType = p[1], type = p[2], bits = p[16];
    const bool mapped = type == 1 || type == 9;
    if (mapType > 1 || (mapped && mapType != 1))
        return false;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return false;
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return false;
    return Rd16(p + 12) != 0 && Rd16(p + 14) != 0;
}

// The fewest bytes a TGA can hold its declared pixels in: raw pixels, or
// for run-length files one packet (a count byte and one pixel) per 128.
bool TgaHoldsItsPixels(const uint8_t* p, size_t n)
{
    const size_t width = Rd16(p + 12), height = Rd16(p + 14), pixelBytes = (size_t(p[16]) + 7) / 8;
    const size_t mapBytes = p[1] ? size_t(Rd16(p + 5)) * ((size_t(p[7]) + 7) / 8) : 0;
    const size_t pixels = width * height;
    const bool rle = p[2] >= 9;
    const size_t need = kTgaHeader + p[0] + mapBytes + (rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes);
    return n >= need;
}

// Uncompressed BMPs must hold every row they declare.
bool BmpHoldsItsPixels(const uint8_t* p, size_t n)
{
    if (n < 54)
        return false;
    const uint32_t offset = Rd32(p + 10), compression = Rd32(p + 30);
    const int32_t width = int32_t(Rd32(p + 18)), height = int32_t(Rd32(p + 22));
    const uint32_t bits = Rd16(p + 28);
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    if (compression != 0 && compression != 3)
        return offset <= n;
    const size_t rows = size_t(height < 0 ? -int64_t(height) : int64_t(height));
    const size_t rowBytes = (size_t(width) * bits + 31) / 32 * 4;
    return offset <= n && (n - offset) / rows >= rowBytes;
}

// The decoder sizes its buffers by the chunk lengths a PNG claims: each must fit in the file.
bool PngChunksFit(const uint8_t* p, size_t n)
{
    size_t at = 8;
    while (at + 12 <= n) {
        const uint32_t length = Rd32BE(p + at);
        if (length > n - at - 12)
            return false;
        if (std::memcmp(p + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + size_t(length);
    }
    return at == n;
}

// The decoder copies each IDAT chunk's bytes into a buffer it allocates at
// the first chunk with data, so an empty IDAT before that one is copied into
// no buffer at all. Such chunks carry nothing: a copy of the file without
// them decodes to the same image. Returns false (and leaves `out` alone) when
// the file has none. The chunks must fit (PngChunksFit).
bool DropEmptyLeadingIdat(const uint8_t* p, size_t n, std::vector<uint8_t>& out)
{
    auto walk = [&](auto&& chunk) {
        bool data = false;
        size_t at = 8;
        while (at + 12 <= n) {
            const uint32_t length = Rd32BE(p + at);
            const bool idat = std::memcmp(p + at + 4, "IDAT", 4) == 0;
            const bool empty = idat && length == 0 && !data;
            data = data || (idat && length != 0);
            if (!chunk(at, size_t(length) + 12, empty) || std::memcmp(p + at + 4, "IEND", 4) == 0)
                return at + 12 + length;
            at += 12 + size_t(length);
        }
        return at;
    };
    bool any = false;
    walk([&](size_t, size_t, bool empty) { any = any || empty; return !any; });
    if (!any)
        return false;
    out.assign(p, p + 8);
    const size_t end = walk([&](size_t at, size_t bytes, bool empty) {
        if (!empty)
            out.insert(out.end(), p + at, p + at + bytes);
        return true;
    });
    out.insert(out.end(), p + end, p + n);
    return true;
}

// The library's reason, or ours when it gives none.
const char* Reason(const char* fallback)
{
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : fallback;
}

}  // namespace

ImageKind DetectImageKind(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    if (!p)
        return ImageKind::Unknown;
    if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0)
        return ImageKind::Png;
    if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return ImageKind::Jpeg;
    if (size >= 2 && p[0] == 'B' && p[1] == 'M')
        return ImageKind::Bmp;
    // TGA has no signature; its header's fields rule out the signatures of
    // the other formats the library knows (their second byte is never 0 or 1).
    if (TgaHeaderValid(p, size))
        return ImageKind::Tga;
    return ImageKind::Unknown;
}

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
    std::vector<uint8_t> trimmed;
    const ImageKind kind = DetectImageKind(data, size);
    switch (kind) {
    case ImageKind::Unknown:
        return fail("not a PNG, JPEG, BMP or TGA image");
    case ImageKind::Png:
        if (!PngChunksFit(bytes, size))
            return fail("PNG chunk runs past the end of the file");
        if (DropEmptyLeadingIdat(bytes, size, trimmed)) {
            bytes = trimmed.data();
            size = trimmed.size();
        }
        break;
    case ImageKind::Bmp:
        if (!BmpHoldsItsPixels(bytes, size))
            return fail("BMP shorter than its pixels");
        break;
    case ImageKind::Tga:
        if (!TgaHoldsItsPixels(bytes, size))
            return fail("TGA shorter than its pixels");
        break;
    case ImageKind::Jpeg:
        if (!JpegHuffmanTablesFit(bytes, size))
            return fail("bad Huffman table");
        return DecodeJpeg(bytes, size, out, error);
    }
    int w = 0, h = 0, channels = 0;
    // Check the size before anything is allocated for the pixels.
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &channels))
        return fail(Reason("unknown image format"));
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide)
        return fail("image too large");
    stbi_uc* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
    if (!pixels)
        return fail(Reason("corrupt image"));
    out->width = w;
    out->height = h;
    out->channels = channels;
    out->kind = kind;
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
