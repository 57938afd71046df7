/*
 * Puts a real gfxDevice on top of the base fixture's Direct3D device, so that view code can be
 * checked by the calls it makes and the pixels it leaves. Submit queues a piece under a phase id,
 * the Mapper creates the Group for a view, and Group and Scene write to the shared g_log, which
 * SetUp empties for each test. Fill, Probe and the pixel readers go straight to the Direct3D
 * device and assume a back buffer 64 pixels wide.
 */
#pragma once
// The view tests' rig: the engine device over the effect fixtures' software
// device, the effect factory serving the engine's background effect, a
// phase group, scene and view events that record, pixel reads and probes.
#include "support/effect_instance_fixture.h"
#include "support/engine_effect_files.h"

#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxView.h"

#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viewtest {


using F = effTextureFlags;

// What the recording group, scene and events saw, in order.
inline std::vector<std::string> g_log;

// Loads the default effect so that the device fetches its back buffer.
class QuietGlobal : public gfxGlobalEffectComponent {
public:
    // The id is ignored and nothing is read; 0 stands for success.
    int Load(const assId&) override { return 0; }
};

// Draws commit the parameters set since the pass began and resets make
// buffered views render, as the engine's hooks do.
class CommitHooks : public gfxDeviceHooks {
public:
    void CommitActiveChanges() override { effDeviceEffect::CommitActiveChanges(); }
    void ForceRenderAllViews() override { gfxBufferedView::ForceRenderAll(); }
};

// The fixture's texture factory, told of resets as the engine's component tells it.
class Textures : public gfxDeviceComponent {
public:
    // GetInstance() is used without a null check, so the texture factory has to exist whenever the
    // device reports a loss or a reset.
    void OnLostDevice() override { effTextureFactory::GetInstance()->OnLostDevice(); }
    int OnResetDevice() override { return effTextureFactory::GetInstance()->ReCreateAll(); }
};

// Runs while SetUp constructs the gfxDevice; the components then belong to the structure's unique
// pointers.
inline void GlobalEffectAndHooks(gfxDeviceComponents& c)
{
    c.textureFactory = std::make_unique<Textures>();
    c.globalEffect = std::make_unique<QuietGlobal>();
    c.hooks = std::make_unique<CommitHooks>();
}

class Group : public gfxPhaseBase {
public:
    explicit Group(gfxView* view) : gfxPhaseBase(view) {}
    float GetSortKey() override { return 1.0f; }
    void ResetPieceList() override { entries = 0; }
    // Resetting here makes entries count the pieces of the current list only.
    void BeginPieceList() override
    {
        g_log.push_back("begin");
        ResetPieceList();
    }
    int AddPieceInstance(gfxDisplayListEntry*) override { return ++entries; }
    void EndPieceList() override { g_log.push_back("end"); }
    int RenderPieceList() override
    {
        g_log.push_back("group");
        // Runs after "group" is logged, so whatever the callback logs follows it. The check is
        // needed because calling an empty std::function throws.
        if (during)
            during();
        return fail ? -1 : 0;
    }
    int entries = 0;
    bool fail = false;
    std::function<void()> during;
};

class Mapper : public gfxPhaseManager::PhaseIDMapper {
public:
    // Neither names nor effects map to an id here; Submit writes the phase id into the effect
    // itself.
    int16_t MapName(const char*) override { return -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "test"; }
    // last is a plain pointer to the newest group, which this class never deletes. A second view's
    // group replaces it.
    gfxPhaseBase* CreateGroup(gfxView* view) override { return last = new Group(view); }
    Group* last = nullptr;
};

class Piece : public gfxPieceBase {
public:
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return 1.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
};

class Event : public gfxView::ViewEvent {
public:
    explicit Event(std::function<void(int)> f) : m_f(std::move(f)) {}
    // Only the phase number is passed on; a test that needs the view has to capture it.
    void OnViewEvent(int phase, gfxView*) override { m_f(phase); }

private:
    std::function<void(int)> m_f;
};

// A made-up, non-null address that serves as an identity; nothing may dereference it.
inline effTechnique* const kTechnique = reinterpret_cast<effTechnique*>(uintptr_t(0x1000));

class ViewFixture : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        // The base goes first because dev, d3d and params, used below, come from it.
        InstanceFixture::SetUp();
        g_log.clear();
        // The engine device takes a reference of its own to the fixture's device.
        dev->AddRef();
        // The maker is global, so it is set for this one construction and cleared straight after,
        // before another device could pick it up.
        gfxDevice::SetComponentMaker(GlobalEffectAndHooks);
        device = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        device->GetPresentParameters() = params;
        dev->GetDeviceCaps(&device->GetCaps());
        ASSERT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), 0);
        declarations = std::make_unique<effVertexDeclFactory>();
        std::string source;
        ASSERT_TRUE(efftest::ReadEffectFile("LumViewBackground.fx", source));
        AddEffect("LumViewBackground.fx", source);
        phases.AddMapper(mapper = new Mapper);
        // Direct3D 9 starts with lighting on, which would replace the vertex colours of
        // untransformed fixed-function geometry.
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    void TearDown() override
    {
        // Teardown runs backwards: declarations, then the engine device, then the base fixture's
        // device beneath them.
        declarations.reset();
        device->Shutdown();
        delete device;
        InstanceFixture::TearDown();
    }
    // A piece in the view's one test group.
    void Submit(gfxView& view)
    {
        // Each call makes a new effect that carries little more than its phase id, but queues the
        // same member piece, so the fixture must outlive the list's use of it.
        effEffect e;
        auto* impl = new effEffectImpl;
        impl->SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        e.SetImpl(impl);
        view.GetDisplayList().AddPiece(e, &piece, nullptr, nullptr, kTechnique, nullptr);
    }
    void Fill(uint32_t argb)
    {
        // Clear is confined to the viewport, and a view may have left a smaller one, so the full
        // 64 by 64 is set first. It stays set afterwards.
        const D3DVIEWPORT9 all = {0, 0, 64, 64, 0, 1};
        dev->SetViewport(&all);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, argb, 1.0f, 0);
    }
    static std::vector<uint32_t> Pixels(IDirect3DSurface9* surface)
    {
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        std::vector<float> rgba(size_t(desc.Width) * desc.Height * 4);
        if (FAILED(mvd3d9::ReadSurfaceTexels(surface, rgba.data())))
            return {};
        std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
        for (size_t i = 0; i < out.size(); ++i) {
            // Adding 0.5 rounds to nearest: 0.5 becomes 127.5, then 128. Opaque red packs to
            // 0xFFFF0000.
            auto c = [&](int k) { return uint32_t(rgba[i * 4 + size_t(k)] * 255.0f + 0.5f); };
            out[i] = c(3) << 24 | c(0) << 16 | c(1) << 8 | c(2);
        }
        return out;
    }
    std::vector<uint32_t> BackBuffer()
    {
        IDirect3DSurface9* back = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        std::vector<uint32_t> p = Pixels(back);
        // GetBackBuffer added a reference, and one still held would make a later device Reset
        // fail.
        back->Release();
        return p;
    }
    // Rows are 64 pixels long, so (3, 2) is element 131. Each call reads the whole back buffer.
    uint32_t At(int x, int y) { return BackBuffer()[size_t(y * 64 + x)]; }
    // Draws a red pre-transformed square over pixels (x, y)..(x+1, y+1) at
    // depth z with the given depth and stencil tests; whether it drew.
    bool Probe(int x, int y, float z, bool depthTest, DWORD stencilRef = 0, bool stencilTest = false)
    {
        const uint32_t before = At(x, y);
        dev->SetRenderState(D3DRS_ZENABLE, depthTest);
        // With LESS, a probe at exactly the stored depth is rejected; with depth writes off,
        // probes leave the depth buffer as they found it.
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        dev->SetRenderState(D3DRS_STENCILENABLE, stencilTest);
        dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        dev->SetRenderState(D3DRS_STENCILREF, stencilRef);
        dev->SetTexture(0, nullptr);
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        struct V {
            float x, y, z, rhw;
            DWORD c;
        };
        // Direct3D 9 puts pixel centres at whole coordinates. For x = 10 the square spans 9.5 to
        // 11.5 and covers the centres 10 and 11.
        const float x0 = float(x) - 0.5f, y0 = float(y) - 0.5f;
        const V q[4] = {{x0, y0, z, 1, 0xFFFF0000},
                        {x0 + 2, y0, z, 1, 0xFFFF0000},
                        {x0, y0 + 2, z, 1, 0xFFFF0000},
                        {x0 + 2, y0 + 2, z, 1, 0xFFFF0000}};
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
        dev->EndScene();
        // A draw from user memory unbinds stream 0 behind the engine's stream cache.
        gfxStreamState::Get().Clear();
        // Only the stencil test is switched off again; the other states, shaders and texture stage
        // settings stay as the probe set them.
        dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        const bool drew = At(x, y) == 0xFFFF0000u;
        // On a pixel that was already red, a rejected draw would look like a successful one, so
        // the test is failed instead.
        if (drew && before == 0xFFFF0000u)
            ADD_FAILURE() << "the probe's colour was there before";
        return drew;
    }
    // A managed 2D texture with the given texels (rows top first).
    effTexture MakeTexture(int w, int h, const std::vector<uint32_t>& texels)
    {
        effTexture t;
        EXPECT_EQ(t.Create(w, h, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
        auto* bits = static_cast<uint8_t*>(t->Lock(0, 0));
        EXPECT_NE(bits, nullptr);
        if (bits) {
            // Rows are copied singly because the pitch may exceed w * 4 bytes. At w = 3, row 2
            // starts at texel 6 and takes 12 bytes.
            for (int y = 0; y < h; ++y)
                std::memcpy(bits + size_t(y) * size_t(t->GetPitch()), &texels[size_t(y * w)], size_t(w) * 4);
            t->Unlock();
        }
        return t;
    }
    effTexture MakeTarget(int w, int h)
    {
        effTexture t;
        // Render targets must live in the default pool, whose contents do not survive a device
        // reset.
        EXPECT_EQ(t.Create(w, h, D3DFMT_A8R8G8B8, 0, F::Texture2D | F::Renderable, D3DPOOL_DEFAULT), 0);
        return t;
    }

    gfxDevice* device = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
    gfxPhaseManager phases;
    Mapper* mapper = nullptr;
    Piece piece;
};

class Scene : public gfxEnvironment {
public:
    int Submit(gfxDisplayList& list) override
    {
        g_log.push_back("submit");
        submitted = &list;
        // An arbitrary value that a test can recognise if the view hands it back.
        return 42;
    }
    int IntersectRay(int flags, gfxPickRecord& record, void* extra) override
    {
        mode = flags;
        // The copy keeps the record as it was at the call, while the address shows whether the
        // caller's own object was passed.
        seen = record;
        seenRecord = &record;
        // extra must be null or point to a gfxBodyPredicate, and that predicate has to cope with a
        // null body.
        if (auto* predicate = static_cast<gfxBodyPredicate*>(extra))
            accepted = predicate->Accept(nullptr);
        return 3;
    }
    gfxDisplayList* submitted = nullptr;
    int mode = -1;
    gfxPickRecord seen;
    gfxPickRecord* seenRecord = nullptr;
    bool accepted = false;
};

} // namespace viewtest
