// The layer textures as made: each in its own colours (green grass, brown
// dirt, grey rock), with texture to it rather than one flat fill, tiling
// across its edges as smoothly as within, and a chain of smaller levels
// down to one texel, each the average of the one above.
#include "tools/zonegen/texturewriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace zg = Morvane::zonegen;
using T = zg::StartTerrain;

struct Stats {
    float mean[3] = {0, 0, 0};
    float lumaDeviation = 0;
    // Mean absolute colour step between neighbours inside, and across the
    // right and the bottom edge to the texel the tiling puts next to it.
    float inside = 0;
    float acrossEdges = 0;
};

float Luma(const float* p)
{
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

float Step(const float* a, const float* b)
{
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

Stats Measure(const zg::Image& image)
{
    Stats s;
    const unsigned w = image.width, h = image.height;
    double sum[3] = {0, 0, 0}, luma = 0, luma2 = 0, inside = 0, across = 0;
    size_t insideCount = 0, acrossCount = 0;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const float* p = image.At(x, y);
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
            luma += Luma(p);
            luma2 += double(Luma(p)) * Luma(p);
            if (x + 1 < w) {
                inside += Step(p, image.At(x + 1, y));
                ++insideCount;
            } else {
                across += Step(p, image.At(0, y));
                ++acrossCount;
            }
            if (y + 1 < h) {
                inside += Step(p, image.At(x, y + 1));
                ++insideCount;
            } else {
                across += Step(p, image.At(x, 0));
                ++acrossCount;
            }
        }
    const double n = double(w) * h;
    for (int c = 0; c < 3; ++c)
        s.mean[c] = float(sum[c] / n);
    s.lumaDeviation = float(std::sqrt(std::max(0.0, luma2 / n - (luma / n) * (luma / n))));
    s.inside = float(inside / double(insideCount));
    s.acrossEdges = float(across / double(acrossCount));
    return s;
}

TEST(ZoneTextures, EachLayerHasItsOwnColoursTextureAndTiles)
{
    enum Hue { kGreen, kBrown, kGrey };
    struct Row {
        T::Layer layer;
        const char* name;
        Hue hue;
    };
    const Row rows[] = {{T::kGrass, "grass", kGreen}, {T::kDirt, "dirt", kBrown}, {T::kRock, "rock", kGrey}};
    for (uint32_t seed : {1u, 99u}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " of seed " + std::to_string(seed));
            const zg::Image image = zg::MakeLayerImage(row.layer, seed);
            ASSERT_EQ(image.width, zg::kTextureSide);
            ASSERT_EQ(image.height, zg::kTextureSide);
            const Stats s = Measure(image);
            const float r = s.mean[0], g = s.mean[1], b = s.mean[2];
            switch (row.hue) {
            case kGreen:
                EXPECT_GT(g, r * 1.2f);
                EXPECT_GT(g, b * 1.8f);
                break;
            case kBrown:
                EXPECT_GT(r, g * 1.15f);
                EXPECT_GT(g, b * 1.2f);
                break;
            case kGrey:
                // No channel more than a tenth from the mean of the three.
                for (float c : {r, g, b})
                    EXPECT_LT(std::fabs(c - (r + g + b) / 3.0f), 0.1f * (r + g + b) / 3.0f);
                break;
            }
            // Neither black, white nor one flat colour.
            EXPECT_GT(r + g + b, 0.3f);
            EXPECT_LT(r + g + b, 2.4f);
            EXPECT_GT(s.lumaDeviation, 0.015f);
            // The tiling seam is no rougher than the texture itself.
            EXPECT_LT(s.acrossEdges, 1.5f * s.inside) << s.acrossEdges << " across, " << s.inside << " inside";
            // Every texel opaque.
            for (size_t i = 3; i < image.rgba.size(); i += 4)
                ASSERT_EQ(image.rgba[i], 1.0f);
        }
    }
}

TEST(ZoneTextures, TheChainHalvesToOneTexelByAveraging)
{
    const zg::Image top = zg::MakeLayerImage(T::kRock, 1, 8);
    const std::vector<zg::Image> chain = zg::MipChain(top);
    const unsigned sides[] = {8, 4, 2, 1};
    ASSERT_EQ(chain.size(), std::size(sides));
    for (size_t level = 0; level < chain.size(); ++level) {
        EXPECT_EQ(chain[level].width, sides[level]);
        EXPECT_EQ(chain[level].height, sides[level]);
    }
    // The last level is the mean of the whole image.
    for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (unsigned y = 0; y < 8; ++y)
            for (unsigned x = 0; x < 8; ++x)
                sum += top.At(x, y)[c];
        EXPECT_NEAR(chain.back().At(0, 0)[c], float(sum / 64.0), 1e-6f) << c;
    }
    // Texel (1, 0) of the second level averages texels 2 and 3 of rows 0 and 1.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(chain[1].At(1, 0)[c],
                    (top.At(2, 0)[c] + top.At(3, 0)[c] + top.At(2, 1)[c] + top.At(3, 1)[c]) / 4.0f, 1e-6f);
}

}  // namespace
