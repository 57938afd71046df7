// What the user controller's view shows on the software device: the player,
// a box 1 x 1.8 x 1 standing at the origin with heading 0, seen by the
// action camera in mode 0 six back with the look-at offset followed; then,
// with a wall whose face stands 3 behind the look-at point, from the pulled
// in camera. The expected pixels are worked out by hand: the eye stands at
// (0, 1.94, 6) (1.62 + 6 x 0.02 + 0.2 up, six back along +Z) looking along
// -Z, the field of view of pi/3 spans the 320 pixels of width (so a point
// at view depth z and side offset x lies (160 x sqrt(3)) x / z pixels from
// the centre, and one at height offset y (160 x sqrt(3)) y / z pixels from
// the centre row), and the box's face toward the camera is 0.5 nearer than
// its middle.
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/ui/widgets/sceneview.h"

#include "../graphics/scene_device_fixture.h"
#include "movement_fixture.h"
#include "script_fixture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

namespace usercontroller_pixels_test {

using Morvane::UserController;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kPlayerColour = 0x40C060u, kWallColour = 0x804020u;
// Pixels per unit of side or height offset over view depth.
const float kFocal = 160.0f * std::sqrt(3.0f);

class UserControllerPixels : public scenetest::SceneDeviceFixture, protected mvtest::ScriptScope {
protected:
    UserControllerPixels() : SceneDeviceFixture(kWidth, kHeight, "UserControllerPixelsMaterial.fx") {}
    static void SetUpTestSuite() { mvtest::MovementFixture::InstallForwarder(); }
    void PrepareEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        // The opaque phase under a name of its own (a phase whose file once
        // failed to load in this process is never tried again).
        std::string phase = resolver->files["PhaseOpaque.fx"], material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "UserControllerPixels"));
        ASSERT_EQ(Compile("PhaseUserControllerPixels.fx", phase), "");
        ASSERT_EQ(Compile("UserControllerPixelsMaterial.fx", material), "");
    }
    void SetUp() override
    {
        // The options keep the camera distance in the client's settings.
        // Made after the asset fixture, the game client leaves its assets
        // unable to lock: it comes first.
        client = std::make_unique<Morvane::GameClient>(nullptr);
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* file : {"morvane.cfg", "login.cfg", "client.cfg"})
            std::ofstream(file) << "";
        ASSERT_TRUE(client->ReadConfigFiles());
        NewGlobals();
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        world = std::make_unique<Morvane::World>();
        world->SetSceneManager(scene.get());
        movement = std::make_unique<Morvane::ClientMovementManager>();
        options = std::make_unique<Morvane::OptionsManager>();
        options->SetOptionFloat("Camera_DesiredDistance", 6.0f);
        display = std::make_unique<SceneView>(utlPoint(kWidth, kHeight), true);
        TiXmlElement element("SceneView");
        ASSERT_EQ(display->Load(&element), 0);
        gfxView& shown = *display->GetView();
        shown.SetSize(kWidth, kHeight);
        shown.SetFieldOfView(1.0471976f);
        shown.SetClearColour(0xFF000000u);
        shown.SetEnvironment(scene.get());
        scene->SetView(&shown);
    }
    void TearDown() override
    {
        controller.reset();
        for (auto& body : bodies)
            if (body->IsInWorld())
                world->RemoveFromWorld(body.get());
        bodies.clear();
        if (scene)
            scene->SetView(view.get());
        display.reset();
        // The marker's fallback geometry is held by the asset manager,
        // which outlives the device: let it go first.
        if (assets)
            assets->Flush(0.0f);
        options.reset();
        movement.reset();
        world.reset();
        Morvane::EntityManager::Destroy();
        RemoveStandInEntityManager();
        DropGlobals();
        SceneDeviceFixture::TearDown();
        client.reset();
    }
    // An entity body of one box of the unlit material, its bottom at its
    // origin, in the world and its scene.
    Morvane::EntityBody& Add(uint64_t id, const matVector3& at, const matVector3& size, uint32_t rgb)
    {
        auto* piece = new gfxGeometryPiece;
        EXPECT_GE(piece->GetEffect().Load(assId("UserControllerPixelsMaterial.fx")), 0);
        piece->GetEffect().MakeUnique();
        const float colour[4] = {float(rgb >> 16 & 255) / 255.0f, float(rgb >> 8 & 255) / 255.0f,
                                 float(rgb & 255) / 255.0f, 1.0f};
        EXPECT_EQ(piece->GetEffect().SetVector("MatEmissive", colour), 0);
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0.0f, size.y * 0.5f, 0.0f), size, 1.0f);
        EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
        auto* engine = new gfxBody;
        engine->AddPiece(piece);
        bodies.push_back(std::make_unique<Morvane::EntityBody>(id, engine, 0));
        Morvane::EntityBody& body = *bodies.back();
        body.SetPosition(at);
        body.SetYaw(0.0f);
        engine->SetBoundsDirty();
        engine->UpdateBounds();
        EXPECT_EQ(world->AddToWorld(&body, Morvane::World::kNoCollision | Morvane::World::kNoWalkableSurfaces), 1);
        return body;
    }
    void Tree()
    {
        Morvane::BodyContainerAABSP* container = scene->GetBodyContainer();
        container->ResetBSP();
        const matVector3 low(-50, -10, -50), high(50, 50, 50);
        container->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr, &low, &high);
    }
    // One frame of the controller's view, as 0xRRGGBB rows top first.
    std::vector<uint32_t> Shown()
    {
        gfxView& shown = *display->GetView();
        EXPECT_EQ(device->BeginScene(), 0);
        EXPECT_EQ(shown.BuildDisplayList(), 0);
        EXPECT_EQ(shown.Render(0, 0, gfxView::kClearDepth | gfxView::kClearColour), 0);
        device->EndScene();
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(device->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    }
    // The first and last column of the player's colour on the row, or
    // (-1, -1).
    static std::pair<int, int> Span(const std::vector<uint32_t>& pixels, int row)
    {
        int first = -1, last = -1;
        for (int x = 0; x < kWidth && row >= 0 && row < kHeight; ++x)
            if (pixels[size_t(row) * kWidth + size_t(x)] == kPlayerColour) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return {first, last};
    }
    static int Rows(const std::vector<uint32_t>& pixels, int column, bool top)
    {
        for (int i = 0; i < kHeight; ++i) {
            const int y = top ? i : kHeight - 1 - i;
            if (pixels[size_t(y) * kWidth + size_t(column)] == kPlayerColour)
                return y;
        }
        return -1;
    }

    std::unique_ptr<Morvane::GameClient> client;
    std::unique_ptr<Morvane::World> world;
    std::unique_ptr<Morvane::ClientMovementManager> movement;
    std::unique_ptr<Morvane::OptionsManager> options;
    std::unique_ptr<SceneView> display;
    std::unique_ptr<UserController> controller;
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
};

TEST_F(UserControllerPixels, TheCameraShowsThePlayerFromBehindAndNearerAtAWall)
{
    Morvane::EntityBody& player = Add(0x10001, matVector3(0.0f, 0.0f, 0.0f), matVector3(1.0f, 1.8f, 1.0f), kPlayerColour);
    Tree();
    controller = std::make_unique<UserController>(display.get(), &player);
    controller->SetCurrentMode(UserController::eModeNormal);
    // Two seconds: the look-at offset has followed its 1.62 at 1 a second.
    controller->Update(2000);
    auto& normal = *static_cast<Morvane::UserControllerStateNormal*>(controller->GetState());
    ASSERT_EQ(normal.GetCamera()->GetCurrentTargetOffset().y, 1.62f);
    const matVector3 eye = display->GetView()->GetCamera().GetPosition();
    ASSERT_NEAR(eye.y, 1.94f, 1e-4f);
    ASSERT_NEAR(eye.z, 6.0f, 1e-4f);

    // The face toward the camera at depth 5.5: the box's columns run
    // 0.5 x focal / 5.5 either side of the centre; the row 0.5 below the
    // eye lies 0.5 x focal / 5.5 below the centre row. The box's bottom
    // front edge, 1.94 below the eye, is its lowest row.
    const std::vector<uint32_t> far = Shown();
    const float farHalf = 0.5f * kFocal / 5.5f;
    const int farRow = int(std::lround(120.0f + 0.5f * kFocal / 5.5f));
    const auto [farLeft, farRight] = Span(far, farRow);
    EXPECT_NEAR(float(farLeft), 160.0f - farHalf, 1.5f);
    EXPECT_NEAR(float(farRight), 160.0f + farHalf, 1.5f);
    EXPECT_NEAR(float(Rows(far, 160, false)), 120.0f + 1.94f * kFocal / 5.5f, 1.5f);
    // The top: the back top edge (0.14 below the eye, depth 6.5).
    EXPECT_NEAR(float(Rows(far, 160, true)), 120.0f + 0.14f * kFocal / 6.5f, 1.5f);

    // A wall across the view 3 behind the look-at point (its face at
    // z = 3): the camera comes in to 3, the face to depth 2.5, and the box
    // is wider by 5.5 / 2.5.
    Add(0x10002, matVector3(0.0f, -0.06f, 4.0f), matVector3(4.0f, 4.0f, 2.0f), kWallColour).SetCollidesWithCamera(1);
    Tree();
    controller->Update(100);
    ASSERT_TRUE(normal.GetCamera()->IsObstructed());
    ASSERT_NEAR(display->GetView()->GetCamera().GetPosition().z, 3.0f, 1e-3f);
    const std::vector<uint32_t> near = Shown();
    const int nearRow = int(std::lround(120.0f + 0.5f * kFocal / 2.5f));
    const auto [nearLeft, nearRight] = Span(near, nearRow);
    EXPECT_NEAR(float(nearLeft), 160.0f - 0.5f * kFocal / 2.5f, 1.5f);
    EXPECT_NEAR(float(nearRight), 160.0f + 0.5f * kFocal / 2.5f, 1.5f);
    EXPECT_NEAR(float(nearRight - nearLeft + 1) / float(farRight - farLeft + 1), 5.5f / 2.5f, 0.1f);
    controller.reset();
}

}  // namespace usercontroller_pixels_test
