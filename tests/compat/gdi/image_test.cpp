/*
 * Runs the image decoder on files made in memory, some by the stb writers and some byte by byte,
 * and then damaged in chosen places. Helpers encode a JPEG, strip its segments, or build JPEG and
 * TGA files whose headers promise more than they hold. Good input must give the expected RGBA
 * pixels; bad input must return false with a reason, and several tests also require the pixel
 * buffer to stay empty. Many tests pair a refused file with a nearly identical accepted one, so
 * that the exact limit is fixed. Two tests also go through DecodeImageFile, one of them writing
 * its file to the working directory.
 */
#include "compat/gdi/image.h"
#include "compat/gdi/jpeg.h"
#include "compat/gdi/stb_guard.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// The writer hands over its output in pieces, so the callback appends to the vector passed as
// context. Input is tightly packed RGB of w * h * 3 bytes; quality 95 keeps the loss small enough
// for the tolerance of 24 used by the comparisons.
std::vector<uint8_t> EncodeJpeg(int w, int h, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 3, rgb.data(), 95);
    return out;
}

TEST(ImageDecode, JpegRoundTripWithinTolerance)
{
    const int w = 24, h = 16;
    std::vector<uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(y * w + x) * 3];
            p[0] = x < w / 2 ? 230 : 20;  // left half red-ish, right half blue-ish
            p[1] = 40;
            p[2] = x < w / 2 ? 20 : 220;
        }
    std::vector<uint8_t> jpeg = EncodeJpeg(w, h, rgb);
    ASSERT_GT(jpeg.size(), 100u);
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before DecodeImageFile opens it.
        std::ofstream("splash.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    mvcompat::DecodedImage image;
    std::string error;
    ASSERT_TRUE(mvcompat::DecodeImageFile("splash.jpg", &image, &error)) << error;
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    ASSERT_EQ(image.rgba.size(), static_cast<size_t>(w * h * 4));
    // Only columns 2 and 21 are compared. The colour edge at x = 12 falls in the 8-pixel block
    // 8..15, where compression smears it; the sampled columns lie in blocks 0..7 and 16..23, which
    // are flat.
    for (int y = 0; y < h; ++y)
        for (int x : {2, w - 3}) {
            const uint8_t* got = &image.rgba[(y * w + x) * 4];
            const uint8_t* want = &rgb[(y * w + x) * 3];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], 24) << x << "," << y << " channel " << c;
            // JPEG stores no alpha, so the decoder has to fill it in as opaque.
            EXPECT_EQ(got[3], 255);
        }
}

// The file without the segments of one marker (0xC4 Huffman tables, 0xDB
// quantisation tables).
std::vector<uint8_t> WithoutSegments(const std::vector<uint8_t>& jpeg, uint8_t marker)
{
    // The two-byte start marker has no length field, so it is copied before the walk begins. The
    // walk expects a well-formed file such as EncodeJpeg makes, as it does not compare a segment's
    // length with the bytes left.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        // The big-endian length counts its own two bytes but not the two marker bytes. With length
        // 67 the segment takes 69 bytes, hence the 2 + length steps below.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // Compressed data follows the start-of-scan header and has no length to step by, so the
        // rest of the file is copied as it is.
        if (jpeg[i + 1] == 0xDA) {
            out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
            break;
        }
        if (jpeg[i + 1] != marker)
            out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + length));
        i += 2 + length;
    }
    return out;
}

// The length field includes itself: a body of 65 bytes gives 67, stored as 0x00 0x43. The body
// must stay within 65533 bytes to fit the two-byte field.
std::string Segment(uint8_t marker, const std::string& body)
{
    const size_t length = body.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + body;
}

// A progressive grey image of w x h in `scans` scans: the first sets every DC
// coefficient to 0 (mid-grey), the others are AC bands holding no data.
std::string EmptyScansJpeg(int w, int h, int scans)
{
    std::string file("\xFF\xD8", 2);
    // Table 0 with all 64 divisors set to 1.
    file += Segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    // Height comes before width here, both big-endian, followed by the single component.
    file += Segment(0xC2, std::string{8, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), 1, 1, 0x11, 0});
    // One code per table: DC difference category 0, AC end of band.
    std::string table(16, '\0');
    // One code of length 1, which is the bit 0. A zero byte of scan data therefore holds eight
    // such codes, while an 8 x 8 image needs just one per scan for its single block.
    table[0] = 1;
    file += Segment(0xC4, std::string(1, '\0') + table + std::string(1, '\0') + std::string(1, '\x10') + table +
                              std::string(1, '\0'));
    file += Segment(0xDA, std::string{1, 1, 0, 0, 0, 0}) + std::string(1, '\0');
    // Starts at 1 because the DC scan above already counts, so the file holds exactly `scans`
    // scans. These cover coefficients 1 to 63.
    for (int i = 1; i < scans; ++i)
        file += Segment(0xDA, std::string{1, 1, 0, 1, 63, 0}) + std::string(1, '\0');
    return file + "\xFF\xD9";
}

// Files written with the standard Huffman tables may leave them out (as
// motion-JPEG frames do): they decode with those tables, never with whatever
// the decoder's table memory held.
TEST(ImageDecode, JpegWithoutItsHuffmanTablesUsesTheStandardOnes)
{
    const int w = 24, h = 16;
    std::vector<uint8_t> rgb(w * h * 3);
    for (int i = 0; i < w * h; ++i) {
        // Red grows with x up to 23 * 10 = 230 and green with y up to 15 * 15 = 225, so neither
        // wraps and the blocks carry varied coefficients.
        rgb[i * 3 + 0] = uint8_t(i % w * 10);
        rgb[i * 3 + 1] = uint8_t(i / w * 15);
        rgb[i * 3 + 2] = 200;
    }
    const std::vector<uint8_t> jpeg = EncodeJpeg(w, h, rgb);
    const std::vector<uint8_t> bare = WithoutSegments(jpeg, 0xC4);
    // Proves that there were tables to remove; otherwise the comparison below would set a file
    // against itself.
    ASSERT_LT(bare.size(), jpeg.size());
    mvcompat::DecodedImage with, without;
    std::string error;
    ASSERT_TRUE(mvcompat::DecodeImage(jpeg.data(), jpeg.size(), &with, &error)) << error;
    ASSERT_TRUE(mvcompat::DecodeImage(bare.data(), bare.size(), &without, &error)) << error;
    // Exact equality is right here, although JPEG is lossy: the same compressed data read with the
    // same tables gives the same pixels. The tolerance check further down compares with the source
    // instead.
    EXPECT_EQ(without.rgba, with.rgba);
    ASSERT_EQ(without.rgba.size(), rgb.size() / 3 * 4);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(without.rgba[i * 4 + c], rgb[i * 3 + c], 24) << i << " channel " << c;
}

TEST(ImageDecode, DamagedJpegsFailWithTheDecodersReason)
{
    const std::vector<uint8_t> jpeg = EncodeJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 128));
    const std::vector<uint8_t> noQuant = WithoutSegments(jpeg, 0xDB);
    const std::string wide = EmptyScansJpeg(5000, 8, 1);
    // One scan above the limit. The expected text names 500, so changing kMaxJpegScans also means
    // changing that string.
    const std::string manyScans = EmptyScansJpeg(8, 8, mvcompat::kMaxJpegScans + 1);
    struct Case {
        const char* name;
        const void* data;
        size_t size;
        const char* error;
    } cases[] = {
        {"no quantisation table", noQuant.data(), noQuant.size(), "Quantization table 0x00 was not defined"},
        {"wider than the limit", wide.data(), wide.size(), "image too large"},
        {"one scan too many", manyScans.data(), manyScans.size(), "more than 500 scans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvcompat::DecodedImage image;
        std::string error;
        EXPECT_FALSE(mvcompat::DecodeImage(c.data, c.size, &image, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(image.rgba.empty());
    }
    // At the limit the empty scans decode: a grey image of DC 0, mid-grey.
    const std::string atLimit = EmptyScansJpeg(8, 8, mvcompat::kMaxJpegScans);
    mvcompat::DecodedImage image;
    std::string error;
    ASSERT_TRUE(mvcompat::DecodeImage(atLimit.data(), atLimit.size(), &image, &error)) << error;
    // The channel count describes the source file, while rgba has four bytes per pixel even for
    // grey.
    EXPECT_EQ(image.channels, 1);
    std::vector<uint8_t> grey(8 * 8 * 4, 128);
    // Alpha sits at offsets 3, 7, 11 and so on. The grey value 128 is what JPEG's level shift
    // makes of a zero coefficient.
    for (size_t i = 3; i < grey.size(); i += 4)
        grey[i] = 255;
    EXPECT_EQ(image.rgba, grey);
}

// An empty IDAT chunk is legal anywhere among the image data; one before
// the first chunk with data must not change the picture (the decoder would
// copy it into a buffer it has not made yet).
TEST(ImageDecode, EmptyImageDataChunksBeforeTheDataChangeNothing)
{
    std::vector<uint8_t> rgba(4 * 4 * 4);
    // The values wrap at 256 but differ between neighbouring bytes, alpha included, so a shifted
    // or swapped channel shows up.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, 4, 4, 4, rgba.data(), 16);
    // Chunks start after the 8-byte signature. Each takes 4 bytes of length, 4 of type, its data
    // and 4 of CRC, so the step is 12 plus the length: the 13-byte IHDR moves the walk from 8 to
    // 33.
    size_t idat = 8;
    while (idat + 8 <= png.size() && std::memcmp(png.data() + idat + 4, "IDAT", 4) != 0)
        idat += 12 + (size_t(png[idat]) << 24 | size_t(png[idat + 1]) << 16 | size_t(png[idat + 2]) << 8 | png[idat + 3]);
    ASSERT_LT(idat + 8, png.size());
    const uint8_t empty[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};  // length 0, type, CRC
    std::vector<uint8_t> once = png, twice = png;
    once.insert(once.begin() + std::ptrdiff_t(idat), empty, empty + sizeof empty);
    // Both copies go in at the same offset, which puts two empty chunks in a row ahead of the real
    // data.
    for (int k = 0; k < 2; ++k)
        twice.insert(twice.begin() + std::ptrdiff_t(idat), empty, empty + sizeof empty);
    // The unchanged file goes through the same checks, so a failure on it would point away from
    // the empty chunks.
    for (const std::vector<uint8_t>* file : {&png, &once, &twice}) {
        mvcompat::DecodedImage image;
        std::string error;
        ASSERT_TRUE(mvcompat::DecodeImage(file->data(), file->size(), &image, &error)) << error;
        EXPECT_EQ(image.width, 4);
        EXPECT_EQ(image.height, 4);
        EXPECT_EQ(image.rgba, rgba);
    }
    // Only empty image data: refused, as a file without any.
    std::vector<uint8_t> none(png.begin(), png.begin() + std::ptrdiff_t(idat));
    none.insert(none.end(), empty, empty + sizeof empty);
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    none.insert(none.end(), iend, iend + sizeof iend);
    mvcompat::DecodedImage image;
    std::string error;
    EXPECT_FALSE(mvcompat::DecodeImage(none.data(), none.size(), &image, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ImageDecode, BadInputFailsWithAReason)
{
    // A PNG header claiming 100000 x 100000 pixels.
    const uint8_t huge[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    std::vector<uint8_t> jpeg = EncodeJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 128));
    // Twenty bytes still begin like a JPEG but end long before any scan.
    std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + 20);
    // A 4 x 4 PNG whose image data the decoder refuses without naming a reason.
    const uint8_t damaged[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00,
        0x1f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x44, 0x00, 0x00, 0x41, 0x54, 0x78, 0x5e, 0x63, 0x64, 0x60, 0xe7, 0x13,
        0x85, 0x01, 0x96, 0x90, 0x90, 0x10, 0x38, 0x87, 0x71, 0xc5, 0xfa, 0x6d, 0x08, 0xce, 0x1f, 0x66, 0x2e, 0x38,
        0x07, 0x00, 0xaf, 0x7c, 0x07, 0x23, 0xf2, 0xef, 0x12, 0x2b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
        0xae, 0x42, 0x60, 0x82};
    // A Huffman table declaring 16 x 255 codes, more than a table can hold.
    std::vector<uint8_t> overfull = jpeg;
    // The 16 code counts follow the marker (2 bytes), the length (2) and the table id (1), so they
    // occupy i + 5 to i + 20; the loop bound keeps these writes inside the buffer. Only the first
    // table found is altered.
    for (size_t i = 0; i + 21 < overfull.size(); ++i) {
        if (overfull[i] == 0xFF && overfull[i + 1] == 0xC4) {
            for (size_t k = 0; k < 16; ++k)
                overfull[i + 5 + k] = 0xFF;
            break;
        }
    }
    struct Case {
        const void* data;
        size_t size;
    } cases[] = {{huge, sizeof huge},
                 {overfull.data(), overfull.size()},
                 {garbage, sizeof garbage},
                 {truncated.data(), truncated.size()},
                 {damaged, sizeof damaged},
                 {nullptr, 0}};
    // The list ends with a null pointer of size 0, which must be refused with a reason like the
    // others.
    for (const Case& c : cases) {
        mvcompat::DecodedImage image;
        std::string error;
        EXPECT_FALSE(mvcompat::DecodeImage(c.data, c.size, &image, &error)) << c.size;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(image.rgba.empty());
    }
    // The loop accepts any reason, so the table check's own message is tested separately here.
    mvcompat::DecodedImage refused;
    std::string why;
    EXPECT_FALSE(mvcompat::DecodeImage(overfull.data(), overfull.size(), &refused, &why));
    EXPECT_EQ(why, "bad Huffman table");
    // The intact file must pass the same check, which shows that the counts cause the refusal.
    EXPECT_TRUE(mvcompat::JpegHuffmanTablesFit(jpeg.data(), jpeg.size()));
    mvcompat::DecodedImage image;
    std::string error;
    EXPECT_FALSE(mvcompat::DecodeImageFile("missing.jpg", &image, &error));
    EXPECT_EQ(error, "cannot open image file");
}

}  // namespace

namespace {

// Builds an 18-byte header for uncompressed 32-bit pixels, with width and height stored low byte
// first. Without pixels the header still claims them, so 4096 x 4096 promises 64 MiB in an 18-byte
// file.
std::string TgaFile(int w, int h, bool withPixels)
{
    std::string b(18, '\0');
    b[2] = 2;
    b[12] = char(w & 0xFF);
    b[13] = char(w >> 8);
    b[14] = char(h & 0xFF);
    b[15] = char(h >> 8);
    b[16] = 32;
    b[17] = 0x28;
    if (withPixels)
        for (int i = 0; i < w * h; ++i)
            b += std::string("\x10\x20\x30\xff", 4);
    return b;
}

TEST(ImageDecode, OnlyPngJpegBmpAndTgaDecode)
{
    // Files the image library reads itself, refused by their headers.
    const std::string gif("GIF89a\1\0\1\0\x80\0\0\xff\xff\xff\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 35);
    // The explicit lengths matter in these samples: a plain C string would stop at the first zero
    // byte.
    const std::string ppm("P6\n1 1\n255\n\xff\0\0", 14);
    const std::string hdr("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81", 49);
    for (const std::string& file : {gif, ppm, hdr}) {
        int w = 0, h = 0, n = 0;
        // The library itself must recognise the sample. This shows that the refusal below comes
        // from the kind check and not from a malformed file.
        ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), int(file.size()), &w, &h, &n))
            << file.substr(0, 2);
        EXPECT_EQ(mvcompat::DetectImageKind(file.data(), file.size()), mvcompat::ImageKind::Unknown);
        mvcompat::DecodedImage image;
        std::string error;
        EXPECT_FALSE(mvcompat::DecodeImage(file.data(), file.size(), &image, &error));
        EXPECT_EQ(error, "not a PNG, JPEG, BMP or TGA image");
    }

    const std::string tga = TgaFile(3, 2, true);
    mvcompat::DecodedImage image;
    std::string error;
    ASSERT_TRUE(mvcompat::DecodeImage(tga.data(), tga.size(), &image, &error)) << error;
    EXPECT_EQ(image.kind, mvcompat::ImageKind::Tga);
    EXPECT_EQ(image.channels, 4);
    ASSERT_EQ(image.rgba.size(), 3u * 2 * 4);
    // The third stored byte, 0x30, is red and has to come out first.
    EXPECT_EQ(image.rgba[0], 0x30);  // stored B, G, R, A
    EXPECT_EQ(image.rgba[3], 0xFF);
}

TEST(ImageDecode, FilesShorterThanTheirPixelsAreRefused)
{
    // A PNG whose first data chunk claims a gigabyte.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x10\0\0\0\x10\0\x08\x06\0\0\0\0\0\0\0", 33);
    // The length 0x40000000 is one gigabyte, but only 19 bytes follow. The size check after it, 33
    // + 8 + 19 = 60, guards against a miscounted escape in the literals.
    png += std::string("\x40\0\0\0IDAT", 8) + std::string(19, '\0');
    ASSERT_EQ(png.size(), 60u);
    // A BMP declaring 64 x 64 24-bit rows it does not hold.
    std::string bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Pixels begin at 54, right after the 14-byte file header and the 40-byte info header. A row
    // takes 64 * 3 = 192 bytes, already a multiple of 4, so there is no padding and the image
    // needs 64 * 192 = 12288 bytes.
    bmp[10] = 54;
    bmp[14] = 40;
    bmp[18] = 64;
    bmp[22] = 64;
    bmp[26] = 1;
    bmp[28] = 24;
    std::string lowest = bmp;
    // Bytes 22 to 25 now read 0x80000000. A negative height means top-down rows, but this one has
    // no positive counterpart in 32 bits, so a plain negation cannot give the row count.
    lowest[22] = 0;
    lowest[25] = '\x80';  // height INT32_MIN
    // The cases own their bytes because several are built from temporaries. The first is 17 bytes,
    // one short of a TGA header, and so is not recognised as TGA at all; the third holds 15 of its
    // 16 pixels.
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {TgaFile(4096, 4096, false).substr(0, 17), "not a PNG, JPEG, BMP or TGA image"},
        {TgaFile(4096, 4096, false), "TGA shorter than its pixels"},
        {TgaFile(4, 4, true).substr(0, 18 + 15 * 4), "TGA shorter than its pixels"},
        {png, "PNG chunk runs past the end of the file"},
        {bmp + std::string(64 * 192 - 1, '\0'), "BMP shorter than its pixels"},
        {lowest + std::string(16, '\0'), "BMP shorter than its pixels"},
    };
    for (const Case& c : cases) {
        mvcompat::DecodedImage image;
        std::string error;
        EXPECT_FALSE(mvcompat::DecodeImage(c.bytes.data(), c.bytes.size(), &image, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
    mvcompat::DecodedImage image;
    std::string error;
    // Just one byte more than the refused BMP, and it decodes: the size check must accept a file
    // that ends exactly with its last pixel.
    const std::string whole = bmp + std::string(64 * 192, '\0');
    EXPECT_TRUE(mvcompat::DecodeImage(whole.data(), whole.size(), &image, &error)) << error;
    EXPECT_EQ(image.kind, mvcompat::ImageKind::Bmp);
}

}  // namespace
