// The post-render passes over the engine device: antialiasing only of full
// views drawn into the back buffer, the scratch target around a device loss,
// the debug displays' effects and parameters (the light buffers only for
// views that light deferred), and the full-screen quad.
#include "support/effect_instance_fixture.h"
#include "support/engine_effect_files.h"
#include "support/empty_piece.h"

#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/graphicsutil.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using Morvane::GraphicsUtil;

// A data effect with its includes written in place.
std::string Inlined(const std::string& name)
{
    // Expands recursively: every include line is replaced by the inlined text of the named file,
    // so the result has no line left that starts with an include in quotes. A file included twice
    // is written out twice, and files that include each other would recurse without end.
    std::string source, out, line;
    // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void; a
    // missing file is reported by name and the run goes on.
    EXPECT_TRUE(efftest::ReadEffectFile(name, source)) << name;
    std::istringstream in(source);
    while (std::getline(in, line)) {
        const size_t at = line.find("#include \"");
        // Only an include at column 0 counts; an indented one is copied as it stands.
        if (at == 0) {
            // The searched text is 10 characters long, so the name starts at index 10. For
            // #include "a.fxh" the closing quote is at 15 and substr(10, 5) gives a.fxh.
            const size_t end = line.find('"', 10);
            out += Inlined(line.substr(10, end - 10));
        } else {
            // getline drops the line break, so it is put back.
            out += line + "\n";
        }
    }
    return out;
}

// One count of red added wherever it draws.
const char* kCounter = "technique Count < string VertexDecl = \"position0 float3 diffuse d3dcolor tex0 float2\"; > {\n"
                       "  pass P0 { ZEnable = FALSE; CullMode = NONE; Lighting = FALSE; AlphaBlendEnable = TRUE;\n"
                       "            SrcBlend = ONE; DestBlend = ONE; }\n"
                       "}\n";

// Runs an engine device over the inherited Direct3D device, with the effects the passes load
// registered as in-memory text. The tests call a pass's OnViewEvent directly and then read call
// counts, reports, and effect values or pixels.
class PostRenderTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        for (const char* name : {"MVAntiAlias.fx", "LumUIDebug.fx", "LumUIDeferred.fx"})
            AddEffect(name, Inlined(name));
        AddEffect("count.fx", kCounter);
        // The engine device gets a reference of its own, so that a release on its side leaves the
        // fixture's reference standing.
        dev->AddRef();
        // The maker is static state, so it is set only around the constructor and cleared at once;
        // the empty one leaves the device's components as they are.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        gfx->GetPresentParameters() = params;
        width = int(params.BackBufferWidth);
        height = int(params.BackBufferHeight);
    }
    void TearDown() override
    {
        LoseDevice(); // the passes and the scratch target go with the device
        // The engine device goes after its observers were told of the loss and before the base
        // tears down the device it was built over.
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }
    void LoseDevice()
    {
        // Walks a copy of the list, so an observer that removes itself while being told cannot
        // invalidate the loop. Only the observers hear of the loss; the Direct3D device itself is
        // not reset.
        for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
            o->OnLostDevice();
    }
    // The screen quad is drawn from user memory, so this counts the quads since the last
    // ResetCallCounts.
    uint64_t Quads() const { return mvd3d9::CallCount(dev, mvd3d9::Call::DrawPrimitiveUP); }

    gfxDevice* gfx = nullptr;
    int width = 0, height = 0;
};

TEST_F(PostRenderTest, AntialiasingFiltersOnlyFullViewsDrawnIntoTheBackBuffer)
{
    gfxView full, small;
    full.SetSize(width, height);
    small.SetSize(width / 2, height / 2);
    GraphicsUtil::PostRender_AntiAlias* pass = GraphicsUtil::GetAntiAliasPass();
    mvd3d9::ResetCallCounts(dev);
    // Two runs must give two reports, which shows that the message is not limited to the first
    // time.
    for (int frame = 0; frame < 2; ++frame)
        pass->OnViewEvent(1, &small);
    EXPECT_EQ(reports.Count("Can only anti-alias full screen views"), 2); // every frame
    EXPECT_EQ(Quads(), 0u);

    pass->OnViewEvent(0, &full); // not after rendering
    EXPECT_EQ(Quads(), 0u);
    pass->OnViewEvent(1, &full);
    EXPECT_EQ(Quads(), 1u);
    // The one StretchRect fills the scratch target from the back buffer; the quad then samples
    // that copy, which is why SceneTex is compared with the scratch texture below.
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::StretchRect), 1u);
    effTexture* scratch = GraphicsUtil::GetFullScreenScratchRenderTarget();
    ASSERT_TRUE(scratch && scratch->IsValid());
    EXPECT_EQ((*scratch)->GetWidth(), width);
    effTextureImpl* bound = nullptr;
    EXPECT_EQ(pass->m_effect.GetTexture("SceneTex", &bound), 0);
    EXPECT_EQ(bound, scratch->Get());

    // A view drawing into a target of its own: nothing, and silently.
    effTexture own;
    // The texture has the back buffer's size, so the view passes as full and only the bound target
    // can be what stops the pass.
    ASSERT_EQ(own.Create(width, height, D3DFMT_A8R8G8B8, 1,
                         effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                         D3DPOOL_DEFAULT),
              0);
    gfxRenderTarget target;
    target.colour = own->GetSurface();
    target.depth = gfx->GetDefaultTarget().depth;
    ASSERT_TRUE(gfx->SetRenderTarget(0, target));
    // Cleared so that the check for no warnings covers this run alone; the quad count is not reset
    // and therefore stays at 1.
    reports.Clear();
    pass->OnViewEvent(1, &full);
    EXPECT_EQ(Quads(), 1u);
    EXPECT_EQ(reports.AtLeast(corLevelWarning), 0);
    // The default target is bound again before the texture is dropped, so the device no longer
    // draws into it.
    gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    own.Reset();
}

TEST_F(PostRenderTest, ADeviceLossTakesThePassesAndTheScratchTargetTheNextFrameMakesThemAgain)
{
    gfxView full;
    full.SetSize(width, height);
    GraphicsUtil::GetAntiAliasPass()->OnViewEvent(1, &full);
    // Shows that the first run loaded the effect; without this the invalid effect after the loss
    // would prove nothing.
    ASSERT_TRUE(GraphicsUtil::GetAntiAliasPass()->m_effect.IsValid());
    LoseDevice();
    // A larger back buffer after the reset.
    gfx->GetPresentParameters().BackBufferWidth = UINT(width * 2);
    // Only the engine's present parameters and the view grow. That the doubled view draws without
    // a report shows that full size is judged by those parameters.
    full.SetSize(width * 2, height);
    // The pass is fetched again, as a pointer from before the loss must not be used. Its effect
    // stays unloaded until the first OnViewEvent.
    GraphicsUtil::PostRender_AntiAlias* fresh = GraphicsUtil::GetAntiAliasPass();
    EXPECT_FALSE(fresh->m_effect.IsValid());
    mvd3d9::ResetCallCounts(dev);
    fresh->OnViewEvent(1, &full);
    EXPECT_TRUE(fresh->m_effect.IsValid()); // loaded again
    EXPECT_EQ((*GraphicsUtil::GetFullScreenScratchRenderTarget())->GetWidth(), width * 2);
    EXPECT_EQ(reports.Count("Can only anti-alias"), 0);
    EXPECT_EQ(Quads(), 1u);
    // Puts back the real back buffer's width before the teardown.
    gfx->GetPresentParameters().BackBufferWidth = UINT(width);
}

TEST_F(PostRenderTest, BufferDisplaysTakeTheBufferIndexAndOverdrawUsesItsOwnCopyForOwnTargets)
{
    // Held, so that the uploaded values can be read from the device effect.
    effEffect deferred, debug;
    ASSERT_EQ(deferred.Load(assId("LumUIDeferred.fx")), 0);
    ASSERT_EQ(debug.Load(assId("LumUIDebug.fx")), 0);
    gfxView view;
    view.SetSize(width, height);
    // Mode 5 must arrive in the effect as index 3. Together with 3 giving 1 and 11 giving 9 in the
    // next test, the index is the mode less 2.
    GraphicsUtil::InstallDisplayDebug(&view, 5);
    ASSERT_EQ(view.GetPostRenderEvent(), GraphicsUtil::GetDisplayDebugPass());
    GraphicsUtil::PostRender_DisplayDebug* pass = GraphicsUtil::GetDisplayDebugPass();
    mvd3d9::ResetCallCounts(dev);
    pass->OnViewEvent(1, &view);
    EXPECT_EQ(Quads(), 1u);
    // The pass has let go of its effect by now, but the uploaded values stay in the device effect,
    // which the handle held here reaches.
    ID3DXEffect* fx = deferred.GetImpl()->GetDeviceEffect()->GetEffect();
    INT index = 0;
    ASSERT_EQ(fx->GetInt(fx->GetParameterByName(nullptr, "DisplayBufferIndex"), &index), D3D_OK);
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(pass->m_effect.IsValid()); // released after every run

    // Overdraw of a view with its own target: the pass's own copy at the view's size.
    effTexture own;
    // A size of 24 by 16 tells the pass's own copy apart from the full-screen scratch target.
    ASSERT_EQ(own.Create(24, 16, D3DFMT_A8R8G8B8, 1,
                         effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                         D3DPOOL_DEFAULT),
              0);
    gfxRenderTarget target;
    target.colour = own->GetSurface();
    target.depth = gfx->GetDefaultTarget().depth;
    ASSERT_TRUE(gfx->SetRenderTarget(0, target));
    view.SetSize(24, 16);
    // Render mode 2 is the overdraw view and maps to display mode 0.
    GraphicsUtil::InstallDisplayDebugForRenderMode(&view, 2);
    EXPECT_EQ(pass->m_displayMode, 0);
    pass->OnViewEvent(1, &view);
    // The count runs on from the first display, so the second quad makes it 2.
    EXPECT_EQ(Quads(), 2u);
    ID3DXEffect* dfx = debug.GetImpl()->GetDeviceEffect()->GetEffect();
    IDirect3DBaseTexture9* copy = nullptr;
    ASSERT_EQ(dfx->GetTexture(dfx->GetParameterByName(nullptr, "Texture0"), &copy), D3D_OK);
    ASSERT_NE(copy, nullptr);
    D3DSURFACE_DESC desc = {};
    static_cast<IDirect3DTexture9*>(copy)->GetLevelDesc(0, &desc);
    // GetTexture added a reference, which is given back once the size has been read.
    copy->Release();
    EXPECT_EQ(desc.Width, 24u);
    EXPECT_EQ(desc.Height, 16u);
    // The pass has dropped its copy after the run; the texture could still be read above because
    // the device effect keeps a reference to what was set on it.
    EXPECT_FALSE(pass->m_texture.IsValid());
    gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    own.Reset();
    deferred.Release();
    debug.Release();
}

TEST_F(PostRenderTest, BufferDisplaysShowTheAccumulationBuffersOnlyOfViewsThatLightDeferred)
{
    gfxPhaseManager phases;
    ASSERT_EQ(Morvane::DeferredLightingPhase::RegisterPhaseMapper(), 0);
    effEffect deferred, count;
    ASSERT_EQ(deferred.Load(assId("LumUIDeferred.fx")), 0); // held: its device effect is read back
    ASSERT_EQ(count.Load(assId("count.fx")), 0);
    effTexture buffers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(buffers[i].Create(width, height, D3DFMT_A8R8G8B8, 1,
                                    effTextureFlags::Texture2D | effTextureFlags::Renderable |
                                        effTextureFlags::KeepSize,
                                    D3DPOOL_DEFAULT),
                  0);
        // The slots are shared beyond this test, so they are emptied at the end; otherwise they
        // would keep these default-pool textures alive.
        Morvane::DeferredLightingPhase::GetAccumulationBuffer(i) = buffers[i];
    }
    ID3DXEffect* fx = deferred.GetImpl()->GetDeviceEffect()->GetEffect();
    // Returns the pointer after giving back its reference, so the result is for comparing only and
    // must not be dereferenced.
    auto shown = [&](const char* name) {
        IDirect3DBaseTexture9* t = nullptr;
        EXPECT_EQ(fx->GetTexture(fx->GetParameterByName(nullptr, name), &t), D3D_OK);
        if (t)
            t->Release();
        return t;
    };
    auto show = [&](gfxView& view, int mode) {
        GraphicsUtil::InstallDisplayDebug(&view, mode);
        GraphicsUtil::GetDisplayDebugPass()->OnViewEvent(1, &view);
    };
    // Declared outside the block because the display list is given its address, so it has to
    // outlive the view.
    mvtest::EmptyPiece piece;
    {
        // A view without the group: no light buffers, whatever the mode.
        gfxView plain;
        plain.SetSize(width, height);
        show(plain, 11);
        EXPECT_EQ(shown("AccumulationBuffer"), nullptr);
        EXPECT_EQ(shown("AccumulationBuffer2"), nullptr);
        INT index = 0;
        ASSERT_EQ(fx->GetInt(fx->GetParameterByName(nullptr, "DisplayBufferIndex"), &index), D3D_OK);
        EXPECT_EQ(index, 9);

        // The same with a light volume's group in its display list.
        gfxView lit;
        lit.SetSize(width, height);
        // MakeUnique splits the copy from count, so the phase id set next does not reach the
        // shared effect.
        effEffect volume = count;
        volume.MakeUnique();
        volume.GetImpl()->SetPhaseId(phases.GetPhaseID(Morvane::DeferredLightingPhase::kPhaseName));
        lit.GetDisplayList().BeginAll();
        // Adding a piece whose effect carries the deferred lighting phase id creates the group
        // that marks this view as one that lights deferred.
        lit.GetDisplayList().AddPiece(volume, &piece, nullptr, nullptr, volume.GetImpl()->GetCurrentTechnique(),
                                      nullptr);
        lit.GetDisplayList().EndAll();
        // Checks the precondition: without this group the buffers would stay null as they did for
        // the plain view.
        ASSERT_NE(lit.GetDisplayList().GetGroup(volume.GetImpl()->GetPhaseId()), nullptr);
        show(lit, 3);
        EXPECT_EQ(shown("AccumulationBuffer"), buffers[0]->GetDeviceTexture());
        EXPECT_EQ(shown("AccumulationBuffer2"), buffers[1]->GetDeviceTexture());
        ASSERT_EQ(fx->GetInt(fx->GetParameterByName(nullptr, "DisplayBufferIndex"), &index), D3D_OK);
        EXPECT_EQ(index, 1);
        // Empties the list while the piece and the effect it refers to still exist.
        lit.GetDisplayList().Clear();
    }
    for (int i = 0; i < 2; ++i)
        Morvane::DeferredLightingPhase::GetAccumulationBuffer(i).Reset();
    deferred.Release();
    count.Release();
}

TEST_F(PostRenderTest, TheScreenQuadCoversEveryPixelExactlyOnce)
{
    effEffect count;
    ASSERT_EQ(count.Load(assId("count.fx")), 0);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    // The quad starts at the top left corner (-1, 1) and spans 2 and -2, which ends at (1, -1),
    // the whole of clip space. Each draw adds 1 to every colour channel of the cleared target, so
    // a missed pixel reads 000000 and one covered twice 020202.
    ASSERT_EQ(GraphicsUtil::DrawScreenQuad(count, -1.0f, 1.0f, 2.0f, -2.0f, 0.0f, 0xFF010101u), 0);
    dev->EndScene();
    const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
    // Without the size check an empty or short read would pass, since the loop only looks at the
    // pixels it gets.
    ASSERT_EQ(pixels.size(), size_t(width) * size_t(height));
    size_t wrong = 0;
    // The mask leaves out the top byte, alpha, which is not part of the check.
    for (uint32_t p : pixels)
        wrong += (p & 0x00FFFFFFu) != 0x00010101u;
    EXPECT_EQ(wrong, 0u);
    count.Release();
}

TEST_F(PostRenderTest, AfterTheScreenQuadTheBufferBoundBeforeItIsBoundAgain)
{
    // The quad draws from memory, which leaves stream 0 empty on the device.
    std::unique_ptr<effVertexDeclFactory> declarations;
    // Made only if no factory exists yet, and declared first so that it outlives the buffer and
    // the effect.
    if (!effVertexDeclFactory::GetInstance())
        declarations = std::make_unique<effVertexDeclFactory>();
    effEffect count;
    ASSERT_EQ(count.Load(assId("count.fx")), 0);
    {
        gfxVertexBuffer buffer;
        ASSERT_EQ(buffer.Create(effVertexDecl(D3DFVF_XYZ), 4, gfxBufferWriteOnly, nullptr), 0);
        buffer->SetStreamSource(0);
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        ASSERT_EQ(GraphicsUtil::DrawScreenQuad(count, -1.0f, 1.0f, 2.0f, -2.0f, 0.0f, 0xFF010101u), 0);
        dev->EndScene();
        // Binds the same buffer a second time. If the engine still took it for bound and skipped
        // the call, stream 0 would stay empty and the checks below would fail.
        buffer->SetStreamSource(0);
        IDirect3DVertexBuffer9* bound = nullptr;
        UINT offset = 0, stride = 0;
        ASSERT_EQ(dev->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
        EXPECT_NE(bound, nullptr);
        // A D3DFVF_XYZ vertex is three floats of 4 bytes, 12 in all.
        EXPECT_EQ(stride, 12u);
        if (bound)
            bound->Release();
    }
    count.Release();
}

TEST_F(PostRenderTest, PushedViewTargetsComeBackWithTheBoundOnesBoundAgain)
{
    auto target = [&] {
        effTexture t;
        EXPECT_EQ(t.Create(width, height, D3DFMT_A8R8G8B8, 1,
                           effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                           D3DPOOL_DEFAULT),
                  0);
        return t;
    };
    gfxView view;
    view.SetSize(width, height);
    effTexture first = target(), second = target(), other = target();
    view.SetRenderTarget(first, 0);
    // Slot 1 is left empty between two used ones, so the restore has to bring back the gap as well
    // as the textures.
    view.SetRenderTarget(second, 2);
    gfxRenderTarget bound = gfx->GetDefaultTarget();
    bound.colour = first->GetSurface();
    gfx->SetRenderTarget(0, bound); // only slot 0 is on the device
    GraphicsUtil::SavedViewTargets saved;
    GraphicsUtil::PushViewRenderTargets(&view, saved);
    // Something else draws with the view meanwhile.
    view.ReleaseRenderTargets(-1);
    // Fills a slot that was empty when saved; the pop must clear it again and not merely write
    // back the saved textures.
    view.SetRenderTarget(other, 1);
    gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    GraphicsUtil::PopViewRenderTargets(saved);
    EXPECT_EQ(view.GetRenderTarget(0).Get(), first.Get());
    EXPECT_FALSE(view.GetRenderTarget(1).IsValid());
    EXPECT_EQ(view.GetRenderTarget(2).Get(), second.Get());
    EXPECT_FALSE(view.GetRenderTarget(3).IsValid());
    // Slot 0 was on the device at the push and is bound again. Slot 2 belonged to the view alone,
    // so it returns to the view but not to the device.
    EXPECT_EQ(gfx->GetRenderTargetCache().targets[0], first->GetSurface());
    EXPECT_EQ(gfx->GetRenderTargetCache().targets[2], nullptr);
    gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    view.ReleaseRenderTargets(-1);
    first.Reset();
    second.Reset();
    other.Reset();

    // The largest texture side goes to the texture factory; none without it.
    GraphicsUtil::SetMaxTextureSize(256);
    EXPECT_EQ(effTextureFactory::GetInstance()->GetMaxTextureSize(), 256);
    EXPECT_EQ(GraphicsUtil::GetMaxTextureSize(), 256);
    GraphicsUtil::SetMaxTextureSize(0);
    // Destroys the texture factory, which is why this comes after all textures are reset. From
    // here the setter has nowhere to store 128 and the getter answers 0.
    textures.reset();
    GraphicsUtil::SetMaxTextureSize(128);
    EXPECT_EQ(GraphicsUtil::GetMaxTextureSize(), 0);
}

} // namespace
