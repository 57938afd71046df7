// One whole frame of the world scene on the engine's own device: 200 scene
// bodies filed in the BSP over a floor, culled, submitted and drawn through
// an engine view by the engine's unlit material, the pixels worked out from
// the layout alone; then the level visibility file's sets leave the bodies
// under a roof out of the submission without changing a pixel.
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/serialize/serializer.h"
#include "support/device_effect_fixture.h"
#include "support/engine_effect_build.h"
#include "support/scratch.h"

#include "scene_device_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;
using BSP = Morvane::SpatialPartitionAxisAlignedBSP;

constexpr int kWidth = 128, kHeight = 96;
constexpr uint32_t kBlack = 0x000000u, kFloor = 0x202020u, kRoof = 0xFFFF00u;
// The grid: 20 columns 6 apart from x = -57, 10 rows 6 apart from z = -27,
// each body 3 across (edges on half units, between the pixel centres).
constexpr int kColumns = 20, kRows = 10;
// Columns 0-4 (x up to -31.5) lie under the roof, which ends at x = -29.5.
constexpr int kCoveredColumns = 5;

float ColumnX(int i) { return -57.0f + 6.0f * float(i); }
float RowZ(int j) { return -27.0f + 6.0f * float(j); }
uint32_t BodyColour(int i, int j) { return uint32_t(60 + 8 * i) << 16 | uint32_t(40 + 20 * j) << 8 | uint32_t(200 - 5 * i); }

// What the camera 60 above the origin, looking straight down through an
// orthographic view one unit a pixel wide, sees at pixel (x, y): the device
// samples pixel centres at whole screen coordinates, so x = px - 64 and
// z = 48 - py (screen up is +z, screen right +x). Nearest first: the roof
// (y 10 to 11) over x -62.5 .. -29.5, z -44.5 .. 44.5; the bodies; the floor
// over x, z within 60.5, 40.5; the clear colour.
uint32_t Expected(int px, int py)
{
    const float x = float(px - 64), z = float(48 - py);
    if (x >= -62.5f && x <= -29.5f && z >= -44.5f && z <= 44.5f)
        return kRoof;
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j)
            if (x > ColumnX(i) - 1.5f && x < ColumnX(i) + 1.5f && z > RowZ(j) - 1.5f && z < RowZ(j) + 1.5f)
                return BodyColour(i, j);
    if (x > -60.5f && x < 60.5f && z > -40.5f && z < 40.5f)
        return kFloor;
    return kBlack;
}

class WorldSceneFrameTest : public scenetest::SceneDeviceFixture {
protected:
    WorldSceneFrameTest() : SceneDeviceFixture(kWidth, kHeight, "SceneFrameMaterial.fx") {}
    void PrepareEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        // The engine's opaque phase and unlit material under a phase name of
        // their own: a phase whose file once failed to load in this process
        // (a test device serving no phase files) is never tried again.
        std::string phase = resolver->files["PhaseOpaque.fx"], material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "SceneFrame"));
        ASSERT_EQ(Compile("PhaseSceneFrame.fx", phase), "");
        ASSERT_EQ(Compile("SceneFrameMaterial.fx", material), "");
    }
    static int CountWrong(const std::vector<uint32_t>& pixels)
    {
        if (pixels.size() != size_t(kWidth) * kHeight)
            return -1;
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t got = pixels[size_t(y) * kWidth + size_t(x)], want = Expected(x, y);
                if (got != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << ", not " << want;
            }
        return wrong;
    }
    // The leaves of the tree holding the body.
    std::set<int> LeavesOf(SceneBody* body) { return scenetest::LeavesOf(scene->GetBodyContainer()->GetBSP(), body); }
};

TEST_F(WorldSceneFrameTest, TwoHundredBodiesOverAFloorAndTheVisibleSetsOfTheLevelFile)
{
    // The floor and the roof are level geometry outside the tree; the
    // bodies 1 to 4 high stand on the floor.
    SceneBody* floor = Box(matVector3(0, -0.5f, 0), matVector3(121, 1, 81), kFloor, false);
    SceneBody* roof = Box(matVector3(-46, 10.5f, 0), matVector3(33, 1, 89), kRoof, false);
    std::vector<SceneBody*> covered, open;
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            const float height = float(1 + (i * 7 + j * 3) % 4);
            SceneBody* b = Box(matVector3(ColumnX(i), height * 0.5f, RowZ(j)), matVector3(3, height, 3), BodyColour(i, j));
            (i < kCoveredColumns ? covered : open).push_back(b);
        }
    BodyContainerAABSP* container = scene->GetBodyContainer();
    BSP::ConstructionParams params;
    params.maxObjects = 4;
    params.minNodeSize = matVector3(2, 2, 2);
    params.maxDepth = 16;
    // The tree spans the camera too, so that it stands in a leaf.
    const matVector3 worldMin(-100, -10, -100), worldMax(100, 100, 100);
    container->ConstructBSP(params, nullptr, &worldMin, &worldMax);
    ASSERT_TRUE(container->IsBSPConstructed());
    ASSERT_EQ(container->GetUnpartitionedBodies().size(), 2u);

    // Without sets: everything in the view is submitted, one piece a body.
    EXPECT_EQ(CountWrong(Frame()), 0);
    EXPECT_EQ(Visible().size(), 202u);
    EXPECT_EQ(submitted, 202u);

    // The camera's leaf sees every leaf but those of the covered bodies
    // (the layout keeps them apart from the open bodies' leaves).
    const int leaves = container->GetStats().numLeafNodes;
    const int cameraLeaf = container->GetLeafIndexAtPos(view->GetCamera().GetPosition());
    ASSERT_GE(cameraLeaf, 0);
    std::set<int> hidden;
    for (SceneBody* b : covered)
        for (int leaf : LeavesOf(b))
            hidden.insert(leaf);
    for (SceneBody* b : open)
        for (int leaf : LeavesOf(b))
            ASSERT_EQ(hidden.count(leaf), 0u) << "leaf " << leaf << " holds covered and open bodies";
    ASSERT_EQ(hidden.count(cameraLeaf), 0u);
    Morvane::BitSetRT seen{uint32_t(leaves)};
    for (int l = 0; l < leaves; ++l)
        if (!hidden.count(l))
            seen.Set(uint32_t(l));
    container->GetPVS()->SetPVS(uint32_t(cameraLeaf), seen);

    // Through the level's visibility file, read back as the level loads it.
    {
        Morvane::SerializerOutFile out("level.vis", 0);
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
        ASSERT_TRUE(container->SaveToSerializer(s));
        ASSERT_TRUE(s.EndWrite());
    }
    container->ResetBSP();
    ASSERT_FALSE(container->IsBSPConstructed());
    {
        Morvane::SerializerInFile in("level.vis", 0);
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginRead(&in, Morvane::Serializer::kTagged, 0));
        ASSERT_TRUE(container->LoadFromSerializer(s));
        ASSERT_TRUE(s.EndRead());
    }
    ASSERT_TRUE(container->GetFlag(BodyContainerAABSP::kFlag_UsePVS));

    // The same picture, without the covered bodies in the submission.
    EXPECT_EQ(CountWrong(Frame()), 0);
    EXPECT_EQ(container->GetCameraLeaf(), cameraLeaf);
    std::set<SceneBody*> expected(open.begin(), open.end());
    expected.insert(floor);
    expected.insert(roof);
    EXPECT_EQ(Visible(), expected);
    EXPECT_EQ(submitted, expected.size());
    for (SceneBody* b : covered)
        EXPECT_NE(b->GetVisibilityStamp(), scene->GetFrameCounter());
}

}  // namespace
