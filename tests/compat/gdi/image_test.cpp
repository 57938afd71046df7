#include "compat/gdi/image.h"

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
    struct Case {
        const void* data;
        size_t size;
    } cases[] = {{huge, sizeof huge}, {garbage, sizeof garbage}, {truncated.data(), truncated.size()}, {nullptr, 0}};
    for (const Case& c : cases) {
        mvcompat::DecodedImage image;
        std::string error;
        EXPECT_FALSE(mvcompat::DecodeImage(c.data, c.size, &image, &error)) << c.size;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(image.rgba.empty());
    }
    mvcompat::DecodedImage image;
    std::string error;
    EXPECT_FALSE(mvcompat::DecodeImageFile("missing.jpg", &image, &error));
    EXPECT_EQ(error, "cannot open image file");
}

}  // namespace
