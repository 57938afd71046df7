// The action camera's collision probes as the scene's ray query sees them:
// the straight ray back from the look-at point first, then the four corner
// rays in their order, each asked no farther than the last answer, and no
// ray at all without a followed body, a scene or a body in it. The body sits
// at the origin with heading 0 and the camera six back: the look-at point is
// (0, 1.62 + 6 x 0.02 + 0.2, 0) = (0, 1.94, 0) and "back" is +Z.
#include "client/mv/gameclient/cameracontroller.h"

#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/fake_body.h"

#include "movement_world.h"

#include "targeting_world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace actioncamera_probes_test {

using Morvane::CameraControllerAction;
using targetingtest::RayRecordingScene;

matVector3 Unit(const matVector3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return v * (1.0f / length);
}

void Near(const matVector3& got, const matVector3& want, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

class ProbesTest : public targetingtest::TargetingWorldFixture {
protected:
    void SetUp() override
    {
        TargetingWorldFixture::SetUp();
        player.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
        player.SetYaw(0.0f);
        camera.SetView(&view);
        camera.SetCameraTransform(&view.GetCamera());
        camera.SetDistance(6.0f);
        camera.SetTargetOffset(matVector3(0.0f, 1.62f, 0.0f));
    }
    gfxView view;
    mvtest::FakeBody player{0x10001};
    CameraControllerAction camera;
};

TEST_F(ProbesTest, TheCentreRayComesFirstAndEachCornerRayIsBoundedByTheLast)
{
    const matVector3 eye(0.0f, 1.94f, 0.0f);
    // A wall whose near face stands 3 behind the look-at point, wide enough
    // for every corner ray; and a small box that only the first corner ray
    // (up and right) meets, before the wall: its centre 2.6 along that ray,
    // its near face 2.6 x 3 / sqrt(9.5) - 0.1 = 2.43065 back, which the ray
    // reaches after 2.43065 x sqrt(9.5) / 3 = 2.49729.
    Morvane::EntityBody& wall = AddBox(0x301, matVector3(0.0f, 1.94f, 4.0f), 2.0f);
    wall.SetCollidesWithCamera(1);
    const matVector3 up = Unit(matVector3(0.5f, 0.5f, 3.0f));
    Morvane::EntityBody& post = AddBox(0x302, eye + up * 2.6f, 0.2f);
    post.SetCollidesWithCamera(1);
    BuildTree();
    camera.Attach(&player, scene.get());
    rayScene->rays.clear();

    camera.Update(16);
    const std::vector<RayRecordingScene::Ray> rays = rayScene->rays;
    ASSERT_EQ(rays.size(), 5u);
    const float nearest = 2.43065f * std::sqrt(9.5f) / 3.0f;
    // Each row: the ray's direction (before its normalisation by hand) and
    // how far it may reach, which is what the ray before it found.
    const struct {
        const char* name;
        matVector3 direction;
        float reach;
    } expected[] = {
        {"straight back", {0.0f, 0.0f, 1.0f}, 6.0f},
        {"up and right, to the wall's 3", {0.5f, 0.5f, 3.0f}, 3.0f},
        {"down and right, to the post's hit", {0.5f, -0.5f, nearest}, nearest},
        {"up and left", {-0.5f, 0.5f, nearest}, nearest},
        {"down and left", {-0.5f, -0.5f, nearest}, nearest},
    };
    for (size_t i = 0; i < rays.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rays[i].kinds, 5);
        Near(rays[i].origin, eye);
        Near(rays[i].direction, Unit(expected[i].direction), 2e-4f);
        EXPECT_NEAR(rays[i].distance, expected[i].reach, 2e-3f);
    }
    EXPECT_NEAR(camera.GetCollidedDistance(), nearest, 2e-3f);
    EXPECT_TRUE(camera.IsObstructed());

    // Every frame casts its five again.
    rayScene->rays.clear();
    camera.Update(16);
    EXPECT_EQ(rayScene->rays.size(), 5u);
    camera.Attach(nullptr, nullptr);
}

TEST_F(ProbesTest, NoRayIsCastWithoutABodyASceneOrABodyInTheScene)
{
    RayRecordingScene empty;
    ASSERT_EQ(empty.Initialize(), 0);
    AddBox(0x301, matVector3(0.0f, 1.94f, 4.0f), 2.0f).SetCollidesWithCamera(1);
    BuildTree();
    const struct {
        const char* name;
        Morvane::EntityBodyBase* body;
        Morvane::WorldSceneManager* scene;
    } cases[] = {
        {"no followed body", nullptr, scene.get()},
        {"no scene", &player, nullptr},
        {"an empty scene", &player, &empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera.Attach(c.body, c.scene);
        rayScene->rays.clear();
        camera.Update(16);
        EXPECT_TRUE(rayScene->rays.empty());
        EXPECT_TRUE(empty.rays.empty());
        EXPECT_EQ(camera.Probe(matVector3(0.0f, 1.94f, 0.0f), matVector3(0.0f, 0.0f, 1.0f), 6.0f), 6.0f);
        EXPECT_TRUE(rayScene->rays.empty());
        EXPECT_FALSE(camera.IsObstructed());
    }
    camera.Attach(nullptr, nullptr);
}

// Ground as the movement collision service answers it: a height for any x, z.
class ShapedGround : public mvtest::MovementWorld {
public:
    explicit ShapedGround(std::function<float(float, float)> height) : m_height(std::move(height)) {}
    bool DropToGround(const matVector3& point, float up, float down, float& height) override
    {
        const float h = m_height(point.x, point.z);
        if (h > point.y + up || h < point.y - down)
            return false;
        height = h;
        return true;
    }
    float At(const matVector3& p) const { return m_height(p.x, p.z); }

private:
    std::function<float(float, float)> m_height;
};

// The ground keeps the eye above it at every pitch the controller allows:
// on flat ground the lowest pitches (looking up, the eye dropping behind
// and below the look-at point by up to 6 x sin 0.94 = 4.8 m, under the
// ground 1.94 m down) and a hill rising at 45 degrees 2 m behind the player
// (under which a level eye 6 back would stand 2.06 m deep). Each frame's eye
// stands at least 0.2 m over the ground, drawn in at once, not eased; on
// flat ground at a level pitch nothing pulls it in.
TEST_F(ProbesTest, TheEyeStaysAboveTheGroundAtEveryPitch)
{
    BuildTree();
    const struct {
        const char* name;
        std::function<float(float, float)> height;
    } grounds[] = {
        {"flat", [](float, float) { return 0.0f; }},
        {"a hill behind", [](float, float z) { return std::max(0.0f, z - 2.0f); }},
    };
    for (const auto& g : grounds) {
        SCOPED_TRACE(g.name);
        ShapedGround ground(g.height);
        camera.Attach(&player, scene.get());
        float lowest = 1e9f;
        for (int step = 0; step <= 16; ++step) {
            const float pitch = CameraControllerAction::kMinPitch +
                                (CameraControllerAction::kMaxPitch - CameraControllerAction::kMinPitch) * float(step) / 16.0f;
            camera.SetPitch(pitch);
            for (int frame = 0; frame < 4; ++frame) {
                camera.Update(16);
                const matVector3& eye = camera.GetEyePoint();
                lowest = std::min(lowest, eye.y - ground.At(eye));
                EXPECT_GE(eye.y - ground.At(eye), 0.2f) << "pitch " << pitch << ", frame " << frame;
            }
        }
        EXPECT_GE(lowest, 0.2f);
        camera.SetPitch(0.0f);
        for (int frame = 0; frame < 200; ++frame)
            camera.Update(16);
        if (std::string(g.name) == "flat")
            EXPECT_NEAR(camera.GetCurrentDistance(), 6.0f, 1e-3f) << "nothing in the way";
        else
            EXPECT_LT(camera.GetCurrentDistance(), 4.0f) << "drawn in before the hill";
        camera.Attach(nullptr, nullptr);
    }
}

}  // namespace actioncamera_probes_test
