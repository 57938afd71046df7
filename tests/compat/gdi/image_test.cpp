#include "compat/gdi/image.h"
#include "compat/gdi/stb_guard.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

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
        std::ofstream("splash.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    mvcompat::DecodedImage image;
    std::string error;
    ASSERT_TRUE(mvcompat::DecodeImageFile("splash.jpg", &image, &error)) << error;
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    ASSERT_EQ(image.rgba.size(), static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x : {2, w - 3}) {
            const uint8_t* got = &image.rgba[(y * w + x) * 4];
            const uint8_t* want = &rgb[(y * w + x) * 3];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], 24) << x << "," << y << " channel " << c;
            EXPECT_EQ(got[3], 255);
        }
}

TEST(ImageDecode, BadInputFailsWithAReason)
{
    // A PNG header claiming 100000 x 100000 pixels.
    const uint8_t huge[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    std::vector<uint8_t> jpeg = EncodeJpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 128));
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
    for (const Case& c : cases) {
        mvcompat::DecodedImage image;
        std::string error;
        EXPECT_FALSE(mvcompat::DecodeImage(c.data, c.size, &image, &error)) << c.size;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(image.rgba.empty());
    }
    mvcompat::DecodedImage refused;
    std::string why;
    EXPECT_FALSE(mvcompat::DecodeImage(overfull.data(), overfull.size(), &refused, &why));
    EXPECT_EQ(why, "bad Huffman table");
    EXPECT_TRUE(mvcompat::JpegHuffmanTablesFit(jpeg.data(), jpeg.size()));
    mvcompat::DecodedImage image;
    std::string error;
    EXPECT_FALSE(mvcompat::DecodeImageFile("missing.jpg", &image, &error));
    EXPECT_EQ(error, "cannot open image file");
}

}  // namespace

namespace {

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
    const std::string ppm("P6\n1 1\n255\n\xff\0\0", 14);
    const std::string hdr("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81", 49);
    for (const std::string& file : {gif, ppm, hdr}) {
        int w = 0, h = 0, n = 0;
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
    EXPECT_EQ(image.rgba[0], 0x30);  // stored B, G, R, A
    EXPECT_EQ(image.rgba[3], 0xFF);
}

TEST(ImageDecode, FilesShorterThanTheirPixelsAreRefused)
{
    // A PNG whose first data chunk claims a gigabyte.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x10\0\0\0\x10\0\x08\x06\0\0\0\0\0\0\0", 33);
    png += std::string("\x40\0\0\0IDAT", 8) + std::string(19, '\0');
    ASSERT_EQ(png.size(), 60u);
    // A BMP declaring 64 x 64 24-bit rows it does not hold.
    std::string bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[10] = 54;
    bmp[14] = 40;
    bmp[18] = 64;
    bmp[22] = 64;
    bmp[26] = 1;
    bmp[28] = 24;
    std::string lowest = bmp;
    lowest[22] = 0;
    lowest[25] = '\x80';  // height INT32_MIN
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
    const std::string whole = bmp + std::string(64 * 192, '\0');
    EXPECT_TRUE(mvcompat::DecodeImage(whole.data(), whole.size(), &image, &error)) << error;
    EXPECT_EQ(image.kind, mvcompat::ImageKind::Bmp);
}

}  // namespace
