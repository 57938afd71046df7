// Packages of the beam and accessory events drawn by the world scene on the
// software device in a 64 x 64 view looking straight down, five pixels a
// unit (centres at x = (px - 32) / 5, z = (32 - py) / 5), through the
// effect files the build compiles. Every pixel is worked out by hand from
// the view's projection, the ends' places and the box's size.
#include "../graphics/scene_device_fixture.h"

#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/effects_fixture.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace beampixels {

using Morvane::SceneBody;
using Morvane::SfxPackage;

constexpr int kSize = 64;
constexpr uint32_t kBoxColour = 0x3060C0u;

void AddHardPoint(gfxBody& body, int id, const char* name)
{
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_attributes.push_back({"cpName", name});
    body.GetConnectionPoints()->m_points.push_back(point);
}

std::string Stored(const std::function<int(stoChunkWriter&)>& write)
{
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        EXPECT_EQ(write(writer), 0);
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

class SfxBeamPixelsTest : public scenetest::SceneDeviceFixture {
protected:
    SfxBeamPixelsTest() : SceneDeviceFixture(kSize, kSize, "BeamPixelsMaterial.fx") {}
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }

    void PrepareEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        std::string opaque = resolver->files["PhaseOpaque.fx"], material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "BeamPixels"));
        ASSERT_EQ(Compile("PhaseBeamPixels.fx", opaque), "");
        ASSERT_EQ(Compile("BeamPixelsMaterial.fx", material), "");
        ASSERT_EQ(Compile("PhaseBeamPixelsBlended.fx", resolver->files["PhaseTranslucent.fx"]), "");
        std::string beam = resolver->files["MVBeam.fx"];
        ASSERT_TRUE(Rename(beam, "Translucent", "BeamPixelsBlended"));
        ASSERT_EQ(Compile("MVBeam.fx", beam), "");
    }
    void SetUp() override
    {
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        gfxBodyMaster::RegisterKinds();
        resolver->files["white.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
        view->SetOrthoExtents(-6.4f, 6.4f, -6.4f, 6.4f);
        vfx = std::make_unique<Morvane::VfxManager>(scene.get());
        scene->AddListener(vfx.get());
        sfx = std::make_unique<Morvane::SfxManager>();
        const matVector3 worldMin(-50, -50, -50), worldMax(50, 50, 50);
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr,
                                                &worldMin, &worldMax);
    }
    void TearDown() override
    {
        if (package.IsValid())
            package->Unload();
        package = utlRefHandle<SfxPackage>();
        sfx.reset();
        if (scene && vfx) {
            scene->DestroyAllBodies();
            scene->RemoveListener(vfx.get());
        }
        vfx.reset();
        if (assets)
            assets->UnregisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface());
        SceneDeviceFixture::TearDown();
    }
    // A body of one bone at p in the world, outside the tree, with a hard
    // point of the name at its origin.
    SceneBody* Holder(const matVector3& p, const char* point)
    {
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        AddHardPoint(*engine, 1, point);
        engine->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        body->BitFlagSet(SceneBody::eBitNoPartition);
        scene->AddBody(body);
        return body;
    }
    void Play(Morvane::SfxEvent* event, SceneBody* primary, SceneBody* target = nullptr)
    {
        package = utlRefHandle<SfxPackage>(new SfxPackage);
        package->LoadEvents(scene.get(), {event});
        package->SetPrimaryTarget(primary, 0, nullptr);
        if (target)
            package->AddTarget(target, 1);
        package->Start(false);
        package->OnMarker(0);
    }
    // The pixels that differ from `want` by more than `tolerance` in a
    // channel, the first few reported.
    static int Wrong(const std::vector<uint32_t>& pixels, const std::function<uint32_t(int, int)>& want,
                     int tolerance = 0)
    {
        if (pixels.size() != size_t(kSize * kSize))
            return -1;
        int wrong = 0;
        for (int py = 0; py < kSize; ++py)
            for (int px = 0; px < kSize; ++px) {
                const uint32_t got = pixels[size_t(py * kSize + px)], w = want(px, py);
                bool off = false;
                for (int c = 0; c < 3; ++c)
                    off = off || std::abs(int(got >> (8 * c) & 255) - int(w >> (8 * c) & 255)) > tolerance;
                if (off && wrong++ < 6)
                    ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got << ", not " << w;
            }
        return wrong;
    }
    static uint32_t Black(int, int) { return 0u; }

    mvtest::ReportCapture engineReports;
    std::unique_ptr<Morvane::VfxManager> vfx;
    std::unique_ptr<Morvane::SfxManager> sfx;
    utlRefHandle<SfxPackage> package;
};

// From the caster's Right_Hand at (-3.1, 0, 0) to the target's Damage1 at
// (3.1, 0, 0), width 0.5, crackle scale 0: the ribbon reaches 0.25 either
// side of the line, covering the rows z 0 and +-0.2 (py 31 to 33) between
// x -3 and 3 (px 17 to 47), white added at full strength all along (the
// end rides a connection point, so it does not fade). Stopped, it is gone
// in the frame after the manager's next update.
TEST_F(SfxBeamPixelsTest, ABeamPackageCoversTheLineFromTheHandToTheChest)
{
    SceneBody* caster = Holder(matVector3(-3.1f, 0, 0), "HPS_Right_Hand");
    SceneBody* target = Holder(matVector3(3.1f, 0, 0), "HPS_Damage1");
    auto* beam = new Morvane::SfxBeamEvent;
    beam->texture = assId("white.dds");
    beam->duration = 0;
    beam->width = 0.5f;
    beam->scale = 0.0f;
    Play(beam, caster, target);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    vfx->Update(0.02f);
    EXPECT_EQ(Wrong(Frame(),
                    [](int px, int py) -> uint32_t {
                        return py >= 31 && py <= 33 && px >= 17 && px <= 47 ? 0xFFFFFFu : 0u;
                    },
                    3),
              0);
    package->Stop(0, false);
    vfx->Update(0.04f);
    EXPECT_EQ(Wrong(Frame(), &Black), 0) << "gone after the stop";
}

// The unit box of the unlit material hung at VFX1 of a body at (1, 1, 0),
// seen from above: it covers x 0.5 to 1.5 and z -0.5 to 0.5, the centres
// px 35 to 39 and py 30 to 34, in its own colour. With the body moved to
// (2, 1, 0) it follows (px 40 to 44); after Stop(0) it is gone.
TEST_F(SfxBeamPixelsTest, AnAccessoryBoxHangsAtItsPointAndGoesWithTheStop)
{
    {
        gfxBody box;
        auto* piece = new gfxGeometryPiece;
        ASSERT_GE(piece->GetEffect().Load(assId("BeamPixelsMaterial.fx")), 0);
        piece->GetEffect().MakeUnique();
        const float colour[4] = {float(kBoxColour >> 16 & 255) / 255.0f, float(kBoxColour >> 8 & 255) / 255.0f,
                                 float(kBoxColour & 255) / 255.0f, 1.0f};
        ASSERT_EQ(piece->GetEffect().SetVector("MatEmissive", colour), 0);
        gfxShapeBoxBuilder shape;
        shape.SetAndBuild(matVector3(0, 0, 0), matVector3(1, 1, 1), 1.0f);
        ASSERT_EQ(piece->SetFromShapeBuilder(shape), 0);
        box.AddPiece(piece);
        box.UpdateBounds();
        resolver->files["box.geo"] = Stored([&](stoChunkWriter& w) { return box.Serialize(w); });
        anmAnimMaster loop;
        auto track = std::make_unique<anmTrackMaster<KeyframeSRT>>();
        track->targetType = anmTargetSkeleton;
        track->SetTrackId("Lid");
        track->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
        track->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 1.0f});
        loop.AddTrackMaster(std::move(track));
        resolver->files["loop.anm"] = Stored([&](stoChunkWriter& w) { return loop.Serialize(w); });
    }
    SceneBody* body = Holder(matVector3(1, 1, 0), "HPS_VFX1");
    auto* event = new Morvane::SfxAccessoryEvent;
    event->mesh = assId("box.geo");
    event->animations[1] = assId("loop.anm");
    event->updateAttachmentEachFrame = true;
    Play(event, body);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    const auto box = [](int left) {
        return [left](int px, int py) -> uint32_t {
            return px >= left && px <= left + 4 && py >= 30 && py <= 34 ? kBoxColour : 0u;
        };
    };
    sfx->Update(16);
    EXPECT_EQ(Wrong(Frame(), box(35), 1), 0) << "at VFX1";
    body->GetGfxBody()->SetPosition(matVector3(2, 1, 0));
    sfx->Update(16);
    EXPECT_EQ(Wrong(Frame(), box(40), 1), 0) << "moved with the body";
    package->Stop(0, false);
    EXPECT_TRUE(package->GetProducts().empty());
    EXPECT_EQ(Wrong(Frame(), &Black), 0) << "gone after the stop";
}

}  // namespace beampixels
