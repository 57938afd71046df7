/*
 * Exercises gfxDevice against a Direct3D 9 device that counts its calls and can be forced into
 * failure, and reads the outcome back as pixels, return values and log entries. A test usually
 * initialises the device, clears the log or the call counts, performs one step and then compares
 * what reached the device. The log is shared by the fixture's hooks and the observers, so its
 * order shows how the engine's steps interleave. The last test builds the device by hand with the
 * effect layer's real factories, and there the order of construction and teardown is part of what
 * is checked.
 */
#include "graphics_fixture.h"
#include "support/engine_effect_build.h"
#include "support/scratch.h"

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseGroupOpaque.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxStreamState.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

using namespace gfxtest;
using mvd3d9::Call;
using mvd3d9::CallCount;

namespace {

// The member order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, four floats and then the colour,
// because the struct's size is also used as the vertex stride. Positions are already in pixels, so
// no transform affects them.
struct TLVertex {
    float x, y, z, rhw;
    DWORD colour;
};

// Draws a quad covering pixels [x0,x1) x [y0,y1) at depth z and answers the pixels that passed.
DWORD CountQuadPixels(IDirect3DDevice9* dev, int x0, int y0, int x1, int y1, float z)
{
    // An occlusion query counts the pixels that pass the depth and stencil tests even while colour
    // writes are off. That lets a test probe the depth buffer without locking it. The caller must
    // have a scene open and the render states set.
    IDirect3DQuery9* q = nullptr;
    EXPECT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
    // Direct3D 9 puts pixel centres at whole coordinates, hence the half-pixel shift. For x0 = 0
    // and x1 = 4 the edges lie at -0.5 and 3.5, which covers the centres 0 to 3 and no others.
    TLVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, 0xFFFFFFFF},
                     {x1 - 0.5f, y0 - 0.5f, z, 1, 0xFFFFFFFF},
                     {x0 - 0.5f, y1 - 0.5f, z, 1, 0xFFFFFFFF},
                     {x1 - 0.5f, y1 - 0.5f, z, 1, 0xFFFFFFFF}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    q->Issue(D3DISSUE_BEGIN);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
    q->Issue(D3DISSUE_END);
    DWORD pixels = 0;
    // The result is asked for once and not polled, so the device has to have it ready when the
    // flush returns.
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
    q->Release();
    return pixels;
}

} // namespace

// The engine counts scene depth: going from 0 to 1 opens the device scene and going from 1 to 0
// closes it. The inner pair changes nothing but the counter.
TEST_F(DeviceTest, NestedScenesReachTheDeviceOnceAndBeginTheGlobalFrameOnce)
{
    Initialize();
    // Initialize writes log entries of its own, which would otherwise precede the three expected
    // at the end.
    Log().clear();
    mvd3d9::ResetCallCounts(D3D());
    ASSERT_EQ(device->BeginScene(), 0);
    ASSERT_EQ(device->BeginScene(), 0);
    EXPECT_EQ(device->GetSceneDepth(), 2);
    ASSERT_EQ(device->EndScene(), 0);
    // The depth has gone from 2 to 1 here, so the device must not have seen an EndScene yet.
    EXPECT_EQ(CallCount(D3D(), Call::EndScene), 0u);
    ASSERT_EQ(device->EndScene(), 0);
    EXPECT_EQ(CallCount(D3D(), Call::BeginScene), 1u);
    EXPECT_EQ(CallCount(D3D(), Call::EndScene), 1u);
    EXPECT_EQ(device->GetSceneDepth(), 0);
    // The state cache hook has to run before the global effect begins its frame. A second
    // "global.begin" would mean that the nested call had opened the frame again.
    EXPECT_EQ(Log(), (std::vector<std::string>{"hooks.statecache", "global.begin", "global.end"}));
}

// When the device refuses the outermost EndScene, the engine keeps counting a scene as open. A
// reset is what puts the count back to 0.
TEST_F(DeviceTest, FailedEndSceneKeepsDepthOneUntilTheNextGoodReset)
{
    Initialize();
    ASSERT_EQ(device->BeginScene(), 0);
    // The scene is closed behind the engine's back: its EndScene now fails on the device.
    ASSERT_EQ(D3D()->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), -1);
    EXPECT_TRUE(capture.Saw("EndScene() Failed"));
    EXPECT_EQ(device->GetSceneDepth(), 1);
    // A second BeginScene does not reach the device while the depth is 1.
    mvd3d9::ResetCallCounts(D3D());
    // With the depth at 1 this counts as a nested call, so it succeeds without asking the device.
    ASSERT_EQ(device->BeginScene(), 0);
    EXPECT_EQ(CallCount(D3D(), Call::BeginScene), 0u);
    // The reset sets the depth to 0 whatever it had reached, which makes the next BeginScene an
    // outermost one that goes through to the device.
    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(device->GetSceneDepth(), 0);
    EXPECT_EQ(device->BeginScene(), 0);
    // The count was cleared before the nested call, so this 1 belongs entirely to the BeginScene
    // after the reset.
    EXPECT_EQ(CallCount(D3D(), Call::BeginScene), 1u);
    EXPECT_EQ(device->EndScene(), 0);
}

// The depth may rise only after the device has accepted the scene. Otherwise a later EndScene
// would try to close a scene the engine never opened.
TEST_F(DeviceTest, FailedBeginSceneLeavesTheDepthUnchanged)
{
    Initialize();
    ASSERT_EQ(D3D()->BeginScene(), D3D_OK); // a scene the engine does not know of
    EXPECT_EQ(device->BeginScene(), -1);
    EXPECT_TRUE(capture.Saw("BeginScene() Failed"));
    EXPECT_EQ(device->GetSceneDepth(), 0);
    // Closed on the device directly, because the engine's depth is 0 and it has no scene of its
    // own to end.
    D3D()->EndScene();
}

// Engine clear flags against the depth format of the bound depth target:
// depth only with depth bits, stencil only with stencil bits, colour always.
TEST(DeviceClear, FlagsFollowTheBoundDepthFormat)
{
    // The flags are what the caller asks for; the three booleans say which buffers should really
    // change for that depth format.
    struct Case {
        D3DFORMAT depth;
        uint32_t flags;
        bool colour, z, stencil;
    } cases[] = {
        {D3DFMT_D24S8, gfxClearDepth | gfxClearColour | gfxClearStencil, true, true, true},
        {D3DFMT_D24X8, gfxClearStencil, false, false, false},
        {D3DFMT_D24X8, gfxClearDepth | gfxClearStencil, false, true, false},
        {D3DFMT_D16, gfxClearColour, true, false, false},
        {D3DFMT_D15S1, gfxClearStencil, false, false, true},
        {D3DFMT_D24X4S4, gfxClearDepth | gfxClearStencil, false, true, true},
        {D3DFMT_D32, gfxClearDepth, false, true, false},
    };
    // The depth format is fixed when the device is made, so a new rig is built and destroyed for
    // each row.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.depth) << " flags " << c.flags);
        DeviceRig f;
        f.MakeDevice(SmallParams(c.depth));
        gfxDevice* device = f.device;
        ASSERT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), 0);
        IDirect3DDevice9* dev = device->GetD3DDevice();
        // Lighting and culling are switched off so that the depth and stencil tests alone decide
        // whether a probe pixel passes.
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        // Known contents first: red, depth 0, stencil 0.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (c.depth == D3DFMT_D24X8 || c.depth == D3DFMT_D16 ||
                                                                     c.depth == D3DFMT_D32 ? 0 : D3DCLEAR_STENCIL),
                   0xFFFF0000, 0.0f, 0);
        // The preparing clear above went straight to the device and must not be counted with the
        // engine's.
        mvd3d9::ResetCallCounts(dev);
        ASSERT_EQ(device->Clear(c.flags, 0xFF0000FF, 1.0f, 1), 0);
        // Stencil alone on D24X8 leaves no flag to pass on. Clear then answers 0 without calling
        // the device at all, so the expected count is 0 there and 1 in the other rows.
        EXPECT_EQ(CallCount(dev, Call::Clear), (c.colour || c.z || c.stencil) ? 1u : 0u);
        // Depth: a quad at 0.5 passes only where the depth was cleared to 1.
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        // The probes must not disturb what they measure: without depth and colour writes, the
        // stencil probe and the final colour read still see what Clear left.
        dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        // Under the default less-or-equal comparison 0.5 passes against 1.0 and fails against the
        // prepared 0.0. The 4 x 4 quad therefore counts 16 pixels or none.
        EXPECT_EQ(CountQuadPixels(dev, 0, 0, 4, 4, 0.5f), c.z ? 16u : 0u);
        // Stencil: equal to 1 only where it was cleared to 1.
        if (c.depth != D3DFMT_D24X8 && c.depth != D3DFMT_D16 && c.depth != D3DFMT_D32) {
            // Depth testing goes off so that a row that left the depth at 0 cannot hide the
            // stencil result.
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            dev->SetRenderState(D3DRS_STENCILREF, 1);
            // The prepared stencil value is 0 and Clear was given 1, so equality with the
            // reference 1 holds just where the stencil was cleared.
            EXPECT_EQ(CountQuadPixels(dev, 0, 0, 4, 4, 0.5f), c.stencil ? 16u : 0u);
            dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        }
        dev->EndScene();
        IDirect3DSurface9* bb = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        IDirect3DSurface9* sys = nullptr;
        // The back buffer is copied to system memory to be read. GetRenderTargetData needs the
        // same size and format on both sides, so this relies on SmallParams giving a 64 x 64
        // A8R8G8B8 back buffer.
        dev->CreateOffscreenPlainSurface(64, 64, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
        dev->GetRenderTargetData(bb, sys);
        D3DLOCKED_RECT lr;
        sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        // Blue shows that the colour was cleared; the prepared red shows that it was left alone.
        EXPECT_EQ(*static_cast<uint32_t*>(lr.pBits), c.colour ? 0xFF0000FFu : 0xFFFF0000u);
        sys->UnlockRect();
        sys->Release();
        // GetBackBuffer added a reference, which has to go before the device is destroyed.
        bb->Release();
        f.DestroyDevice();
    }
}

// Callers number vertices and indices from the start of their slice, and the device adds the
// slice's place in the shared buffers. The quad is put away from the buffers' start so that a lost
// offset shows up as missing pixels.
TEST_F(DeviceTest, DrawCallsCommitEffectsAndAddTheBoundSliceOffsets)
{
    Initialize();
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(D3D()->CreateVertexBuffer(64 * sizeof(TLVertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb,
                                        nullptr),
              D3D_OK);
    TLVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    // Zeroed vertices collapse to a point. A draw that forgot the base vertex would cover no
    // pixels instead of passing by luck.
    std::memset(v, 0, 64 * sizeof(TLVertex));
    // A quad over pixels [0,8)x[0,8) at vertices 40..43.
    TLVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF},
                        {7.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF},
                        {-0.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF},
                        {7.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF}};
    std::memcpy(v + 40, quad, sizeof quad);
    vb->Unlock();
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(D3D()->CreateIndexBuffer(32 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    uint16_t* idx = nullptr;
    ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0);
    std::memset(idx, 0, 64);
    // The indices are relative to the slice: 0 to 3 become vertices 40 to 43 once the base vertex
    // is added.
    const uint16_t tri[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(idx + 20, tri, sizeof tri);
    ib->Unlock();

    IDirect3DDevice9* dev = D3D();
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetStreamSource(0, vb, 0, sizeof(TLVertex));
    dev->SetIndices(ib);
    ASSERT_EQ(device->BeginScene(), 0);
    // The stream state is shared by the whole engine. Its fields are written by hand here, in
    // agreement with the buffers bound directly on the device above.
    gfxStreamState& s = gfxStreamState::Get();
    s.baseVertex = 40;
    s.vertexCount = 4;
    s.startIndex = 20;
    Log().clear();
    IDirect3DQuery9* q = nullptr;
    dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q);
    q->Issue(D3DISSUE_BEGIN);
    // Indices and vertices relative to the slice; vertex count 0 takes the slice's.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 2, 0, 0), 0);
    q->Issue(D3DISSUE_END);
    DWORD pixels = 0;
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
    // Start index 0 becomes 20 and base vertex 0 becomes 40, so the two triangles fill the 8 x 8
    // quad, 64 pixels.
    EXPECT_EQ(pixels, 64u);
    q->Issue(D3DISSUE_BEGIN);
    // Without indices the base vertex is added to the start vertex: 0 becomes 40, and the strip
    // uses vertices 40 to 43.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), 0);
    q->Issue(D3DISSUE_END);
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(pixels, 64u);
    q->Release();
    // Effect changes are committed once for each of the two draws, whether indexed or not.
    EXPECT_EQ(Log(), (std::vector<std::string>{"hooks.commit", "hooks.commit"}));
    // A draw the device refuses reports with the device error text.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 100, 2), -1);
    // Start vertex 100 plus the slice's 40 gives 140, well past the buffer's 64 vertices, so the
    // device rejects the draw.
    EXPECT_TRUE(capture.Saw("DrawPrimitive() failed"));
    EXPECT_EQ(device->EndScene(), 0);
    // The device holds references to bound buffers, so they are unbound before the test gives up
    // its own.
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

// The observer list allows duplicates and calls them in the order they were added, while a null
// pointer is dropped. One removal takes out every entry for that observer.
TEST_F(DeviceTest, ObserversAddedTwiceHearTwiceAndAreRemovedTogether)
{
    Observer a("A"), b("B");
    device->AddObserver(&a);
    device->AddObserver(nullptr);
    device->AddObserver(&b);
    device->AddObserver(&a);
    Initialize();
    std::vector<std::string> created;
    for (auto& e : Log())
        if (e.find(".create") != std::string::npos)
            created.push_back(e);
    // Other start-up steps log as well, so only the creation entries are compared. A is told
    // twice, in its two places around B.
    EXPECT_EQ(created, (std::vector<std::string>{"A.create", "B.create", "A.create"}));
    device->RemoveObserver(&a);
    // One entry is left of the three real ones, which shows that both of A's went and that the
    // null was not stored.
    ASSERT_EQ(device->GetObservers().size(), 1u);
    EXPECT_EQ(device->GetObservers()[0], &b);
    // b is local to the test and ends before the fixture's device, so it must not stay in the
    // list.
    device->RemoveObserver(&b);
}

// An observer that registers others while it is told, as a device-bound
// cache made on first use during a reset does.
class Registering : public gfxDevice::Observer {
public:
    // Both the device and the vector are borrowed. The vector belongs to the test and must outlive
    // this observer.
    Registering(gfxDevice* device, std::vector<std::unique_ptr<gfxtest::Observer>>& made) : m_device(device), m_made(made) {}
    void OnCreateDevice() override { Add("create"); }
    void OnLostDevice() override { Add("lost"); }
    void OnResetDevice() override { Add("reset"); }

private:
    void Add(const std::string& when)
    {
        // Enough to move the list's storage.
        for (int i = 0; i < 8; ++i) {
            // The observers are held by pointer so that their addresses stay the same when the
            // vector grows; the device's list refers to those addresses. Names such as "lost3"
            // record the callback that made them.
            m_made.push_back(std::make_unique<gfxtest::Observer>(when + std::to_string(i)));
            m_device->AddObserver(m_made.back().get());
        }
    }
    gfxDevice* m_device;
    std::vector<std::unique_ptr<gfxtest::Observer>>& m_made;
};

// The device must walk its list in a way that survives growth during the walk, and must reach
// entries added at the end before it stops.
TEST_F(DeviceTest, ObserversRegisteredWhileTheDeviceTellsAreToldToo)
{
    std::vector<std::unique_ptr<gfxtest::Observer>> made;
    Registering registering(device, made);
    device->AddObserver(&registering);
    Initialize();
    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    // 8 made at creation, 8 more at the loss and 8 more at the reset; each
    // hears the rest of the walk that made it, in list order.
    std::vector<std::string> heard;
    // The digit after the name picks out observers made by Registering, such as "create0.create",
    // from other entries that merely begin with the same word.
    for (const std::string& e : Log())
        for (const char* made : {"create", "lost", "reset"})
            if (e.rfind(made, 0) == 0 && e.size() > std::strlen(made) && std::isdigit((unsigned char)e[std::strlen(made)]))
                heard.push_back(e);
    // Walk w is heard by the groups made in walks 0 to w. That is 8 entries for creation, 16 for
    // the loss and 24 for the reset, 48 in total.
    std::vector<std::string> expected;
    const std::vector<std::string> walks = {"create", "lost", "reset"};
    for (size_t w = 0; w < walks.size(); ++w)
        for (size_t m = 0; m <= w; ++m)
            for (int i = 0; i < 8; ++i)
                expected.push_back(walks[m] + std::to_string(i) + "." + walks[w]);
    EXPECT_EQ(heard, expected);
    // Three groups of 8 and the registering observer itself make 25.
    EXPECT_EQ(device->GetObservers().size(), 25u);
    // All must leave the list before `made` and `registering` go out of scope.
    for (const auto& o : made)
        device->RemoveObserver(o.get());
    device->RemoveObserver(&registering);
}

TEST_F(DeviceTest, InitializeFailsWithoutTheDefaultEffect)
{
    GlobalEffectLoads() = false;
    // The default effect is the one load that start-up cannot do without: its failure makes
    // Initialize answer -1.
    EXPECT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), -1);
    EXPECT_TRUE(capture.Saw("Init Device Failed to load default effect"));
}

TEST_F(DeviceTest, InitializeWithoutShadowProjectionClearsHardwareVertexProcessing)
{
    // The option is set to true again before each run, because the run where the load fails
    // switches it off.
    for (bool loads : {true, false}) {
        device->GetOptions().hardwareVertexProcessing = true;
        ShadowProjectionLoads() = loads;
        Initialize();
        EXPECT_EQ(device->GetOptions().hardwareVertexProcessing, loads);
    }
    // Software devices never try to load it.
    Log().clear();
    device->GetOptions().hardwareVertexProcessing = false;
    Initialize();
    // The log was cleared after the two hardware runs, so a count of 0 shows that this run did not
    // attempt the load.
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "hooks.shadowprojection"), 0);
}

// The default target has to be in the render target cache after start-up, or the first
// SetRenderTarget would compare against stale entries.
TEST_F(DeviceTest, InitializeRecordsTheDefaultTargetAndRunsTheStepsInOrder)
{
    device->GetOptions().multisampleType = 2;
    device->GetOptions().hardwareVertexProcessing = true;
    Initialize();
    gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    EXPECT_EQ(cache.targets[0], device->GetDefaultTarget().colour);
    EXPECT_NE(cache.targets[0], nullptr);
    EXPECT_EQ(cache.depthFormat, D3DFMT_D24S8);
    // The cache keeps a flag and not the sample type: a type of 2 is recorded as 1.
    EXPECT_EQ(cache.backBufferMultisampled, 1);
    EXPECT_FALSE(device->IsDebugRuntime());
    // The shadow projection comes last, and appears because hardware vertex processing was
    // switched on before Initialize.
    EXPECT_EQ(Log(), (std::vector<std::string>{"hooks.subphases", "effect.init", "decl.init", "hooks.kinds",
                                               "global.load LumGlobalEffect.fx", "tool.init",
                                               "hooks.shadowprojection"}));
}

TEST_F(DeviceTest, DriverDescription)
{
    D3DADAPTER_IDENTIFIER9& id = device->GetAdapterIdentifier();
    std::strcpy(id.Description, "Card");
    // The driver version is four 16-bit numbers packed from the top down, which is why the text
    // reads 6.14.10.6822.
    id.DriverVersion.QuadPart = (LONGLONG(6) << 48) | (LONGLONG(14) << 32) | (LONGLONG(10) << 16) | 6822;
    char text[128];
    ASSERT_EQ(device->GetDriverDescription(text, sizeof text), 0);
    EXPECT_STREQ(text, "Card [6.14.10.6822, Non-WHQL, Release D3D Runtime]");
    id.WHQLLevel = 1;
    // A size of 20 leaves room for 19 characters and the terminator, and "Card [6.14.10.6822," is
    // exactly 19. Cutting the text short still counts as success.
    ASSERT_EQ(device->GetDriverDescription(text, 20), 0);
    EXPECT_STREQ(text, "Card [6.14.10.6822,");
    // A buffer of 7 bytes is refused rather than filled with a fragment, and so is a null buffer
    // whatever size is claimed.
    EXPECT_EQ(device->GetDriverDescription(text, 7), -1);
    EXPECT_EQ(device->GetDriverDescription(nullptr, 100), -1);
}

TEST_F(DeviceTest, GammaRamps)
{
    struct Case {
        float gamma;
        int index;
        WORD expected;
    } cases[] = {
        // Identity: i/255 * 65535 = 257 i.
        {1.0f, 0, 0},       {1.0f, 128, 32896},   {1.0f, 255, 65535},
        {-3.0f, 128, 32896}, // negative counts as 1.0
        {0.0f, 128, 32896},  // so does zero (it would raise to 1/0)
        // (64/255)^(1/2) * 65535 = 32832.7 -> 32832
        {2.0f, 64, 32832},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << " entry " << c.index);
        // Entry i of the ramp is (i/255)^(1/gamma) scaled to 65535. The ramp is read back from the
        // device, so this also checks that SetGamma passed it on.
        device->SetGamma(c.gamma);
        D3DGAMMARAMP ramp;
        D3D()->GetGammaRamp(0, &ramp);
        // The tolerance of 1 allows for rounding instead of cutting off the fraction.
        EXPECT_NEAR(ramp.red[c.index], c.expected, 1);
        EXPECT_EQ(ramp.red[c.index], ramp.green[c.index]);
        EXPECT_EQ(ramp.red[c.index], ramp.blue[c.index]);
    }
}

// SetRenderTarget compares colour and depth surfaces separately with what it last bound and
// answers whether anything had to change.
TEST_F(DeviceTest, SetRenderTargetBindsOnlyWhatChanged)
{
    Initialize();
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(D3D()->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    // This target shares the default's depth surface, so that the switch back to the default
    // changes the colour surface alone.
    gfxRenderTarget target{rt, device->GetDefaultTarget().depth, D3DFMT_D24S8};
    mvd3d9::ResetCallCounts(D3D());
    EXPECT_TRUE(device->SetRenderTarget(0, target));
    EXPECT_EQ(CallCount(D3D(), Call::SetRenderTarget), 1u);
    // The first call binds the depth surface as well, even though it is the default target's own.
    EXPECT_EQ(CallCount(D3D(), Call::SetDepthStencilSurface), 1u);
    // The same target again answers false, and neither device count moves.
    EXPECT_FALSE(device->SetRenderTarget(0, target));
    EXPECT_EQ(CallCount(D3D(), Call::SetRenderTarget), 1u);
    EXPECT_EQ(CallCount(D3D(), Call::SetDepthStencilSurface), 1u);
    EXPECT_TRUE(device->SetRenderTarget(0, device->GetDefaultTarget()));
    // Going back raises the colour count to 2, while the depth count stays at 1 because the
    // surface is the same.
    EXPECT_EQ(CallCount(D3D(), Call::SetRenderTarget), 2u);
    EXPECT_EQ(CallCount(D3D(), Call::SetDepthStencilSurface), 1u);
    // Released after the default target is bound again, so the device no longer uses it.
    rt->Release();
}

// Present answers 0 when it worked, 1 while the device is lost and cannot be reset yet, and 2 once
// a reset is possible.
TEST_F(DeviceTest, PresentCountsFramesAndTellsLostFromResettable)
{
    Initialize();
    EXPECT_EQ(device->Present(), 0);
    mvd3d9::ForceDeviceLost(D3D(), false);
    EXPECT_EQ(device->Present(), 1);
    mvd3d9::MakeDeviceResettable(D3D());
    EXPECT_EQ(device->Present(), 2);
    // The two failed presents count as frames too: one good and two failed make 3.
    EXPECT_EQ(device->GetFrameCount(), 3u);
    EXPECT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(device->Present(), 0);
}


namespace {

// An opaque piece that draws nothing: enough for a view to make its groups.
class QuietPiece : public gfxPieceBase {
public:
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return 1.0f; }
    // No vertex slice, so nothing has to be bound for this piece.
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
};

} // namespace

// Without a maker the device drives the effect layer's own factories and the
// global effect over the engine's compiled effect files; a hardware device
// keeps hardware vertex processing (and with it volume shadows) only when the
// shadow projection loads.
TEST(DeviceDefaults, TheEffectLayersFactoriesComeWithTheDevice)
{
    // Each row leaves out effect files by name prefix and gives the hardware vertex processing
    // option expected after start-up.
    struct Case {
        const char* left;   // effect files not served
        bool hardware;      // hardware vertex processing after Initialize
    };
    const Case cases[] = {{nullptr, true}, {"LumShadowProjection", false}};
    // The factories and the global effect are reached through global instances that live with the
    // device, so each row builds the whole engine and takes it down again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left ? c.left : "every file");
        Capture capture;
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        thrEnableThreading();
        asstest::Journal journal;
        auto manager = std::make_unique<assManager>();
        // The manager uses the resolver but does not own it; the test deletes it at the end, after
        // the manager.
        auto* resolver = new efftest::SizedResolver(&journal);
        manager->AddResolver(resolver);
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = SmallParams();
        IDirect3DDevice9* dev = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
        auto* device = new gfxDevice(dev, d3d);
        // The test made the Direct3D device itself, so it also fills in the parameters, caps and
        // options by hand. The later reset depends on the present parameters.
        device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetSoftwareCaps() = device->GetCaps();
        device->GetOptions().hardwareVertexProcessing = true;
        // The constructor alone has to publish the device and create the factories and the global
        // effect; Initialize has not run yet.
        EXPECT_EQ(effDeviceServices::Get().device, dev);
        ASSERT_NE(effTextureFactory::GetInstance(), nullptr);
        ASSERT_NE(effVertexDeclFactory::GetInstance(), nullptr);
        ASSERT_NE(effGlobalEffect::Get(), nullptr);
        // The adapter hands the option byte over before the effect loads.
        device->GetComponents().globalEffect->SetOption(1);
        EXPECT_TRUE(effGlobalEffect::Get()->GetShaderLibrary().IsEnabled());
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver, [&](std::string& name, std::string&) {
            if (c.left && name.rfind(c.left, 0) == 0)
                name.clear();
        }), "");

        // A missing shadow projection is no error: Initialize still answers 0 and merely switches
        // hardware vertex processing off.
        ASSERT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), 0);
        EXPECT_FALSE(capture.Saw("Init Device Failed to load default effect"));
        EXPECT_EQ(effVertexDeclFactory::GetInstance()->GetRegisteredCount(), 7);
        ASSERT_TRUE(effGlobalEffect::Get()->IsLoaded());
        EXPECT_NE(effGlobalEffect::Get()->GetHandle(effGlobalEffect::ViewMatrix), nullptr);
        EXPECT_EQ(device->GetOptions().hardwareVertexProcessing, c.hardware);
        {
            // The inner scope ends the effect, the view and the piece while the device they use
            // still exists.
            effEffect opaque;
            EXPECT_EQ(opaque.Load(assId("LumDiffMap.fx")), 0);
            gfxView view;
            QuietPiece piece;
            // Adding the first piece makes the display list create its group 0, which decides at
            // that point whether it gets shadow volumes.
            view.GetDisplayList().AddPiece(opaque, &piece, nullptr, nullptr, nullptr, nullptr);
            auto* group = static_cast<gfxPhaseGroupOpaque*>(view.GetDisplayList().GetGroup(0));
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->GetShadowVolumes() != nullptr, c.hardware);
            EXPECT_EQ(device->GetOptions().hardwareVertexProcessing, c.hardware);
        }

        // The global effect's frame opens pass 0 of its effect and closes it.
        ASSERT_EQ(device->BeginScene(), 0);
        EXPECT_EQ(effDeviceEffect::GetActiveSlot(0).effect, effGlobalEffect::Get()->GetDeviceEffect());
        EXPECT_EQ(effDeviceEffect::GetActiveSlot(0).pass, 0);
        ASSERT_EQ(device->EndScene(), 0);
        EXPECT_EQ(device->ResetWithCurrentSettings(), 0);
        // The loaded global effect has to survive the reset without another Initialize.
        EXPECT_TRUE(effGlobalEffect::Get()->IsLoaded());
        delete device;
        // Deleting the device must clear the global pointers, or the next row would find instances
        // left over from this one.
        EXPECT_EQ(effDeviceServices::Get().device, nullptr);
        EXPECT_EQ(effTextureFactory::GetInstance(), nullptr);
        EXPECT_EQ(effVertexDeclFactory::GetInstance(), nullptr);
        EXPECT_EQ(effGlobalEffect::Get(), nullptr);
        // A Direct3D device holds a reference to the object that created it. A count of 0
        // therefore shows that deleting the gfxDevice also released the device.
        EXPECT_EQ(d3d->Release(), 0u);
        manager.reset();
        delete resolver;
    }
}
