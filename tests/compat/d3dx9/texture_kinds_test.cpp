// Texture files beyond 32-bit 2D images: 16-bit, 24-bit and luminance DDS
// formats, conversion into them, DXT decoding and encoding, cube and volume
// files with their mips, default-pool loads, and damaged cubes and volumes.
#include "texture_files.h"

#include <stb/stb_image_write.h>

using namespace d3d9test;
using namespace d3dx9test;

namespace {

// Builds image files in memory, loads them through the D3DX loaders and compares the resulting
// texels. DDS files are a header from DdsFile followed by raw texels; PNG files come from stb,
// which hands its output to Sink to be appended to a string. Results are read either through Argb,
// which gives decoded colours, or through LockRect, which shows the stored bytes. Cube and volume
// files are coloured by Solid, so a texel taken from the wrong face, slice or level shows up as a
// wrong colour. The last test alters such files and expects the loaders to refuse them.
void Sink(void* ctx, void* data, int size) { static_cast<Bytes*>(ctx)->append(static_cast<char*>(data), size_t(size)); }

// A PNG of ARGB words, w x h.
Bytes Png(const std::vector<uint32_t>& argb, int w, int h) {
    // PNG rows hold bytes in the order R, G, B, A, while the words keep alpha in the top byte, so
    // each word is taken apart by shifts. The caller must pass w * h words, since the encoder
    // reads that many texels.
    std::vector<unsigned char> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgba[i * 4 + 0] = uint8_t(argb[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(argb[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(argb[i]);
        rgba[i * 4 + 3] = uint8_t(argb[i] >> 24);
    }
    Bytes out;
    stbi_write_png_to_func(Sink, &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// A cube of edge 4 with three levels, or a 4x4x2 volume with one: Solid(face or slice, level).
Bytes CubeFile(uint32_t caps2 = kCubeAllFaces) {
    // A DDS cube stores one face with its whole mip chain before the next face begins. The levels
    // hold 16, 4 and 1 texels, so the file is 128 header bytes plus 6 * 21 * 4 = 504. Texels for
    // six faces are written whatever caps2 says, which lets a caller declare fewer faces than
    // there is data for.
    Bytes b = DdsFile(4, 4, 1, 3, kDdsArgb, caps2);
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned level = 0; level < 3; ++level)
            for (unsigned i = 0; i < (16u >> (2 * level)); ++i) Put32(b, Solid(face, level));
    return b;
}
Bytes VolumeFile() {
    // Slices follow each other within the level, 16 texels apiece.
    Bytes b = DdsFile(4, 4, 2, 1, kDdsArgb, kVolume);
    for (unsigned z = 0; z < 2; ++z)
        for (unsigned i = 0; i < 16; ++i) Put32(b, Solid(z, 0));
    return b;
}

using TextureKindsTest = DeviceTest;

// Every file is a single row of two texels. It is loaded once in its own format and once converted
// to A8R8G8B8, and both must decode to the same colours. Narrow channels widen to the full byte
// range: the second A4R4G4B4 word is 0x8F00, so alpha 8 becomes 0x88 and red F becomes 0xFF. The
// texel strings are given explicit lengths because a zero byte would otherwise end them.
TEST_F(TextureKindsTest, DdsPixelFormatsLoadNativeAndConverted) {
    const struct {
        const char* name;
        DdsPixels pf;
        D3DFORMAT format;
        Bytes texels; // two texels
        uint32_t want[2];
    } cases[] = {
        {"R5G6B5", {0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, D3DFMT_R5G6B5, Bytes("\x00\xF8\xE0\x07", 4),
         {0xFFFF0000u, 0xFF00FF00u}},
        {"A1R5G5B5", {0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000}, D3DFMT_A1R5G5B5, Bytes("\x1F\x80\x00\x7C", 4),
         {0xFF0000FFu, 0x00FF0000u}},
        {"X1R5G5B5", {0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0}, D3DFMT_X1R5G5B5, Bytes("\xE0\x03\x1F\x80", 4),
         {0xFF00FF00u, 0xFF0000FFu}},
        {"A4R4G4B4", {0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}, D3DFMT_A4R4G4B4, Bytes("\xF0\xF0\x00\x8F", 4),
         {0xFF00FF00u, 0x88FF0000u}},
        {"L8", {0x20000, 0, 8, 0xFF, 0, 0, 0}, D3DFMT_L8, Bytes("\x80\xFF", 2), {0xFF808080u, 0xFFFFFFFFu}},
        {"A8L8", {0x20001, 0, 16, 0xFF, 0, 0, 0xFF00}, D3DFMT_A8L8, Bytes("\x40\x80\xFF\x00", 4),
         {0x80404040u, 0x00FFFFFFu}},
        {"R8G8B8", {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, D3DFMT_R8G8B8, Bytes("\x10\x20\x30\xFF\x00\x00", 6),
         {0xFF302010u, 0xFF0000FFu}},
        {"X8R8G8B8", {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, D3DFMT_X8R8G8B8, Bytes("\x11\x22\x33\x00\x00\x00\xFF\x7F", 8),
         {0xFF332211u, 0xFFFF0000u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = DdsFile(2, 1, 1, 1, c.pf) + c.texels;
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
        EXPECT_EQ(info.Format, c.format);
        for (D3DFORMAT asked : {D3DFMT_FROM_FILE, D3DFMT_A8R8G8B8}) {
            IDirect3DTexture9* t = nullptr;
            ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), UINT(file.size()), 0, 0, 1, 0, asked,
                                                          D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                          nullptr, &t),
                      D3D_OK);
            EXPECT_EQ(FormatOf(t), asked == D3DFMT_FROM_FILE ? c.format : D3DFMT_A8R8G8B8);
            auto px = Argb(t, 0);
            EXPECT_EQ(px[0], c.want[0]) << std::hex << px[0];
            EXPECT_EQ(px[1], c.want[1]) << std::hex << px[1];
            // X8R8G8B8 is left out because its fourth byte holds no channel, so it need not come
            // back as the file had it.
            if (asked == D3DFMT_FROM_FILE && c.format != D3DFMT_X8R8G8B8) {
                D3DLOCKED_RECT lr;
                t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
                // With one row in the texture the row pitch plays no part, and the texels can be
                // compared as one run of bytes.
                EXPECT_EQ(Bytes(static_cast<char*>(lr.pBits), c.texels.size()), c.texels) << "kept as stored";
                t->UnlockRect(0);
            }
            t->Release();
        }
    }
}

// Compares stored bytes, low byte first, so the packing itself is tested and not only the decoded
// colour. Grey 0x80 in R5G6B5 gives 128 * 31 / 255 = 15.6, rounded to 16, and 128 * 63 / 255 =
// 31.6, rounded to 32, which packs to 0x8410. In A1R5G5B5 alpha 0x88 becomes a set bit, giving
// 0xC210.
TEST_F(TextureKindsTest, ImagesConvertIntoSmallFormats) {
    // Red, and grey 0x80 with alpha 0x88.
    Bytes png = Png({0xFFFF0000u, 0x88808080u}, 2, 1);
    const struct {
        D3DFORMAT format;
        Bytes want;
    } cases[] = {
        {D3DFMT_R5G6B5, Bytes("\x00\xF8\x10\x84", 4)},
        {D3DFMT_A1R5G5B5, Bytes("\x00\xFC\x10\xC2", 4)},
        {D3DFMT_A4R4G4B4, Bytes("\x00\xFF\x88\x88", 4)},
        {D3DFMT_L8, Bytes("\x36\x80", 2)}, // luminance of red: 0.2126
        {D3DFMT_A8L8, Bytes("\x36\xFF\x80\x88", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), UINT(png.size()), 0, 0, 1, 0, c.format,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      &t),
                  D3D_OK);
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
        EXPECT_EQ(Bytes(static_cast<char*>(lr.pBits), c.want.size()), c.want);
        t->UnlockRect(0);
        t->Release();
    }
}

TEST_F(TextureKindsTest, DxtBlocksDecodeForConversionAndResizing) {
    // One DXT1 block: red and blue endpoints, texel i takes palette entry i % 4.
    Bytes file = DdsFile(4, 4, 1, 1, DdsFourCC(MAKEFOURCC('D', 'X', 'T', '1')));
    // The first endpoint word, 0xF800, is greater than the second, 0x001F, which selects the DXT1
    // mode with four opaque colours. Entries 2 and 3 then lie one and two thirds of the way from
    // red to blue, as in the palette below.
    file += Bytes("\x00\xF8\x1F\x00", 4);
    // 0xE4 is 11 10 01 00 in binary, and the lowest two bits belong to the leftmost texel.
    for (int i = 0; i < 4; ++i) file += char(0xE4); // indices 0,1,2,3 in each row
    const uint32_t palette[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFFAA0055u, 0xFF5500AAu};
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), UINT(file.size()), 0, 0, 1, 0, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
              D3D_OK);
    auto px = Argb(t, 0);
    for (unsigned i = 0; i < 16; ++i) EXPECT_TRUE(Near(px[i], palette[i % 4], 1)) << i << ": " << std::hex << px[i];
    t->Release();
    // Resized and given mips: the blocks are decoded first.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), UINT(file.size()), 8, 4, D3DX_DEFAULT, 0,
                                                  D3DFMT_FROM_FILE, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &t),
              D3D_OK);
    // The format still comes from the file, so the resized image is encoded into DXT1 again. That
    // loses some precision, hence the wider tolerance and a check of only the two ends of the
    // first row, which stay close to the original end colours.
    EXPECT_EQ(FormatOf(t), D3DFMT_DXT1);
    // 8x4, 4x2, 2x1 and 1x1.
    EXPECT_EQ(t->GetLevelCount(), 4u);
    px = Argb(t, 0);
    EXPECT_TRUE(Near(px[0], palette[0], 8)) << std::hex << px[0];
    EXPECT_TRUE(Near(px[7], palette[3], 8)) << std::hex << px[7];
    t->Release();
}

TEST_F(TextureKindsTest, ImagesEncodeIntoDxtBlocks) {
    // Colours along one line across x, alpha along y (one texel fully transparent for DXT1).
    std::vector<uint32_t> img(64);
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x) {
            uint32_t a = 255 - y * 24;
            // x % 4 repeats the same four evenly spaced colours in every 4x4 block, so two
            // endpoints and the two thirds between them can represent a block closely. Alpha falls
            // from 255 to 87 down the image and changes only between rows.
            img[y * 8 + x] = a << 24 | (x % 4 * 64) << 16 | (x % 4 * 32) << 8 | (255 - x % 4 * 64);
        }
    std::vector<uint32_t> opaque = img;
    // DXT1 can store alpha only as opaque or transparent, so its image gets full alpha except for
    // texel 9, at x = 1, y = 1 in the first block.
    for (auto& p : opaque) p |= 0xFF000000u;
    opaque[9] &= 0x00FFFFFFu;
    const struct {
        D3DFORMAT format;
        const std::vector<uint32_t>* image;
        int alphaTol;
    } cases[] = {{D3DFMT_DXT1, &opaque, 0}, {D3DFMT_DXT3, &img, 9}, {D3DFMT_DXT5, &img, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Bytes png = Png(*c.image, 8, 8);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), UINT(png.size()), 0, 0, D3DX_DEFAULT, 0,
                                                      c.format, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                      nullptr, nullptr, &t),
                  D3D_OK);
        EXPECT_EQ(FormatOf(t), c.format);
        EXPECT_EQ(t->GetLevelCount(), 4u);
        auto px = Argb(t, 0);
        for (unsigned i = 0; i < 64; ++i) {
            uint32_t want = (*c.image)[i];
            // Selects the top left 4x4 block. With one palette entry spent on transparency, its
            // four colours cannot all be kept, so only alpha is compared there, and exactly.
            if (c.format == D3DFMT_DXT1 && i % 8 < 4 && i / 8 < 4) {
                // The block with the transparent texel has three colours only.
                EXPECT_EQ(px[i] >> 24, want >> 24) << "texel " << i;
                continue;
            }
            EXPECT_TRUE(Near(px[i] & 0xFFFFFF, want & 0xFFFFFF, 6)) << i << ": " << std::hex << px[i] << " " << want;
            EXPECT_LE(std::abs(int(px[i] >> 24) - int(want >> 24)), c.alphaTol) << i;
        }
        t->Release();
    }
}

// The cases cover the file's own size and levels, a reduced size with generated levels, and a
// shortened chain converted to 16 bits, each in a different pool. Texels are read through Argb
// because a default-pool texture cannot be locked like the others.
TEST_F(TextureKindsTest, CubeFilesLoadWithTheirFacesAndMips) {
    Bytes file = CubeFile();
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.Width, 4u);
    EXPECT_EQ(info.MipLevels, 3u);
    const struct {
        UINT size, levels;
        D3DFORMAT format;
        D3DPOOL pool;
        UINT wantLevels;
    } cases[] = {{0, D3DX_FROM_FILE, D3DFMT_FROM_FILE, D3DPOOL_MANAGED, 3},
                 {2, D3DX_DEFAULT, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, 2},
                 {0, 2, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        IDirect3DCubeTexture9* t = nullptr;
        ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(dev, file.data(), UINT(file.size()), c.size, c.levels, 0,
                                                          c.format, c.pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                                          nullptr, &t),
                  D3D_OK);
        EXPECT_EQ(t->GetLevelCount(), c.wantLevels);
        for (unsigned face = 0; face < 6; ++face)
            for (unsigned level = 0; level < c.wantLevels; ++level) {
                // Levels made by halving a solid face keep its colour; the file's levels are its own.
                unsigned fileLevel = c.size == 2 ? 0 : level;
                // Solid stays within a byte for these files: face 5 at level 2 is red 200 and
                // green 160, or 0xFFC8A020. The R5G6B5 case is allowed 5 because five-bit channels
                // step by about 8, so rounding moves a value by about 4.
                uint32_t want = Solid(face, fileLevel);
                for (uint32_t p : Argb(t, level, face))
                    EXPECT_TRUE(Near(p, want, c.format == D3DFMT_R5G6B5 ? 5 : 0))
                        << face << "/" << level << ": " << std::hex << p;
            }
        t->Release();
    }
    // The 2D loader takes face +X; the cube loader wants a cube.
    IDirect3DTexture9* flat = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(dev, file.data(), UINT(file.size()), &flat), D3D_OK);
    EXPECT_EQ(Argb(flat, 0)[5], Solid(0, 0));
    flat->Release();
    // 64 bytes are exactly the 16 texels of a 4x4 image, so the file is complete and is refused
    // only for not being a cube.
    Bytes plain = DdsFile(4, 4, 1, 1, kDdsArgb) + Bytes(64, '\x7f');
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(dev, plain.data(), UINT(plain.size()), &cube), D3DXERR_INVALIDDATA);
    EXPECT_EQ(cube, nullptr);
}

TEST_F(TextureKindsTest, VolumeFilesLoadWithTheirSlices) {
    Bytes file = VolumeFile();
    IDirect3DVolumeTexture9* t = nullptr;
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemoryEx(dev, file.data(), UINT(file.size()), 0, 0, 0, D3DX_DEFAULT, 0,
                                                        D3DFMT_FROM_FILE, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                        0, &info, nullptr, &t),
              D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_VOLUMETEXTURE);
    EXPECT_EQ(info.Depth, 2u);
    // info describes the file, which has one level, while D3DX_DEFAULT makes the texture carry a
    // full chain down to 1x1x1.
    EXPECT_EQ(info.MipLevels, 1u);
    ASSERT_EQ(t->GetLevelCount(), 3u) << "4x4x2, 2x2x1, 1x1x1";
    auto top = Argb(t, 0);
    ASSERT_EQ(top.size(), 32u);
    EXPECT_EQ(top[3], Solid(0, 0));
    // Slices lie 16 texels apart in the read-back, so this is the same position as top[3], one
    // slice deeper.
    EXPECT_EQ(top[16 + 3], Solid(1, 0));
    D3DVOLUME_DESC d;
    t->GetLevelDesc(1, &d);
    EXPECT_EQ(d.Depth, 1u);
    // Red is 0 in slice 0 and 40 in slice 1, which averages to 20, or 0x14; blue is 0x20 in both.
    EXPECT_EQ(Argb(t, 1)[0], 0xFF140020u) << "the two slices averaged";
    t->Release();
    // A 2D file is a volume of one slice.
    Bytes plain = DdsFile(2, 2, 1, 1, kDdsArgb);
    for (int i = 0; i < 4; ++i) Put32(plain, 0xFF123456u);
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemory(dev, plain.data(), UINT(plain.size()), &t), D3D_OK);
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Depth, 1u);
    EXPECT_EQ(Argb(t, 0)[3], 0xFF123456u);
    t->Release();
}

// Each file is damaged in one respect and must be refused both by the loader for its kind and by
// the 2D loader. The output pointers start as null and must still be null afterwards, so a failed
// load hands back no texture to release.
TEST_F(TextureKindsTest, DamagedCubesAndVolumesAreRefused) {
    Bytes cube = CubeFile(), volume = VolumeFile();
    // 0x7C00 lacks the highest of the six face bits in 0xFC00, though the texels of all six faces
    // follow.
    Bytes fiveFaces = CubeFile(0x200 | 0x7C00);
    Bytes notSquare = cube;
    // The header is a run of little-endian 32-bit words: height is at byte 12, depth at 24 and the
    // mip count at 28. Writing one byte is enough for values below 256, as the bytes above it are
    // already zero.
    notSquare[12] = 2; // height 2
    Bytes deep = volume;
    deep.replace(24, 4, Bytes("\x00\x00\x01\x00", 4)); // depth 65536
    Bytes manyMips = cube;
    // An edge of 4 allows only three levels, 4, 2 and 1.
    manyMips[28] = 17;
    Bytes dx10 = DdsFile(4, 4, 1, 1, DdsFourCC(MAKEFOURCC('D', 'X', '1', '0'))) + Bytes(200, '\0');
    const struct {
        const char* name;
        Bytes bytes;
        // Dropping four bytes removes just the last texel of the last face. The 2D loader must
        // refuse this file as well, although the +X face it would take is complete.
        bool asCube;
    } cases[] = {{"truncated cube", cube.substr(0, cube.size() - 4), true},
                 {"five faces", fiveFaces, true},
                 {"not square", notSquare, true},
                 {"too many mips", manyMips, true},
                 {"truncated volume", volume.substr(0, volume.size() - 1), false},
                 {"too deep", deep, false},
                 {"extended header", dx10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asCube) {
            IDirect3DCubeTexture9* t = nullptr;
            EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(dev, c.bytes.data(), UINT(c.bytes.size()), &t),
                      D3DXERR_INVALIDDATA);
            EXPECT_EQ(t, nullptr);
        } else {
            IDirect3DVolumeTexture9* t = nullptr;
            EXPECT_EQ(D3DXCreateVolumeTextureFromFileInMemory(dev, c.bytes.data(), UINT(c.bytes.size()), &t),
                      D3DXERR_INVALIDDATA);
            EXPECT_EQ(t, nullptr);
        }
        IDirect3DTexture9* flat = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemory(dev, c.bytes.data(), UINT(c.bytes.size()), &flat),
                  D3DXERR_INVALIDDATA);
        EXPECT_EQ(flat, nullptr);
    }
}

} // namespace
