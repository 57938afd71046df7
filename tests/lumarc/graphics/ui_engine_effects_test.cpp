// The drawing windows through the engine's own effects: the services load
// "LumUIDefault.fx" and "LumUIColoredRect.fx" by name through the effect
// factory, equal instances are shared by the factory, and the UI values set
// on the global effect reach them through its pool.
#include "engine_rig.h"
#include "font_reference.h"

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxFont.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using gfxtest::EngineDeviceTest;

// A colour as four channels in 0..1.
struct Colour {
    double a, r, g, b;
};

Colour FromArgb(uint32_t c)
{
    return {double(c >> 24) / 255, double((c >> 16) & 0xFF) / 255, double((c >> 8) & 0xFF) / 255,
            double(c & 0xFF) / 255};
}

// The UI passes blend source alpha over inverse source alpha on all four channels.
Colour Over(const Colour& dst, const Colour& src)
{
    const double s = src.a;
    return {src.a * s + dst.a * (1 - s), src.r * s + dst.r * (1 - s), src.g * s + dst.g * (1 - s),
            src.b * s + dst.b * (1 - s)};
}

// Each channel within one step of the worked-out value.
bool Near(uint32_t pixel, const Colour& want)
{
    const Colour got = FromArgb(pixel);
    const double w[4] = {want.a, want.r, want.g, want.b}, g[4] = {got.a, got.r, got.g, got.b};
    for (int k = 0; k < 4; ++k)
        if (std::fabs(w[k] * 255 - g[k] * 255) > 1.0)
            return false;
    return true;
}

std::vector<uint16_t> Text(const char* s)
{
    std::vector<uint16_t> out;
    for (; *s; ++s)
        out.push_back(uint16_t(*s));
    return out;
}

TEST_F(EngineDeviceTest, TheSharedUIEffectsAreTheEnginesInstancesSharedByTheFactory)
{
    const gfxUIEffect& plain = gfxUIWindow::GetDefaultEffect();
    ASSERT_TRUE(plain.IsValid());
    effEffect reference;
    ASSERT_EQ(reference.Load(assId("LumUIDefault.fx")), 0);
    EXPECT_EQ(plain->GetDeviceEffect(), reference.GetImpl()->GetDeviceEffect());
    EXPECT_NE(gfxUIWindow::GetColoredRectEffect()->GetDeviceEffect(), plain->GetDeviceEffect());
    EXPECT_TRUE(plain->HasParameter("UIPrimaryTexture"));
    EXPECT_FALSE(plain->HasParameter("NoSuchParameter"));
    EXPECT_EQ(services.Load("Missing.fx"), nullptr);

    // Two copies given the same texture end as one instance; another texture
    // makes another; the shared default keeps no texture.
    effTexture page;
    ASSERT_EQ(page.Create(8, 8, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    gfxUIEffect a = plain, b = plain, c = plain;
    ASSERT_EQ(a.SetTextureUnique("UIPrimaryTexture", page.Get()), 0);
    ASSERT_EQ(b.SetTextureUnique("UIPrimaryTexture", page.Get()), 0);
    ASSERT_EQ(c.SetTextureUnique("UIPrimaryTexture", nullptr), 0);
    a.Share();
    b.Share();
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.GetTexture("UIPrimaryTexture"), page.Get());
    EXPECT_NE(a.Get(), plain.Get());
    EXPECT_EQ(plain.GetTexture("UIPrimaryTexture"), nullptr);

    // The global effect's UI values, by name; names it lacks are refused.
    const float v[4] = {2, 3, 4, 5};
    EXPECT_EQ(services.SetGlobalVector("WindowPosDepth", v), 0);
    float out[4] = {};
    effGlobalEffect* global = effGlobalEffect::Get();
    ASSERT_EQ(global->GetVector(global->GetParameterHandle("WindowPosDepth"), out), 0);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(v, v + 4));
    EXPECT_EQ(services.SetGlobalInt("AlphaBlend", 1), 0);
    EXPECT_EQ(services.SetGlobalVector("NoSuchValue", v), -1);
    EXPECT_EQ(services.SetGlobalInt("NoSuchValue", 1), -1);
}

// A 32x32 frame on an opaque black target: a blue bar, a half-transparent red
// square over part of it and the text "Ag" in white, read back and checked
// against the blend worked out per pixel (the root blends its items).
TEST_F(EngineDeviceTest, ARectangleAndAGlyphRunDrawThroughTheEnginesUIEffects)
{
    gfxFontFactory* fonts = gfxFontFactory::GetInstance();
    ASSERT_NE(fonts, nullptr);
    ASSERT_EQ(fonts->LoadFontResource(gfxtest::FontPath().c_str()), 0);
    gfxFont font;
    ASSERT_EQ(font.AddFont(gfxtest::kFace, 16, 0, 32, 126), 0);
    gfxUIBufferedWindow root;
    root.SetSize(32, 32);
    gfxUIWindow window;
    gfxUIWindow::SetParent(&window, &root);
    window.SetSize(32, 32);
    window.BeginList(true);
    window.DrawRect({0, 20, 32, 28}, 0xFF0000FFu, 0, nullptr, gfxUIWindow::GetColoredRectEffect(), nullptr);
    window.DrawRect({24, 16, 32, 24}, 0x80FF0000u, 0, nullptr, gfxUIWindow::GetColoredRectEffect(), nullptr);
    const std::vector<uint16_t> text = Text("Ag");
    float pen = 0;
    std::vector<int> ids;
    window.DrawGlyphs({4, 6}, 0xFFFFFFFFu, font, text.data(), 2, &pen, 0, gfxUIWindow::GetDefaultEffect(), &ids);
    ASSERT_EQ(window.EndList(), 0);
    ASSERT_EQ(device->BeginScene(), 0);
    ASSERT_EQ(root.Render(0, 0), 0);
    ASSERT_EQ(device->EndScene(), 0);
    const std::vector<uint32_t> pixels = BackBuffer();
    ASSERT_EQ(pixels.size(), 64u * 64u);

    // A glyph texel holds alpha = coverage >> 4 in fifteenths and white where
    // that is not zero (all four zero elsewhere); the white text colour keeps
    // it. Cells: 'A' at x 4 + A, 'g' one advance on, rows 6 .. 21.
    const gfxtest::FtGlyph ga = gfxtest::LoadFt(16, 'A'), gg = gfxtest::LoadFt(16, 'g');
    int lit = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            Colour want = FromArgb(0xFF000000u);
            if (y >= 20 && y < 28)
                want = Over(want, FromArgb(0xFF0000FFu));
            if (x >= 24 && y >= 16 && y < 24)
                want = Over(want, FromArgb(0x80FF0000u));
            for (const auto& [g, pen0] : {std::pair{&ga, 0}, std::pair{&gg, ga.advance}}) {
                const int left = 4 + pen0 + g->a;
                if (x >= left && x < left + g->b && y >= 6 && y < 22) {
                    const int a = g->At(x - left + g->a, y - 6) >> 4;
                    const double texel = a ? 1.0 : 0.0;
                    want = Over(want, {a / 15.0, texel, texel, texel});
                    lit += a == 15;
                }
            }
            const uint32_t got = pixels[size_t(y * 64 + x)];
            EXPECT_TRUE(Near(got, want)) << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_GT(lit, 20);
    gfxUIWindow::SetParent(&window, nullptr);
}

} // namespace
