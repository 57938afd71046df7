#pragma once
// A real world scene over the body fixture for the camera and targeting
// tests: an initialised scene manager whose ray queries are recorded, the
// World over it, and entity bodies of boxes placed in code.
#include "../graphics/scene_fixture.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxPickRecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace targetingtest {

// The scene's ray query, each ray kept as it was asked.
class RayRecordingScene : public Morvane::WorldSceneManager {
public:
    struct Ray {
        int kinds;
        matVector3 origin;
        matVector3 direction;
        float distance;
    };
    int IntersectRay(int flags, gfxPickRecord& record, void* extra) override
    {
        rays.push_back({flags, record.origin, record.direction, record.distance});
        return WorldSceneManager::IntersectRay(flags, record, extra);
    }
    std::vector<Ray> rays;
};

class TargetingWorldFixture : public scenetest::WorldSceneFixture {
protected:
    void SetUp() override
    {
        WorldSceneFixture::SetUp();
        auto* recording = new RayRecordingScene;
        scene.reset(recording);
        rayScene = recording;
        ASSERT_EQ(scene->Initialize(), 0);
        world = std::make_unique<Morvane::World>();
        world->SetSceneManager(scene.get());
    }
    void TearDown() override
    {
        for (auto& body : bodies)
            if (body->IsInWorld())
                world->RemoveFromWorld(body.get());
        bodies.clear();
        world.reset();
        WorldSceneFixture::TearDown();
    }

    // An entity body of one box piece (`size` on each side, centred `lift`
    // above the body's origin) at `position`, in the world and its scene.
    Morvane::EntityBody& AddBox(uint64_t id, const matVector3& position, float size, float lift = 0.0f)
    {
        auto* engine = new gfxBody;
        engine->AddPiece(Box(matVector3(0.0f, lift, 0.0f), size));
        bodies.push_back(std::make_unique<Morvane::EntityBody>(id, engine, 0));
        Morvane::EntityBody& body = *bodies.back();
        body.SetPosition(position);
        engine->SetBoundsDirty();
        engine->UpdateBounds();
        EXPECT_EQ(world->AddToWorld(&body, Morvane::World::kNoCollision | Morvane::World::kNoWalkableSurfaces), 1);
        return body;
    }
    // The tree the picks walk, over the bodies placed so far.
    void BuildTree()
    {
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(),
                                                nullptr);
    }

    RayRecordingScene* rayScene = nullptr;
    std::unique_ptr<Morvane::World> world;
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
};

}  // namespace targetingtest
