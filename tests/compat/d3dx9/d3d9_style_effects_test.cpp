// Effect files in the style of ordinary Direct3D 9 projects, compiled as
// written and rendered on the software device; every expected pixel is
// worked out by hand from the effect's formula.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9math.h"
#include "tests/support/d3d9_style_effects.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace d3d9test;

namespace {

// Compiles a list of effect sources, draws one quad with each and compares chosen pixels with
// values worked by hand. Each Case is paired by index with an entry of StyleEffects(), so the two
// lists must keep the same order. A case's setup sets the effect's parameters before Begin, and
// its draw runs inside the pass. Textures and the vertex declaration made on the way belong to the
// fixture, which releases them in TearDown, while FogIncludes answers the compiler's include
// requests and records them.
constexpr uint32_t Argb(int a, int r, int g, int b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A name is recorded even when it is refused, so the test can see exactly what was asked for.
// Close has nothing to free because Open hands out text it did not allocate.
class FogIncludes : public ID3DXInclude {
public:
    std::vector<std::string> names;
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        names.push_back(name);
        if (std::string(name) != "shared\\fog.fxh") return D3DERR_NOTFOUND;
        *data = mvtest::FogInclude();
        *bytes = UINT(std::strlen(mvtest::FogInclude()));
        return S_OK;
    }
    HRESULT Close(const void*) override { return S_OK; }
};

struct UvVertex {
    float x, y, z, u, v;
};
struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};
// Drawn as raw bytes, so the fields must stay at the offsets the declaration gives: 0, 12, 24, 36
// and 48.
struct BumpVertex {
    float p[3], n[3], t[3], b[3], uv[2];
};
struct ParticleVertex {
    float x, y, z;
    DWORD color;
    float u, v;
};
struct SkinVertex {
    float x, y, z, weight;
    DWORD indices; // bytes: first bone, second bone, unused, unused
};

struct Pixel {
    unsigned x, y;
    uint32_t expected;
};

class StyleEffectsTest : public DeviceTest {
protected:
    // These go before the base class tears down, while the device that made them is still there.
    void TearDown() override {
        for (IDirect3DTexture9* t : textures) t->Release();
        if (decl) decl->Release();
        DeviceTest::TearDown();
    }
    IDirect3DTexture9* Texture1x1(uint32_t argb) {
        textures.push_back(MakeTexture(1, 1, D3DFMT_A8R8G8B8, &argb, 4, 1));
        return textures.back();
    }
    // Keeps one declaration at a time. The pointer is cleared before the new one is made, so if
    // creation fails TearDown does not release the old one twice.
    void Declare(const D3DVERTEXELEMENT9* elements) {
        if (decl) decl->Release();
        decl = nullptr;
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
        dev->SetVertexDeclaration(decl);
    }
    // Taking the array by reference lets only four vertices compile, which is what two strip
    // triangles need; sizeof(V) is the stride.
    template <class V>
    void Strip(const V (&v)[4]) {
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    }
    void FullScreenUv() {
        const UvVertex v[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        Strip(v);
    }

    std::vector<IDirect3DTexture9*> textures;
    IDirect3DVertexDeclaration9* decl = nullptr;
};

TEST_F(StyleEffectsTest, OrdinaryEffectFilesRenderTheirHandWorkedPixels) {
    D3DXMATRIX unit, moved;
    D3DXMatrixIdentity(&unit);
    // Used for World alone: WorldViewProj stays the identity, so the quad does not move and the
    // shift can show only in the lighting.
    D3DXMatrixTranslation(&moved, 5, 0, 0);
    // Blur source: one white column (32) on black, 64 texels wide.
    std::vector<uint32_t> column(64 * 4, 0xFF000000u);
    for (int y = 0; y < 4; ++y) column[size_t(y) * 64 + 32] = 0xFFFFFFFFu;

    struct Case {
        std::function<void(ID3DXEffect*)> setup;
        std::function<void()> draw;
        D3DCOLOR clear;
        std::vector<Pixel> pixels;
    };
    std::vector<Case> cases = {
        // Textured lit: the normal (0, 0, -1) meets the light at 0.8 whatever the
        // world's translation; texel (200, 100, 50) * (0.2 + 0.5 * 0.8).
        {[&](ID3DXEffect* fx) {
             fx->SetMatrix("World", &moved);
             fx->SetMatrix("WorldViewProj", &unit);
             fx->SetTexture("DiffuseTexture", Texture1x1(0xFFC86432));
         },
         [&] {
             const LitVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                                     {1, 1, 0.5f, 0, 0, -1, 1, 0},
                                     {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                     {1, -1, 0.5f, 0, 0, -1, 1, 1}};
             dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
             Strip(v);
         },
         0xFF000000, {{16, 48, Argb(255, 120, 60, 30)}, {50, 5, Argb(255, 120, 60, 30)}}},
        // Normal-mapped: texel (204, 128, 230) decodes to (0.6, 0.0039, 0.8039);
        // the light in tangent space is (0.8, 0, 0.6): dot 0.96235 / length 1.00315
        // = 0.95933 times the light colour (1, 0.5, 0.25, 1).
        {[&](ID3DXEffect* fx) {
             fx->SetMatrix("World", &unit);
             fx->SetMatrix("WorldViewProj", &unit);
             fx->SetTexture("NormalMap", Texture1x1(0xFFCC80E6));
         },
         [&] {
             const D3DVERTEXELEMENT9 el[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                             {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                             {0, 24, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
                                             {0, 36, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BINORMAL, 0},
                                             {0, 48, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                             D3DDECL_END()};
             Declare(el);
             BumpVertex v[4] = {};
             const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
             // The corners differ in position only, so the interpolated values are the same at any
             // pixel. 0.95933 * 255 = 244.6 gives 245, and its half and quarter give 122 and 61;
             // alpha is scaled too.
             for (int k = 0; k < 4; ++k) {
                 v[k] = {{xy[k][0], xy[k][1], 0.5f}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f}};
             }
             Strip(v);
         },
         0xFF000000, {{16, 48, Argb(245, 245, 122, 61)}}},
        // Blur: pixel x reads texels x - 6 .. x + 6 with weights (7 - |i - 6|) / 49,
        // so the white column gives 7/49 at x = 32, 5/49 at 30, 4/49 at 35, 1/49 at 38.
        {[&](ID3DXEffect* fx) {
             textures.push_back(MakeTexture(64, 4, D3DFMT_A8R8G8B8, column.data(), 64 * 4, 4));
             fx->SetTexture("SceneTexture", textures.back());
             float offsets[13], weights[13];
             // The middle tap, i = 6, has offset 0 and weight 7/49, and the weights add up to 1.
             // Pixel 30 meets the column through i = 8, so 5/49 * 255 = 26; pixel 38 meets it only
             // through i = 0, and 39 not at all.
             for (int i = 0; i < 13; ++i) {
                 offsets[i] = float(i - 6) / 64;
                 weights[i] = float(7 - std::abs(i - 6)) / 49;
             }
             fx->SetFloatArray("TexelOffsets", offsets, 13);
             fx->SetFloatArray("BlurWeights", weights, 13);
         },
         [&] { FullScreenUv(); }, 0xFF000000,
         {{32, 10, Argb(255, 36, 36, 36)},
          {30, 10, Argb(255, 26, 26, 26)},
          {35, 10, Argb(255, 21, 21, 21)},
          {38, 10, Argb(255, 5, 5, 5)},
          {39, 10, Argb(255, 0, 0, 0)},
          {20, 10, Argb(255, 0, 0, 0)}}},
        // Bloom combine of base (200, 100, 50) and bloom (60, 120, 240): grey of the
        // base 0.488235, base at half saturation (0.636275, 0.440196, 0.342157, 0.744118)
        // times 1 - saturate(bloom * 1.25) = (0.705882, 0.411765, 0, 0), plus the bloom.
        {[&](ID3DXEffect* fx) {
             // Red: 60 * 1.25 / 255 = 0.294118, and 0.636275 * 0.705882 + 0.294118 = 0.74326, or
             // 190. Blue's bloom is 240 * 1.25 = 300, over the limit, so it cancels the base and
             // clamps to 255.
             fx->SetTexture("BaseTexture", Texture1x1(0xFFC86432));
             fx->SetTexture("BloomTexture", Texture1x1(0xFF3C78F0));
         },
         [&] { FullScreenUv(); }, 0xFF000000, {{16, 48, Argb(255, 190, 196, 255)}}},
        // Particle: a 0.5 x 0.5 square around (0.25, 0); texel alpha 128/255 times the
        // vertex colour (0.8, 0.4, 0.2) added over the clear colour (0x20, 0x40, 0x60).
        {[&](ID3DXEffect* fx) {
             fx->SetMatrix("ViewProjection", &unit);
             fx->SetTexture("ParticleTexture", Texture1x1(0x80FFFFFF));
         },
         [&] {
             // The corners share one position and differ only in their coordinates of -1 and 1, so
             // the quad has no area until the vertex shader spreads it, to columns 32..47 and rows
             // 24..39. (33, 25) lies just inside, (20, 32) and (40, 20) outside. Red is 32 +
             // 128/255 * 204 = 134.
             const ParticleVertex v[4] = {{0.25f, 0, 0.5f, 0xFFCC6633, -1, 1},
                                          {0.25f, 0, 0.5f, 0xFFCC6633, 1, 1},
                                          {0.25f, 0, 0.5f, 0xFFCC6633, -1, -1},
                                          {0.25f, 0, 0.5f, 0xFFCC6633, 1, -1}};
             dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
             Strip(v);
         },
         0xFF204060,
         {{40, 32, Argb(255, 134, 115, 122)}, {20, 32, 0xFF204060}, {40, 20, 0xFF204060}, {33, 25, Argb(255, 134, 115, 122)}}},
        // Skinned: bone 2 moves x by -0.5, bone 1 by +0.5; weights 0.25 and 0.75 move
        // the quad x = -0.5..0 by +0.25, to columns 24..39 (bones 0 and 3 would throw it off).
        {[&](ID3DXEffect* fx) {
             fx->SetMatrix("ViewProj", &unit);
             float packed[4][12] = {};
             const float tx[4] = {0, 0.5f, -0.5f, 0}, ty[4] = {5, 0, 0, 5};
             for (int e = 0; e < 4; ++e) {
                 // One column a register: rows of column c at c * 4 + r.
                 D3DXMATRIX m;
                 D3DXMatrixTranslation(&m, tx[e], ty[e], 0);
                 // Translation sits in row 3, so bone 1's x shift of 0.5 lands in packed[1][3].
                 // The fourth column is (0, 0, 0, 1) and is left out, giving 12 floats a bone.
                 // SetRawValue copies them as they are, so the layout must be right here.
                 for (int r = 0; r < 4; ++r)
                     for (int c = 0; c < 3; ++c) packed[e][c * 4 + r] = m.m[r][c];
             }
             fx->SetRawValue("Bones", packed, 0, sizeof packed);
         },
         [&] {
             const D3DVERTEXELEMENT9 el[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                             {0, 12, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                             {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_BLENDINDICES, 0},
                                             D3DDECL_END()};
             Declare(el);
             // A D3DCOLOR element reaches the shader as red, green, blue, alpha divided by 255, so
             // the lowest byte, 2, arrives in z and the next, 1, in y.
             const DWORD bones = 2u | 1u << 8;
             // With the two weights swapped the quad would move by -0.25 instead, to columns
             // 8..23, which would colour pixel 20 and leave 30 black. The expected 64 and 191 are
             // 0.25 and 0.75 of 255.
             const SkinVertex v[4] = {{-0.5f, 0.5f, 0.5f, 0.25f, bones},
                                      {0, 0.5f, 0.5f, 0.25f, bones},
                                      {-0.5f, -0.5f, 0.5f, 0.25f, bones},
                                      {0, -0.5f, 0.5f, 0.25f, bones}};
             Strip(v);
         },
         0xFF000000, {{30, 32, Argb(255, 64, 191, 0)}, {36, 32, Argb(255, 64, 191, 0)}, {20, 32, 0xFF000000}}},
        // Water: wave texel (128, 128, 255) against the view direction gives
        // fresnel (1 - 0.802353)^2 = 0.039064; the colour lerped from water to sky,
        // then fogged at depth 0.5 between 0 and 2 (0.75 of it kept) towards grey.
        {[&](ID3DXEffect* fx) {
             // Identity matrices leave the quad's z of 0.5 as its view depth, and (2 - 0.5) / 2 =
             // 0.75.
             fx->SetMatrix("WorldView", &unit);
             fx->SetMatrix("Projection", &unit);
             fx->SetTexture("WaveMap", Texture1x1(0xFF8080FF));
         },
         [&] { FullScreenUv(); }, 0xFF000000, {{16, 48, Argb(255, 56, 94, 131)}}},
    };
    std::vector<mvtest::StyleEffect> effects = mvtest::StyleEffects();
    ASSERT_EQ(effects.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        // New for each effect, so the names hold this effect's requests only.
        FogIncludes inc;
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* err = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, effects[k].source.data(), UINT(effects[k].source.size()), nullptr, &inc, 0,
                                      nullptr, &fx, &err);
        // The text is copied so the buffer can be released before the check below, which may leave
        // the test.
        std::string msg = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
        if (err) err->Release();
        ASSERT_EQ(hr, D3D_OK) << effects[k].name << "\n" << msg;
        D3DXHANDLE tech = fx->GetTechnique(0);
        ASSERT_EQ(fx->ValidateTechnique(tech), D3D_OK) << effects[k].name;
        fx->SetTechnique(tech);
        c.setup(fx);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c.clear, 1.0f, 0);
        // Set before the pass begins, so depth state that an effect sets itself still wins.
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        UINT passes = 0;
        ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
        ASSERT_EQ(passes, 1u);
        ASSERT_EQ(fx->BeginPass(0), D3D_OK);
        c.draw();
        fx->EndPass();
        fx->End();
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        // Some expected pixels equal the clear colour, so a skipped draw has to be caught by its
        // count.
        EXPECT_EQ(mvd3d9::GetRasterStats(dev).drawsSkipped, 0u) << effects[k].name;
        std::vector<uint32_t> px = ReadBack();
        for (const Pixel& p : c.pixels) {
            uint32_t got = At(px, p.x, p.y);
            EXPECT_TRUE(Near(got, p.expected, 2)) << effects[k].name << " at (" << p.x << ", " << p.y << "): got "
                                                  << std::hex << got << " want " << p.expected;
        }
        // The water effect asks for its include once, and the backslash must reach the handler
        // unchanged.
        if (k == 6) { EXPECT_EQ(inc.names, std::vector<std::string>{"shared\\fog.fxh"}); }
        fx->Release();
    }
}

} // namespace
