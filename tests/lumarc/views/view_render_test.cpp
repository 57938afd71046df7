// Views rendering on the software device: the order of Render's steps and
// its clear rule, the background quad (loaded from the engine's own effect
// file) with texel centres on pixel centres, render targets and their
// binding, device loss, the view quad, building from the scene and picks.
#include "support/effect_instance_fixture.h"
#include "support/engine_effect_files.h"

#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxView.h"

#include <cfloat>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using F = effTextureFlags;

std::vector<std::string> g_log;

// Loads the default effect so that the device fetches its back buffer.
class QuietGlobal : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

// Draws commit the parameters set since the pass began, as the engine's hooks do.
class CommitHooks : public gfxDeviceHooks {
public:
    void CommitActiveChanges() override { effDeviceEffect::CommitActiveChanges(); }
};

// The fixture's texture factory, told of resets as the engine's component tells it.
class Textures : public gfxDeviceComponent {
public:
    void OnLostDevice() override { effTextureFactory::GetInstance()->OnLostDevice(); }
    int OnResetDevice() override { return effTextureFactory::GetInstance()->ReCreateAll(); }
};

void GlobalEffectAndHooks(gfxDeviceComponents& c)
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
    int16_t MapName(const char*) override { return -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "test"; }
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
    void OnViewEvent(int phase, gfxView*) override { m_f(phase); }

private:
    std::function<void(int)> m_f;
};

effTechnique* const kTechnique = reinterpret_cast<effTechnique*>(uintptr_t(0x1000));

class ViewRender : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        g_log.clear();
        // The engine device takes a reference of its own to the fixture's device.
        dev->AddRef();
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
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    void TearDown() override
    {
        declarations.reset();
        device->Shutdown();
        delete device;
        InstanceFixture::TearDown();
    }
    // A piece in the view's one test group.
    void Submit(gfxView& view)
    {
        effEffect e;
        auto* impl = new effEffectImpl;
        impl->SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        e.SetImpl(impl);
        view.GetDisplayList().AddPiece(e, &piece, nullptr, nullptr, kTechnique, nullptr);
    }
    void Fill(uint32_t argb)
    {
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
        back->Release();
        return p;
    }
    uint32_t At(int x, int y) { return BackBuffer()[size_t(y * 64 + x)]; }
    // Draws a red pre-transformed square over pixels (x, y)..(x+1, y+1) at
    // depth z with the given depth and stencil tests; whether it drew.
    bool Probe(int x, int y, float z, bool depthTest, DWORD stencilRef = 0, bool stencilTest = false)
    {
        const uint32_t before = At(x, y);
        dev->SetRenderState(D3DRS_ZENABLE, depthTest);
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
        const float x0 = float(x) - 0.5f, y0 = float(y) - 0.5f;
        const V q[4] = {{x0, y0, z, 1, 0xFFFF0000},
                        {x0 + 2, y0, z, 1, 0xFFFF0000},
                        {x0, y0 + 2, z, 1, 0xFFFF0000},
                        {x0 + 2, y0 + 2, z, 1, 0xFFFF0000}};
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
        dev->EndScene();
        dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        const bool drew = At(x, y) == 0xFFFF0000u;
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
            for (int y = 0; y < h; ++y)
                std::memcpy(bits + size_t(y) * size_t(t->GetPitch()), &texels[size_t(y * w)], size_t(w) * 4);
            t->Unlock();
        }
        return t;
    }
    effTexture MakeTarget(int w, int h)
    {
        effTexture t;
        EXPECT_EQ(t.Create(w, h, D3DFMT_A8R8G8B8, 0, F::Texture2D | F::Renderable, D3DPOOL_DEFAULT), 0);
        return t;
    }

    gfxDevice* device = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
    gfxPhaseManager phases;
    Mapper* mapper = nullptr;
    Piece piece;
};

TEST_F(ViewRender, StepsRunInOrderAndAFailedListStopsTheFrame)
{
    gfxView view;
    EXPECT_TRUE(reports.seen.empty()) << reports.seen.front().second;
    view.SetSize(8, 8);
    view.SetBackgroundColour(0xFF336699u, true);
    Fill(0xFF000000u);
    D3DVIEWPORT9 seen = {};
    Event pre([&](int phase) {
        g_log.push_back("pre " + std::to_string(phase));
        // After the targets, before viewport and clear.
        dev->GetViewport(&seen);
        EXPECT_EQ(seen.Width, 64u);
        EXPECT_EQ(At(18, 10), 0xFF000000u);
    });
    Event post([&](int phase) { g_log.push_back("post " + std::to_string(phase)); });
    view.SetPreRenderEvent(&pre);
    view.SetPostRenderEvent(&post);
    Submit(view);
    ASSERT_NE(mapper->last, nullptr);
    mapper->last->during = [&] {
        dev->GetViewport(&seen);
        EXPECT_EQ(seen.X, 16u);
        EXPECT_EQ(seen.Y, 8u);
        EXPECT_EQ(seen.Width, 8u);
        EXPECT_EQ(seen.Height, 8u);
        // Flags 0, but an untextured background clears the colour (inside
        // the viewport only) and is drawn in it.
        EXPECT_EQ(At(16, 8), 0xFF336699u);
        EXPECT_EQ(At(23, 15), 0xFF336699u);
        EXPECT_EQ(At(24, 15), 0xFF000000u);
        EXPECT_EQ(At(15, 8), 0xFF000000u);
    };
    dev->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, TRUE);
    ASSERT_EQ(view.Render(16, 8, 0), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"pre 0", "group", "post 1"}));
    DWORD multisample = 7;
    dev->GetRenderState(D3DRS_MULTISAMPLEANTIALIAS, &multisample);
    EXPECT_EQ(multisample, 0u);

    // The events are one-shot: forgotten once called.
    g_log.clear();
    ASSERT_EQ(view.Render(16, 8, 0), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"group"}));

    // A failing group: reported, -1 at once, no post-render event, and
    // multisampling left as it was.
    g_log.clear();
    view.SetPreRenderEvent(&pre);
    view.SetPostRenderEvent(&post);
    mapper->last->fail = true;
    mapper->last->during = nullptr;
    dev->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, TRUE);
    reports.Clear();
    Fill(0xFF000000u);
    EXPECT_EQ(view.Render(16, 8, 0), -1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"pre 0", "group"}));
    EXPECT_EQ(reports.Count("Failed to Render Object Display List"), 1);
    dev->GetRenderState(D3DRS_MULTISAMPLEANTIALIAS, &multisample);
    EXPECT_EQ(multisample, 1u);
}

TEST_F(ViewRender, ClearRuleAndDepthOffset)
{
    // Which of colour, depth and stencil each Render clears, seen through
    // probes: the colour probe reads the clear colour, a depth probe at 0.5
    // is rejected by a depth cleared to 0.25, a stencil probe passes only
    // where the stencil was cleared to 5.
    const effTexture texture = MakeTexture(1, 1, {0xFF00FF00u});
    struct Case {
        const char* name;
        uint32_t flags;
        int background; // 0 none, 1 untextured quad, 2 textured quad
        bool colour, depth, stencil;
    } cases[] = {
        {"nothing", 0, 0, false, false, false},
        {"untextured background clears colour", 0, 1, true, false, false},
        {"colour", 2, 0, true, false, false},
        {"textured background draws without a clear", 0, 2, false, false, false},
        {"depth", 1, 0, false, true, false},
        {"stencil", 4, 0, false, false, true},
        {"all", 7, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxView view;
        view.SetSize(8, 8);
        view.SetClearDepth(0.25f);
        view.SetClearStencil(5);
        if (c.background == 1)
            view.SetBackgroundColour(0xFF336699u, true);
        else
            view.SetBackgroundColour(0xFF336699u, false);
        if (c.background == 2) {
            ASSERT_EQ(view.SetBackground(texture, 0, 0), 0);
        }
        Fill(0xFF000000u);
        ASSERT_EQ(view.Render(8, 8, c.flags), 0);
        // The quad's vertices carry the clear colour: green texel x 0x336699 = 0x006600.
        const uint32_t expected = c.background == 2 ? 0xFF006600u : c.colour ? 0xFF336699u : 0xFF000000u;
        EXPECT_EQ(At(10, 10), expected);
        EXPECT_EQ(At(20, 20), 0xFF000000u) << "outside the view";
        EXPECT_EQ(Probe(9, 9, 0.5f, true), !c.depth);
        EXPECT_EQ(Probe(12, 12, 0.9f, false, 5, true), c.stencil);
    }

    // The depth offset: the range [0, 1] becomes [0.5, 1]; the background
    // quad sits at the offset.
    gfxView view;
    view.SetSize(8, 8);
    view.SetDepthOffset(0.5f);
    Fill(0xFF000000u);
    ASSERT_EQ(view.Render(0, 0, 0), 0);
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_FLOAT_EQ(vp.MinZ, 0.5f);
    EXPECT_FLOAT_EQ(vp.MaxZ, 1.0f);
}

TEST_F(ViewRender, BackgroundTexelCentresLandOnPixelCentres)
{
    // Texels carry distinct colours, every channel even; linear filtering
    // gives a texel's own colour only where the pixel centre meets the texel
    // centre (half a pixel off, neighbours would mix half and half).
    auto texel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 60) << 8 | 0x40u; };
    auto texels = [&](int w, int h) {
        std::vector<uint32_t> t;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                t.push_back(texel(x, y));
        return t;
    };
    // Both channels of two even values average exactly.
    auto average = [](uint32_t a, uint32_t b) {
        uint32_t out = 0;
        for (int s = 0; s < 32; s += 8)
            out |= (((a >> s & 0xFF) + (b >> s & 0xFF)) / 2) << s;
        return out;
    };
    struct Case {
        const char* name;
        int tw, th, uMode, vMode, ox, oy;
        std::function<uint32_t(int, int)> expected; // view pixel -> colour
    } cases[] = {
        {"stretched once", 8, 8, 0, 0, 0, 0, [&](int i, int j) { return texel(i, j); }},
        {"at an origin", 8, 8, 0, 0, 16, 8, [&](int i, int j) { return texel(i, j); }},
        // Mode 1: coordinates run to 8 / 4 = 2, the 4 x 4 texture tiles twice.
        {"tiled", 4, 4, 1, 1, 3, 5, [&](int i, int j) { return texel(i % 4, j % 4); }},
        // Any other mode: v stays 0, between the last row (wrapped) and the first.
        {"other mode", 8, 4, 0, 7, 0, 0, [&](int i, int) { return average(texel(i, 0), texel(i, 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxView view;
        view.SetSize(8, 8);
        ASSERT_EQ(view.SetBackground(MakeTexture(c.tw, c.th, texels(c.tw, c.th)), c.uMode, c.vMode), 0);
        Fill(0xFF102030u);
        ASSERT_EQ(view.Render(c.ox, c.oy, 0), 0);
        const std::vector<uint32_t> p = BackBuffer();
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const int i = x - c.ox, j = y - c.oy;
                const bool inside = i >= 0 && i < 8 && j >= 0 && j < 8;
                const uint32_t want = inside ? c.expected(i, j) : 0xFF102030u;
                if (p[size_t(y * 64 + x)] != want && ++wrong <= 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << p[size_t(y * 64 + x)]
                                  << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
    // An empty handle is refused with a warning and turns the quad off.
    gfxView view;
    view.SetBackgroundColour(0xFF336699u, true);
    reports.Clear();
    EXPECT_EQ(view.SetBackground(effTexture(), 0, 0), -1);
    EXPECT_FALSE(view.IsBackgroundEnabled());
    EXPECT_EQ(reports.Count("NULL texture ignored in gfxView::SetBackground()"), 1);
}

TEST_F(ViewRender, TargetsBindReleaseAndFollowTheDevice)
{
    gfxView view;
    view.SetSize(8, 8);
    view.SetBackgroundColour(0xFF336699u, false);
    EXPECT_EQ(view.SetRenderTarget(effTexture(), 0), -1);
    effTexture target = MakeTarget(16, 16);
    EXPECT_EQ(view.SetRenderTarget(target, 5), -1);
    ASSERT_EQ(view.SetRenderTarget(target, 0), 0);
    EXPECT_EQ(target->GetRefCount(), 2);

    const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    IDirect3DSurface9* back = device->GetDefaultTarget().colour;
    Fill(0xFF000000u);
    ASSERT_EQ(view.Render(0, 0, gfxView::kClearColour), 0);
    EXPECT_EQ(cache.targets[0], target->GetSurface());
    EXPECT_EQ(Pixels(target->GetSurface())[0], 0xFF336699u);
    EXPECT_EQ(At(0, 0), 0xFF000000u) << "the back buffer is not the target";

    // Flag 8 keeps what is bound.
    device->SetRenderTarget(0, device->GetDefaultTarget());
    ASSERT_EQ(view.Render(0, 0, gfxView::kClearColour | gfxView::kKeepTargets), 0);
    EXPECT_EQ(cache.targets[0], back);
    EXPECT_EQ(At(0, 0), 0xFF336699u);

    // Resizing gives the target the view's size.
    view.SetSize(32, 32);
    view.ResizeRenderTargets();
    EXPECT_EQ(target->GetWidth(), 32);
    EXPECT_EQ(target->GetHeight(), 32);

    // Releasing unbinds first: the back buffer comes back to stage 0.
    ASSERT_EQ(view.Render(0, 0, 0), 0);
    EXPECT_EQ(cache.targets[0], target->GetSurface());
    view.ReleaseRenderTargets(-1);
    EXPECT_EQ(cache.targets[0], back);
    EXPECT_FALSE(view.GetRenderTarget(0).IsValid());
    EXPECT_EQ(target->GetRefCount(), 1);

    // Device loss forgets both events uncalled and releases the colour targets.
    ASSERT_EQ(view.SetRenderTarget(target, 0), 0);
    Event never([](int) { ADD_FAILURE() << "called"; });
    view.SetPreRenderEvent(&never);
    view.SetPostRenderEvent(&never);
    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_FALSE(view.GetRenderTarget(0).IsValid());
    EXPECT_EQ(target->GetRefCount(), 1);
    ASSERT_EQ(view.Render(0, 0, 0), 0);
}

TEST_F(ViewRender, ViewQuadCoversTheViewOnlyInTheShadowPass)
{
    gfxView view;
    view.SetSize(5, 3);
    auto draw = [&] {
        Fill(0xFF000000u);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        dev->SetTexture(0, nullptr);
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00u);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        dev->BeginScene();
        const int r = view.DrawViewQuad();
        dev->EndScene();
        int covered = 0;
        int right = 0, bottom = 0;
        const std::vector<uint32_t> p = BackBuffer();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (p[size_t(y * 64 + x)] == 0xFF00FF00u) {
                    ++covered;
                    right = std::max(right, x + 1);
                    bottom = std::max(bottom, y + 1);
                }
        EXPECT_EQ(r, 0);
        return std::vector<int>{covered, right, bottom};
    };
    gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    gfxDeviceOptions& options = device->GetOptions();
    // Either switch off: nothing.
    cache.shadowPass = 1;
    options.hardwareVertexProcessing = false;
    EXPECT_EQ(draw(), (std::vector<int>{0, 0, 0}));
    cache.shadowPass = 0;
    options.hardwareVertexProcessing = true;
    EXPECT_EQ(draw(), (std::vector<int>{0, 0, 0}));
    // Corners (0, 0) and (width, height) cover pixel centres 0..width-1.
    cache.shadowPass = 1;
    EXPECT_EQ(draw(), (std::vector<int>{15, 5, 3}));
    // A new size rebuilds the quad.
    view.SetSize(2, 4);
    EXPECT_EQ(draw(), (std::vector<int>{8, 2, 4}));
}

class Scene : public gfxEnvironment {
public:
    int Submit(gfxDisplayList& list) override
    {
        g_log.push_back("submit");
        submitted = &list;
        return 42;
    }
    int IntersectRay(int flags, gfxPickRecord& record, void* extra) override
    {
        mode = flags;
        seen = record;
        seenRecord = &record;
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

TEST_F(ViewRender, BuildAndPickGoThroughTheScene)
{
    gfxView view;
    view.SetSize(200, 100);
    EXPECT_EQ(view.BuildDisplayList(), 0);
    const int pixel[2] = {150, 25};
    gfxPickRecord record;
    EXPECT_EQ(view.Pick(pixel, 1, record, nullptr), 0);

    Scene scene;
    view.SetEnvironment(&scene);
    Submit(view); // makes the group, so that begin and end are seen
    g_log.clear();
    EXPECT_EQ(view.BuildDisplayList(), 42);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "submit", "end"}));
    EXPECT_EQ(scene.submitted, &view.GetDisplayList());

    // The record carries the pixel's ray, the largest distance and flags 3.
    matVector3 origin, direction;
    view.ScreenToRay(pixel, origin, direction);
    EXPECT_EQ(view.Pick(pixel, 5, record, nullptr), 3);
    EXPECT_EQ(scene.mode, 5);
    EXPECT_EQ(scene.seenRecord, &record);
    EXPECT_EQ(scene.seen.distance, FLT_MAX);
    EXPECT_EQ(scene.seen.flags, 3u);
    EXPECT_EQ(scene.seen.origin.x, origin.x);
    EXPECT_EQ(scene.seen.direction.y, direction.y);
    EXPECT_EQ(scene.seen.direction.z, direction.z);

    // The callback becomes the filter: none accepts every body.
    struct Case {
        gfxView::CompareFunction callback;
        bool accepted;
    } cases[] = {
        {nullptr, true},
        {[](gfxBodyBase*, void* user) { return *static_cast<bool*>(user); }, false},
    };
    for (const Case& c : cases) {
        bool answer = false;
        EXPECT_EQ(view.PickWithCallback(pixel, 2, c.callback, &answer, nullptr), 3);
        EXPECT_EQ(scene.accepted, c.accepted);
        EXPECT_NE(scene.seenRecord, &record) << "a local record without one";
        EXPECT_EQ(scene.seen.distance, FLT_MAX);
    }
    EXPECT_EQ(view.PickWithCallback(pixel, 2, nullptr, nullptr, &record), 3);
    EXPECT_EQ(scene.seenRecord, &record);
}

} // namespace
