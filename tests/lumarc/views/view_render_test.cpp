// Views rendering on the software device: the order of Render's steps and
// its clear rule, the background quad (loaded from the engine's own effect
// file) with texel centres on pixel centres, render targets and their
// binding, device loss, the view quad, building from the scene and picks.
#include "view_fixture.h"

#include <cfloat>

namespace {

using namespace viewtest;

class ViewRender : public ViewFixture {};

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
