// Texture files: each format decodes with its size, format and mips; levels
// are generated or kept; resizing; a saved BMP reads back; damage is refused.
#include "texture_files.h"

#include <stb/stb_image_write.h>

#include <string>

using namespace d3d9test;

namespace {

using d3dx9test::Bytes;
using d3dx9test::Put32;

// A 4x4 image: pixel (x, y) has red 60x, green 60y, blue 200, alpha 255 (or 128 in the top row).
uint32_t Pixel(unsigned x, unsigned y, bool alpha) {
    uint32_t a = alpha && y == 0 ? 128 : 255;
    // Red follows x and green follows y, so a flipped or transposed image cannot match. Pixel (3,
    // 2) is 0xFFB478C8.
    return a << 24 | (60 * x) << 16 | (60 * y) << 8 | 200;
}

// The stb writer may deliver a file in several pieces, so each call appends to the Bytes passed as
// ctx.
void Sink(void* ctx, void* data, int size) { static_cast<Bytes*>(ctx)->append(static_cast<char*>(data), size_t(size)); }

// Encodes the same picture as PNG or JPEG. JPEG stores no alpha, so its source is made fully
// opaque.
Bytes Png(bool jpeg) {
    unsigned char rgba[4 * 4 * 4];
    for (unsigned i = 0; i < 16; ++i) {
        uint32_t p = Pixel(i % 4, i / 4, !jpeg);
        // stb takes bytes in the order red, green, blue, alpha, so the ARGB word is taken apart by
        // shifts.
        rgba[i * 4 + 0] = uint8_t(p >> 16);
        rgba[i * 4 + 1] = uint8_t(p >> 8);
        rgba[i * 4 + 2] = uint8_t(p);
        rgba[i * 4 + 3] = uint8_t(p >> 24);
    }
    Bytes out;
    // Top quality keeps the loss small enough for the tolerance the JPEG case allows.
    if (jpeg) stbi_write_jpg_to_func(Sink, &out, 4, 4, 4, rgba, 100);
    else stbi_write_png_to_func(Sink, &out, 4, 4, 4, rgba, 16);
    return out;
}

Bytes Tga() {
    Bytes b(18, '\0');
    b[2] = 2; // uncompressed true colour
    b[12] = 4;
    b[14] = 4;
    b[16] = 32;
    b[17] = 0x28; // top-left origin, 8 alpha bits
    // Put32 writes the low byte first, giving blue, green, red, alpha, the order TGA stores.
    for (unsigned i = 0; i < 16; ++i) Put32(b, Pixel(i % 4, i / 4, true));
    return b;
}

Bytes Bmp() {
    Bytes b = "BM";
    // 54 bytes of headers plus 4 rows of 12 bytes. 12 is already a multiple of 4, so the rows need
    // no padding.
    Put32(b, 54 + 48);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, 4);
    Put32(b, 4);
    // One plane and 24 bits per pixel, each a 16-bit field.
    b += char(1); b += char(0); b += char(24); b += char(0);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    // A positive height means the bottom row is stored first.
    for (int y = 3; y >= 0; --y)
        for (unsigned x = 0; x < 4; ++x) {
            uint32_t p = Pixel(x, unsigned(y), false);
            b += char(p);
            b += char(p >> 8);
            b += char(p >> 16);
        }
    return b;
}

// A 2D DDS header: 32-bit ARGB masks unless a four-character code is given.
Bytes DdsHeader(unsigned w, unsigned h, unsigned mips, uint32_t pfFlags, uint32_t fourcc) {
    d3dx9test::DdsPixels pf = {pfFlags, fourcc, 0, 0, 0, 0, 0};
    if (!fourcc) pf = {pfFlags, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    return d3dx9test::DdsFile(w, h, 0, mips, pf);
}

Bytes DdsArgb() {
    // The header takes 128 bytes and the pixels 64; the damaged-file test cuts this file at a
    // length that relies on this.
    Bytes b = DdsHeader(4, 4, 1, 0x41, 0);
    for (unsigned i = 0; i < 16; ++i) Put32(b, Pixel(i % 4, i / 4, true));
    return b;
}

// 8x8 DXT1 with all four levels; block k of the top level is solid colour k.
Bytes DdsDxt1() {
    Bytes b = DdsHeader(8, 8, 4, 0x4, MAKEFOURCC('D', 'X', 'T', '1'));
    // Four blocks for 8x8, then one each for 4x4, 2x2 and 1x1, as a level never takes less than a
    // whole block. The last, block 6, gets colour 0x7000.
    for (int block = 0; block < 4 + 1 + 1 + 1; ++block) {
        uint16_t c = uint16_t(0x1000 * (block + 1));
        // Both end colours are equal and the indices written next are all 0, so every texel takes
        // the first colour.
        b += char(c); b += char(c >> 8); b += char(c); b += char(c >> 8);
        Put32(b, 0);
    }
    return b;
}

class TextureTest : public DeviceTest {
protected:
    // Reads four bytes per texel, so it suits only 32-bit formats; DXT1 levels have to be read as
    // blocks.
    uint32_t Texel(IDirect3DTexture9* t, UINT level, unsigned x, unsigned y) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v;
        std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch + x * 4, 4);
        t->UnlockRect(level);
        return v;
    }
};

TEST_F(TextureTest, FilesDecodeWithTheirFormatsAndMips) {
    const struct {
        const char* name;
        Bytes bytes;
        D3DXIMAGE_FILEFORMAT file;
        D3DFORMAT format;
        UINT w, mips;
        bool alpha;
        // Largest difference accepted by Near. Only JPEG is lossy and needs one.
        int tol;
    } cases[] = {
        {"png", Png(false), D3DXIFF_PNG, D3DFMT_A8R8G8B8, 4, 1, true, 0},
        {"jpeg", Png(true), D3DXIFF_JPG, D3DFMT_X8R8G8B8, 4, 1, false, 12},
        {"tga", Tga(), D3DXIFF_TGA, D3DFMT_A8R8G8B8, 4, 1, true, 0},
        {"bmp", Bmp(), D3DXIFF_BMP, D3DFMT_X8R8G8B8, 4, 1, false, 0},
        {"dds argb", DdsArgb(), D3DXIFF_DDS, D3DFMT_A8R8G8B8, 4, 1, true, 0},
        {"dds dxt1", DdsDxt1(), D3DXIFF_DDS, D3DFMT_DXT1, 8, 4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.bytes.data(), UINT(c.bytes.size()), &info), D3D_OK);
        EXPECT_EQ(info.ImageFileFormat, c.file);
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.Width, c.w);
        EXPECT_EQ(info.Height, c.w);
        EXPECT_EQ(info.MipLevels, c.mips);
        // Each file is loaded twice: with the levels it holds, then with a full chain.
        for (UINT levels : {D3DX_FROM_FILE, UINT(D3DX_DEFAULT)}) {
            IDirect3DTexture9* t = nullptr;
            D3DXIMAGE_INFO got = {};
            ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, c.bytes.data(), UINT(c.bytes.size()), 0, 0, levels, 0,
                                                          D3DFMT_FROM_FILE, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                          D3DX_DEFAULT, 0, &got, nullptr, &t),
                      D3D_OK);
            // The returned info describes the file, so it stays the same when more levels are
            // generated.
            EXPECT_EQ(got.MipLevels, c.mips);
            // A full chain is 4, 2, 1 for the small images. The 8x8 DXT1 file already holds all
            // four of its levels, so both passes give 4.
            EXPECT_EQ(t->GetLevelCount(), levels == D3DX_FROM_FILE ? c.mips : (c.w == 8 ? 4u : 3u));
            D3DSURFACE_DESC d;
            t->GetLevelDesc(0, &d);
            EXPECT_EQ(d.Format, c.format);
            if (c.format == D3DFMT_DXT1) {
                D3DLOCKED_RECT lr;
                // Level 3 is a single block that starts with its first end colour. 0x7000 here
                // shows the stored level was used, not one filtered from the level above.
                t->LockRect(3, &lr, nullptr, D3DLOCK_READONLY);
                uint16_t colour;
                std::memcpy(&colour, lr.pBits, 2);
                t->UnlockRect(3);
                EXPECT_EQ(colour, 0x7000) << "the file's own smallest level";
            } else {
                for (unsigned y = 0; y < 4; ++y)
                    for (unsigned x = 0; x < 4; ++x)
                        EXPECT_TRUE(Near(Texel(t, 0, x, y), Pixel(x, y, c.alpha), c.tol))
                            << x << "," << y << ": " << std::hex << Texel(t, 0, x, y);
                // With alpha, the top-left box holds 128, 128, 255 and 255, averaging 191.5. The
                // extra 1 of tolerance allows either rounding.
                if (levels == UINT(D3DX_DEFAULT)) {
                    // Top-left 2x2 averaged: red (0+60)/2, green (0+60)/2.
                    uint32_t want = (c.alpha ? 0xC0u : 0xFFu) << 24 | 30u << 16 | 30u << 8 | 200;
                    EXPECT_TRUE(Near(Texel(t, 1, 0, 0), want, c.tol + 1)) << std::hex << Texel(t, 1, 0, 0);
                }
            }
            t->Release();
        }
    }
}

TEST_F(TextureTest, ResizesAndConvertsOnRequest) {
    Bytes png = Png(false);
    IDirect3DTexture9* t = nullptr;
    // Widens from 4 to 8 and shrinks from 4 to 2 in one call, while also changing the format.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), UINT(png.size()), 8, 2, 1, 0, D3DFMT_X8R8G8B8,
                                                  D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
              D3D_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 8u);
    EXPECT_EQ(d.Height, 2u);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    // The source alpha in the top row is 128, so it must be replaced, not copied.
    EXPECT_EQ(Texel(t, 0, 0, 0) >> 24, 0xFFu) << "no alpha in X8R8G8B8";
    // Column 3 has red 60 * 3 = 180. Sampling that wrapped round would mix in red 0 from column 0
    // and give less.
    EXPECT_EQ(Texel(t, 0, 7, 1) >> 16 & 0xFF, 180u) << "the right edge keeps the last column";
    t->Release();
    Bytes dxt = DdsDxt1();
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, dxt.data(), UINT(dxt.size()), 0, 0, 1, 0, D3DFMT_D24S8,
                                                  D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
              D3DERR_NOTAVAILABLE);
    // t still held the address of the texture released above, so null here shows that the failed
    // call cleared it.
    EXPECT_EQ(t, nullptr);
}

TEST_F(TextureTest, DamagedFilesAreRefused) {
    Bytes dds = DdsArgb();
    Bytes wrongSize = dds;
    // Byte 4 is the low byte of the header size, which must be 124.
    wrongSize[4] = 100;
    // A header alone, claiming 100000 columns with no pixels behind it.
    Bytes huge = DdsHeader(100000, 4, 1, 0x41, 0);
    // A TGA header declaring 4096 x 4096 32-bit pixels, with none of them:
    // cut to 17 bytes, and whole.
    Bytes bigTga(18, '\0');
    bigTga[2] = 2;
    // These are the high bytes of width and height: 0x1000 is 4096.
    bigTga[13] = bigTga[15] = 0x10;
    bigTga[16] = 32;
    // One byte short of the 18-byte header.
    Bytes tgaNoPixels = bigTga.substr(0, 17);
    // Lengths are given explicitly because the data contains zero bytes, which would end a plain C
    // string early.
    const Bytes gif("GIF89a\1\0\1\0\x80\0\0\xff\xff\xff\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 35);
    const Bytes ppm("P6\n1 1\n255\n\xff\0\0", 14);
    // Cuts fall inside the pixels as well as the headers: 140 bytes of DDS leave 3 of 16 pixels,
    // and 40 bytes of TGA leave 5 and a half.
    const Bytes cases[] = {Bytes(), Bytes("\x89PNG\r\n", 6), dds.substr(0, 140), wrongSize, huge,
                           Png(false).substr(0, 30), DdsHeader(4, 4, 1, 0x4, MAKEFOURCC('A', 'B', 'C', 'D')),
                           tgaNoPixels, bigTga, Tga().substr(0, 40), gif, ppm};
    for (const Bytes& b : cases) {
        IDirect3DTexture9* t = nullptr;
        // Size and format are fixed by the caller, so the refusal has to come from the data
        // itself.
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, b.data(), UINT(b.size()), 8, 8, 1, 0, D3DFMT_A8R8G8B8,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, &t),
                  D3DXERR_INVALIDDATA)
            << b.size() << " bytes";
        EXPECT_EQ(t, nullptr);
    }
}

TEST_F(TextureTest, ShrinkingAveragesFromTheFileBytes) {
    // 4x4 opaque: red 60x, green 60y, blue 200; halved, each texel is its 2x2 box.
    Bytes tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[14] = 4;
    tga[16] = 32;
    tga[17] = 0x28;
    // Opaque pixels keep the averaged alpha at 0xFF, so both formats below share one expected
    // value.
    for (unsigned i = 0; i < 16; ++i) Put32(tga, Pixel(i % 4, i / 4, false));
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, tga.data(), UINT(tga.size()), 2, 2, 1, 0, format,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, &t),
                  D3D_OK);
        // Red in columns 0 and 1 averages 30, in columns 2 and 3 it averages 150, and green does
        // the same by row. The averages are whole numbers, so the match is exact.
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 2; ++x)
                EXPECT_EQ(Texel(t, 0, x, y), 0xFF000000u | (30 + 120 * x) << 16 | (30 + 120 * y) << 8 | 200u)
                    << x << "," << y;
        t->Release();
    }
}

TEST_F(TextureTest, SavedBmpReadsBack) {
    Bytes tga = Tga();
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(dev, tga.data(), UINT(tga.size()), &t), D3D_OK);
    ASSERT_EQ(D3DXSaveTextureToFileA("saved.bmp", D3DXIFF_BMP, t, nullptr), D3D_OK);
    EXPECT_EQ(D3DXSaveTextureToFileA("saved.jpg", D3DXIFF_JPG, t, nullptr), D3DERR_INVALIDCALL);
    uint32_t* px = nullptr;
    unsigned w = 0, h = 0;
    // Read with LoadBMP, not the D3DX loader, so a mistake shared by D3DX saving and loading could
    // not hide. The pixels are freed with FreeBMP.
    ASSERT_TRUE(mvd3d9::LoadBMP("saved.bmp", &px, &w, &h));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
    // Row 2, column 3 has green 120; an upside-down image would give row 1, with 60. Alpha is left
    // out.
    EXPECT_EQ(px[2 * 4 + 3] & 0xFFFFFF, Pixel(3, 2, true) & 0xFFFFFF);
    mvd3d9::FreeBMP(px);
    t->Release();
}

} // namespace
