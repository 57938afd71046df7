#include "compat/gdi/jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace mvcompat {
namespace {

// The library reports a fatal error by calling error_exit, which must not
// return: it jumps back to DecodeJpeg with the library's text of the error.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings (data ending early, stray bytes before a marker) leave a decodable
// image and are taken as such; nothing is printed.
void OnMessage(j_common_ptr, int) {}

void OnProgress(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans)
        return;
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(e->jump, 1);
}

// x * y / 255, rounded: Adobe files store CMYK inverted, so each colour is
// its inverted ink scaled by the inverted black.
uint8_t ScaleBy(unsigned x, unsigned y)
{
    const unsigned t = x * y + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out, std::string* error)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress = {};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.message[0] = '\0';
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out->rgba.clear();
        if (error)
            *error = err.message[0] ? err.message : "corrupt JPEG";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = OnProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const int w = int(cinfo.image_width), h = int(cinfo.image_height);
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        jpeg_destroy_decompress(&cinfo);
        if (error)
            *error = "image too large";
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out->rgba.assign(size_t(w) * size_t(h) * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        JSAMPROW row = out->rgba.data() + size_t(y) * size_t(w) * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (cmyk) {
            for (int x = 0; x < w; ++x, row += 4) {
                const unsigned k = row[3];
                row[0] = ScaleBy(row[0], k);
                row[1] = ScaleBy(row[1], k);
                row[2] = ScaleBy(row[2], k);
                row[3] = 255;
            }
        }
    }
    const int channels = cinfo.num_components >= 3 ? 3 : 1;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out->width = w;
    out->height = h;
    out->channels = channels;
    out->kind = ImageKind::Jpeg;
    return true;
}

}  // namespace mvcompat
