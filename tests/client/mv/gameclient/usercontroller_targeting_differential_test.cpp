// The user controller's targeting against plain loops over random scenes of
// up to 500 box bodies in a real world scene: the entity under the cursor
// (its pixel at the view's corner, the cursor never having moved) is the
// nearest box the cursor's ray meets by a slab test over every body's box,
// among the bodies the filter's rules pass when applied by hand (not the
// player, pickable, farther from the camera than the player, within 100 of
// the player, within the pick's 100 along the ray); and the cone targets
// are the entities a plain loop finds with the cone rule (range, half the
// angle widened toward a quarter turn within 4 units, the close radius of
// 2, targetable bodies only). Over a terrain ridge the cursor's ray ends
// where it meets the ground, found by marching along the ray over the
// ridge's own heights.
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/ui/widgets/sceneview.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

#include "shared/mv/terrain/terrain_fixture.h"
#include "support/scratch.h"
#include "targeting_world_fixture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace usercontroller_targeting_differential_test {

using Morvane::EntityBody;
using Morvane::UserController;

float Dot(const matVector3& a, const matVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Where the ray first enters the box, or a negative value when it misses
// (or starts inside: the box's faces are picked from outside only).
float Slab(const matVector3& origin, const matVector3& direction, const matVector3& low, const matVector3& high)
{
    float nearest = -1e30f, farthest = 1e30f;
    const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    const float lo[3] = {low.x, low.y, low.z}, hi[3] = {high.x, high.y, high.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < 1e-9f) {
            if (o[axis] < lo[axis] || o[axis] > hi[axis])
                return -1.0f;
            continue;
        }
        float a = (lo[axis] - o[axis]) / d[axis], b = (hi[axis] - o[axis]) / d[axis];
        if (a > b)
            std::swap(a, b);
        nearest = std::max(nearest, a);
        farthest = std::min(farthest, b);
    }
    return nearest <= farthest && nearest > 0.0f ? nearest : -1.0f;
}

struct Placed {
    EntityBody* body;
    matVector3 low, high;
};

class TargetingDifferential : public targetingtest::TargetingWorldFixture {
protected:
    void SetUp() override
    {
        TargetingWorldFixture::SetUp();
        sceneView = std::make_unique<SceneView>(utlPoint(640, 480), true);
        TiXmlElement element("SceneView");
        ASSERT_EQ(sceneView->Load(&element), 0);
        ASSERT_NE(sceneView->GetView(), nullptr);
    }
    void TearDown() override
    {
        sceneView.reset();
        TargetingWorldFixture::TearDown();
    }
    void Clear()
    {
        placed.clear();
        for (auto& body : bodies)
            if (body->IsInWorld())
                world->RemoveFromWorld(body.get());
        bodies.clear();
        // A built tree files no new body outside its box: each scene gets
        // a tree of its own.
        scene->GetBodyContainer()->ResetBSP();
    }
    Placed& Place(uint64_t id, const matVector3& at, float size, bool pickable, bool targetable)
    {
        EntityBody& body = AddBox(id, at, size, size * 0.5f);
        body.SetPickable(pickable ? 1 : 0);
        body.SetIsTargetable(targetable);
        const matVector3 half(size * 0.5f, size * 0.5f, size * 0.5f);
        const matVector3 centre = at + matVector3(0.0f, size * 0.5f, 0.0f);
        placed.push_back({&body, centre - half, centre + half});
        return placed.back();
    }
    std::unique_ptr<SceneView> sceneView;
    std::vector<Placed> placed;
};

TEST_F(TargetingDifferential, TheDirectAndConeTargetsAreThoseOfPlainLoops)
{
    gfxView& view = *sceneView->GetView();
    std::mt19937 random(96);
    const auto uniform = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    int hits = 0, coneFinds = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Clear();
        matQuaternion turn;
        turn.FromYPR(uniform(0.0f, 6.2831853f), uniform(-0.4f, 0.4f), 0.0f);
        view.GetCamera().SetOrientation(turn);
        view.GetCamera().SetPosition(matVector3(uniform(-20.0f, 20.0f), uniform(1.0f, 6.0f), uniform(-20.0f, 20.0f)));
        const int pixel[2] = {0, 0};
        matVector3 origin, direction;
        view.ScreenToRay(pixel, origin, direction);
        direction = direction * (1.0f / std::sqrt(Dot(direction, direction)));
        const matVector3 camera = view.GetCamera().GetPosition();

        // The player stands on the ray 8 from the camera; the others near
        // the ray (before the camera, between it and the player, beyond
        // 100 of the player) or about the player.
        const matVector3 playerAt = origin + direction * 8.0f;
        EntityBody& player = *Place(1, playerAt - matVector3(0.0f, 0.9f, 0.0f), 1.8f, true, true).body;
        const int count = 1 + int(random() % 500);
        for (int i = 0; i < count; ++i) {
            matVector3 at;
            if (i % 2 == 0) {
                const float t = uniform(-20.0f, 130.0f);
                at = origin + direction * t + matVector3(uniform(-2.0f, 2.0f), uniform(-2.0f, 1.0f), uniform(-2.0f, 2.0f));
            } else {
                at = playerAt + matVector3(uniform(-40.0f, 40.0f), uniform(-3.0f, 3.0f), uniform(-40.0f, 40.0f));
            }
            const float size = uniform(0.3f, 2.0f);
            // No box may hold the camera: its faces would not be met.
            const matVector3 d = at + matVector3(0.0f, size * 0.5f, 0.0f) - camera;
            if (std::fabs(d.x) < size && std::fabs(d.y) < size && std::fabs(d.z) < size)
                continue;
            Place(uint64_t(100 + i), at, size, random() % 4 != 0, random() % 3 != 0);
        }
        BuildTree();
        UserController controller(sceneView.get(), &player);

        // The direct target by hand.
        const float minimum = Dot(player.GetPosition() - camera, player.GetPosition() - camera);
        const EntityBody* expected = nullptr;
        float best = 100.0f, second = 1e30f;
        for (const Placed& p : placed) {
            const EntityBody* b = p.body;
            const matVector3 at = b->GetPosition();
            if (b == &player || !b->IsPickable() || !(Dot(at - camera, at - camera) > minimum) ||
                Dot(at - player.GetPosition(), at - player.GetPosition()) > 10000.0f)
                continue;
            const float t = Slab(origin, direction, p.low, p.high);
            if (t < 0.0f)
                continue;
            if (t < best) {
                second = best;
                best = t;
                expected = b;
            } else {
                second = std::min(second, t);
            }
        }
        Morvane::EntityBodyBase* found = controller.FindDirectTarget();
        // Two boxes met within a hair of each other may go either way.
        if (expected && second - best < 1e-3f)
            EXPECT_NE(found, nullptr);
        else
            EXPECT_EQ(found, expected) << "expected " << (expected ? expected->GetEntityId() : 0) << ", found "
                                       << (found ? found->GetEntityId() : 0);
        hits += expected != nullptr;

        // The cone targets by hand, as sets of ids.
        const float range = uniform(5.0f, 60.0f), angle = uniform(0.2f, 2.5f);
        controller.StartConeTarget(range, angle, 3);
        std::vector<EntityBody*> cone;
        controller.GetConeTargets(cone);
        std::set<uint64_t> got, want;
        for (EntityBody* b : cone)
            got.insert(b->GetEntityId());
        const matVector3 from = player.GetPosition() + matVector3(0.0f, 1.5f, 0.0f);
        const matVector3 look = controller.GetLookVector();
        const float half = angle * 0.5f;
        for (const Placed& p : placed) {
            const EntityBody* b = p.body;
            if (!b->TestFlags(0x10))
                continue;
            const matVector3 d = b->GetPosition() - from;
            const float s = Dot(d, d);
            bool in = s <= 2.0f * 2.0f;
            if (!in && s <= range * range) {
                float off = 0.0f;
                if (s > 0.01f) {
                    const float c = Dot(d, look) / (std::sqrt(Dot(look, look)) * std::sqrt(s));
                    if (std::fabs(c - 1.0f) >= 0.001f)
                        off = std::fabs(std::acos(std::clamp(c, -1.0f, 1.0f)));
                }
                off -= half;
                const float distance = std::sqrt(s);
                if (off > 0.0f && distance <= 4.0f) {
                    const float m = 0.7853982f - half;
                    off -= m - m * distance / 4.0f;
                }
                in = off <= 0.0f;
            }
            if (in)
                want.insert(b->GetEntityId());
        }
        EXPECT_EQ(got, want);
        coneFinds += int(want.size());
    }
    // The scenes are worth comparing: some rays meet a target, some cones
    // hold more than the player.
    EXPECT_GT(hits, 0);
    EXPECT_GT(coneFinds, 8);
    Clear();
}

// A ridge across a terrain of 8 x 8 samples 4 apart over 0..28 (heights 0,
// 0, 0, 8, 8, 0, 0, 0 along x, the same along z: the ground's height is a
// function of x alone, whichever way its cells are split).
float Ridge(float x, float z)
{
    if (x < 0.0f || x > 28.0f || z < 0.0f || z > 28.0f)
        return -1e30f;
    static const float kHeights[8] = {0, 0, 0, 8, 8, 0, 0, 0};
    const float cell = std::min(x / 4.0f, 6.999f);
    const int i = int(cell);
    return kHeights[i] + (kHeights[i + 1] - kHeights[i]) * (cell - float(i));
}

// Where the ray first goes under the ridge within 100, or 100.
float GroundAlong(const matVector3& origin, const matVector3& direction)
{
    const auto under = [&](float t) {
        const matVector3 p = origin + direction * t;
        return p.y <= Ridge(p.x, p.z);
    };
    for (float t = 0.0f; t < 100.0f; t += 0.01f) {
        if (!under(t + 0.01f))
            continue;
        float lo = t, hi = t + 0.01f;
        for (int k = 0; k < 30; ++k) {
            const float mid = 0.5f * (lo + hi);
            (under(mid) ? hi : lo) = mid;
        }
        return hi;
    }
    return 100.0f;
}

class TerrainDifferential : public TargetingDifferential {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        TargetingDifferential::SetUp();
        stoFileUtils::CreateDirectory("terrain_data", false);
        assSearchPaths::Instance().AddPath("terrain_data", ".*");
        files = new assFileNameResolver();
        manager->AddResolver(files);
        terraintest::HeaderFields h;
        h.max[0] = h.max[2] = 28.0f;
        h.max[1] = 40.95f;
        h.spacing = 4.0f;
        h.piecesX = h.piecesZ = 2;
        terraintest::WriteBytes(std::string(terraintest::kDir) + terraintest::HeaderName(0x2a, 3),
                                terraintest::HeaderBytes(h));
        {
            terraintest::DirManager writer(true);
            Morvane::TerrainManagerBase::InitParams params;
            params.cacheLimit = 8388608;
            params.terrainId = 0x2a;
            params.terrainNumber = 3;
            ASSERT_EQ(writer.Initialize(params), 0);
            for (int z = 0; z < 8; ++z)
                for (int x = 0; x < 8; ++x) {
                    Morvane::TerrainSample sample;
                    ASSERT_TRUE(writer.GetSample(Morvane::TerrainPoint(x, z), sample));
                    sample.position.y = Ridge(float(x) * 4.0f, 0.0f);
                    sample.flags[0] = sample.flags[1] = true;
                    Morvane::TerrainPiece* piece =
                        writer.AcquirePieceWrite(writer.GetPieceId(Morvane::TerrainPoint(x, z)));
                    ASSERT_NE(piece, nullptr);
                    piece->SetSample(writer.GetLocalPoint(Morvane::TerrainPoint(x, z)), sample);
                    writer.ReleasePiece(piece);
                }
            writer.FlushCache();
        }
        Morvane::TerrainManagerClient::InitParams params;
        params.cacheLimit = 8388608;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        ASSERT_EQ(world->GetTerrainManager().Initialize(params), 0);
        ASSERT_TRUE(world->GetTerrainManager().IsInitialized());
    }
    void TearDown() override
    {
        if (world)
            world->GetTerrainManager().Free();
        if (files) {
            manager->RemoveResolver(files);
            delete files;
        }
        assSearchPaths::Instance().Clear();
        TargetingDifferential::TearDown();
    }
    assFileNameResolver* files = nullptr;
};

TEST_F(TerrainDifferential, TheCursorsRayEndsAtTheGround)
{
    gfxView& view = *sceneView->GetView();
    std::mt19937 random(961);
    const auto uniform = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    int hidden = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Clear();
        // From before the ridge, looking across it and down.
        matQuaternion turn;
        turn.FromYPR(1.5707964f + uniform(-0.3f, 0.3f), uniform(0.3f, 0.7f), 0.0f);
        view.GetCamera().SetOrientation(turn);
        view.GetCamera().SetPosition(matVector3(uniform(-4.0f, 0.0f), uniform(4.0f, 8.0f), uniform(10.0f, 18.0f)));
        const int pixel[2] = {0, 0};
        matVector3 origin, direction;
        view.ScreenToRay(pixel, origin, direction);
        direction = direction * (1.0f / std::sqrt(Dot(direction, direction)));
        const matVector3 camera = view.GetCamera().GetPosition();
        const float ground = GroundAlong(origin, direction);

        const matVector3 playerAt = origin + direction * 4.0f;
        EntityBody& player = *Place(1, playerAt - matVector3(0.0f, 0.9f, 0.0f), 1.8f, true, true).body;
        // Few enough that the nearest box often lies beyond the ground.
        for (int i = 0; i < 30; ++i) {
            const float t = uniform(5.0f, 60.0f);
            const matVector3 at =
                origin + direction * t + matVector3(uniform(-2.0f, 2.0f), uniform(-2.0f, 1.0f), uniform(-2.0f, 2.0f));
            Place(uint64_t(100 + i), at, uniform(0.3f, 1.5f), random() % 4 != 0, true);
        }
        BuildTree();
        UserController controller(sceneView.get(), &player);

        const float minimum = Dot(player.GetPosition() - camera, player.GetPosition() - camera);
        const EntityBody* expected = nullptr;
        const EntityBody* open = nullptr;  // without the ground
        float best = 1e30f, bestOpen = 1e30f, second = 1e30f;
        for (const Placed& p : placed) {
            const EntityBody* b = p.body;
            const matVector3 at = b->GetPosition();
            if (b == &player || !b->IsPickable() || !(Dot(at - camera, at - camera) > minimum) ||
                Dot(at - player.GetPosition(), at - player.GetPosition()) > 10000.0f)
                continue;
            const float t = Slab(origin, direction, p.low, p.high);
            if (t < 0.0f || t >= 100.0f)
                continue;
            if (t < bestOpen) {
                bestOpen = t;
                open = b;
            }
            if (t >= ground)
                continue;
            if (t < best) {
                second = best;
                best = t;
                expected = b;
            } else {
                second = std::min(second, t);
            }
        }
        Morvane::EntityBodyBase* found = controller.FindDirectTarget();
        // A box met within a hair of another or of the ground may go either
        // way.
        if ((expected && second - best < 1e-2f) || std::fabs(bestOpen - ground) < 1e-2f)
            continue;
        EXPECT_EQ(found, expected) << "expected " << (expected ? expected->GetEntityId() : 0) << ", found "
                                   << (found ? found->GetEntityId() : 0) << ", ground at " << ground;
        hidden += open != expected;
    }
    // Some rounds' nearest box lay beyond the ground.
    EXPECT_GT(hidden, 0);
    Clear();
}

}  // namespace usercontroller_targeting_differential_test
