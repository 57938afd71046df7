// Scene bodies: flags, the attachments their art names, relevance, opacity,
// overlays and extra entries, their life without a world, and their
// spatial objects.
#include "client/mv/gameclient/frameclock.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/costumeaccessory.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/bodycplightasset.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "shared/mv/util/log.h"
#include "support/body_fixture.h"

#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Morvane::SceneBody;

namespace {

// Diffuse and depth writes by semantic, as the material operations find them.
const char* const kTintEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse : Diffuse = {1, 1, 1, 1};
float4 MatAmbient : Ambient = {1, 1, 1, 1};
float4 MatEmissive = {0, 0, 0, 1};
bool gZWrite : ZWriteEnable = true;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return MatDiffuse + MatAmbient + MatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { ZWriteEnable = <gZWrite>; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

using scenetest::TranslucentMapper;

// Records attachments; "bad" fails as the real manager does, with 0.
class Particles : public Morvane::ParticleSystemManager {
public:
    // The request is recorded before the result is chosen, so a failed asset shows up in `added`
    // too. `next` advances on success alone: the requests sparks, bad, smoke return 1, 0, 2.
    int AddParticleToCP(const assId& asset, SceneBody*, gfxBody*, int cpId, bool) override
    {
        added.emplace_back(cpId, asset.GetNameText());
        return std::string(asset.GetNameText()) == "bad" ? 0 : next++;
    }
    // Takes whatever id it is given, 0 included, so a test can compare the exact order in which a
    // body ends its systems.
    void DestroyParticleSystem(int id) override { destroyed.push_back(id); }
    std::vector<std::pair<int, std::string>> added;
    std::vector<int> destroyed;
    int next = 1;
};

// Writes the frame counter directly, so a test can set it against a body's visibility stamp
// without drawing any frames.
class World : public Morvane::WorldSceneManager {
public:
    void SetFrame(int frame) { m_frameCounter = frame; }
};

// Counts its own deletions in an int that belongs to the test. The count can then be read after
// the body is gone, and the int has to outlive every body that points at it.
struct CountedBody : SceneBody {
    explicit CountedBody(int* deleted) : m_deleted(deleted) {}
    ~CountedBody() override { ++*m_deleted; }
    int* m_deleted;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sets up the body fixture with the tint effect, the "Translucent" phase and a captured log.
// Failed requirements of the code under test end up as lines in `log`, which is why many tests
// close by comparing Reports() with an expected total.
class SceneBodyTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("tint.fx", kTintEffect);
        phases->AddMapper(new TranslucentMapper);
        // The sink keeps a pointer to `log` from here until UninstallLogSink in TearDown.
        scenetest::CaptureLog(&log);
        // The clock is shared by all tests in the process and several of them move it by hand. A
        // time left over from an earlier test would upset the once per second limit on relevance
        // updates.
        Morvane::FrameClock::Get() = Morvane::FrameClock();
    }
    void TearDown() override
    {
        // The member would otherwise keep its reference until the fixture object is destroyed,
        // which is after BodyFixture::TearDown has run.
        tint.Release();
        // Must happen while `log` still exists, because the sink writes through a pointer to it.
        Morvane::UninstallLogSink();
        BodyFixture::TearDown();
    }
    // A box piece drawing with the shared instance of the tint effect.
    gfxGeometryPiece* TintBox(float z)
    {
        // Loaded on the first call and reused afterwards, so all boxes of one test start on the
        // same effect instance. The opacity test relies on that to tell a private copy from the
        // shared one.
        if (!tint.IsValid()) {
            EXPECT_GE(tint.Load(assId("tint.fx")), 0);
            tint.SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        }
        auto* piece = new gfxGeometryPiece;
        // The assignment shares the instance and does not clone it; the piece and `tint` then
        // report the same GetImpl().
        piece->GetEffect() = tint;
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, z), matVector3(1, 1, 1), 1.0f);
        EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
        return piece;
    }
    // A body whose connection points carry the pairs, one point per list.
    static gfxBody* ArtBody(const std::vector<Pairs>& points)
    {
        // Point ids count from 1 in list order, so ArtBody({{}}) yields a single point with id 1
        // and no attributes, which is what the accessory test hangs things on. These ids are
        // separate from the numbers inside attribute texts such as "3,sparks".
        auto* body = new gfxBody;
        phyCPDefinitionGroup group;
        group.Create();
        int32_t id = 1;
        for (const Pairs& pairs : points) {
            phyCPDefinition point(new phyCPDefinitionImpl);
            point->m_id = id++;
            // The pairs keep their order and their duplicates. The light test needs both, since
            // the meaning of a pair there depends on the ones before it.
            point->m_attributes = pairs;
            group->m_points.push_back(point);
        }
        body->SetConnectionPoints(group);
        return body;
    }
    // Finds `text` anywhere in any line kept so far. A test that wants to know about one step only
    // has to clear `log` before it.
    bool Logged(const std::string& text) const
    {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Counts the lines holding "MV_REQUIRE", the mark of a failed requirement. The total runs on
    // through a test, so later expectations include the earlier reports.
    int Reports() const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.find("MV_REQUIRE") != std::string::npos;
        return n;
    }
    // The creator's whole end of a body: Destroy drops its reference.
    static SceneBody* NewBody(gfxBody* body)
    {
        // The reference taken here is the one Destroy gives up. A test that ends with Destroy
        // therefore must not call Release as well, unless it acquired another reference itself.
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(body);
        return s;
    }

    // Filled by the sink from SetUp on; tests may clear it, but it must not go away while the sink
    // is installed.
    std::vector<std::string> log;
    // The instance that TintBox hands out, empty until its first call.
    effEffect tint;
};

TEST_F(SceneBodyTest, NewBodyCastsShadowsOnlyAndOutOfRangeFlagsAreReportedNotThrown)
{
    SceneBody body;
    for (int bit = 0; bit < SceneBody::eBitNumBits; ++bit)
        EXPECT_EQ(body.BitFlagTest(bit), bit == SceneBody::eBitCastsShadow) << bit;
    EXPECT_EQ(Reports(), 0);
    // Neither 9 nor -1 is a valid bit. The set, the clear and the test that follow each log one
    // report, which makes the 3 expected below, and the test answers false.
    body.BitFlagSet(9, true);
    body.BitFlagClear(-1);
    EXPECT_FALSE(body.BitFlagTest(9));
    EXPECT_EQ(Reports(), 3);
    SceneBody other;
    other.BitFlagSet(SceneBody::eBitActor, true);
    other.BitFlagClear(SceneBody::eBitCastsShadow);
    // The copy carries cleared bits over as well as set ones: `body` still had its default shadow
    // bit, and it ends up clear. Merging the two sets of flags would have kept it.
    body.BitFlagCopyFrom(&other);
    EXPECT_TRUE(body.BitFlagTest(SceneBody::eBitActor));
    EXPECT_FALSE(body.BitFlagTest(SceneBody::eBitCastsShadow));
}

TEST_F(SceneBodyTest, ParticleAndAnimationAttachmentsFromTheArt)
{
    // The body is not handed either manager, so it has to find them by itself. Both must exist
    // before NewBody, because setting the engine body is what reads the art.
    Particles particles;
    Morvane::AnimationManager animations;
    // The content does not matter here: the blender gets a clock for the name even though these
    // bytes are no animation.
    resolver->files["walk.anm"] = "not an animation";
    // Keys match in any letter case. A "psys" value needs the form number,name: "sparks" has no
    // number and is skipped, while the leading blank in " 7,smoke" is accepted and gives point 7.
    // The key "other" is ignored although its value has the right form.
    SceneBody* s = NewBody(ArtBody({
        {{"psys", "sparks"}, {"PSYS", "3,sparks"}, {"Psys", "4,bad"}, {"anim", "walk.anm"}},
        {{"psys", " 7,smoke"}, {"ANIM", "run.anm,run.amrk"}, {"other", "9,x"}},
    }));
    const std::vector<std::pair<int, std::string>> expected = {{3, "sparks"}, {4, "bad"}, {7, "smoke"}};
    EXPECT_EQ(particles.added, expected);
    // The failed one keeps its place as id 0.
    EXPECT_EQ(s->GetParticleSystemIds(), (std::vector<int>{1, 0, 2}));
    Morvane::AnimationBlender* blender = s->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    // Both points carry animation pairs, yet a single blender is registered for the body.
    EXPECT_EQ(animations.GetBlenders().size(), 1u);
    EXPECT_NE(blender->FindClock(assId("walk.anm")), nullptr);
    // A value with a comma does not become a clock under its whole text.
    EXPECT_EQ(blender->FindClock(assId("run.anm,run.amrk")), nullptr);
    EXPECT_TRUE(blender->IsDirty());

    s->RemoveParticleSystem(2);
    // An id the body does not hold is not passed on to the manager, so `destroyed` gains only the
    // 2.
    s->RemoveParticleSystem(99);
    EXPECT_EQ(particles.destroyed, (std::vector<int>{2}));
    s->Destroy();
    // Destroy ends what is left in stored order. From {1, 0, 2} the 2 has already gone, so 1 and
    // then 0 follow; the place of the failed system is passed on like any other.
    EXPECT_EQ(particles.destroyed, (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(animations.GetBlenders().empty());
    EXPECT_EQ(Reports(), 0);
}

// The game's light master current, and a light-modifier manager, for a scope.
struct CurrentLights {
    // The members are built before this body runs and destroyed after the destructor's body. The
    // global pointers are thus set only while both objects exist.
    CurrentLights()
    {
        gfxLightManagerBase::MakeCurrent(&master);
        Morvane::LightModifierManager::SetInstance(&modifiers);
    }
    // Clears both globals first; only then do the members themselves go.
    ~CurrentLights()
    {
        Morvane::LightModifierManager::SetInstance(nullptr);
        gfxLightManagerBase::MakeCurrent(nullptr);
    }
    Morvane::LightMaster master;
    Morvane::LightModifierManager modifiers;
};

TEST_F(SceneBodyTest, LightAttachmentsWithTheirPropertyBlocks)
{
    // Has to come before NewBody, since the lights are made while the art is read and are skipped
    // without a current light master.
    CurrentLights current;
    // Being listed makes these three templates count as found, whatever they contain. "missing" is
    // left out on purpose to reach the message checked further down.
    for (const char* name : {"torch", "lamp", "glow"})
        resolver->files[name] = "light";
    resolver->files["lit.geo"] = "x";
    SceneBody* s = NewBody(ArtBody({
        {{"lsys", "2,torch"}, {"BeginLight", ""}, {"Color", "red"}, {"Range", "5"}, {"ENDLIGHT", ""},
         {"lsys", "3,lamp"}, {"Range", "7"}},
        {{"LSYS", "4,glow"}, {"beginlight", ""}, {"Range", "9"}, {"lsys", "5,torch"}},
        {{"lsys", "6,missing"}, {"lsys", "nocomma"}},
    }));
    const auto& lights = s->GetLights();
    // The four are torch at 2, lamp at 3, glow at 4 and torch again at 5. "6,missing" has no file
    // and "nocomma" has no point number, so neither adds a light.
    ASSERT_EQ(lights.size(), 4u);
    auto* torch = dynamic_cast<Morvane::BodyCPLightAsset*>(lights[0]);
    auto* lamp = dynamic_cast<Morvane::BodyCPLightAsset*>(lights[1]);
    auto* glow = dynamic_cast<Morvane::BodyCPLightAsset*>(lights[2]);
    // A failed cast gives null, so this stops the test before the pointers are used.
    ASSERT_TRUE(torch && lamp && glow);
    EXPECT_EQ(torch->GetConnectionPoint(), 2);
    // Stored as "Color" and asked for as "color": property names ignore letter case, as the
    // block's "BeginLight" and "ENDLIGHT" do.
    EXPECT_EQ(torch->GetProperty("color"), "red");
    EXPECT_EQ(torch->GetProperty("Range"), "5");
    // "light" is no lights document: once the loads have ended there is no
    // light, and the overrides stay queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loads are brought to an end by calling Update from this thread. The limit of 60 seconds
    // turns a load that never ends into a failed expectation below and not into a hanging test.
    while (!assAsyncLoadManager::Instance().IsEmpty() && std::chrono::steady_clock::now() < deadline) {
        assAsyncLoadManager::Instance().Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(torch->IsLoadPending());
    EXPECT_FALSE(torch->HasLight());
    EXPECT_EQ(torch->GetProperty("color"), "red");
    // A pair after "lsys" other than "beginlight" is no property.
    EXPECT_EQ(lamp->GetConnectionPoint(), 3);
    EXPECT_EQ(lamp->GetProperty("Range"), "");
    // Without "endlight" every later pair is a property, the next "lsys" too.
    EXPECT_EQ(glow->GetProperty("Range"), "9");
    EXPECT_EQ(glow->GetProperty("lsys"), "5,torch");
    // ... and the scan goes on after glow's "lsys", so that pair is a light as well.
    EXPECT_EQ(dynamic_cast<Morvane::BodyCPLightAsset*>(lights[3])->GetConnectionPoint(), 5);
    EXPECT_TRUE(Logged("The art is referencing a light template that couldn't be found.  The embedded light has "
                       "been disabled. [ can't find missing]"));

    s->Destroy();
    // The message about the missing template is an ordinary log line, so it does not count as a
    // failed requirement.
    EXPECT_EQ(Reports(), 0);
}

TEST_F(SceneBodyTest, NoLightMasterSkipsLights)
{
    // No CurrentLights in this test, so no light master is current when the art is read. The pair
    // is well formed; the missing master alone keeps the light from being made.
    SceneBody* s = NewBody(ArtBody({{{"lsys", "2,torch"}}}));
    EXPECT_TRUE(s->GetLights().empty());
    EXPECT_TRUE(Logged("No active LightMaster"));
    s->Destroy();
}

TEST_F(SceneBodyTest, RelevanceFromDistanceAndScreenShareOncePerSecond)
{
    gfxView view;
    view.SetSize(64, 64);
    view.UpdateProjection();
    const float k = view.GetYScale();
    // `k` divides below, and a scale of zero would make every radius meaningless.
    ASSERT_GT(k, 0.0f);
    struct Row {
        float distance, projected, factor, relevance;
    };
    // relevance = 100 max(1 - 0.04 d', min(k r / d', 1)), d' = d / clamp(factor, 0.001, 4)
    const Row rows[] = {
        {10.0f, 3.0f, 1.0f, 60.0f},  // share 0.3, distance share 0.6
        {30.0f, 1.5f, 1.0f, 5.0f},   // share 0.05, distance share below 0
        {20.0f, 0.0f, 2.0f, 60.0f},  // distance halved
        {0.01f, 0.0f, 0.0f, 60.0f},  // factor 0 counts as 0.001
        {40.0f, 0.0f, 10.0f, 60.0f}, // factor 10 counts as 4
        {0.0f, 2.0f, 1.0f, 100.0f},  // camera at the centre
    };
    // The start and the step of 5000 ms are both well over one second, to keep the update limit
    // tested further down out of these rows.
    uint32_t now = 10000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        SceneBody s;
        // This body lives on the stack. The extra reference is not released, so the count cannot
        // reach zero and delete an object that was never allocated.
        s.Acquire();
        gfxBody* body = new gfxBody;
        s.SetGfxBody(body);
        body->SetPosition(matVector3(5, 0, 0));
        // The sphere's centre (1, 0, 0) on a body at (5, 0, 0) lies at (6, 0, 0) in the world, and
        // the camera stands `distance` away from exactly that point. Measuring from the body's
        // origin would give other values. Dividing by `k` makes k r equal to `projected`: in the
        // first row the share is 3 / 10 = 0.3.
        body->EditBounds().SetSphere(matVector3(1, 0, 0), row.projected / k);
        view.GetCamera().SetPosition(matVector3(6, 0, row.distance));
        s.SetRelevanceFactor(row.factor);
        Morvane::FrameClock::Get().elapsedMilliseconds = now;
        s.UpdateRelevance(view);
        EXPECT_NEAR(s.GetRelevance(), row.relevance, 0.01f);
        now += 5000;
        // Letting go of the engine body first leaves it to the test, which then deletes it.
        s.SetGfxBody(nullptr);
        delete body;
    }

    SceneBody s;
    s.Acquire();
    gfxBody* body = new gfxBody;
    s.SetGfxBody(body);
    body->EditBounds().SetSphere(matVector3(0, 0, 0), 0.0f);
    view.GetCamera().SetPosition(matVector3(0, 0, 10));
    // The first update at 20000 starts the second that the next steps measure. With radius 0 only
    // distance counts: 100 (1 - 0.04 * 10) = 60.
    Morvane::FrameClock::Get().elapsedMilliseconds = 20000;
    s.UpdateRelevance(view);
    EXPECT_NEAR(s.GetRelevance(), 60.0f, 0.01f);
    view.GetCamera().SetPosition(matVector3(0, 0, 20));
    // 999 ms later the camera is twice as far away, but the old value must still stand.
    Morvane::FrameClock::Get().elapsedMilliseconds = 20999;
    s.UpdateRelevance(view);
    EXPECT_NEAR(s.GetRelevance(), 60.0f, 0.01f);
    // Exactly 1000 ms is enough for a new value: 100 (1 - 0.04 * 20) = 20.
    Morvane::FrameClock::Get().elapsedMilliseconds = 21000;
    s.UpdateRelevance(view);
    EXPECT_NEAR(s.GetRelevance(), 20.0f, 0.01f);
    s.SetGfxBody(nullptr);
    delete body;
}

TEST_F(SceneBodyTest, OpacityMovesEveryPieceAndAttachmentIntoTranslucentAndBack)
{
    gfxBody* body = new gfxBody;
    body->AddPiece(TintBox(0));
    body->AddPiece(TintBox(3));
    gfxBody* hat = new gfxBody;
    hat->AddPiece(TintBox(6));
    ASSERT_EQ(body->Attach(-1, hat, -1, false), 0);
    // Kept for the whole test as the yardstick: a piece whose GetImpl() differs from it has been
    // given its own copy.
    effEffectImpl* shared = body->GetPiece(0)->GetEffect().GetImpl();
    const uint32_t opaque = shared->GetPhaseId();
    const uint32_t translucent = phases->GetPhaseID("Translucent");
    ASSERT_NE(translucent, gfxPhaseManager::kNoPhase);

    SceneBody* s = NewBody(body);
    std::vector<gfxGeometryPiece*> pieces = body->GetPieces();
    // GetPieces covers the body's own pieces, so the attached hat's piece is added by hand to have
    // it checked with the rest.
    pieces.push_back(hat->GetPiece(0));
    // Opacity 1 on pieces already opaque changes nothing.
    for (gfxGeometryPiece* p : pieces)
        EXPECT_EQ(p->GetEffect().GetImpl(), shared);
    s->SetOpacity(1.0f);
    for (gfxGeometryPiece* p : pieces)
        EXPECT_EQ(p->GetEffect().GetImpl(), shared);

    s->SetOpacity(0.5f);
    for (gfxGeometryPiece* p : pieces) {
        effEffectImpl* own = p->GetEffect().GetImpl();
        // The change needs a copy for each piece, because writing to the common instance would
        // fade every other user of the effect too.
        EXPECT_NE(own, shared);
        EXPECT_EQ(own->GetPhaseId(), translucent);
        float diffuse[4];
        own->GetVector(own->FindParameterBySemantic("Diffuse"), diffuse);
        EXPECT_FLOAT_EQ(diffuse[3], 0.5f);
        // Starts at the value that would fail, so a read that delivers nothing cannot pass. The
        // later reads of the flag do the same with 0 where 1 is expected.
        int32_t zwrite = 1;
        own->GetValue(own->FindParameterBySemantic("ZWriteEnable"), sizeof zwrite, &zwrite);
        EXPECT_EQ(zwrite, 0);
    }
    // The instance the pieces came from keeps its phase and, as read below, its depth writes.
    EXPECT_EQ(shared->GetPhaseId(), opaque);
    int32_t sharedZ = 0;
    shared->GetValue(shared->FindParameterBySemantic("ZWriteEnable"), sizeof sharedZ, &sharedZ);
    EXPECT_EQ(sharedZ, 1);

    // The same value again touches nothing; the fade multiplies in.
    body->GetPiece(0)->ClearFlags(gfxPieceRefreshPending);
    // The refresh flag cleared just above acts as a witness: it has to stay clear through a call
    // with an unchanged value.
    s->SetOpacity(0.5f);
    EXPECT_EQ(body->GetPiece(0)->GetFlags() & gfxPieceRefreshPending, 0u);
    s->SetFadeOpacity(0.5f);
    float diffuse[4];
    body->GetPiece(0)->GetEffect().GetImpl()->GetVector(
        body->GetPiece(0)->GetEffect().GetImpl()->FindParameterBySemantic("Diffuse"), diffuse);
    // The two factors multiply: opacity 0.5 times fade 0.5 gives an alpha of 0.25.
    EXPECT_FLOAT_EQ(diffuse[3], 0.25f);

    // Both factors have to be back at 1 for the pieces to count as opaque. After this line alone
    // the product is still 0.5, so the phase can only return with the next one.
    s->SetFadeOpacity(1.0f);
    s->SetOpacity(1.0f);
    for (gfxGeometryPiece* p : pieces) {
        effEffectImpl* own = p->GetEffect().GetImpl();
        EXPECT_EQ(own->GetPhaseId(), opaque);
        int32_t zwrite = 0;
        own->GetValue(own->FindParameterBySemantic("ZWriteEnable"), sizeof zwrite, &zwrite);
        EXPECT_EQ(zwrite, 1);
    }
    s->Destroy();
}

TEST_F(SceneBodyTest, OverlaysDrawEachPieceOnceMoreAndEntriesFollow)
{
    MakeList();
    gfxBody* body = new gfxBody;
    body->AddPiece(Box(matVector3(0, 0, 0), 1.0f));
    body->AddPiece(Box(matVector3(0, 0, 3), 1.0f));
    SceneBody* s = NewBody(body);
    effEffect overlay;
    ASSERT_GE(overlay.Load(assId("tint.fx")), 0);
    overlay.SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    effEffectImpl* own0 = body->GetPiece(0)->GetEffect().GetImpl();
    // The base for the two reference checks at the end, taken before any entry is added.
    const int refs = own0->GetRefCount();

    // Overlay slots are numbered from 0 and a freed one is used again: the adds give 0 and 1,
    // removing 0 lets the third add return 0, and removing 5 does nothing. After the last removal
    // a single overlay is left, in slot 0.
    EXPECT_EQ(s->AddEffect(overlay.GetImpl()), 0);
    EXPECT_EQ(s->AddEffect(overlay.GetImpl()), 1);
    s->RemoveEffect(0);
    s->RemoveEffect(5);
    EXPECT_EQ(s->AddEffect(overlay.GetImpl()), 0);
    s->RemoveEffect(1);

    gfxDisplayListEntry extra;
    extra.piece = body->GetPiece(1);
    // The entry draws piece 1 with piece 0's effect. AddPiece takes its own reference to that
    // effect, which is how the test later sees that an entry is still kept.
    extra.effect = own0;
    const int a = s->AddPiece(&extra);
    const int b = s->AddPiece(&extra);
    EXPECT_EQ(s->AddPiece(nullptr), -1);
    s->RemovePiece(a);
    // Freeing the first slot does not move the second, so the count stays 2 and `b` remains a
    // valid index. The next add fills the hole and returns `a` again.
    EXPECT_EQ(s->GetNumPieceSlots(), 2);
    EXPECT_EQ(s->AddPiece(&extra), a);
    s->RemovePiece(a);

    ASSERT_EQ(s->Submit(*list), 0);
    const std::vector<gfxGeometryPiece*> queued = Queued();
    std::vector<effEffectImpl*> effects;
    for (const gfxDisplayListEntry* e : list->GetEntries())
        effects.push_back(e->effect);
    // Each piece normally, then once more with the overlay, then the entry.
    const std::vector<gfxGeometryPiece*> pieces = {body->GetPiece(0), body->GetPiece(1), body->GetPiece(0),
                                                   body->GetPiece(1), body->GetPiece(1)};
    EXPECT_EQ(queued, pieces);
    EXPECT_EQ(effects[2], overlay.GetImpl());
    EXPECT_EQ(effects[3], overlay.GetImpl());
    // Drawing with the overlay must not leave it on the piece; its own effect is still in place
    // after Submit.
    EXPECT_EQ(body->GetPiece(0)->GetEffect().GetImpl(), own0);
    // Cleared before counting, so that queued entries cannot add to the references compared next.
    list->Clear();
    EXPECT_EQ(own0->GetRefCount(), refs + 1); // the kept entry's
    s->RemovePiece(b);
    // With `a` already free, removing the last used slot drops both, and the count goes from 2 to
    // 0.
    EXPECT_EQ(s->GetNumPieceSlots(), 0);
    EXPECT_EQ(own0->GetRefCount(), refs);
    s->Destroy();
    EXPECT_EQ(Reports(), 0);
}

TEST_F(SceneBodyTest, LifeWithoutAWorldAndInOne)
{
    Morvane::AnimationManager animations;
    int deleted = 0;
    auto* s = new CountedBody(&deleted);
    s->Acquire();
    s->SetGfxBody(new gfxBody);
    s->CreateAnimationBlender();
    // The count is now two. The first Destroy gives up the creator's reference, the second gives
    // up nothing, and the Release at the end deletes the body.
    s->Acquire(); // another holder
    s->Destroy();
    EXPECT_EQ(deleted, 0);
    // A holder that ends the body after the world did drops no reference.
    s->Destroy();
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(s->IsDestroyed());
    // The body has already let go of its engine body and its blender, although another holder
    // still keeps the object itself alive.
    EXPECT_EQ(s->GetGfxBody(), nullptr);
    EXPECT_TRUE(animations.GetBlenders().empty());
    s->Release();
    EXPECT_EQ(deleted, 1);

    World world;
    auto* t = new CountedBody(&deleted);
    t->Acquire();
    t->SetGfxBody(new gfxBody);
    world.AddBody(t);
    EXPECT_EQ(t->GetWorld(), &world);
    // A body counts as culled while its stamp differs from the world's frame. A new body does not
    // carry 7, so it is culled until it is stamped with 7.
    world.SetFrame(7);
    EXPECT_TRUE(t->IsCulled());
    t->SetVisibilityStamp(7);
    EXPECT_FALSE(t->IsCulled());
    // No other holder remains here, so ending the body while it is in a world deletes it at once.
    t->Destroy();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(Reports(), 0);
}

TEST_F(SceneBodyTest, SpatialObjectKeysFlagsAndOwnership)
{
    int deleted = 0;
    auto* s = new CountedBody(&deleted);
    gfxBody* body = new gfxBody;
    s->Acquire();
    s->SetGfxBody(body);
    body->SetPosition(matVector3(1, 2, 3));
    body->SetScale(2.0f);
    // Empty bounds offer nothing to build a key from. The adapter reports that and falls back to a
    // small box around the body's position: 0.02 each way from (1, 2, 3), with radius 0.02 at this
    // body's scale of 2.
    body->EditBounds().Clear();
    auto* object = new Morvane::SpatialObjectSceneBody(s);
    EXPECT_EQ(Reports(), 1);
    const Morvane::SpatialKey& key = object->GetKey();
    const float expected[10] = {0.98f, 1.98f, 2.98f, 1.02f, 2.02f, 3.02f, 1, 2, 3, 0.02f};
    const float got[10] = {key.min.x, key.min.y, key.min.z, key.max.x, key.max.y, key.max.z,
                           key.centre.x, key.centre.y, key.centre.z, key.radius};
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
    // Each time the key is built from empty bounds it reports again, hence 2 in total.
    object->UpdateKey();
    EXPECT_EQ(Reports(), 2);
    EXPECT_EQ(object->GetTypeTag(), Morvane::SOSCENEBODY);
    EXPECT_TRUE(object->TestFlag(1));

    // The creator lets go: the adapter is the last holder.
    s->SetGfxBody(nullptr);
    delete body;
    // Gives up the test's only reference. The adapter took its own when it was made, so the body
    // lasts until the adapter is deleted.
    s->Release();
    EXPECT_EQ(deleted, 0);
    delete object;
    EXPECT_EQ(deleted, 1);

    // Terrain-built bodies keep flag bit 1 clear unless they are editor objects.
    for (bool editor : {false, true}) {
        SceneBody cell;
        // The adapter `o` drops its reference when it goes, just before `cell` does. Without this
        // extra one that would delete a body living on the stack.
        cell.Acquire();
        // Bit 0 marks the cell as terrain-built. The earlier object, whose body lacks it, had flag
        // 1 set.
        cell.BitFlagSet(0, true);
        cell.BitFlagSet(SceneBody::eBitEditorObject, editor);
        Morvane::SpatialObjectSceneBody o(&cell);
        EXPECT_EQ(o.TestFlag(1), editor);
    }
}


// ---- the game's level-of-detail handler

utlStringId Text(const char* s) { return utlStringTable::GetGlobal().AddString(s); }

// Writes the pairs into the piece's user data and returns the piece, so the call can be wrapped in
// AddPiece. Tagging has to come first, since the handler reads the pairs when the piece is added.
gfxGeometryPiece* Tagged(gfxGeometryPiece* piece, const Pairs& pairs)
{
    for (const auto& p : pairs)
        piece->GetUserData().emplace_back(Text(p.first.c_str()), Text(p.second.c_str()));
    return piece;
}

TEST_F(SceneBodyTest, LevelOfDetailFromPieceProperties)
{
    gfxBody body;
    auto* lod = new Morvane::LODHandler_MV(&body);
    body.SetLODHandler(lod);
    // New levels start with thresholds falling by 10 from 100, so four levels get 100, 90, 80 and
    // 70.
    lod->SetLevelCount(4);
    EXPECT_EQ(lod->GetLevelCount(), 4);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(lod->GetLevelThreshold(i), 100.0f - 10.0f * float(i));
    lod->SetLevel(3);
    // Shrinking below the current level pulls it back to the last one left, from 3 to 1.
    lod->SetLevelCount(2);
    EXPECT_EQ(lod->GetLevel(), 1);
    EXPECT_FLOAT_EQ(lod->GetLevelThreshold(1), 90.0f);

    // Relative to the current level, which comes back afterwards.
    gfxGeometryPiece* far = Tagged(new gfxGeometryPiece, {{"levelofdetail", "2"}});
    // The current level is 1 and the property says 2, so the piece lands on level 1 + 2 = 3, past
    // the two levels that existed.
    body.AddPiece(far);
    EXPECT_EQ(lod->GetLevel(), 1);
    std::vector<gfxGeometryPiece*> level;
    lod->GetLevelPieces(3, level);
    EXPECT_EQ(level, (std::vector<gfxGeometryPiece*>{far}));

    // Percents outside (0, 100] count as 100.
    const std::pair<const char*, float> percents[] = {{"150", 100.0f}, {"-5", 100.0f}, {"x", 100.0f}, {"60", 60.0f}};
    Morvane::LODHandler_MV fresh(nullptr);
    for (const auto& [text, expected] : percents) {
        SCOPED_TRACE(text);
        gfxGeometryPiece piece;
        Tagged(&piece, {{"LOD", "1"}, {"LODPercent", text}});
        // Both start at values no row expects, which shows that GetLODData fills in the two of
        // them.
        int l = -1;
        float p = 0.0f;
        EXPECT_TRUE(fresh.GetLODData(&piece, l, p));
        EXPECT_EQ(l, 1);
        EXPECT_FLOAT_EQ(p, expected);
    }
    // Two pieces into a new level 1 (threshold 90): the smaller percent stays.
    fresh.SetLevelCount(1);
    // Level 1 begins with the default 90; the first piece lowers it to 60 and the second to 40.
    // The two pieces also use different spellings of the percent property, and both are
    // understood.
    gfxGeometryPiece sixty, forty;
    Tagged(&sixty, {{"LOD", "1"}, {"LODPercentage", "60"}});
    Tagged(&forty, {{"lod", "1"}, {"LODRelevance", "40"}});
    fresh.OnPieceAdded(&sixty);
    fresh.OnPieceAdded(&forty);
    EXPECT_FLOAT_EQ(fresh.GetLevelThreshold(1), 40.0f);
    // These pieces are declared after the handler and so are destroyed before it. Each has to be
    // taken out by hand, or the handler would be left holding a pointer to a dead piece.
    fresh.OnPieceRemoved(&sixty);
    fresh.OnPieceRemoved(&forty);
    EXPECT_TRUE(fresh.IsUsableAsLowQuality());
    gfxGeometryPiece marked;
    // The property's presence is enough; its value is empty.
    Tagged(&marked, {{"LODDoNotUseAsLowQuality", ""}});
    fresh.OnPieceAdded(&marked);
    EXPECT_FALSE(fresh.IsUsableAsLowQuality());

    // Art levels that would size the level list without bound are refused.
    gfxGeometryPiece huge;
    Tagged(&huge, {{"LOD", "1000000000"}});
    fresh.OnPieceAdded(&huge);
    // Still levels 0 and 1 from before: the refused piece has not made the list grow.
    EXPECT_EQ(fresh.GetLevelCount(), 2);
    EXPECT_TRUE(Logged("LOD level 1000000000 of a piece is out of range"));
    fresh.OnPieceRemoved(&huge);
    fresh.OnPieceRemoved(&marked);
}

TEST_F(SceneBodyTest, LevelChosenFromRelevanceOncePerSecond)
{
    Morvane::VisualQuality quality;
    gfxView view;
    view.SetSize(64, 64);
    // Relevance 100 (1 - 0.04 d) for a point body at distance d.
    auto at = [](float relevance) { return (100.0f - relevance) / 4.0f; };
    struct Row {
        float relevance;
        bool low;
        bool emptyLevel1;
        int level;
    };
    // With thresholds 100, 50 and 20, relevance 60 gives level 0, 30 gives 1 and 10 gives 2.
    // Exactly 50 stays on 0, so a level is entered only below its threshold. Low quality moves 60
    // one level further, to 1. When level 1 is empty, 30 stays on 0.
    const Row rows[] = {
        {60, false, false, 0}, {30, false, false, 1}, {10, false, false, 2}, {50, false, false, 0},
        {60, true, false, 1},  {30, false, true, 0},
    };
    uint32_t now = 1000;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.relevance << " low " << r.low << " empty " << r.emptyLevel1);
        quality.SetFeature(Morvane::VisualQuality::LowGeometryQuality, r.low);
        gfxBody* body = new gfxBody;
        auto* lod = new Morvane::LODHandler_MV(body);
        body->SetLODHandler(lod);
        for (uint32_t i = 0; i < 3; ++i)
            lod->SetLevelThreshold(i, i == 0 ? 100.0f : i == 1 ? 50.0f : 20.0f);
        // LOD values count from the current level, so it has to be 0 here for "0", "1" and "2" to
        // land on the levels of the same number.
        lod->SetLevel(0);
        for (int i = 0; i < 3; ++i)
            if (!(i == 1 && r.emptyLevel1))
                body->AddPiece(Tagged(new gfxGeometryPiece, {{"LOD", std::to_string(i)}}));
        SceneBody* s = NewBody(body);
        // The handler bases its choice on this body's relevance, so the link must be made before
        // UpdateRelevance.
        lod->SetSceneBody(s);
        // Radius 0 takes the screen share out, leaving distance alone: at(60) is 10 units and
        // gives 100 (1 - 0.4) = 60.
        body->EditBounds().SetSphere(matVector3(0, 0, 0), 0.0f);
        view.GetCamera().SetPosition(matVector3(0, 0, at(r.relevance)));
        // The message checks below must see this row's lines only.
        log.clear();
        // Two seconds on from the previous update, past the once per second limit.
        Morvane::FrameClock::Get().elapsedMilliseconds = now += 2000;
        s->UpdateRelevance(view);
        EXPECT_NEAR(s->GetRelevance(), r.relevance, 0.01f);
        EXPECT_EQ(lod->GetLevel(), r.level);
        EXPECT_EQ(Logged("Empty LOD(1) was attempting to render.  Skipped."), r.emptyLevel1);
        // The empty level is reported again on the next update, not just the first time it is
        // chosen.
        if (r.emptyLevel1) {
            log.clear();
            Morvane::FrameClock::Get().elapsedMilliseconds = now += 2000;
            s->UpdateRelevance(view);
            EXPECT_TRUE(Logged("Empty LOD(1) was attempting to render.  Skipped."));
        }
        s->Destroy();
    }
    quality.SetFeature(Morvane::VisualQuality::LowGeometryQuality, false);

    // One level: the choice never moves.
    Morvane::LODHandler_MV single(nullptr);
    // There is neither a body nor a scene body behind this handler, so with one level Update has
    // to manage without a relevance.
    single.SetLevelCount(1);
    single.Update();
    EXPECT_EQ(single.GetLevel(), 0);
}

TEST_F(SceneBodyTest, DisableLodsDrawsLevelZeroAndKeepsTheChoice)
{
    Morvane::VisualQuality quality;
    MakeList();
    gfxBody body;
    auto* lod = new Morvane::LODHandler_MV(&body);
    body.SetLODHandler(lod);
    gfxGeometryPiece* near = Tagged(Box(matVector3(0, 0, 0), 1.0f), {{"LOD", "0"}});
    gfxGeometryPiece* far = Tagged(Box(matVector3(0, 0, 3), 1.0f), {{"LOD", "1"}});
    body.AddPiece(near);
    body.AddPiece(far);
    // Chosen by hand, since no scene body is there to choose from relevance.
    lod->SetLevel(1);
    ASSERT_EQ(body.SubmitGeometry(*list), 0);
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{far}));
    list->Clear();
    // Takes effect when geometry is submitted: level 0 is drawn while GetLevel still answers 1, so
    // switching the feature off can go back to the earlier choice.
    quality.SetFeature(Morvane::VisualQuality::DisableLODs, true);
    ASSERT_EQ(body.SubmitGeometry(*list), 0);
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{near}));
    EXPECT_EQ(lod->GetLevel(), 1);
    list->Clear();
    quality.SetFeature(Morvane::VisualQuality::DisableLODs, false);
}

// ---- costume accessories

const char* const kAccessoryEffect = R"(
float4x4 gWorld : World;
float4 Diffuse = {1, 1, 1, 1};
float4 Ambient = {1, 1, 1, 1};
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return Diffuse + Ambient; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(SceneBodyTest, AccessoriesTintPrivateCopiesAndSurviveANewBody)
{
    AddEffect("accessory.fx", kAccessoryEffect);
    effEffect shared;
    ASSERT_GE(shared.Load(assId("accessory.fx")), 0);
    // Builds a hat with one connection point, id 1. Piece 0 starts on the shared effect and can be
    // tinted, while piece 1 shows what happens to an effect without the colour parameters.
    auto hatBody = [&] {
        gfxBody* b = ArtBody({{}});
        auto* tinted = new gfxGeometryPiece;
        tinted->GetEffect() = shared;
        b->AddPiece(tinted);
        b->AddPiece(Box(matVector3(0, 0, 0), 1.0f)); // the plain effect has neither parameter
        return b;
    };
    SceneBody* owner = NewBody(ArtBody({{}}));
    owner->GetGfxBody()->SetScale(2.0f);
    Morvane::CostumeAccessory hat;
    hat.SetOwner(owner);
    gfxBody* first = hatBody();
    effEffectImpl* plain = first->GetPiece(1)->GetEffect().GetImpl();
    hat.SetBody(first);
    hat.SetConnectionPoints(1, 1);
    EXPECT_TRUE(hat.Attach());
    // A second Attach is refused and adds no second connection.
    EXPECT_FALSE(hat.Attach());
    EXPECT_EQ(owner->GetGfxBody()->GetNumConnections(), 1);
    // The accessory takes over the scale of its owner's body, set to 2 above.
    EXPECT_FLOAT_EQ(first->GetTransform().GetScale().x, 2.0f);

    const matColor red(1, 0, 0, 1);
    hat.SetColour(red);
    auto colour = [](gfxGeometryPiece* p, const char* name) {
        float v[4] = {};
        p->GetEffect().GetVector(name, v);
        return std::vector<float>(v, v + 4);
    };
    const std::vector<float> redValues = {1, 0, 0, 1}, white = {1, 1, 1, 1};
    // The tint went into a private copy; the shared effect is checked below and is still white.
    EXPECT_NE(first->GetPiece(0)->GetEffect().GetImpl(), shared.GetImpl());
    EXPECT_EQ(colour(first->GetPiece(0), "Diffuse"), redValues);
    EXPECT_EQ(colour(first->GetPiece(0), "Ambient"), redValues);
    // With nothing to tint, the piece keeps the very instance it had and no copy is made.
    EXPECT_EQ(first->GetPiece(1)->GetEffect().GetImpl(), plain);
    float sharedDiffuse[4] = {};
    shared.GetVector("Diffuse", sharedDiffuse);
    EXPECT_EQ(std::vector<float>(sharedDiffuse, sharedDiffuse + 4), white);

    // The default colour cannot take a tint back.
    hat.SetColour(Morvane::CostumeAccessory::kNoTint);
    EXPECT_EQ(colour(first->GetPiece(0), "Diffuse"), redValues);
    // The remembered colour is still the red one, and it is this that tints the next body.
    EXPECT_EQ(hat.GetColour().g, 0.0f);

    // A new body: the old one leaves the owner before it goes, the new one
    // hangs at the same points with the same tint.
    gfxBodySafePtr old(first);
    gfxBody* second = hatBody();
    // Deletes the first body, so `first` must not be used from here on. The weak pointer `old`
    // reads null once that has happened.
    hat.SetBody(second);
    EXPECT_EQ(old.Get(), nullptr);
    // Guards the GetConnection(0) that follows, and shows that the old connection was replaced and
    // not added to.
    ASSERT_EQ(owner->GetGfxBody()->GetNumConnections(), 1);
    gfxConnection* c = owner->GetGfxBody()->GetConnection(0);
    EXPECT_EQ(c->GetChild(), second);
    EXPECT_EQ(c->GetSocketId(), 1);
    EXPECT_EQ(c->GetPlugId(), 1);
    EXPECT_EQ(colour(second->GetPiece(0), "Diffuse"), redValues);
    EXPECT_EQ(hat.GetBlender(), nullptr);

    // Taken off while the owner's engine body still exists, because Destroy makes the owner let go
    // of it.
    hat.Detach();
    EXPECT_EQ(owner->GetGfxBody()->GetNumConnections(), 0);
    owner->Destroy();
    shared.Release();
}

TEST_F(SceneBodyTest, AccessoryAnimationsHaveTheirOwnRegisteredBlender)
{
    Morvane::AnimationManager animations;
    SceneBody* owner = NewBody(new gfxBody);
    {
        // The inner scope ends the cape before the owner and the manager, so the check after it
        // sees whether its destructor removed the blender from the manager.
        Morvane::CostumeAccessory cape;
        cape.SetOwner(owner);
        cape.SetBody(new gfxBody);
        // No file was set up under this name; the blender is created and the name remembered all
        // the same.
        cape.PlayAnimation(assId("flap.anm"), 0.0f, 1.0f, true, 0.0f);
        ASSERT_NE(cape.GetBlender(), nullptr);
        // The blender belongs to the wearer's scene body but moves the cape's own engine body.
        EXPECT_EQ(cape.GetBlender()->GetOwner(), owner);
        EXPECT_EQ(cape.GetBlender()->GetBody(), cape.GetBody());
        EXPECT_EQ(cape.GetCurrentAnimation(), "flap.anm");
        EXPECT_EQ(animations.GetBlenders().size(), 1u);
        cape.StopAnimation(0.5f);
        // The name is gone right after the call, with no update in between.
        EXPECT_EQ(cape.GetCurrentAnimation(), "");
    }
    EXPECT_TRUE(animations.GetBlenders().empty());
    owner->Destroy();
}

} // namespace
