// The plain body container: its lists, the distance-fade opacity of each
// culling layer, dimensions, and culling a view with the fade reaching the
// pieces only when it changed.
#include "scene_fixture.h"
#include "support/body_fixture.h"
#include "client/mv/graphics/bodycontainer.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::BodyContainer;
using Morvane::SceneBody;

using scenetest::TranslucentMapper;

// Lets a test choose the frame number that culling is expected to stamp on visible bodies.
class World : public Morvane::WorldSceneManager {
public:
    void SetFrame(int frame) { m_frameCounter = frame; }
};

class BodyContainerTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        phases->AddMapper(new TranslucentMapper);
        // The pixel shader returns MatDiffuse unchanged, so the fade has a parameter to land in,
        // and its fourth component can be read back as the opacity. Body() loads this effect by
        // name, so it must be added before the first body is made.
        AddEffect("fade.fx", R"(
float4x4 gWorld : World;
float4 MatDiffuse : Diffuse = {1, 1, 1, 1};
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)");
        quality = std::make_unique<Morvane::VisualQuality>();
        view.reset(new gfxView);
        view->SetSize(64, 64);
    }
    void TearDown() override
    {
        // The bodies go first, while the view, the quality settings and the base fixture they were
        // made under still exist.
        for (SceneBody* b : bodies)
            b->Destroy();
        bodies.clear();
        view.reset();
        quality.reset();
        BodyFixture::TearDown();
    }
    // A scene body around one box whose bounds radius is 1, at (0, 0, z).
    SceneBody* Body(float z, int layer = 1)
    {
        gfxBody* g = new gfxBody;
        // A cube of edge e has a half diagonal of e * sqrt(3) / 2, so an edge of 2 / sqrt(3) gives
        // a bounding radius of exactly 1.
        gfxGeometryPiece* piece = Box(matVector3(0, 0, 0), 2.0f / std::sqrt(3.0f));
        EXPECT_GE(piece->GetEffect().Load(assId("fade.fx")), 0);
        g->AddPiece(piece);
        g->EditTransform(~0u).SetPosition(matVector3(0, 0, z));
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->SetCullingLayerType(layer);
        // Listing the body here is what gets it destroyed in TearDown; containers in the tests
        // come and go without ending its life.
        bodies.push_back(s);
        return s;
    }

    std::unique_ptr<Morvane::VisualQuality> quality;
    std::vector<SceneBody*> bodies;
};

TEST_F(BodyContainerTest, OpacityFadesOverTheLastTenthOfTheLayersDistance)
{
    // The table below relies on a radius of 1, so that is checked before any row runs.
    BodyContainer c;
    SceneBody* probe = Body(0);
    ASSERT_NEAR(probe->GetGfxBody()->GetBounds().GetRadius(), 1.0f, 1e-5f);
    // The values fit a distance measured to the near side of the body. Layer 4 at 10.5 less the
    // radius is 9.5, halfway through its fade from 9 to 10, hence 0.5. Layer 2 at 190 with scale
    // 0.5 is 189 against a limit of 200, hence 11 / 20 = 0.55. Layer 6 is hidden even at 1, while
    // layers 0, 1, 12 and -3 do not fade at 5000.
    const struct {
        int layer;
        float distance;
        float scale;
        float opacity;
    } rows[] = {
        {4, 9.5f, 1, 1},      {4, 10.5f, 1, 0.5f},  {4, 11, 1, 0},         {4, 30, 1, 0},
        {4, 8, 1, 1},         {6, 1, 1, 0},         {0, 5000, 1, 1},       {1, 5000, 1, 1},
        {12, 5000, 1, 1},     {-3, 5000, 1, 1},     {3, 95, 1, 0.6f},      {5, 24, 1, 0.8f},
        {7, 48, 1, 0.6f},     {11, 70, 1, 0.8f},    {2, 190, 0.5f, 0.55f}, {8, 120, 0.5f, 0.48f},
        {9, 145, 0.5f, 0.4f}, {10, 170, 0.5f, 0.342857f}, {2, 5000, -1, 1},
    };
    for (const auto& r : rows) {
        SceneBody* b = Body(r.distance, r.layer);
        quality->SetFadeDistanceScale(r.scale);
        EXPECT_NEAR(c.ComputeOpacity(view.get(), b), r.opacity, 1e-4f)
            << "layer " << r.layer << " at " << r.distance << " scale " << r.scale;
    }
    // Without pieces there are no bounds: never faded.
    auto* empty = new SceneBody;
    empty->Acquire();
    empty->SetGfxBody(new gfxBody);
    empty->SetCullingLayerType(4);
    bodies.push_back(empty);
    EXPECT_EQ(c.ComputeOpacity(view.get(), empty), 1.0f);
    // A missing view gives 0 even for the body without bounds, which has just given 1 with a view.
    EXPECT_EQ(c.ComputeOpacity(nullptr, empty), 0.0f);
    // Dimensions: -2 never, -1 always, others only in their own.
    SceneBody* far = Body(10.5f, 4);
    far->SetDimension(-2);
    EXPECT_EQ(c.ComputeOpacity(view.get(), far), 0.0f);
    far->SetDimension(3);
    EXPECT_EQ(c.ComputeOpacity(view.get(), far), 0.0f);
    c.SetCurrentDimension(3);
    EXPECT_NEAR(c.ComputeOpacity(view.get(), far), 0.5f, 1e-4f);
    far->SetDimension(-1);
    EXPECT_NEAR(c.ComputeOpacity(view.get(), far), 0.5f, 1e-4f);
    c.SetDistanceFadingEnabled(false);
    EXPECT_EQ(c.ComputeOpacity(view.get(), far), 1.0f);
}

TEST_F(BodyContainerTest, CullingKeepsWhatTheViewSeesAndStampsIt)
{
    World world;
    // Any number but 0 will do, since bodies that are not seen are expected to keep a stamp of 0.
    world.SetFrame(7);
    BodyContainer c;
    // With radius 1 and layer 4 ending at 10, the near sides lie at 4, 9.5 and 10.5: full, half
    // and no opacity. The fourth body is in front of the camera but in the layer that is always
    // hidden, and the fifth is dropped by the frustum, not by its fade.
    SceneBody* near = Body(5, 4);
    SceneBody* fading = Body(10.5f, 4);
    SceneBody* gone = Body(11.5f, 4);
    SceneBody* never = Body(5, 6);
    SceneBody* behind = Body(-20, 1);
    for (SceneBody* b : {near, fading, gone, never, behind}) {
        c.AddBody(b);
        b->SetInWorld(&world);
    }
    std::vector<SceneBody*> visible;
    // Before the first cull every added body counts as visible, including those the cull is about
    // to drop.
    c.GetVisibleBodies(visible);
    EXPECT_EQ(visible.size(), 5u);
    c.Cull(view.get());
    visible.clear();
    c.GetVisibleBodies(visible);
    EXPECT_EQ(visible, (std::vector<SceneBody*>{near, fading}));
    EXPECT_EQ(near->GetVisibilityStamp(), 7);
    EXPECT_EQ(fading->GetVisibilityStamp(), 7);
    EXPECT_EQ(gone->GetVisibilityStamp(), 0);
    EXPECT_EQ(behind->GetVisibilityStamp(), 0);
    EXPECT_NEAR(fading->GetFadeOpacity(), 0.5f, 1e-4f);
    EXPECT_EQ(near->GetFadeOpacity(), 1.0f);
    // The fade reached the pieces: alpha 0.5 in the diffuse colour; an
    // unchanged fade leaves the pieces alone.
    auto alpha = [](SceneBody* b) {
        float diffuse[4] = {};
        EXPECT_EQ(b->GetGfxBody()->GetPiece(0)->GetEffect().GetVector("MatDiffuse", diffuse), 0);
        return diffuse[3];
    };
    EXPECT_NEAR(alpha(fading), 0.5f, 1e-4f);
    EXPECT_EQ(alpha(near), 1.0f);
    effEffectImpl* instance = fading->GetGfxBody()->GetPiece(0)->GetEffect().GetImpl();
    // An alpha of 0.25 is one the fade would not produce here. If the second cull wrote the
    // unchanged fade of 0.5 again, this mark would be lost.
    const float mark[4] = {1, 1, 1, 0.25f};
    fading->GetGfxBody()->GetPiece(0)->GetEffect().SetVector("MatDiffuse", mark);
    // Taken after the write, so the comparison below covers only what the cull does to the effect
    // instance.
    instance = fading->GetGfxBody()->GetPiece(0)->GetEffect().GetImpl();
    c.Cull(view.get());
    EXPECT_EQ(alpha(fading), 0.25f);
    EXPECT_EQ(fading->GetGfxBody()->GetPiece(0)->GetEffect().GetImpl(), instance);
    // Out of its list but still held: removing answers true once.
    EXPECT_TRUE(c.RemoveBody(gone));
    EXPECT_FALSE(c.RemoveBody(gone));
    std::vector<SceneBody*> all;
    c.GetAllBodies(all);
    EXPECT_EQ(all, (std::vector<SceneBody*>{near, fading, never, behind}));
    // A removal shows in the visible list at once, without another cull.
    EXPECT_TRUE(c.RemoveBody(near));
    visible.clear();
    c.GetVisibleBodies(visible);
    EXPECT_EQ(visible, (std::vector<SceneBody*>{fading}));
    // The world is local to this test while the bodies live until TearDown, so they must let go of
    // it before it is destroyed.
    for (SceneBody* b : {near, fading, gone, never, behind})
        b->SetInWorld(nullptr);
}

TEST_F(BodyContainerTest, TakingBodiesOutKeepsTheOrderOfAdditionAsAPlainListWould)
{
    // "+X" adds, "-X" removes, "c" culls; the lists follow a plain list
    // searched from the front, a body held twice included. A to H are in
    // view, Z behind the camera.
    struct Row {
        const char* what;
        // In the first row the list A B A C becomes B A C, then B C, and the third removal of A
        // must answer false.
        std::vector<std::string> ops;
    } rows[] = {
        {"a body held twice leaves from its first place first", {"+A", "+B", "+A", "+C", "-A", "-A", "-A"}},
        {"out after a cull, then back", {"+A", "+B", "+C", "c", "-B", "+B", "-A", "+A"}},
        {"not visible when it leaves, visible when it comes back", {"+A", "+Z", "c", "-Z", "+Z", "c", "-Z"}},
        {"more holes than a quarter",
         {"+A", "+B", "+C", "+D", "+E", "+F", "+G", "+H", "-B", "-D", "-F", "+B", "-H", "-A", "+D", "c", "-C", "-E"}},
    };
    // One body per letter serves all the rows; each row starts with an empty container of its own.
    std::map<char, SceneBody*> named;
    for (char n : std::string("ABCDEFGH"))
        named[n] = Body(5, 1);
    named['Z'] = Body(-20, 1);
    for (const Row& row : rows) {
        BodyContainer c;
        std::vector<SceneBody*> all, visible;
        // Erases only the first match and tells whether there was one, which is the behaviour
        // expected of RemoveBody for a body held twice.
        auto erase = [](std::vector<SceneBody*>& v, SceneBody* b) {
            auto it = std::find(v.begin(), v.end(), b);
            if (it == v.end())
                return false;
            v.erase(it);
            return true;
        };
        for (size_t k = 0; k < row.ops.size(); ++k) {
            const std::string& op = row.ops[k];
            SCOPED_TRACE(::testing::Message() << row.what << ", step " << k + 1 << " " << op);
            if (op == "c") {
                c.Cull(view.get());
                // A cull rebuilds the visible list from the full list, so a body that was removed
                // and added again appears at its new place in the order.
                visible.clear();
                for (SceneBody* b : all)
                    if (b != named['Z'])
                        visible.push_back(b);
            } else if (op[0] == '+') {
                c.AddBody(named[op[1]]);
                all.push_back(named[op[1]]);
                // A new body is visible until the next cull decides otherwise, and that includes Z
                // behind the camera.
                visible.push_back(named[op[1]]);
            } else {
                const bool held = erase(all, named[op[1]]);
                // After a cull Z is held but not visible, so this may find nothing; only the
                // result for the full list is compared with RemoveBody.
                if (held)
                    erase(visible, named[op[1]]);
                EXPECT_EQ(c.RemoveBody(named[op[1]]), held);
            }
            std::vector<SceneBody*> got;
            c.GetAllBodies(got);
            EXPECT_EQ(got, all);
            got.clear();
            c.GetVisibleBodies(got);
            EXPECT_EQ(got, visible);
            EXPECT_EQ(c.GetNumBodies(), all.size());
            EXPECT_EQ(c.GetNumVisibleBodies(), visible.size());
        }
    }
}

// A body leaves a body list in one step however long it is: N and 8N
// bodies leave newest first (the far end for a search from the front);
// then, each held twice in a row, every body leaves twice, its next place
// the one after.
TEST_F(BodyContainerTest, LeavingABodyListCostsOneStepABodyAtAnyCount)
{
    for (const size_t n : {1000, 8000}) {
        SCOPED_TRACE(n);
        std::vector<SceneBody> bodies(n);
        // Both settings must meet the same step count, so the choice of when to index may not make
        // removal slower.
        for (const bool indexAtOnce : {true, false}) {
            Morvane::BodyList list(indexAtOnce);
            for (SceneBody& b : bodies)
                list.PushBack(&b);
            // The decrement sits in the condition because the index is unsigned: the loop runs
            // from n - 1 down to 0 and stops without wrapping.
            for (size_t i = n; i-- > 0;)
                ASSERT_TRUE(list.Remove(&bodies[i]));
            EXPECT_TRUE(list.Empty());
            // The count is the total over all the removals. A search from the front would need n +
            // (n - 1) + ... + 1 steps, 500500 for 1000 bodies, where 1000 are allowed.
            EXPECT_EQ(list.GetSearchSteps(), n);
        }
        Morvane::BodyList twice;
        for (SceneBody& b : bodies) {
            twice.PushBack(&b);
            twice.PushBack(&b);
        }
        for (size_t i = n; i-- > 0;) {
            ASSERT_TRUE(twice.Remove(&bodies[i]));
            ASSERT_TRUE(twice.Remove(&bodies[i]));
        }
        EXPECT_TRUE(twice.Empty());
        // Each of the two removals of a body may cost one step, so 1000 bodies give 2000. Finding
        // the second place by searching again would exceed that.
        EXPECT_EQ(twice.GetSearchSteps(), 2 * n);
    }
}

}  // namespace
