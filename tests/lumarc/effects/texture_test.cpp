// Textures made in code: sizes and their warnings, depth surfaces, resizing,
// texel access; and loaded from assets: the load warnings, the "#BIG"
// marker, the magenta fallback and save/reload round trips.
#include "support/effects_fixture.h"

#include "lumarc/graphics/Effects/effSurfaceFormat.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"

#include <fstream>
#include <iterator>

namespace {

using F = effTextureFlags;

// Fixture for textures made in code: it needs a device and a factory but no asset files. The
// factory is destroyed before the base class tears down.
class TextureTest : public efftest::DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        factory = std::make_unique<effTextureFactory>();
    }
    void TearDown() override
    {
        factory.reset();
        DeviceFixture::TearDown();
    }
    std::unique_ptr<effTextureFactory> factory;
};

// Sizes round up to a power of two unless KeepSize is set: 300 becomes 512 and 0 becomes 1. A
// renderable texture is rounded in the same way but without warnings. A cube takes its side from
// the height, so 64x128 becomes 128x128.
TEST_F(TextureTest, CreateRoundsSizesUnlessToldNot)
{
    struct Case {
        uint32_t flags;
        int w, h;
        D3DPOOL pool;
        int wantW, wantH, depth;
        int widthWarnings, heightWarnings, cubeWarnings;
    } cases[] = {
        {F::Texture2D, 300, 0, D3DPOOL_MANAGED, 512, 1, 1, 1, 1, 0},
        {F::Texture2D | F::Renderable, 300, 0, D3DPOOL_DEFAULT, 512, 1, 1, 0, 0, 0},
        {F::Texture2D | F::KeepSize, 300, 20, D3DPOOL_MANAGED, 300, 20, 1, 0, 0, 0},
        {F::Texture2D | F::Mipmapped, 256, 64, D3DPOOL_MANAGED, 256, 64, 1, 0, 0, 0},
        {F::CubeTexture, 64, 128, D3DPOOL_MANAGED, 128, 128, 6, 0, 0, 1},
        {F::VolumeTexture, 4, 8, D3DPOOL_MANAGED, 4, 8, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A collector for each case keeps the warnings of one case out of the counts of the next.
        efftest::Reports reports;
        effTexture t;
        // Depth 3 is passed in each case, but only the volume texture uses it; a 2D texture
        // reports 1 and a cube its six faces.
        ASSERT_EQ(t.Create(c.w, c.h, D3DFMT_A8R8G8B8, 3, c.flags, c.pool), 0) << c.flags;
        EXPECT_EQ(t->GetWidth(), c.wantW) << c.flags;
        EXPECT_EQ(t->GetHeight(), c.wantH) << c.flags;
        EXPECT_EQ(t->GetDepth(), c.depth) << c.flags;
        EXPECT_EQ(reports.Count("Texture Width must be power of 2, setting width to the next Pow2 value"),
                  c.widthWarnings);
        EXPECT_EQ(reports.Count("Texture Height must be power of 2, setting Height to the next Pow2 value"),
                  c.heightWarnings);
        EXPECT_EQ(reports.Count("Cube textures must be square, using size.cy only"), c.cubeWarnings);
        IDirect3DBaseTexture9* device = t->GetDeviceTexture();
        ASSERT_NE(device, nullptr);
        // The cast holds only for 2D textures. Reading the level description checks the size of
        // the device's own object, not just what the wrapper says.
        if (c.flags & F::Texture2D) {
            D3DSURFACE_DESC desc;
            static_cast<IDirect3DTexture9*>(device)->GetLevelDesc(0, &desc);
            EXPECT_EQ(int(desc.Width), c.wantW);
            EXPECT_EQ(int(desc.Height), c.wantH);
            // The one mipmapped case is 256 wide, and halving 256 down to 1 gives nine levels.
            EXPECT_EQ(t->GetLevelCount(), (c.flags & F::Mipmapped) ? 9 : 1);
        }
        EXPECT_EQ((t->GetSurface() != nullptr), (c.flags & F::Renderable) != 0);
    }
}

// The colour format chooses the depth size and the device chooses the stencil. R5G6B5 gets D15S1
// on a device with stencil and D16 on one without, while the 32-bit formats get D24S8 or D24X8.
TEST_F(TextureTest, DepthSurfaceFollowsFormatAndDeviceStencil)
{
    struct Case {
        D3DFORMAT deviceDepth, format, wantDepth;
        bool stencil;
    } cases[] = {
        {D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true},
        {D3DFMT_D24S8, D3DFMT_R5G6B5, D3DFMT_D15S1, true},
        {D3DFMT_D16, D3DFMT_R5G6B5, D3DFMT_D16, false},
        {D3DFMT_D16, D3DFMT_X8R8G8B8, D3DFMT_D24X8, false},
    };
    for (const Case& c : cases) {
        // The factory goes before the device is released, and a new one is made only when the next
        // device exists.
        factory.reset();
        ReleaseDevice();
        MakeDevice(c.deviceDepth);
        factory = std::make_unique<effTextureFactory>();
        effTexture t;
        // The caller's stencil bit is never taken: the device decides.
        const uint32_t asked = F::Texture2D | F::Renderable | F::ZBuffer | (c.stencil ? 0u : uint32_t(F::StencilBuffer));
        ASSERT_EQ(t.Create(32, 16, c.format, 0, asked, D3DPOOL_DEFAULT), 0);
        EXPECT_EQ(t->GetDepthFormat(), c.wantDepth) << c.format;
        EXPECT_EQ((t->GetFlags() & F::StencilBuffer) != 0, c.stencil) << c.format;
        ASSERT_NE(t->GetDepthSurface(), nullptr);
        D3DSURFACE_DESC desc;
        t->GetDepthSurface()->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.wantDepth);
        EXPECT_EQ(desc.Width, 32u);
        EXPECT_EQ(t->GetDepthMemorySize(), effSurfaceFormat::GetDepthBits(c.wantDepth) / 8 * 32 * 16);
    }
}

// A resize keeps the texture when the requested size, after the usual rounding, equals the current
// one. 200x129 rounds to 256x256 and is kept, while 128x128 is smaller but still causes a rebuild.
// With KeepSize there is no rounding, so 200x129 rebuilds too.
TEST_F(TextureTest, ResizeKeepsWhatFits)
{
    struct Case {
        uint32_t extra;
        int w, h;
        bool kept;
    } cases[] = {
        {0, 200, 129, true}, {0, 256, 256, true}, {0, 128, 128, false}, {0, 257, 257, false},
        {F::KeepSize, 256, 256, true}, {F::KeepSize, 200, 129, false},
    };
    for (const Case& c : cases) {
        efftest::CountingCallback callback;
        effTexture t;
        ASSERT_EQ(t.Create(256, 256, D3DFMT_A8R8G8B8, 0, F::Texture2D | c.extra, D3DPOOL_MANAGED, &callback), 0);
        ASSERT_EQ(callback.calls, 1);
        EXPECT_EQ(t->Resize(1, c.w, c.h), 0);
        // The fill callback shows whether a rebuild took place: it ran once in Create and runs
        // again only for a new texture.
        EXPECT_EQ(callback.calls, c.kept ? 1 : 2) << c.w << "x" << c.h << " flags " << c.extra;
        if (!c.kept && !(c.extra & F::KeepSize)) {
            // A power of two is taken as it is, so 128 stays 128, and other values go up, so 257
            // becomes 512.
            EXPECT_EQ(t->GetWidth(), int(effSurfaceFormat::IsPowerOfTwo(uint32_t(c.w))
                                             ? uint32_t(c.w)
                                             : effSurfaceFormat::NextPowerOfTwo(uint32_t(c.w))));
        }
    }
}

// Colours go in and come out as 32-bit ARGB, whatever the texture stores. X8R8G8B8 has no alpha
// and reads back as opaque. A4R4G4B4 keeps the top four bits of each channel and repeats them on
// reading, so 0x80FF4010 is stored as 8, F, 4, 1 and returns as 0x88FF4411.
TEST_F(TextureTest, FillsAndReadsTexels)
{
    struct Case {
        D3DFORMAT format;
        uint32_t fill, read;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 0x80FF4010, 0x80FF4010},
        {D3DFMT_X8R8G8B8, 0x00123456, 0xFF123456},
        {D3DFMT_R5G6B5, 0xFFFF00FF, 0xFFFF00FF},
        {D3DFMT_A4R4G4B4, 0x80FF4010, 0x88FF4411},
    };
    for (const Case& c : cases) {
        effTexture t;
        ASSERT_EQ(t.Create(4, 2, c.format, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
        ASSERT_EQ(t->FillPixelColor(c.fill), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                uint32_t color = 0;
                ASSERT_TRUE(t->GetPixelColor(x, y, &color));
                EXPECT_EQ(color, c.read) << std::hex << c.format << " at " << x << "," << y;
            }
        // The pitch is nonzero only during a lock, so 0 shows that neither filling nor reading
        // left the texture locked.
        EXPECT_EQ(t->GetPitch(), 0) << "unlocked";
    }

    // Widths the packing does not write are refused, never copied from a short texel.
    for (D3DFORMAT format : {D3DFMT_L8, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}) {
        efftest::Reports reports;
        effTexture t;
        ASSERT_EQ(t.Create(4, 4, format, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
        EXPECT_EQ(t->FillPixelColor(0xFFFFFFFF), -1);
        EXPECT_EQ(reports.Count("FillPixelColor() called with unsupported surface format"), 1);
        // Starting from 1 shows that a refused read leaves the caller's variable untouched.
        uint32_t color = 1;
        EXPECT_FALSE(t->GetPixelColor(3, 3, &color));
        EXPECT_EQ(color, 1u);
    }

    effTexture t;
    ASSERT_EQ(t.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    efftest::Reports reports;
    uint32_t color = 0;
    // Valid coordinates run from 0 to size minus 1, so x = 4 is the first column outside a 4-wide
    // texture and y = -1 tests the lower end.
    EXPECT_FALSE(t->GetPixelColor(4, 0, &color));
    EXPECT_FALSE(t->GetPixelColor(0, -1, &color));
    EXPECT_EQ(reports.Count("Requesting color of pixel outside of texture!"), 2);

    // DXT1: one block of red and blue, texel (0, 0) index 1, texel (1, 0) index 0.
    effTexture dxt;
    ASSERT_EQ(dxt.Create(4, 4, D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '1')), 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    // A 4x4 DXT1 texture is a single block of 8 bytes, so the copy below fills it completely.
    auto* block = static_cast<uint8_t*>(dxt->Lock(0, 0));
    ASSERT_NE(block, nullptr);
    const uint8_t bytes[8] = {0x00, 0xF8, 0x1F, 0x00, 0x01, 0, 0, 0};
    std::memcpy(block, bytes, 8);
    dxt->Unlock();
    ASSERT_TRUE(dxt->GetPixelColor(0, 0, &color));
    // Index 1 selects the second colour of the block, blue, and index 0 the first, red, so mixing
    // up the two colours or the texel order would show.
    EXPECT_EQ(color, 0xFF0000FFu);
    ASSERT_TRUE(dxt->GetPixelColor(1, 0, &color));
    EXPECT_EQ(color, 0xFFFF0000u);
}

TEST_F(TextureTest, CallbackAnswers)
{
    efftest::CountingCallback refuses;
    // A positive answer is the telling case, because a check for negative values alone would let
    // it pass.
    refuses.answer = 1;
    efftest::Reports reports;
    effTexture t;
    EXPECT_EQ(t.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED, &refuses), -1)
        << "a creation callback fails on any non-zero answer";
    // After the failure the handle is empty, and the callback has been asked once with no second
    // try.
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(reports.Count("Failed to create instance of texture."), 1);
    EXPECT_EQ(refuses.calls, 1);
}

// As the fixture above, but on the asset base class, whose resolver serves the in-memory files
// that the tests put into it.
class TextureAssetTest : public efftest::AssetFixture {
protected:
    void SetUp() override
    {
        AssetFixture::SetUp();
        factory = std::make_unique<effTextureFactory>();
    }
    void TearDown() override
    {
        factory.reset();
        AssetFixture::TearDown();
    }
    std::unique_ptr<effTextureFactory> factory;
};

// A format of UNKNOWN or a size of 0 in the context means taking the file's own value. Any other
// value that differs from the file is honoured but costs a performance warning, and both warnings
// can occur in one load, as with X8R8G8B8 at 16x8.
TEST_F(TextureAssetTest, LoadReportsWhatTheLoadCost)
{
    resolver->files["eight.dds"] = efftest::SolidDds(8, 8, 0xFF20A0C0);
    struct Case {
        D3DFORMAT format;
        uint32_t w, h;
        int converted, resized;
    } cases[] = {
        {D3DFMT_UNKNOWN, 0, 0, 0, 0},
        {D3DFMT_R5G6B5, 0, 0, 1, 0},
        {D3DFMT_UNKNOWN, 4, 4, 0, 1},
        {D3DFMT_X8R8G8B8, 16, 8, 1, 1},
    };
    for (const Case& c : cases) {
        efftest::Reports reports;
        effTextureContext context;
        context.Format = c.format;
        context.Width = c.w;
        context.Height = c.h;
        effTexture t;
        EXPECT_GE(t.Load(&context, assId("eight.dds")), 0);
        ASSERT_TRUE(t.IsValid());
        EXPECT_EQ(t->GetWidth(), c.w ? int(c.w) : 8);
        EXPECT_EQ(t->GetFormat(), c.format ? c.format : D3DFMT_A8R8G8B8);
        // 21 is the numeric value of D3DFMT_A8R8G8B8, the format this file has when nothing else
        // is asked for.
        EXPECT_EQ(reports.Count("Performance warning: format of texture assId[STR: eight.dds] converted at load "
                                "(file format: 21, mem format: " +
                                std::to_string(c.format) + ")"),
                  c.converted);
        EXPECT_EQ(reports.Count("Performance warning: texture assId[STR: eight.dds] resized at load from 8x8 to " +
                                std::to_string(c.w) + "x" + std::to_string(c.h)),
                  c.resized);
        EXPECT_EQ(reports.Count("mipmaps generated"), 0) << "the file's levels are kept";
        EXPECT_TRUE((t->GetFlags() & F::FromAsset) != 0);
        uint32_t color = 0;
        ASSERT_TRUE(t->GetPixelColor(1, 1, &color));
        // The colour is solid, so resizing does not change it, but R5G6B5 does: red 0x20 becomes 4
        // of 31 in five bits and comes back as about 0x21.
        if (c.format != D3DFMT_R5G6B5) {
            EXPECT_EQ(color, 0xFF20A0C0u);
        }
    }
}

TEST_F(TextureAssetTest, BigMarkerSilencesTheSizeWarning)
{
    // 1024 x 1024 x 4 bytes is over the 0x3FFFFF limit.
    const std::string big = efftest::SolidDds(1024, 1024, 0xFF000000);
    struct Case {
        const char* name;
        // The marker counts in upper or lower case, but only in the file name: "dir#big/grass.dds"
        // has it in the directory and still warns.
        int warnings;
    } cases[] = {{"plain.dds", 1}, {"rock#BIG.dds", 0}, {"sand#big.dds", 0}, {"dir#big/grass.dds", 1}};
    for (const Case& c : cases) {
        resolver->files[c.name] = big;
        efftest::Reports reports;
        effTextureContext context;
        context.Flags = F::Texture2D;
        effTexture t;
        EXPECT_GE(t.Load(&context, assId(c.name)), 0);
        EXPECT_EQ(reports.Count(std::string("Texture assId[STR: ") + c.name +
                                "] is REALLY big (4194304 bytes at mip 0)"),
                  c.warnings)
            << c.name;
    }
}

// A load that fails still leaves a usable handle, to a 1x1 magenta texture. It takes the format
// from the context if one is given there and A8R8G8B8 otherwise. An absent file and an unreadable
// one are reported with different texts.
TEST_F(TextureAssetTest, MissingOrBrokenAssetsGetTheMagentaFallback)
{
    resolver->files["broken.dds"] = "DDS but nothing an image reader could use";
    struct Case {
        const char* name;
        bool withContext;
        D3DFORMAT contextFormat, want;
        const char* warning;
    } cases[] = {
        {"nothere.dds", false, D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8,
         "Texture assId[STR: nothere.dds] not found. Using default fallback"},
        {"broken.dds", true, D3DFMT_R5G6B5, D3DFMT_R5G6B5,
         "Error encountered loading texture assId[STR: broken.dds]. Using default fallback"},
        {"gone.dds", true, D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8,
         "Texture assId[STR: gone.dds] not found. Using default fallback"},
    };
    for (const Case& c : cases) {
        efftest::Reports reports;
        effTextureContext context;
        context.Format = c.contextFormat;
        effTexture t;
        // The return value is not checked here; what counts is the texture that the handle holds
        // afterwards.
        t.Load(c.withContext ? &context : nullptr, assId(c.name));
        ASSERT_TRUE(t.IsValid()) << c.name;
        EXPECT_EQ(reports.Count(c.warning), 1) << c.name;
        EXPECT_EQ(t->GetWidth(), 1);
        EXPECT_EQ(t->GetHeight(), 1);
        EXPECT_EQ(t->GetFormat(), c.want);
        uint32_t color = 0;
        ASSERT_TRUE(t->GetPixelColor(0, 0, &color));
        // Magenta has only full and empty channels, so it comes back exactly even from R5G6B5.
        EXPECT_EQ(color, 0xFFFF00FFu) << c.name;
    }
}

// Binary mode keeps the image bytes unchanged. A file that cannot be opened gives an empty string,
// which the caller has to check for.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TextureAssetTest, SavedTexturesLoadBack)
{
    effTexture source;
    ASSERT_EQ(source.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    auto* rows = static_cast<uint8_t*>(source->Lock(0, 0));
    ASSERT_NE(rows, nullptr);
    // Red grows with x and green with y, so each texel is unique and a flipped or transposed image
    // would show. Texel (3, 1) is 0xFFB43C80; the largest channel step, 60 * 3 = 180, still fits
    // in a byte.
    auto texel = [](int x, int y) { return 0xFF000000u | uint32_t(60 * x) << 16 | uint32_t(60 * y) << 8 | 0x80u; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t v = texel(x, y);
            // Rows are the pitch apart, which may be more than the 16 bytes of four texels. The
            // pitch has to be read before Unlock, since it is 0 afterwards.
            std::memcpy(rows + y * source->GetPitch() + x * 4, &v, 4);
        }
    source->Unlock();

    struct Case {
        D3DXIMAGE_FILEFORMAT format;
        const char* file;
    } cases[] = {{D3DXIFF_DDS, "saved.dds"}, {D3DXIFF_BMP, "saved.bmp"}};
    for (const Case& c : cases) {
        // Save takes the name without an extension and adds the one that fits the format. The file
        // lands in the working directory, is read back as bytes and goes into the resolver, so the
        // reload runs through the normal asset path.
        ASSERT_EQ(source.Save(c.format, "saved"), 0);
        const std::string bytes = ReadFileBytes(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        resolver->files[c.file] = bytes;
        effTextureContext context;
        context.Flags = F::Texture2D;
        effTexture back;
        ASSERT_GE(back.Load(&context, assId(c.file)), 0);
        ASSERT_EQ(back->GetWidth(), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint32_t color = 0;
                ASSERT_TRUE(back->GetPixelColor(x, y, &color));
                // Alpha is forced to opaque before comparing, so only red, green and blue have to
                // survive both file formats.
                EXPECT_EQ(color | 0xFF000000u, texel(x, y)) << c.file << " " << x << "," << y;
            }
    }

    efftest::Reports reports;
    effTexture cube;
    ASSERT_EQ(cube.Create(8, 8, D3DFMT_A8R8G8B8, 0, F::CubeTexture, D3DPOOL_MANAGED), 0);
    // Saving handles neither cubes nor empty handles: the cube is refused with a report, and the
    // empty handle below returns -1 as well.
    EXPECT_EQ(cube.Save(D3DXIFF_DDS, "cube"), -1);
    EXPECT_EQ(reports.Count("Unimplemented code reached"), 1);
    EXPECT_EQ(effTexture().Save(D3DXIFF_DDS, "none"), -1);
}

} // namespace

namespace {

// Compares two packed colours byte by byte, so a difference in one channel cannot carry into the
// next. Each byte becomes an int before the subtraction, because an unsigned difference would wrap
// when b is the larger.
bool Near(uint32_t a, uint32_t b, int tolerance = 1)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

TEST_F(TextureTest, NormalMapsAndNormalizingCubes)
{
    // Flat heights: every normal points straight out, (0.5, 0.5, 1) as colour.
    effTexture heights;
    ASSERT_EQ(heights.Create(8, 8, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    ASSERT_EQ(heights->FillPixelColor(0xFF404040), 0);
    // Both handles start on the same instance. MakeNormalMap puts a new texture into the handle it
    // is called on, so the height map stays available through the other one.
    effTexture normals = heights;
    ASSERT_EQ(normals.MakeNormalMap(5.0f, 0, D3DX_CHANNEL_RED), 0);
    ASSERT_NE(normals.Get(), heights.Get());
    EXPECT_EQ(normals->GetFormat(), D3DFMT_X8R8G8B8);
    EXPECT_TRUE((normals->GetFlags() & F::NormalMap) != 0);
    uint32_t color = 0;
    ASSERT_TRUE(normals->GetPixelColor(3, 5, &color));
    // A component n is stored as n * 0.5 + 0.5, so 0 lands on 127.5 and may become 0x7F or 0x80.
    // This is the reason for the tolerance of 1.
    EXPECT_TRUE(Near(color, 0xFF8080FF)) << std::hex << color;

    efftest::Reports reports;
    effTexture cube;
    ASSERT_EQ(cube.Create(1, 1, D3DFMT_A8R8G8B8, 0, F::CubeTexture, D3DPOOL_MANAGED), 0);
    EXPECT_EQ(cube.MakeNormalMap(5.0f, 0, D3DX_CHANNEL_RED), -1);
    EXPECT_EQ(reports.Count("Cannot create normal map from complex textures."), 1);
    ASSERT_EQ(cube->FillNormalizingCubeMap(), 0);
    // Face +X of a one-texel cube: the direction (1, 0, 0).
    ASSERT_TRUE(cube->GetPixelColor(0, 0, &color));
    // With the same mapping, x = 1 gives 0xFF and the two zero components give about 0x80.
    EXPECT_TRUE(Near(color, 0xFFFF8080)) << std::hex << color;
    // The 2D height map now goes through the cube-only calls: filling fails with -1, the cube
    // texture is null, and each reports its own error.
    EXPECT_EQ(heights->FillNormalizingCubeMap(), -1);
    EXPECT_EQ(reports.Count("Texture must be a Cube Map"), 1);
    EXPECT_EQ(heights->GetCubeTexture(), nullptr);
    EXPECT_EQ(reports.Count("Attempt to get cube surface on non-cube texture"), 1);
}

TEST_F(TextureTest, MemorySizesByPool)
{
    // 256 x 256 with its nine levels: 4 x (65536 + 16384 + ... + 1) bytes.
    const uint32_t chain = 4 * (65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1);
    // Managed textures count in both sums, since Direct3D keeps a system copy next to the one in
    // video memory. System-memory textures count only as system and default-pool ones only as
    // video. A cube counts all six faces, here 6 * 262144 bytes.
    struct Case {
        D3DPOOL pool;
        uint32_t flags;
        uint32_t video, system;
    } cases[] = {
        {D3DPOOL_MANAGED, F::Texture2D | F::Mipmapped, chain, chain},
        {D3DPOOL_SYSTEMMEM, F::Texture2D | F::Mipmapped, 0, chain},
        {D3DPOOL_DEFAULT, F::Texture2D | F::Mipmapped | F::Renderable, chain, 0},
        {D3DPOOL_MANAGED, F::Texture2D, 65536 * 4, 65536 * 4},
        {D3DPOOL_MANAGED, F::CubeTexture, 6 * 65536 * 4, 6 * 65536 * 4},
    };
    for (const Case& c : cases) {
        effTexture t;
        ASSERT_EQ(t.Create(256, 256, D3DFMT_A8R8G8B8, 0, c.flags, c.pool), 0);
        EXPECT_EQ(t->GetVideoMemorySize(), c.video) << c.pool << " " << c.flags;
        EXPECT_EQ(t->GetSystemMemorySize(), c.system) << c.pool << " " << c.flags;
    }
}

// Binding goes through a shared target cache, so the test checks that the cache and the device
// name the same surfaces.
TEST_F(TextureTest, CubeFacesBecomeRenderTargets)
{
    effTexture cube;
    ASSERT_EQ(cube.Create(16, 16, D3DFMT_A8R8G8B8, 0, F::CubeTexture | F::Renderable | F::ZBuffer, D3DPOOL_DEFAULT),
              0);
    gfxRenderTargetCache& cache = effDeviceServices::Get().GetTargetCache();
    // The second argument is the render target slot. The result is true only if the binding
    // changed, which is why repeating the same face and slot returns false.
    EXPECT_TRUE(cube->SetCubeFaceRenderTarget(D3DCUBEMAP_FACE_NEGATIVE_Y, 1));
    EXPECT_EQ(cache.targets[1], cube->GetSurface());
    EXPECT_FALSE(cube->SetCubeFaceRenderTarget(D3DCUBEMAP_FACE_NEGATIVE_Y, 1)) << "already the target";
    IDirect3DSurface9* bound = nullptr;
    ASSERT_EQ(dev->GetRenderTarget(1, &bound), D3D_OK);
    EXPECT_EQ(bound, cube->GetSurface());
    // GetRenderTarget adds a reference to the surface it returns; without this release the cube's
    // surface would stay alive after the cube.
    bound->Release();

    EXPECT_TRUE(cube->SetCubeFaceRenderTargetWithDepth(D3DCUBEMAP_FACE_POSITIVE_X, 0));
    // This variant also binds the cube's own depth surface, which the ZBuffer flag in Create asked
    // for.
    EXPECT_EQ(cache.depthSurface, cube->GetDepthSurface());
    EXPECT_EQ(cache.depthFormat, D3DFMT_D24S8);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(depth, cube->GetDepthSurface());
    depth->Release();
    // Put the device's own targets back before the textures go.
    IDirect3DSurface9* back = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // Direct3D 9 does not accept a null surface for target 0, so the back buffer goes there, while
    // slot 1 can simply be cleared.
    dev->SetRenderTarget(0, back);
    dev->SetRenderTarget(1, nullptr);
    back->Release();
    dev->SetDepthStencilSurface(nullptr);
}

TEST_F(TextureAssetTest, NormalMapContextConvertsAtLoad)
{
    resolver->files["bumps.dds"] = efftest::SolidDds(8, 8, 0xFF606060);
    effTextureContext context;
    // The NormalMap flag makes the loader treat the file as heights. The finished texture carries
    // both the normal-map flag and the one that records its origin in an asset.
    context.Flags = F::Texture2D | F::NormalMap;
    effTexture t;
    ASSERT_GE(t.Load(&context, assId("bumps.dds")), 0);
    EXPECT_TRUE((t->GetFlags() & F::FromAssetNormalMap) != 0);
    EXPECT_TRUE((t->GetFlags() & F::NormalMap) != 0);
    uint32_t color = 0;
    ASSERT_TRUE(t->GetPixelColor(2, 2, &color));
    // The file is flat, so its normals point straight out. Had the conversion been skipped, the
    // texel would still read 0xFF606060, far outside the tolerance.
    EXPECT_TRUE(Near(color, 0xFF8080FF)) << std::hex << color;
}

} // namespace
