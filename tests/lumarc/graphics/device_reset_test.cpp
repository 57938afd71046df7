// Device resets after render targets were drawn through effects: a view's
// background, a buffered view's target and a buffered window's target shown
// through the UI effects, and the global environment texture. Each frame
// fills the target with a colour and shows it; after the reset the
// re-created target is bound again, so the next colour reaches the screen.
#include "engine_rig.h"

#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxView.h"

#include <functional>
#include <memory>

namespace {

using gfxtest::EngineDeviceTest;
using TF = effTextureFlags;

effTexture MakeTarget(int size)
{
    effTexture t;
    EXPECT_EQ(t.Create(size, size, D3DFMT_A8R8G8B8, 0, TF::Texture2D | TF::Renderable, D3DPOOL_DEFAULT), 0);
    return t;
}

class DeviceReset : public EngineDeviceTest {
protected:
    void Fill(const effTexture& target, uint32_t colour)
    {
        ASSERT_TRUE(target.IsValid());
        ASSERT_EQ(D3D()->ColorFill(target->GetSurface(), nullptr, colour), D3D_OK);
    }
    // Shows the texture over the root's top-left 8 x 8 through the default UI effect.
    void Show(effTextureImpl* texture)
    {
        gfxUIWindow::SetParent(window.get(), root.get());
        window->SetSize(8, 8);
        window->BeginList(true);
        window->DrawTexture(gfxUIWindow::GetDefaultEffect(), {0, 0, 8, 8}, texture, 0xFFFFFFFFu, 0, nullptr, nullptr);
        ASSERT_EQ(window->EndList(), 0);
        ASSERT_EQ(root->Render(0, 0), 0);
    }
    // The top-left 8 x 8 of the back buffer all `colour`.
    void ExpectCorner(uint32_t colour)
    {
        const std::vector<uint32_t> p = BackBuffer();
        ASSERT_EQ(p.size(), 64u * 64u);
        int wrong = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                wrong += p[size_t(y * 64 + x)] != colour;
        EXPECT_EQ(wrong, 0) << std::hex << "first pixel " << p[0] << " want " << colour;
    }
    // The windows' items hold effect instances: they go before the device.
    void TearDown() override
    {
        window.reset();
        root.reset();
        EngineDeviceTest::TearDown();
    }

    std::unique_ptr<gfxUIBufferedWindow> root = std::make_unique<gfxUIBufferedWindow>();
    std::unique_ptr<gfxUIWindow> window = std::make_unique<gfxUIWindow>();
};

TEST_F(DeviceReset, AfterRenderTargetsWereDrawnThroughEffects)
{
    root->SetSize(64, 64);
    struct Case {
        const char* name;
        // Draws one frame's target in `colour` and shows it at the top left.
        std::function<void(uint32_t colour)> frame;
    };
    effTexture background = MakeTarget(8);
    gfxView view;
    view.SetSize(8, 8);
    view.SetBackgroundColour(0xFFFFFFFFu, false);
    gfxBufferedView buffered(false);
    buffered.SetEnabled(true);
    buffered.SetSize(8, 8);
    gfxUIBufferedWindow offscreen;
    effTexture composite = MakeTarget(8);
    offscreen.SetTargetTexture(composite.Get());
    offscreen.SetSize(8, 8);
    gfxUIWindow inside;
    effTexture environment = MakeTarget(8);
    bool environmentSet = false;
    const Case cases[] = {
        {"a view background",
         [&](uint32_t colour) {
             Fill(background, colour);
             ASSERT_EQ(view.SetBackground(background, 0, 0), 0);
             ASSERT_EQ(view.Render(0, 0, 0), 0);
         }},
        {"a buffered view shown through the UI",
         [&](uint32_t colour) {
             buffered.SetBackgroundColour(colour, false);
             ASSERT_EQ(buffered.Render(0, 0, 0), 0);
             Show(buffered.GetTexture().Get());
         }},
        {"a buffered window's target shown through the UI",
         [&](uint32_t colour) {
             gfxUIWindow::SetParent(&inside, &offscreen);
             inside.SetSize(8, 8);
             inside.BeginList(true);
             inside.DrawRect({0, 0, 8, 8}, colour, 0, nullptr, gfxUIWindow::GetColoredRectEffect(), nullptr);
             ASSERT_EQ(inside.EndList(), 0);
             ASSERT_EQ(offscreen.RenderToTexture(), 0);
             Show(composite.Get());
             gfxUIWindow::SetParent(&inside, nullptr);
         }},
        {"the global environment texture",
         [&](uint32_t colour) {
             Fill(environment, colour);
             // Set once; after the reset the global effect binds the re-created texture itself.
             if (!environmentSet)
                 effGlobalEffect::Get()->SetGlobalEnvTexture(environment);
             environmentSet = true;
             IDirect3DBaseTexture9* bound = nullptr;
             ID3DXEffect* fx = effGlobalEffect::Get()->GetDeviceEffect()->GetEffect();
             ASSERT_EQ(fx->GetTexture(effGlobalEffect::Get()->GetHandle(effGlobalEffect::GlobalEnvTexture), &bound),
                       D3D_OK);
             EXPECT_EQ(bound, environment->GetDeviceTexture());
             if (bound)
                 bound->Release();
             Show(environment.Get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t colour : {0xFF336699u, 0xFF996633u}) {
            ASSERT_EQ(device->BeginScene(), 0);
            c.frame(colour);
            ASSERT_EQ(device->EndScene(), 0);
            ExpectCorner(colour);
            device->Present();
            ASSERT_EQ(device->ResetWithCurrentSettings(), 0) << "after " << std::hex << colour;
        }
    }
}

} // namespace
