// Packages drawn by the world scene on the software device in a 64 x 64
// view: a particle system an attach event hangs at a hard point, and a
// projectile flying between two bodies. Every pixel is worked out by hand
// from the view's projection, the sprite's corner rule and the content's
// numbers.
#include "../graphics/scene_device_fixture.h"

#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/sfxtransportervfxevent.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "support/effects_fixture.h"
#include "support/report_capture.h"

#include "../../../lumarc/animation/anim_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::SceneBody;
using Morvane::SfxPackage;

constexpr int kSize = 64;
constexpr uint32_t kBody = 0x3060C0u;   // the carrier's box
constexpr uint32_t kSpark = 0xFF8040u;  // (1, 0.5, 0.25) packed

std::string Stored(const std::function<int(stoChunkWriter&)>& write)
{
    return anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(write(w), 0); }, true);
}

// One sprite group of diffuse blend (source alpha over its inverse) without
// fog, facing the camera: twenty
// orange sparks a second of half-size 2, born still at the system's origin
// and living far longer than any case runs.
std::string StoredEmber()
{
    pfxParticleSystem system;
    system.ResetDefaults();
    auto* group = new pfxParticleGroup;
    EXPECT_EQ(group->Setup(pfxPrimitiveSprite, 16, assId("white.dds"), 5, 6, 1, 3, false, true), 0);
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(20.0f));
    emit->SetPoint(pfxEmit::kPoint, new pfxConstPointGenerator(matVector3(0, 0, 0)));
    emit->SetPoint(pfxEmit::kVelocity, new pfxConstPointGenerator(matVector3(0, 0, 0)));
    emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(1000.0f));
    emit->SetFloat(pfxEmit::kSize, new pfxConstFloatGenerator(2.0f));
    emit->SetColor(new pfxConstColorGenerator(matColor(1.0f, 0.5f, 0.25f, 1.0f)));
    auto* steps = new pfxCompositeParticleOperator;
    steps->AddOperator(emit);
    steps->AddOperator(new pfxMove);
    group->SetOperator(steps);
    system.AddGroup(group);
    system.SetEnabled(true);
    return Stored([&](stoChunkWriter& w) { return system.Serialize(w); });
}

// A hard point named by its cpName ("HPS_VFX1") under the id, at p.
void AddHardPoint(gfxBody& body, int id, const char* name, const matVector3& p)
{
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_position = p;
    point->m_attributes.push_back({"cpName", name});
    body.GetConnectionPoints()->m_points.push_back(point);
}

class SfxPixelsTest : public scenetest::SceneDeviceFixture {
protected:
    SfxPixelsTest() : SceneDeviceFixture(kSize, kSize, "SfxPixelsMaterial.fx") {}
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }

    void PrepareEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        // The opaque and translucent phases, the unlit material and the
        // sprite effect under phase names of their own: a phase whose file
        // once failed to load in this process is never tried again.
        std::string opaque = resolver->files["PhaseOpaque.fx"], material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "SfxPixels"));
        ASSERT_EQ(Compile("PhaseSfxPixels.fx", opaque), "");
        ASSERT_EQ(Compile("SfxPixelsMaterial.fx", material), "");
        std::string shared = resolver->files["LumParticles.fxh"];
        ASSERT_TRUE(Rename(shared, "Translucent", "SfxPixelsBlended"));
        resolver->files["LumParticles.fxh"] = shared;
        ASSERT_EQ(Compile("PhaseSfxPixelsBlended.fx", resolver->files["PhaseTranslucent.fx"]), "");
        ASSERT_EQ(Compile("LumParticleSystem.fx", resolver->files["LumParticleSystem.fx"]), "");
        std::string transporter = resolver->files["MVTransporter.fx"];
        ASSERT_TRUE(Rename(transporter, "Opaque", "SfxPixels"));
        ASSERT_EQ(Compile("MVTransporter.fx", transporter), "");
    }
    void SetUp() override
    {
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        Morvane::g_MersenneTwister.Seed(4357u);
        // The piece kinds, particle groups among them, that stored bodies
        // and systems are read with.
        gfxBodyMaster::RegisterKinds();
        resolver->files["white.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
        sfx = std::make_unique<Morvane::SfxManager>();
        // After the asset manager, which it gives the particle assets' kind,
        // and before any particle asset is written or read.
        particles = std::make_unique<Morvane::ParticleSystemManager>();
        resolver->files["ember.psys"] = StoredEmber();
        projectiles = std::make_unique<Morvane::ProjectileManager>(scene.get());
        scene->AddListener(projectiles.get());
    }
    void TearDown() override
    {
        for (auto& package : packages)
            package->Unload();
        packages.clear();
        if (sfx)
            sfx->Update(16);
        if (projectiles)
            scene->RemoveListener(projectiles.get());
        projectiles.reset();
        particles.reset();
        if (scene)
            scene->DestroyAllBodies();
        sfx.reset();
        if (assets) {
            assets->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
            assets->UnregisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface());
        }
        SceneDeviceFixture::TearDown();
    }
    // The scene draws once its tree is built; the bodies stand outside it.
    void BuildTree()
    {
        const matVector3 worldMin(-50, -50, -50), worldMax(50, 50, 50);
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr,
                                                &worldMin, &worldMax);
        ASSERT_TRUE(scene->GetBodyContainer()->IsBSPConstructed());
    }
    SfxPackage* Fire(Morvane::SfxEvent* event, SceneBody* primary, SceneBody* aimedAt = nullptr)
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(scene.get(), {event});
        package->SetPrimaryTarget(primary, 0, nullptr);
        if (aimedAt)
            package->AddTarget(aimedAt, 1);
        package->Start(false);
        package->OnMarker(0);
        packages.push_back(package);
        return package.Get();
    }
    // A frame, then one step of the particles and the packages, as the
    // game client's frame runs them.
    std::vector<uint32_t> Step()
    {
        std::vector<uint32_t> pixels = Frame();
        particles->Update(0.05f);
        sfx->Update(50);
        return pixels;
    }
    // The pixels that differ from `want`, the first few reported.
    static int Wrong(const std::vector<uint32_t>& pixels, const std::function<uint32_t(int, int)>& want)
    {
        if (pixels.size() != size_t(kSize * kSize))
            return -1;
        int wrong = 0;
        for (int py = 0; py < kSize; ++py)
            for (int px = 0; px < kSize; ++px) {
                const uint32_t got = pixels[size_t(py * kSize + px)], w = want(px, py);
                if (got != w && wrong++ < 6)
                    ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got << ", not " << w;
            }
        return wrong;
    }
    // Pixel centres lie at whole screen coordinates: x = px - 32 and
    // z = 32 - py. The carrier's 5 x 5 box round the origin covers x and z
    // within 2.5, pixels 30 to 34 each way.
    static bool OnBox(int px, int py) { return px >= 30 && px <= 34 && py >= 30 && py <= 34; }

    mvtest::ReportCapture engineReports;
    std::unique_ptr<Morvane::SfxManager> sfx;
    std::unique_ptr<Morvane::ParticleSystemManager> particles;
    std::unique_ptr<Morvane::ProjectileManager> projectiles;
    std::vector<utlRefHandle<SfxPackage>> packages;
};

// A scene body in the world without pieces of its own, whose one hard
// point stands at its origin, at p.
SceneBody* Marker(Morvane::WorldSceneManager& world, const char* point, int id, const matVector3& p)
{
    auto* engine = new gfxBody;
    engine->SetNumBones(1);
    AddHardPoint(*engine, id, point, matVector3(0, 0, 0));
    engine->SetPosition(p);
    auto* body = new SceneBody;
    body->Acquire();
    body->SetGfxBody(engine);
    body->BitFlagSet(SceneBody::eBitNoPartition);
    world.AddBody(body);
    return body;
}

// The attach event hangs the system at VFX1, (10.5, 1, -8.5) from the
// carrier at the origin. Each spark is a sprite of half-size 2 facing the
// camera, x 8.5 to 12.5 and z -10.5 to -6.5: centres x 9 to 12 and z -10 to
// -7, pixels 41 to 44 across and 39 to 42 down, in the sparks' own colour
// (opaque: the diffuse blend leaves nothing of the background). A stop
// without a fade takes the system away before the next frame.
TEST_F(SfxPixelsTest, AnAttachedSystemsSparksShowAtTheHardPointUntilTheStop)
{
    auto* engine = new gfxBody;
    engine->SetNumBones(1);
    AddHardPoint(*engine, 3, "HPS_VFX1", matVector3(10.5f, 1.0f, -8.5f));
    SceneBody* carrier = Box(matVector3(0, 0, 0), matVector3(5, 2, 5), kBody, false, engine);
    BuildTree();
    if (HasFatalFailure())
        return;
    const auto bodyOnly = [](int px, int py) { return OnBox(px, py) ? kBody : 0u; };
    EXPECT_EQ(Wrong(Frame(), bodyOnly), 0) << "before the package";

    auto* event = new Morvane::SfxParticleAttachEvent;
    event->particle = assId("ember.psys");
    event->sourceCP = 28;  // VFX1
    SfxPackage* package = Fire(event, carrier);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    std::vector<uint32_t> pixels;
    for (int frame = 0; frame < 4; ++frame)
        pixels = Step();
    pixels = Frame();
    EXPECT_EQ(Wrong(pixels,
                    [](int px, int py) {
                        if (px >= 41 && px <= 44 && py >= 39 && py <= 42)
                            return kSpark;
                        return OnBox(px, py) ? kBody : 0u;
                    }),
              0)
        << "the sparks at VFX1";

    package->Stop(0, false);
    EXPECT_EQ(particles->GetNumEntries(), 0u);
    EXPECT_EQ(Wrong(Frame(), bodyOnly), 0) << "after the stop";
}

// A projectile event from the source's Projectile point at x = -4 to the
// target's Damage1 at x = +4 at 10 a second: 800 ms on the straight line.
// Each 50 ms step takes 50/f of what is left, f the flight left, so after
// eight the box has come (750/800)(700/750) ... (400/450) = 1/2 of the way
// and stands at the origin, turned along +x (a quarter turn about the
// vertical, which leaves its square where it was). The view is narrowed to
// five pixels a unit: pixel centres at x = (px - 32) / 5, z = (32 - py) / 5,
// so the unit box covers pixels 30 to 34 each way. It is hidden on arrival
// and gone after it.
TEST_F(SfxPixelsTest, AProjectilesBoxIsHalfWayAtHalfTheFlightAndGoneAfterIt)
{
    constexpr uint32_t kBolt = 0xE0C020u;
    {
        // The bodies' writer stores a unit box of the unlit material.
        gfxBody bolt;
        auto* piece = new gfxGeometryPiece;
        ASSERT_GE(piece->GetEffect().Load(assId("SfxPixelsMaterial.fx")), 0);
        piece->GetEffect().MakeUnique();
        const float colour[4] = {float(kBolt >> 16 & 255) / 255.0f, float(kBolt >> 8 & 255) / 255.0f,
                                 float(kBolt & 255) / 255.0f, 1.0f};
        ASSERT_EQ(piece->GetEffect().SetVector("MatEmissive", colour), 0);
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, 0), matVector3(1, 1, 1), 1.0f);
        ASSERT_EQ(piece->SetFromShapeBuilder(box), 0);
        bolt.AddPiece(piece);
        resolver->files["bolt.geo"] = Stored([&](stoChunkWriter& w) { return bolt.Serialize(w); });
    }
    view->SetOrthoExtents(-6.4f, 6.4f, -6.4f, 6.4f);
    SceneBody* source = Marker(*scene, "HPS_Projectile", 5, matVector3(-4, 0, 0));
    SceneBody* target = Marker(*scene, "HPS_Damage1", 6, matVector3(4, 0, 0));
    BuildTree();
    if (HasFatalFailure())
        return;
    const auto dark = [](int, int) { return 0u; };
    EXPECT_EQ(Wrong(Frame(), dark), 0) << "before the shot";

    auto* shoot = new Morvane::SfxProjectileEvent;
    shoot->body = assId("bolt.geo");
    shoot->speed = 10.0f;
    Fire(shoot, source, target);
    ASSERT_EQ(projectiles->GetNumProjectiles(), 1u);
    for (int step = 0; step < 8; ++step)
        projectiles->Update(50);
    EXPECT_EQ(Wrong(Frame(), [&](int px, int py) { return OnBox(px, py) ? kBolt : 0u; }), 0) << "at 400 ms";

    for (int step = 0; step < 20 && projectiles->GetNumProjectiles(); ++step)
        projectiles->Update(50);
    EXPECT_EQ(projectiles->GetNumProjectiles(), 0u);
    EXPECT_EQ(Wrong(Frame(), dark), 0) << "after the arrival";
}


// A 2 x 2 DDS of four texels, rows from the top: (0, 0) (1, 0) / (0, 1) (1, 1).
std::string FourTexels(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    std::string file = d3dx9test::DdsFile(2, 2, 0, 1, d3dx9test::kDdsArgb);
    for (const uint32_t t : {a, b, c, d})
        d3dx9test::Put32(file, 0xFF000000u | t);
    return file;
}

// The transporter over the 5 x 5 box's top: its diffuse layer projected on x
// and z (type 2), one texture repeat a metre over the box's 5 metres (a
// scale of 0.2), and scrolled by a quarter (u and v keys of 0.25), so that
// layer coordinate u = 0.2 x + 0.25 at the pixel centre x = px - 32 and v =
// 0.2 z + 0.25 at z = 32 - py. Point sampling of the 2 x 2 texture takes
// column floor(2u) mod 2 and row floor(2v) mod 2: column 1 for x = -2 and 2,
// 0 for x = -1 to 1; row 1 for z = -2 and 2, 0 between. The white default
// texture of the detail and decal layers leaves the diffuse colour as it is.
// The override goes with the end of the effect's 2000 ms: in 16 ms updates
// at the 125th, the box's own colour back.
TEST_F(SfxPixelsTest, TheTransporterDressesTheBoxInItsProjectedLayersUntilItsTimeIsUp)
{
    constexpr uint32_t kA = 0xC03020u, kB = 0x20C030u, kC = 0x3020C0u, kD = 0xE0E0E0u;
    resolver->files["quad.dds"] = FourTexels(kA, kB, kC, kD);
    resolver->files["DefaultTexture.dds"] = efftest::SolidDds(4, 4, 0xFFFFFFFFu);
    SceneBody* box = Box(matVector3(0, 0, 0), matVector3(5, 2, 5), kBody);
    BuildTree();
    if (HasFatalFailure())
        return;
    auto* event = new Morvane::SfxTransporterVFXEvent;
    event->duration = 2000;
    auto& diffuse = event->layers[Morvane::SfxTransporterVFXEvent::Diffuse];
    diffuse.texture = assId("quad.dds");
    diffuse.projectionType = 2;
    for (auto* track : {&diffuse.u, &diffuse.v}) {
        track->keys.ClearKeys();
        track->keys.AddKey(0.0f, 0.25f);
    }
    SfxPackage* package = Fire(event, box);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    auto* product = dynamic_cast<Morvane::SfxTransporterVFXProduct*>(package->GetProducts()[0]);
    ASSERT_NE(product, nullptr);
    ASSERT_GE(product->GetEffectIndex(), 0);
    EXPECT_EQ(product->GetProjectionIndex(), 18);
    package->Update(16);
    EXPECT_EQ(Wrong(Frame(),
                    [&](int px, int py) -> uint32_t {
                        if (!OnBox(px, py))
                            return 0u;
                        const int x = px - 32, z = 32 - py;
                        const bool column = x == -2 || x == 2, row = z == -2 || z == 2;
                        return row ? (column ? kD : kC) : (column ? kB : kA);
                    }),
              0)
        << "the layers over the box";

    int updates = 1;
    while (!package->GetProducts().empty() && updates < 400) {
        package->Update(16);
        ++updates;
    }
    EXPECT_EQ(updates, 125);
    EXPECT_EQ(box->GetEffect(0), nullptr);
    EXPECT_EQ(Wrong(Frame(), [](int px, int py) { return OnBox(px, py) ? kBody : 0u; }), 0) << "after the effect";
}

}  // namespace
