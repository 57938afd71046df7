// Saved textures and surfaces read back: BMP, PNG and DDS (with mips, cube
// faces and volume slices), surface rectangles, and the cube capture tool's
// save, reload as a DXT1 cube with a full mip chain, and save again.
#include "texture_files.h"

#include <sys/stat.h>

#include <cerrno>

using namespace d3d9test;
using namespace d3dx9test;

namespace {

// Builds textures, cubes and volumes whose texels follow from their position, saves them through
// D3DX, loads the files again and compares. Make fills a texture from Colour, and the tests call
// Colour again with the same index and level to get the expected word, so a changed formula still
// has to give each texel its own value. Files go to the working directory under fixed names, and
// one test overwrites a file and then reads the newer contents. D3D objects are released by hand.
class TextureSaveTest : public DeviceTest {
protected:
    // A 4x4 A8R8G8B8 texture with two levels: texel i of level l is Colour(i, l).
    static uint32_t Colour(unsigned i, unsigned level) {
        // Alpha steps with the column (0x40, 0x70, 0xA0, 0xD0) and red with the index, up to 240
        // for texel 15, so lost alpha or swapped texels show up. Texel 5 of level 0 is 0x70500007.
        return (0x40u + 0x30u * (i % 4)) << 24 | (i * 16) << 16 | (level * 100) << 8 | 7;
    }
    // The caller owns the returned reference and must release it.
    IDirect3DTexture9* Make() {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        for (UINT l = 0; l < 2; ++l) {
            D3DLOCKED_RECT lr;
            t->LockRect(l, &lr, nullptr, 0);
            // Levels are square, 4 and then 2 wide, so w * w gives 16 and 4 texels.
            unsigned w = 4 >> l;
            for (unsigned i = 0; i < w * w; ++i) {
                uint32_t c = Colour(i, l);
                // Rows are stepped by Pitch, which may be larger than w * 4. Texel 3 of level 1
                // lands at Pitch + 4.
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + (i / w) * lr.Pitch + (i % w) * 4, &c, 4);
            }
            t->UnlockRect(l);
        }
        return t;
    }
};

TEST_F(TextureSaveTest, SavedFilesReadBack) {
    IDirect3DTexture9* t = Make();
    const struct {
        const char* path;
        D3DXIMAGE_FILEFORMAT format;
        // BMP and PNG hold a single image, so level 1 comes back only from the DDS file.
        UINT levels; // read back
    } cases[] = {{"saved.bmp", D3DXIFF_BMP, 1}, {"saved.png", D3DXIFF_PNG, 1}, {"saved.dds", D3DXIFF_DDS, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(D3DXSaveTextureToFileA(c.path, c.format, t, nullptr), D3D_OK);
        IDirect3DTexture9* back = nullptr;
        D3DXIMAGE_INFO info = {};
        // D3DX_FROM_FILE keeps the stored level count. A full chain for 4x4 would have three
        // levels, so the 2 expected for DDS also shows that none was generated.
        ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, c.path, 0, 0, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                                               D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &back),
                  D3D_OK);
        EXPECT_EQ(info.ImageFileFormat, c.format);
        // Expected for the BMP too: it has to be written with its alpha, which the exact
        // comparison below includes.
        EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
        ASSERT_EQ(back->GetLevelCount(), c.levels);
        for (UINT l = 0; l < c.levels; ++l) {
            auto px = Argb(back, l);
            for (unsigned i = 0; i < px.size(); ++i) EXPECT_EQ(px[i], Colour(i, l)) << l << "/" << i << std::hex << " " << px[i];
        }
        back->Release();
    }
    // Windows-style names: "\\" separators, any case.
    ASSERT_TRUE(mkdir("Shots", 0755) == 0 || errno == EEXIST);
    // The folder on disk is "Shots". Saving and loading each spell the path with a different case,
    // so both have to match names without regard to case.
    ASSERT_EQ(D3DXSaveTextureToFileA("shots\\Saved.png", D3DXIFF_PNG, t, nullptr), D3D_OK);
    IDirect3DTexture9* named = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(dev, "SHOTS\\saved.PNG", &named), D3D_OK);
    EXPECT_EQ(Argb(named, 0)[5], Colour(5, 0));
    named->Release();
    // An unsupported format and an unwritable path must give different errors.
    EXPECT_EQ(D3DXSaveTextureToFileA("saved.tga", D3DXIFF_TGA, t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveTextureToFileA("no/such/folder/x.dds", D3DXIFF_DDS, t, nullptr), E_FAIL);
    t->Release();
    IDirect3DTexture9* missing = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev, "missing.dds", &missing), D3DXERR_INVALIDDATA);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(TextureSaveTest, SurfacesSaveWholeOrARectangle) {
    IDirect3DTexture9* t = Make();
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    // Right and bottom are exclusive: columns 1 to 3 and rows 2 to 3, a 3x2 image. The unequal
    // offsets and sides expose a mix-up of x and y.
    RECT r = {1, 2, 4, 4};
    const struct {
        const char* path;
        D3DXIMAGE_FILEFORMAT format;
        const RECT* rect;
    } cases[] = {{"whole.bmp", D3DXIFF_BMP, nullptr}, {"part.png", D3DXIFF_PNG, &r}, {"part.dds", D3DXIFF_DDS, &r}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(D3DXSaveSurfaceToFileA(c.path, c.format, s, nullptr, c.rect), D3D_OK);
        IDirect3DTexture9* back = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, c.path, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                               D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &back),
                  D3D_OK);
        D3DSURFACE_DESC d;
        back->GetLevelDesc(0, &d);
        RECT want = c.rect ? *c.rect : RECT{0, 0, 4, 4};
        ASSERT_EQ(d.Width, UINT(want.right - want.left));
        ASSERT_EQ(d.Height, UINT(want.bottom - want.top));
        auto px = Argb(back, 0);
        // File texel (0, 0) of the rectangle is source texel (0 + 2) * 4 + 0 + 1 = 9, so Colour(9,
        // 0) is expected there.
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                EXPECT_EQ(px[y * d.Width + x], Colour((y + want.top) * 4 + x + want.left, 0)) << x << "," << y;
        back->Release();
    }
    // The right edge, 5, lies one past the 4 texel wide surface; the call must fail rather than
    // clip.
    RECT outside = {2, 2, 5, 4};
    EXPECT_EQ(D3DXSaveSurfaceToFileA("bad.bmp", D3DXIFF_BMP, s, nullptr, &outside), D3DERR_INVALIDCALL);
    s->Release();
    t->Release();
    // The back buffer, as screenshots take it.
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    // Three different channel values, so swapped red and blue would be noticed.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1, 0);
    ASSERT_EQ(D3DXSaveSurfaceToFileA("ScreenShot_1.bmp", D3DXIFF_BMP, bb, nullptr, nullptr), D3D_OK);
    bb->Release();
    uint32_t* px = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(mvd3d9::LoadBMP("ScreenShot_1.bmp", &px, &w, &h));
    EXPECT_EQ(w, kSize);
    // The last texel proves the whole image was read; alpha is masked out of the comparison.
    EXPECT_EQ(px[w * h - 1] & 0xFFFFFFu, 0x336699u);
    mvd3d9::FreeBMP(px);
}

TEST_F(TextureSaveTest, CubesAndVolumesSaveWithEveryFaceAndSlice) {
    // The capture tool's cube: a default-pool X8R8G8B8 render target, one level, faces filled by the device.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
              D3D_OK);
    for (unsigned f = 0; f < 6; ++f) {
        IDirect3DSurface9* s = nullptr;
        cube->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &s);
        ASSERT_EQ(dev->ColorFill(s, nullptr, Solid(f, 0)), D3D_OK);
        s->Release();
    }
    ASSERT_EQ(D3DXSaveTextureToFileA("env.dds", D3DXIFF_DDS, cube, nullptr), D3D_OK);
    cube->Release();
    IDirect3DCubeTexture9* dxt = nullptr;
    // The file has one level, and a level count of 0 asks for the full chain, so the three smaller
    // levels come from the box filter.
    ASSERT_EQ(D3DXCreateCubeTextureFromFileExA(dev, "env.dds", D3DX_DEFAULT, 0, 0, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM,
                                               D3DX_DEFAULT, D3DX_FILTER_BOX, 0, nullptr, nullptr, &dxt),
              D3D_OK);
    EXPECT_EQ(dxt->GetLevelCount(), 4u) << "8, 4, 2, 1";
    // Replaces the one-level file; both loads below read this DXT1 version.
    ASSERT_EQ(D3DXSaveTextureToFileA("env.dds", D3DXIFF_DDS, dxt, nullptr), D3D_OK);
    dxt->Release();
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3DXCreateCubeTextureFromFileA(dev, "env.dds", &dxt), D3D_OK);
    ASSERT_EQ(D3DXCreateCubeTextureFromFileExA(dev, "env.dds", 0, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_MANAGED,
                                               D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &cube),
              D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.MipLevels, 4u);
    // Faces are solid, so each level should still be Solid(f, 0). DXT1 keeps 5 bits of red and
    // blue: red 40 becomes 5 of 31, or 41. Rounding costs at most about 4, within the tolerance of
    // 5.
    for (unsigned f = 0; f < 6; ++f)
        for (UINT l = 0; l < 4; ++l)
            for (uint32_t p : Argb(cube, l, f)) EXPECT_TRUE(Near(p, Solid(f, 0), 5)) << f << "/" << l << std::hex << " " << p;
    cube->Release();
    dxt->Release();

    IDirect3DVolumeTexture9* vol = nullptr;
    ASSERT_EQ(dev->CreateVolumeTexture(2, 2, 2, 2, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &vol, nullptr), D3D_OK);
    for (UINT l = 0; l < 2; ++l) {
        D3DLOCKED_BOX b;
        vol->LockBox(l, &b, nullptr, 0);
        for (unsigned z = 0; z < (l ? 1u : 2u); ++z)
            for (unsigned i = 0; i < (l ? 1u : 4u); ++i) {
                // Differs for each texel: slice 1, texel 3 of level 0 is 0x2003, and the single
                // texel of level 1 is 0x1020.
                uint16_t v = uint16_t(0x1000 * (z + 1) + l * 0x20 + i);
                std::memcpy(static_cast<uint8_t*>(b.pBits) + z * b.SlicePitch + (i / 2) * b.RowPitch + (i % 2) * 2, &v, 2);
            }
        vol->UnlockBox(l);
    }
    ASSERT_EQ(D3DXSaveTextureToFileA("vol.dds", D3DXIFF_DDS, vol, nullptr), D3D_OK);
    IDirect3DVolumeTexture9* back = nullptr;
    // Null data of size 0 must be reported as bad data.
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemoryEx(dev, nullptr, 0, 0, 0, 0, 0, 0, D3DFMT_FROM_FILE,
                                                        D3DPOOL_MANAGED, 0, 0, 0, nullptr, nullptr, &back),
              D3DXERR_INVALIDDATA);
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileA(dev, "vol.dds", &back), D3D_OK);
    ASSERT_EQ(back->GetLevelCount(), 2u);
    for (UINT l = 0; l < 2; ++l) {
        D3DLOCKED_BOX a, b;
        // Raw 16-bit texels are compared, not decoded colours, so the bits must survive unchanged.
        // Each side uses its own pitches, and only the 4 or 2 bytes of real texels per row count,
        // not padding.
        vol->LockBox(l, &a, nullptr, D3DLOCK_READONLY);
        back->LockBox(l, &b, nullptr, D3DLOCK_READONLY);
        for (unsigned z = 0; z < (l ? 1u : 2u); ++z)
            for (unsigned y = 0; y < (l ? 1u : 2u); ++y)
                EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(a.pBits) + z * a.SlicePitch + y * a.RowPitch,
                                      static_cast<uint8_t*>(b.pBits) + z * b.SlicePitch + y * b.RowPitch, (l ? 2 : 4)),
                          0)
                    << l << "/" << z << "/" << y;
        back->UnlockBox(l);
        vol->UnlockBox(l);
    }
    back->Release();
    vol->Release();
}

} // namespace
