// A new mesh on the avatar: the game client's user controller follows it.
// The Normal state looks the head bone up again on the new skeleton (whose
// bones are numbered anew) and the action camera attaches to the body again.
// Heights are the meshes' own numbers: a head 1.9 or 2.0 above the root is
// the look-at height; without a head the height is 1.62 x the body's scale.
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"
#include "lumarc/physics/phySkeleton.h"

#include "movement_fixture.h"
#include "script_fixture.h"
#include "support/body_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace usercontroller_reattach_test {

using Morvane::EntityBody;
using Morvane::UserController;
using Morvane::UserControllerStateNormal;

constexpr uint64_t kAvatar = 0x10001;

class AvatarMeshTest : public bodytest::BodyFixture, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::MovementFixture::InstallForwarder(); }
    void SetUp() override
    {
        // Made after the asset fixture, the game client leaves its assets
        // unable to lock: it comes first.
        client = std::make_unique<Morvane::GameClient>(nullptr);
        BodyFixture::SetUp();
        NewGlobals();
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        ServeCrate();
        // The head second of two bones, then third of three behind a bone
        // that stands lower.
        Serve("headed.geo", {{"Bip01", -1, 0.0f}, {"Bip01 Head", 0, 1.9f}});
        Serve("reordered.geo", {{"Bip01", -1, 0.0f}, {"Bip01 Spine", 0, 1.0f}, {"Bip01 Head", 1, 1.0f}});
        auto* engine = new gfxBody;
        FillCrate(*engine);
        body = std::make_unique<EntityBody>(kAvatar, engine, 0);
        ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(kAvatar, body.get()));
        movement = std::make_unique<Morvane::ClientMovementManager>();
    }
    void TearDown() override
    {
        client.reset();
        movement.reset();
        if (Morvane::EntityManager::Get())
            Morvane::EntityManager::Get()->UnregisterEntityBody(kAvatar);
        body.reset();
        Morvane::EntityManager::Destroy();
        RemoveStandInEntityManager();
        DropGlobals();
        BodyFixture::TearDown();
    }

    struct Bone {
        const char* name;
        int parent;
        float up;  // above the parent
    };
    void Serve(const char* file, const std::vector<Bone>& bones)
    {
        gfxBody engine;
        phySkeleton& skeleton = engine.GetSkeleton();
        skeleton.SetNumBones(int(bones.size()));
        for (size_t i = 0; i < bones.size(); ++i) {
            phyBone& bone = skeleton.GetBone(int(i));
            bone.Init(int(i), bones[i].parent);
            bone.SetName(bones[i].name);
            bone.m_shared->m_defaultPosition = matVector3(0.0f, bones[i].up, 0.0f);
            bone.m_position = matVector3(0.0f, bones[i].up, 0.0f);
        }
        skeleton.RebuildLinks();
        engine.AddPiece(Box(matVector3(0, 1, 0), 1.0f));
        resolver->files[file] = Bytes(engine);
    }

    std::unique_ptr<EntityBody> body;
    std::unique_ptr<Morvane::ClientMovementManager> movement;
    std::unique_ptr<Morvane::GameClient> client;
};

TEST_F(AvatarMeshTest, TheCameraFollowsTheNewMeshAndItsHeadBone)
{
    ASSERT_TRUE(client->CreateUserController(kAvatar));
    UserController& uc = *client->GetUserController();
    auto& normal = *static_cast<UserControllerStateNormal*>(uc.GetState(UserController::eModeNormal));
    ASSERT_EQ(uc.GetCurrentMode(), UserController::eModeNormal);
    EXPECT_EQ(normal.GetHeadBone(), -1) << "the crate has no bones";
    EXPECT_FLOAT_EQ(normal.GetTargetOffset().y, 1.62f);

    // Each row: the mesh put on, the head bone found, the look-at height
    // after the next frame.
    const struct {
        const char* mesh;
        int32_t headBone;
        float height;
    } rows[] = {
        {"headed.geo", 1, 1.9f},
        // The old index now names the spine, 1.0 up: only a new look-up
        // finds the head 2.0 up.
        {"reordered.geo", 2, 2.0f},
        // No head at all: the old index would be past the bones.
        {"crate.geo", -1, 1.62f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mesh);
        ASSERT_TRUE(body->ReplaceMesh(row.mesh, 1, false, nullptr));
        EXPECT_EQ(normal.GetHeadBone(), row.headBone);
        ASSERT_EQ(normal.GetCamera()->GetBody(), body.get()) << "attached again";
        EXPECT_TRUE(uc.Update(16));
        EXPECT_NEAR(normal.GetTargetOffset().y, row.height, 1e-5f);
        EXPECT_EQ(normal.GetCamera()->GetTargetOffset().y, normal.GetTargetOffset().y);
    }

    // Another mode's camera is not the Normal state's to move: a new mesh
    // changes nothing there, and the Normal state finds the head on entry.
    uc.SetCurrentMode(UserController::eModeDetached);
    ASSERT_EQ(normal.GetCamera()->GetBody(), nullptr);
    ASSERT_TRUE(body->ReplaceMesh("headed.geo", 1, false, nullptr));
    EXPECT_EQ(normal.GetCamera()->GetBody(), nullptr);
    uc.SetCurrentMode(UserController::eModeNormal);
    EXPECT_EQ(normal.GetHeadBone(), 1);
    client->DestroyUserController();
}

}  // namespace usercontroller_reattach_test
