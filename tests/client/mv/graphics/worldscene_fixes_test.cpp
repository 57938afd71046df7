// The world scene's edges: a body taken out of the world and destroyed in
// one call, and the calls made without the object they need, each reported
// and answered safely.
#include "scene_fixture.h"
#include "support/body_fixture.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::GraphicsUtil;
using Morvane::SceneBody;
using Morvane::WorldSceneManager;

using scenetest::Heard;

// Adds one to the test's counter when the body is actually deleted, which can come later than its
// destruction while references remain. The count lives outside the body, so it can still be read
// once the body is gone, and it has to outlive the body.
struct DeletionCountedBody : SceneBody {
    explicit DeletionCountedBody(int* deleted) : m_deleted(deleted) {}
    ~DeletionCountedBody() override { ++*m_deleted; }
    int* m_deleted;
};

class WorldSceneFixesTest : public scenetest::WorldSceneFixture {
protected:
    // Asks the container afresh on each call, so the result shows what is filed at that moment. It
    // dereferences the container, so the scene must have been initialised first.
    std::vector<SceneBody*> Held() const
    {
        std::vector<SceneBody*> all;
        scene->GetBodyContainer()->GetAllBodies(all);
        return all;
    }
};

TEST_F(WorldSceneFixesTest, RemovingFromTheWorldAndDestroyingIsOneCall)
{
    ASSERT_EQ(scene->Initialize(), 0);
    Heard heard;
    scene->AddListener(&heard);
    int deleted = 0;

    // Another holder keeps the destroyed body until it lets go.
    SceneBody* held = Body(new DeletionCountedBody(&deleted), 5);
    scene->AddBody(held);
    // This second reference is what makes it legal to read the body after the destroying call.
    // Without it, the checks below would touch a deleted object.
    held->Acquire();
    SceneBody::RemoveFromWorldAndDestroy(held, scene.get());
    EXPECT_EQ(heard.removed, (std::vector<SceneBody*>{held}));
    EXPECT_TRUE(Held().empty());
    // The ties to the world, the scene manager's data and the engine body are all gone while the
    // object still exists, so they are dropped by the call and not by the destructor.
    EXPECT_EQ(held->GetWorld(), nullptr);
    EXPECT_EQ(held->GetSceneManagerData(), nullptr);
    EXPECT_TRUE(held->IsDestroyed());
    EXPECT_EQ(held->GetGfxBody(), nullptr);
    EXPECT_EQ(deleted, 0);
    held->Release();
    EXPECT_EQ(deleted, 1);

    // The creator's reference alone: the call ends the body.
    SceneBody* only = Body(new DeletionCountedBody(&deleted), 6);
    scene->AddBody(only);
    // No extra reference was taken here, so the pointer dangles after this call. From here the
    // test reads only the counter, the container and the number of removals heard.
    SceneBody::RemoveFromWorldAndDestroy(only, scene.get());
    EXPECT_EQ(deleted, 2);
    // The list was not cleared after the first half, so 2 is one removal for each of the two
    // bodies.
    EXPECT_EQ(heard.removed.size(), 2u);
    EXPECT_TRUE(Held().empty());
    // This has to come before the deliberate misuse below, whose reports would be counted too. The
    // log is not cleared in this test, which is why the next counts run 1, then 2.
    EXPECT_EQ(Reports("MV_REQUIRE"), 0);
    EXPECT_EQ(Reports("destructor"), 0);

    // Without a body nothing happens; without a manager the body is still
    // destroyed, out of its own world.
    SceneBody::RemoveFromWorldAndDestroy(nullptr, scene.get());
    EXPECT_EQ(Reports("MV_REQUIRE(body && manager)"), 1);
    SceneBody* orphan = Body(new DeletionCountedBody(&deleted), 7);
    scene->AddBody(orphan);
    SceneBody::RemoveFromWorldAndDestroy(orphan, nullptr);
    EXPECT_EQ(Reports("MV_REQUIRE(body && manager)"), 2);
    EXPECT_EQ(deleted, 3);
    // The body was filed in the scene and no manager was passed, yet the container must not keep a
    // pointer to the deleted body.
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(Reports("destructor"), 0);
    // The scene belongs to the fixture and outlives this local listener, so the listener is
    // unregistered before it goes out of scope.
    scene->RemoveListener(&heard);
}

// Records what it is asked, answering as configured.
struct Asked : GraphicsUtil::ObjPred {
    explicit Asked(bool a) : answer(a) {}
    bool operator()(const Morvane::iSpatialObject&) override
    {
        ++calls;
        return answer;
    }
    bool answer;
    int calls = 0;
};

struct Visited : GraphicsUtil::ObjFunc {
    void operator()(Morvane::iSpatialObject&) override { ++calls; }
    int calls = 0;
};

TEST_F(WorldSceneFixesTest, CallsWithoutWhatTheyNeedAreReportedAndAnsweredSafely)
{
    ASSERT_EQ(scene->Initialize(), 0);
    Heard heard;
    scene->AddListener(&heard);
    int deleted = 0;
    SceneBody* body = Body(new DeletionCountedBody(&deleted), 5);
    scene->AddBody(body);
    // Drops the notification of the valid body, so that an empty list in the first row proves that
    // adding null announced nothing.
    heard.added.clear();
    Morvane::BodyContainerAABSP* container = scene->GetBodyContainer();
    view.reset(new gfxView);
    view->SetSize(64, 64);
    view->GetCamera().SetPosition(matVector3(0, 0, -20));
    // Fills the visible list with the one body. The row that culls without a view later expects
    // this same list to be still in place.
    container->Cull(view.get());
    std::vector<SceneBody*> seen;
    container->GetVisibleBodies(seen);
    ASSERT_EQ(seen, (std::vector<SceneBody*>{body}));
    auto* object = new Morvane::SpatialObjectSceneBody(body);
    // A value other than 0 and 1, so a cull that wrote either extreme would show. It is exact in
    // binary, so the rows can compare it with ==.
    body->SetFadeOpacity(0.75f);

    struct Row {
        const char* call;
        // Text looked for in the log. Some rows give only the start of the condition, so the
        // spelling of the null operand does not matter.
        const char* report;
        std::function<bool()> safe;  // runs the call; true when its answer and state are safe
    };
    // The rows run in order on one shared scene, body and view, captured by reference. Each must
    // leave them as it found them, since later rows again expect one body held and a fade of 0.75.
    const Row rows[] = {
        {"the scene's AddBody(null)", "MV_REQUIRE(pBody != ",
         [&] {
             scene->AddBody(nullptr);
             return Held() == std::vector<SceneBody*>{body} && heard.added.empty();
         }},
        {"the scene's RemoveBody(null)", "MV_REQUIRE(pBody != ",
         [&] { return !scene->RemoveBody(nullptr) && heard.removed.empty() && Held().size() == 1; }},
        {"EnumerateBodies before initialisation", "MV_REQUIRE(m_pBodyContainer)",
         [&] {
             struct Count : WorldSceneManager::Callback {
                 int calls = 0;
                 bool operator()(SceneBody*) override { return ++calls, true; }
             } count;
             // A separate manager that is never initialised, because the fixture's scene already
             // has its container.
             WorldSceneManager bare;
             bare.EnumerateBodies(&count);
             return count.calls == 0;
         }},
        {"ComputeOpacity without a view", "MV_REQUIRE(pView && pBody)",
         [&] { return container->ComputeOpacity(nullptr, body) == 0.0f; }},
        {"ComputeOpacity without a body", "MV_REQUIRE(pView && pBody)",
         [&] { return container->ComputeOpacity(view.get(), nullptr) == 0.0f; }},
        {"the container's AddBody(null)", "MV_REQUIRE(pBody && pBody->GetSceneManagerData() == ",
         [&] {
             container->AddBody(nullptr);
             return Held().size() == 1;
         }},
        {"a frustum cull without a view", "MV_REQUIRE(view)",
         [&] {
             container->CullVisibleBodies(nullptr, nullptr, nullptr);
             std::vector<SceneBody*> v;
             container->GetVisibleBodies(v);
             return v == std::vector<SceneBody*>{body};
         }},
        {"the distance cull without container and view", "MV_REQUIRE(m_bc && m_view)",
         [&] {
             GraphicsUtil::DistanceCullObjs p(nullptr, nullptr);
             return !p(*object) && body->GetFadeOpacity() == 0.75f;
         }},
        {"the distance cull without a view", "MV_REQUIRE(m_bc && m_view)",
         [&] {
             GraphicsUtil::DistanceCullObjs p(container, nullptr);
             return !p(*object) && body->GetFadeOpacity() == 0.75f;
         }},
        {"the occlusion check without a container", "MV_REQUIRE(m_bodyContainer)",
         [&] {
             GraphicsUtil::CheckDynamicOcclusionTesting p(nullptr);
             return !p(*object);
         }},
        {"occlusion testing without a container", "MV_REQUIRE(m_bodyContainer)",
         [&] {
             GraphicsUtil::PerformDynamicOcclusionTesting p(nullptr);
             // Besides the answer, the three counters must stay at 0 and the body must have no
             // query, so nothing was started before the missing container was noticed.
             return !p(*object) && p.m_tested == 0 && p.m_submitted == 0 && p.m_occluded == 0 &&
                    container->LookupOcclusionQuery(body).query == nullptr;
         }},
        {"AND without its first predicate", "MV_REQUIRE(m_p1 && m_p2)",
         [&] {
             Asked yes(true);
             GraphicsUtil::Pred_AND p(nullptr, &yes);
             // Zero calls show that both operands are checked before either is asked. The next row
             // repeats this with the missing one second.
             return !p(*object) && yes.calls == 0;
         }},
        {"AND without its second predicate", "MV_REQUIRE(m_p1 && m_p2)",
         [&] {
             Asked yes(true);
             GraphicsUtil::Pred_AND p(&yes, nullptr);
             return !p(*object) && yes.calls == 0;
         }},
        {"a composition without its first functor", "MV_REQUIRE(m_f1 && m_f2)",
         [&] {
             Visited f;
             GraphicsUtil::Compose2Func c(nullptr, &f);
             c(*object);
             // Unlike the AND predicate, a composition that lacks one functor still runs the
             // other, exactly once.
             return f.calls == 1;
         }},
        {"a composition without its second functor", "MV_REQUIRE(m_f1 && m_f2)",
         [&] {
             Visited f;
             GraphicsUtil::Compose2Func c(&f, nullptr);
             c(*object);
             return f.calls == 1;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.call);
        // Cleared for each row, so that the counts below belong to this call alone.
        log.clear();
        EXPECT_TRUE(r.safe());
        EXPECT_EQ(Reports(r.report), 1);
        // The expected text itself contains this prefix, so a count of 1 here as well means that
        // no other report came with it. A row that reported twice would give 2.
        EXPECT_EQ(Reports("MV_"), 1) << "one report, and only the expected one";
    }
    // The wrapper goes before the body it was built on. The body then leaves the scene and is
    // destroyed, and a count of 1 shows that no row left a reference behind to keep it alive.
    delete object;
    EXPECT_TRUE(scene->RemoveBody(body));
    body->Destroy();
    EXPECT_EQ(deleted, 1);
    scene->RemoveListener(&heard);
}

}  // namespace
