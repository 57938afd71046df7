// Light volumes on the software device: the four shapes registered as the
// light master registers them, their built geometry read back from the
// device buffers, binding by kind, queuing in a deferred-lighting view, the
// lost and reset device, a second device, and the pixels the quad, the
// sphere and the box cover.
#include "light_fixture.h"

#include "support/body_fixture.h"
#include "support/engine_effect_files.h"

#include "client/mv/graphics/lighthelper.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace lighttest;
using Morvane::Light;
using Morvane::LightVolume;
using Strings = std::vector<std::string>;

// Reads a vertex buffer back as bare positions. An unallocated buffer or a failed lock gives an
// empty vector and no test failure, so a caller that loops over the result must first assert that
// it holds something, or its checks pass without running.
std::vector<matVector3> Positions(const gfxVertexBuffer& vb)
{
    std::vector<matVector3> out;
    gfxVertexBufferImpl* impl = vb.Get();
    if (!impl)
        return out;
    // Twelve bytes are three floats and nothing else, which is how the tests know the shapes carry
    // no normals or colours. The loop below steps by the same 12, so a wider vertex would fail
    // here and then be misread.
    EXPECT_EQ(impl->GetStride(), 12u);
    const uint8_t* bytes = impl->Lock(0, impl->GetCount(), D3DLOCK_READONLY);
    if (!bytes)
        return out;
    for (uint32_t i = 0; i < impl->GetCount(); ++i) {
        float p[3];
        std::memcpy(p, bytes + size_t(i) * 12, sizeof p);
        out.emplace_back(p[0], p[1], p[2]);
    }
    impl->Unlock();
    return out;
}

// The flat-colour effect: white in the deferred-lighting technique, red in
// the plain one. A projection of the tests' own: camera at the origin
// looking along +z, x and y scaled by 3 and divided by z.
std::string VolumeEffect(bool transformed)
{
    // The transformed variant puts z into w, so the hardware's divide yields 3x/z and 3y/z. Depth
    // becomes 0.5z/z = 0.5 at every distance and can't be clipped by the far plane. The point (1,
    // 0.5, 10) becomes (3, 1.5, 5, 10) and lands at (0.3, 0.15, 0.5). The other variant takes
    // positions as clip space already, with w = 1.
    const char* vs = transformed ? "float4 w = mul(float4(p, 1), gWorld); return float4(3 * w.x, 3 * w.y, 0.5 * w.z, w.z);"
                                 : "return float4(p, 1);";
    // Culling and depth are off in both techniques, so the covered pixels depend on the outline
    // alone and not on winding or on what the depth buffer holds. The techniques differ in colour
    // so that a draw with the wrong one fails the White() checks.
    return std::string("float4x4 gWorld : World;\nfloat4 VS(float3 p : POSITION) : POSITION { ") + vs +
           " }\n"
           "float4 White() : COLOR { return float4(1, 1, 1, 1); }\n"
           "float4 Red() : COLOR { return float4(1, 0, 0, 1); }\n"
           "technique Plain < string VertexDecl = \"position0 float3\"; >\n"
           "{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile "
           "ps_2_0 Red(); } }\n"
           "technique Deferred < int RenderMode = RM_DEFERREDLIGHTING; string VertexDecl = \"position0 float3\"; >\n"
           "{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile "
           "ps_2_0 White(); } }\n";
}

// The shapes are objects of the whole process, while each test has a device of its own. A test
// therefore can't assume that they start out empty or built for its device; it makes a light
// first, which brings them over.
class LightVolumeTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        // A factory is created only when none exists, so the fixture owns just the one it made
        // itself and leaves another's alone.
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        gfx->GetPresentParameters() = params;
        AddEffect("quadvolume.fx", VolumeEffect(false));
        AddEffect("volume.fx", VolumeEffect(true));
        RegisterShapesOnce();
        view = std::make_unique<gfxView>();
        view->SetRenderMode(5);
        list = std::make_unique<gfxDisplayList>(view.get());
        // The log is put back to a known state before the sink goes in, because ResetLog also
        // uninstalls the current sink; in the other order the new sink would be dropped at once.
        ResetLog();
        Morvane::InstallLogSink(new CaptureSink(events));
    }
    void TearDown() override
    {
        // The lights go while the base fixture still stands, and the declaration factory goes
        // last, after the base has let go of its own things. The sink is removed here too, because
        // it was given `events`, which dies with the fixture.
        lights.clear();
        ResetLog();
        BodyFixture::TearDown();
        declarations.reset();
    }
    // A light of a test kind under `tag`; its volume is bound when the tag
    // has a shape.
    Light* MakeLight(uint32_t tag, TestKind** kind = nullptr)
    {
        auto light = std::make_unique<Light>();
        // The second setting is true for just the two kinds whose registered shape is the quad.
        auto* impl = new TestKind({tag, tag == kLIDL || tag == kLIHS, false, -1});
        light->SetImpl(impl);
        if (kind)
            *kind = impl;
        // The vector keeps the light until it is cleared; callers borrow the pointer. Growing the
        // vector moves only the unique_ptrs, so pointers handed out earlier stay good.
        lights.push_back(std::move(light));
        return lights.back().get();
    }
    effEffect Effect(const char* name)
    {
        effEffect e;
        EXPECT_GE(e.Load(assId(name)), 0);
        e.SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        return e;
    }
    // Queues the volume in the mode-5 view and draws its one entry as the
    // deferred-lighting phase does: render once, then the pass's draw.
    std::vector<uint32_t> Draw(LightVolume& volume, const effEffect& effect)
    {
        // Entries left from an earlier draw are dropped, so that the count of one below speaks for
        // this volume alone. The mapper may not have made anything yet, hence the null check.
        list->Reset();
        if (mapper->last)
            mapper->last->entries.clear();
        volume.Submit(*list, effect);
        EXPECT_EQ(list->GetEntries().size(), 1u);
        // gtest's ASSERT macros need a void function, so the early return is written by hand. The
        // caller sees an empty vector and stops at its own assertion on the pixel count.
        if (list->GetEntries().size() != 1)
            return {};
        gfxDisplayListEntry* e = list->GetEntries()[0];
        EXPECT_STREQ(e->technique->name, "Deferred");
        effDeviceEffect* device = e->effect->GetDeviceEffect();
        // The target is cleared to opaque black, so a white pixel read back afterwards was drawn
        // by the volume.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        EXPECT_EQ(gfx->BeginScene(), 0);
        device->SetTechnique(e->technique);
        device->Begin(0);
        e->effect->Bind();
        EXPECT_EQ(e->piece->Render(e), 0);
        device->BeginPass(0);
        effDeviceEffect::CommitActiveChanges();
        EXPECT_EQ(e->piece->DrawPrimitives(gfx), 0);
        device->EndPass();
        device->End();
        gfx->EndScene();
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
        // The queued entry points at the volume, so the list is emptied before the caller can let
        // the light go.
        list->Reset();
        return pixels;
    }
    static void ResetLog()
    {
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        // With repeat suppression off, the same report made twice arrives as two records, which
        // the exact comparisons of Contracts() depend on.
        Morvane::SetRepeatSuppression(false, 3);
    }
    // Returns the records added since the last call, each as its message, a space and the function
    // name, and moves the m_seen mark past them. Calling it and ignoring the result therefore
    // discards whatever was reported so far.
    std::vector<std::string> Contracts()
    {
        std::vector<std::string> out;
        auto records = events.Records();
        for (size_t i = m_seen; i < records.size(); ++i)
            out.push_back(std::string(records[i].message) + " " + records[i].function);
        m_seen = records.size();
        return out;
    }

    std::unique_ptr<effVertexDeclFactory> declarations;
    std::vector<std::unique_ptr<Light>> lights;
    SinkEvents events;

private:
    size_t m_seen = 0;
};

TEST_F(LightVolumeTest, RegistryHoldsTheFourShapesUnderFiveTags)
{
    // All five were accepted by the first registration of the process; when
    // a light master made it (it registers them in the same order), the
    // fixture's came later and none was accepted again.
    const std::vector<bool>& answers = RegisterShapesOnce();
    // Both outcomes are accepted because registration outlives a single test: the five answers are
    // either all true or all false, and a mixture would mean that some tags were taken and others
    // free.
    EXPECT_TRUE(answers == std::vector<bool>(5, true) || answers == std::vector<bool>(5, false));
    const auto& shapes = LightVolume::GetRegisteredShapes();
    ASSERT_EQ(shapes.size(), 5u);
    EXPECT_EQ(shapes.at(kLIDL), &Morvane::GetGlobalVolume());
    EXPECT_EQ(shapes.at(kLIHS), &Morvane::GetGlobalVolume());
    EXPECT_EQ(shapes.at(kLIPT), &Morvane::GetSphereVolume());
    EXPECT_EQ(shapes.at(kLISP), &Morvane::GetConeVolume());
    EXPECT_EQ(shapes.at(kLIPL), &Morvane::GetBoxVolume());
    EXPECT_EQ(LightVolume::GetObservedShapes(),
              (std::vector<LightVolume::GeometryCallback*>{&Morvane::GetGlobalVolume(), &Morvane::GetGlobalVolume(),
                                                           &Morvane::GetSphereVolume(), &Morvane::GetConeVolume(),
                                                           &Morvane::GetBoxVolume()}));
    // Bring the shapes to this test's device, then try again.
    MakeLight(kLIPT);
    // The buffer's address is kept to show that a refused registration doesn't rebuild the shape:
    // the same object must still be there afterwards.
    const gfxVertexBufferImpl* sphere = Morvane::GetSphereVolume().GetVertexBuffer().Get();
    ASSERT_NE(sphere, nullptr);
    // Three separate causes of refusal: the same shape under its own tag again, another shape
    // under a taken tag, and a null shape. The last uses a free tag, so the null alone must be
    // what refuses it.
    EXPECT_FALSE(LightVolume::RegisterGeometryCallback(&Morvane::GetSphereVolume(), kLIPT));
    EXPECT_FALSE(LightVolume::RegisterGeometryCallback(&Morvane::GetBoxVolume(), kLIPT));
    EXPECT_FALSE(LightVolume::RegisterGeometryCallback(nullptr, Morvane::LightKindTag('N', 'O', 'N', 'E')));
    EXPECT_EQ(Morvane::GetSphereVolume().GetVertexBuffer().Get(), sphere);
    EXPECT_EQ(LightVolume::GetRegisteredShapes().size(), 5u);
    EXPECT_EQ(LightVolume::GetObservedShapes().size(), 5u);
}

TEST_F(LightVolumeTest, ShapesHoldTheBuildersPositionsOnly)
{
    MakeLight(kLIPT); // the shapes follow the current device
    // The quad, in its order, drawn as a two-triangle strip.
    EXPECT_EQ(Positions(Morvane::GetGlobalVolume().GetVertexBuffer()),
              (std::vector<matVector3>{{-1, 1, 0.1f}, {1, 1, 0.1f}, {-1, -1, 0.1f}, {1, -1, 0.1f}}));

    const Morvane::SphereVolume& sphere = Morvane::GetSphereVolume();
    EXPECT_EQ(sphere.GetPrimitiveType(), 4);
    EXPECT_EQ(sphere.GetPrimitiveCount(), 72); // 8 octahedron faces split 3 x 3
    // Each triangle has three indices of its own: 72 * 3 = 216.
    EXPECT_EQ(sphere.GetIndexBuffer().GetCount(), 216u);
    const std::vector<matVector3> ball = Positions(sphere.GetVertexBuffer());
    // Without this the radius loop would pass on an empty buffer. The 1.06 holds for the vertices
    // only; the flat faces between them run closer to the centre, which the pixel test for the
    // sphere has to allow for.
    ASSERT_FALSE(ball.empty());
    for (const matVector3& p : ball)
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.06f, 1e-5f);

    const Morvane::ConeVolume& cone = Morvane::GetConeVolume();
    EXPECT_EQ(cone.GetPrimitiveType(), 4);
    EXPECT_EQ(cone.GetPrimitiveCount(), 20);
    const std::vector<matVector3> spike = Positions(cone.GetVertexBuffer());
    // The cone has no index buffer here, so its 20 triangles take 20 * 3 = 60 vertices. Ten
    // segments each give one side triangle, from the apex to two rim points, and one base
    // triangle, from the base centre to two rim points.
    ASSERT_EQ(spike.size(), 60u);
    int apexes = 0;
    for (const matVector3& p : spike) {
        if (p == matVector3(0, 0, 0)) {
            ++apexes;
            continue;
        }
        EXPECT_NEAR(p.z, 1.0f, 1e-6f);
        const float r = std::sqrt(p.x * p.x + p.y * p.y);
        // Apart from the apex, a vertex is either the centre of the base, at radius 0, or on the
        // rim, at radius 0.52.
        EXPECT_TRUE(r < 1e-6f || std::fabs(r - 0.52f) < 1e-5f) << r;
    }
    EXPECT_EQ(apexes, 10); // one side triangle a segment

    const Morvane::BoxVolume& box = Morvane::GetBoxVolume();
    EXPECT_EQ(box.GetPrimitiveType(), 4);
    EXPECT_EQ(box.GetPrimitiveCount(), 12);
    EXPECT_EQ(box.GetIndexBuffer().GetCount(), 36u);
    const std::vector<matVector3> crate = Positions(box.GetVertexBuffer());
    // Four vertices for each of six faces make 24, so corners repeat. The set below folds them to
    // the 8 distinct ones; exact comparison works because 0, 0.5 and 1 have exact float values.
    ASSERT_EQ(crate.size(), 24u);
    std::set<std::tuple<float, float, float>> corners;
    for (const matVector3& p : crate)
        corners.insert({p.x, p.y, p.z});
    std::set<std::tuple<float, float, float>> expected;
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f})
            for (float z : {0.0f, 1.0f})
                expected.insert({x, y, z});
    EXPECT_EQ(corners, expected);
}

TEST_F(LightVolumeTest, BindingQueuingAndDrawingFollowTheKindsShape)
{
    const effEffect effect = Effect("volume.fx");
    LightVolume loose;
    // A volume that was never bound answers quietly: Submit returns 0 although it queues nothing,
    // so the list has to be looked at to tell, and DrawPrimitives returns -1.
    EXPECT_FALSE(loose.Bind(nullptr));
    EXPECT_EQ(loose.GetOwner(), nullptr);
    EXPECT_EQ(loose.GetGeometryCallback(), nullptr);
    EXPECT_EQ(loose.GetZDepth(), 0.0f);
    EXPECT_EQ(loose.GetTypeTag(), 0x4C564F4Cu);
    EXPECT_EQ(loose.Submit(*list, effect), 0);
    EXPECT_TRUE(list->GetEntries().empty());
    EXPECT_EQ(loose.DrawPrimitives(gfx), -1);
    EXPECT_EQ(loose.Render(nullptr), 0);

    // A kind without a registered shape queues and draws nothing.
    Light* odd = MakeLight(Morvane::LightKindTag('L', 'I', 'Z', 'Z'));
    LightVolume& oddVolume = *odd->GetLightVolume();
    EXPECT_FALSE(oddVolume.IsBound());
    // The owner is set even though no shape was found, so GetOwner() doesn't tell whether a volume
    // can draw; IsBound() does.
    EXPECT_EQ(oddVolume.GetOwner(), odd);
    oddVolume.Submit(*list, effect);
    EXPECT_TRUE(list->GetEntries().empty());
    EXPECT_EQ(oddVolume.DrawPrimitives(gfx), -1);

    struct Case {
        uint32_t tag;
        LightVolume::GeometryCallback* shape;
    } cases[] = {{kLIDL, &Morvane::GetGlobalVolume()}, {kLIHS, &Morvane::GetGlobalVolume()},
                 {kLIPT, &Morvane::GetSphereVolume()}, {kLISP, &Morvane::GetConeVolume()},
                 {kLIPL, &Morvane::GetBoxVolume()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag);
        Light* light = MakeLight(c.tag);
        LightVolume& volume = *light->GetLightVolume();
        EXPECT_EQ(volume.GetGeometryCallback(), c.shape);
        EXPECT_EQ(volume.GetOwner(), light);
        // The list is shared by all cases, so it is emptied each time for the single entry to
        // belong to this volume.
        list->Reset();
        volume.Submit(*list, effect);
        ASSERT_EQ(list->GetEntries().size(), 1u);
        // The entry's technique is chosen by the view's render mode: Plain comes first in the
        // effect file, yet Deferred must be picked.
        const gfxDisplayListEntry* e = list->GetEntries()[0];
        EXPECT_EQ(e->piece, &volume);
        EXPECT_EQ(e->lightTriage, nullptr);
        EXPECT_EQ(e->userValue, nullptr);
        EXPECT_EQ(e->callback, nullptr);
        EXPECT_STREQ(e->technique->name, "Deferred");
    }
    list->Reset();
    // Nothing was read from the log earlier in this test, so this covers all of it: the refusals
    // above come back as return codes, without a contract report.
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(LightVolumeTest, LostDeviceEmptiesTheShapesAndTheResetRebuildsThem)
{
    MakeLight(kLIPT);
    // The positions are copied out now because the buffers themselves are about to go; they serve
    // as the reference after the reset.
    const std::vector<matVector3> ball = Positions(Morvane::GetSphereVolume().GetVertexBuffer());
    const std::vector<matVector3> crate = Positions(Morvane::GetBoxVolume().GetVertexBuffer());
    ASSERT_FALSE(ball.empty());
    // Lost: every shape lets go of its buffers, and preparing one reports.
    for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
        o->OnLostDevice();
    EXPECT_FALSE(Morvane::GetGlobalVolume().GetVertexBuffer().IsAllocated());
    EXPECT_FALSE(Morvane::GetSphereVolume().GetVertexBuffer().IsAllocated());
    EXPECT_FALSE(Morvane::GetSphereVolume().GetIndexBuffer().IsAllocated());
    EXPECT_FALSE(Morvane::GetConeVolume().GetVertexBuffer().IsAllocated());
    EXPECT_FALSE(Morvane::GetBoxVolume().GetVertexBuffer().IsAllocated());
    EXPECT_FALSE(Morvane::GetBoxVolume().GetIndexBuffer().IsAllocated());
    // Drops anything the loss itself reported, so the first comparison in the loop sees only its
    // own record.
    Contracts();
    gfxDisplayListEntry entry;
    struct Case {
        LightVolume::GeometryCallback* shape;
        // The text holds the failed condition as it is spelled in the shape's source, followed by
        // the function, so renaming a buffer member or a method there changes what is expected
        // here.
        const char* report;
    } cases[] = {
        {&Morvane::GetGlobalVolume(), "MV_REQUIRE(m_quadVB.IsAllocated()) Morvane::GlobalVolume::PrepareGeometry"},
        {&Morvane::GetSphereVolume(),
         "MV_REQUIRE(m_sphereIB.IsAllocated() && m_sphereVB.IsAllocated()) Morvane::SphereVolume::PrepareGeometry"},
        {&Morvane::GetConeVolume(), "MV_REQUIRE(m_VB.IsAllocated()) Morvane::ConeVolume::PrepareGeometry"},
        {&Morvane::GetBoxVolume(),
         "MV_REQUIRE(m_IB.IsAllocated() && m_VB.IsAllocated()) Morvane::BoxVolume::PrepareGeometry"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shape->PrepareGeometry(&entry), -1);
        EXPECT_EQ(Contracts(), Strings{c.report});
        // Drawing must fail without a report of its own: a record made here would turn up in the
        // next case's Contracts() and break its one-report comparison.
        EXPECT_EQ(c.shape->DrawGeometry(gfx), -1);
    }
    // The device's own reset rebuilds them with the same geometry.
    ASSERT_EQ(gfx->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(Positions(Morvane::GetSphereVolume().GetVertexBuffer()), ball);
    EXPECT_EQ(Positions(Morvane::GetBoxVolume().GetVertexBuffer()), crate);
    EXPECT_TRUE(Morvane::GetGlobalVolume().GetVertexBuffer().IsAllocated());
    EXPECT_TRUE(Morvane::GetConeVolume().GetVertexBuffer().IsAllocated());
    EXPECT_EQ(Morvane::GetSphereVolume().GetIndexBuffer().GetCount(), 216u);
}

TEST_F(LightVolumeTest, ShapesAreBuiltAgainForADeviceMadeAfterTheLastWasDestroyed)
{
    MakeLight(kLIPT);
    ASSERT_TRUE(Morvane::GetSphereVolume().GetVertexBuffer().IsAllocated());
    // The lights must go before the device they were made for is deleted.
    lights.clear();
    delete gfx;
    EXPECT_FALSE(Morvane::GetSphereVolume().GetVertexBuffer().IsAllocated());
    EXPECT_FALSE(Morvane::GetGlobalVolume().GetVertexBuffer().IsAllocated());
    // The new gfxDevice wraps the same Direct3D device, so it is given a reference of its own.
    dev->AddRef();
    // An empty maker stands in while the device is constructed and is taken away right after, so
    // that it doesn't affect devices made later.
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    gfx = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    // The next light made for the new device finds every shape built.
    MakeLight(kLIDL);
    EXPECT_TRUE(Morvane::GetGlobalVolume().GetVertexBuffer().IsAllocated());
    EXPECT_TRUE(Morvane::GetSphereVolume().GetVertexBuffer().IsAllocated());
    EXPECT_TRUE(Morvane::GetBoxVolume().GetIndexBuffer().IsAllocated());
    // The light just made uses the quad, yet the cone is complete as well: the shapes are rebuilt
    // together and not one by one as kinds ask for them.
    EXPECT_EQ(Positions(Morvane::GetConeVolume().GetVertexBuffer()).size(), 60u);
}

// ---- pixels -------------------------------------------------------------------------------

constexpr int kSize = 64; // the fixture's back buffer

// Compares the three colour channels and ignores alpha. Red from the Plain technique counts as not
// white.
bool White(uint32_t c) { return (c & 0xFFFFFFu) == 0xFFFFFFu; }

TEST_F(LightVolumeTest, QuadCoversTheWholeView)
{
    Light* sun = MakeLight(kLIDL);
    const std::vector<uint32_t> pixels = Draw(*sun->GetLightVolume(), Effect("quadvolume.fx"));
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize));
    int covered = 0;
    for (uint32_t c : pixels)
        covered += White(c) ? 1 : 0;
    EXPECT_EQ(covered, kSize * kSize);
}

// Radius 1.06 scaled by 2 is 2.12, centred 10 ahead. Its outline subtends
// tan a = 2.12 / sqrt(10^2 - 2.12^2) = 2.12 / 9.77270 = 0.216931; the
// projection's x3 and the half-width of 32 pixels give 20.83 pixels about
// the centre (32, 32). The inscribed polyhedron covers no more than that.
TEST_F(LightVolumeTest, SphereCoversItsProjectedDiscAndNothingBeyond)
{
    TestKind* kind = nullptr;
    Light* lamp = MakeLight(kLIPT, &kind);
    matTransform& t = kind->GetLightVolume().GetTransform();
    t.SetUniformScale(2.0f);
    t.SetPosition(matVector3(0.0f, 0.0f, 10.0f));
    const std::vector<uint32_t> pixels = Draw(*lamp->GetLightVolume(), Effect("volume.fx"));
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize));
    const float radius = 20.83f;
    int inside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Distances are measured from the pixel's centre, hence the half added to each
            // coordinate.
            const float dx = float(x) + 0.5f - 32.0f, dy = float(y) + 0.5f - 32.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const bool white = White(pixels[size_t(y * kSize + x)]);
            // Pixels are checked in two bands: beyond 21.83 none may be white, within 0.75 * 20.83
            // = 15.62 all must be. The ring between them is left open, since the polyhedron's
            // straight edges cut inside the disc and rounding shifts the border.
            if (d > radius + 1.0f) {
                EXPECT_FALSE(white) << x << "," << y;
            }
            if (d < 0.75f * radius) {
                EXPECT_TRUE(white) << x << "," << y;
                ++inside;
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_TRUE(White(pixels[size_t(32 * kSize + 32)]));
}

// The box from (-0.5, -0.5, 0) to (0.5, 0.5, 1) scaled by (2, 1, 3) and
// moved 10 ahead spans x in [-1, 1], y in [-0.5, 0.5], z in [10, 13]; its
// nearest face is the outline: x = 32 + 32 * 3 * (+-1 / 10) = 22.4 .. 41.6,
// y = 32 -+ 32 * 3 * (0.5 / 10) = 27.2 .. 36.8 (rows grow downwards).
TEST_F(LightVolumeTest, BoxCoversItsNearFacesRectangle)
{
    TestKind* kind = nullptr;
    Light* panel = MakeLight(kLIPL, &kind);
    matTransform& t = kind->GetLightVolume().GetTransform();
    t.SetScale(2.0f, 1.0f, 3.0f);
    t.SetPosition(matVector3(0.0f, 0.0f, 10.0f));
    const std::vector<uint32_t> pixels = Draw(*panel->GetLightVolume(), Effect("volume.fx"));
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize));
    const float left = 22.4f, right = 41.6f, top = 27.2f, bottom = 36.8f;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            const bool white = White(pixels[size_t(y * kSize + x)]);
            // The one-pixel margin leaves the border itself unchecked. Columns 23 to 40 and rows
            // 28 to 35 must be white; columns up to 20 or from 43, and rows up to 25 or from 38,
            // must not be.
            if (cx > left + 1 && cx < right - 1 && cy > top + 1 && cy < bottom - 1) {
                EXPECT_TRUE(white) << x << "," << y;
            }
            if (cx < left - 1 || cx > right + 1 || cy < top - 1 || cy > bottom + 1) {
                EXPECT_FALSE(white) << x << "," << y;
            }
        }
}

} // namespace
