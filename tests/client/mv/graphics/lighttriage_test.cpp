// The game's light triage and light master: the three strongest lights of
// each kind kept in priority order, handed out to passes by their counts
// and flags, emptied when the current light manager changes and rebuilt
// once per frame number; the game's creation policy.
#include "client/mv/graphics/light_fixture.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::LightMaster;
using Morvane::LightTriage;

// An engine light of a kind that notes the effect elements it goes into.
class NotedLight : public gfxLightImpl {
public:
    NotedLight(int kind, std::vector<std::string>* uploads, const char* name)
        : gfxLightImpl(kind), m_uploads(uploads), m_name(name)
    {
    }
    void DropDeviceCaches() override {}
    const char* GetTypeName() const override { return m_name; }
    float GetRange() override { return 1.0f; }
    float GetBrightnessAt(const matVector3&) override { return 1.0f; }
    float GetInfluence(matTransform&, const phyBoundingBox&) override { return 1.0f; }
    void ApplyFixedFunction() override {}
    void UploadToElement(int element) override { m_uploads->push_back(std::string(m_name) + "@" + std::to_string(element)); }
    int GetParameterIndex(const char*) const override { return -1; }

private:
    std::vector<std::string>* m_uploads;
    const char* m_name;
};

gfxLightImpl* NoLight(int) { return nullptr; }
D3DXHANDLE NoCount() { return nullptr; }

class LightTriageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kinds.Register("Directional", &NoLight, &NoCount, nullptr, nullptr);
        kinds.Register("Point", &NoLight, &NoCount, nullptr, nullptr);
        gfxLightManagerBase::ResetLightCounts();
    }
    void TearDown() override
    {
        gfxLightManagerBase::MakeCurrent(nullptr);
        for (gfxLightImpl* l : lights)
            l->Release();
        gfxLightManagerBase::ResetLightCounts();
    }
    gfxLightImpl* Light(int kind, const char* name)
    {
        auto* l = new NotedLight(kind, &uploads, name);
        l->Acquire();
        lights.push_back(l);
        return l;
    }
    static void Fill(LightTriage& t, const std::vector<std::pair<gfxLightImpl*, float>>& offers)
    {
        t.BeginTriage();
        for (const auto& [light, priority] : offers)
            t.AddLegacyLight(light, priority);
        t.EndTriage();
    }
    static std::vector<std::string> Kept(const LightTriage& t, int kind)
    {
        std::vector<std::string> out;
        for (int i = 0; i < t.GetEntryCount(kind); ++i)
            out.push_back(t.GetEntry(kind, i).light->GetTypeName());
        return out;
    }

    gfxLightImplFactory kinds;
    gfxLightManagerFactory managers;
    std::vector<gfxLightImpl*> lights;
    std::vector<std::string> uploads;
};

// Each kind keeps its three strongest, strongest first; a light equal to
// the weakest goes before it and pushes it out; only kept lights are held.
TEST_F(LightTriageTest, EachKindKeepsItsThreeStrongestInPriorityOrder)
{
    LightTriage triage;
    gfxLightImpl* p1 = Light(0, "p1");
    gfxLightImpl* p3 = Light(0, "p3");
    gfxLightImpl* p2 = Light(0, "p2");
    gfxLightImpl* p4 = Light(0, "p4");
    gfxLightImpl* q2 = Light(0, "q2");
    gfxLightImpl* point = Light(1, "point");
    triage.BeginTriage();
    EXPECT_TRUE(triage.IsTriaging());
    EXPECT_TRUE(triage.AddLegacyLight(p1, 1));
    EXPECT_TRUE(triage.AddLegacyLight(p3, 3));
    EXPECT_TRUE(triage.AddLegacyLight(p2, 2));
    EXPECT_TRUE(triage.AddLegacyLight(p4, 4));
    EXPECT_EQ(Kept(triage, 0), (std::vector<std::string>{"p4", "p3", "p2"}));
    EXPECT_EQ(p1->GetRefCount(), 1) << "a light pushed out is let go";
    EXPECT_FALSE(triage.AddLegacyLight(p1, 1));
    EXPECT_EQ(p1->GetRefCount(), 1) << "a light not kept is never held";
    EXPECT_TRUE(triage.AddLegacyLight(q2, 2));
    EXPECT_EQ(Kept(triage, 0), (std::vector<std::string>{"p4", "p3", "q2"}));
    EXPECT_EQ(p2->GetRefCount(), 1);
    EXPECT_TRUE(triage.AddLegacyLight(point, 0.5f));
    EXPECT_EQ(Kept(triage, 1), (std::vector<std::string>{"point"}));
    EXPECT_EQ(triage.EndTriage(), 4);
    EXPECT_FALSE(triage.IsTriaging());
    EXPECT_EQ(p4->GetRefCount(), 2);
    triage.RemoveAllLights();
    EXPECT_EQ(triage.GetNumTriagedLights(), 0);
    for (gfxLightImpl* l : lights)
        EXPECT_EQ(l->GetRefCount(), 1) << l->GetTypeName();
}

// A light is triaged through its implementation's engine light, only when
// the light is enabled and the implementation has one.
TEST_F(LightTriageTest, LightsAreTriagedThroughTheirLegacyEngineLights)
{
    struct Row {
        const char* what;
        bool legacy, enabled;
        int kept;
    } rows[] = {{"legacy kind", true, true, 1}, {"no engine light", false, true, 0}, {"disabled", true, false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto* light = new Morvane::Light;
        lighttest::KindTraits spec;
        spec.legacy = r.legacy;
        auto* impl = new lighttest::TestKind(spec);
        light->SetImpl(impl);
        impl->Initialize(light);
        light->SetEnabled(r.enabled);
        LightTriage triage;
        triage.BeginTriage();
        triage.TriageLight(light);
        EXPECT_EQ(triage.EndTriage(), r.kept);
        if (r.kept) {
            EXPECT_EQ(triage.GetEntry(0, 0).light, impl->GetLegacyLightImpl());
        }
        triage.RemoveAllLights();
        delete light;
    }
}

// Among lights of equal priority the nearest to the triage's owner are
// kept, nearest first; a stronger light stands before them however far.
TEST_F(LightTriageTest, AmongEqualPrioritiesTheLightsNearestTheOwnerAreKept)
{
    struct Offer {
        float x, priority;
    } offers[] = {{5.0f, 1.0f}, {-1.0f, 1.0f}, {9.0f, 1.0f}, {20.0f, 2.0f}, {3.0f, 1.0f}};
    std::vector<std::unique_ptr<Morvane::Light>> owned;
    std::vector<Morvane::Light*> lit;
    for (const Offer& o : offers) {
        auto light = std::make_unique<Morvane::Light>();
        lighttest::KindTraits spec;
        spec.legacy = true;
        auto* impl = new lighttest::TestKind(spec);
        light->SetImpl(impl);
        impl->Initialize(light.get());
        light->SetPriority(o.priority);
        light->EditTransform(0).SetPosition(matVector3(10.0f + o.x, 2.0f, 0.0f));
        light->UpdateWorldState();
        lit.push_back(light.get());
        owned.push_back(std::move(light));
    }
    matTransform owner;
    owner.SetPosition(matVector3(10.0f, 2.0f, 0.0f));
    const phyBoundingBox bounds;
    LightTriage triage;
    triage.SetOwner(&owner, &bounds);
    triage.BeginTriage();
    for (Morvane::Light* light : lit)
        triage.TriageLight(light);
    ASSERT_EQ(triage.EndTriage(), 3);
    const int want[] = {3, 1, 4};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(triage.GetEntry(0, i).light, lit[size_t(want[i])]->GetImpl()->GetLegacyLightImpl()) << i;
    triage.RemoveAllLights();
}

// Shader passes take the kept lights by the pass's counts, strongest first,
// each kind's count noted; a deferred-lighting technique takes none; a pass
// without lights to give draws only when it must.
TEST_F(LightTriageTest, PassesHandOutTheKeptLightsByCountAndFlags)
{
    LightTriage triage;
    Fill(triage, {{Light(0, "weak"), 1}, {Light(0, "strong"), 2}, {Light(1, "point"), 1}});
    effTechnique normal;
    triage.BeginPasses(&normal, false);
    EXPECT_FALSE(triage.IsExhausted());
    effTechnique::PassData one;
    one.lightCount[0] = 1;
    one.lightCount[1] = 1;
    one.PassFlags = PF_REPEATABLE;
    EXPECT_EQ(triage.SetCurrent(one), 3u);
    EXPECT_EQ(uploads, (std::vector<std::string>{"strong@0", "point@0"}));
    EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(0), 1);
    EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(1), 1);
    uploads.clear();
    EXPECT_EQ(triage.SetCurrent(one), 1u);
    EXPECT_EQ(uploads, (std::vector<std::string>{"weak@0"}));
    EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(1), 0);
    EXPECT_TRUE(triage.IsExhausted());
    effTechnique::PassData plain;
    plain.lightCount[0] = 4;
    EXPECT_EQ(triage.SetCurrent(plain), 0u);
    EXPECT_EQ(triage.ApplyFixedFunction(plain), 0u);
    effTechnique::PassData always = plain;
    always.PassFlags = PF_REQUIRED;
    EXPECT_EQ(triage.SetCurrent(always), 1u);
    EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(0), 0);

    effTechnique deferred;
    deferred.RenderMode = RM_DEFERREDLIGHTING;
    triage.BeginPasses(&deferred, false);
    EXPECT_TRUE(triage.IsDeferredLightingMode());
    EXPECT_TRUE(triage.IsExhausted());
    triage.BeginPasses(&normal, false);
    EXPECT_FALSE(triage.IsDeferredLightingMode());
    EXPECT_FALSE(triage.IsExhausted());
}

TEST_F(LightTriageTest, EquivalentTriagesHandOutTheSameLights)
{
    gfxLightImpl* sun = Light(0, "sun");
    gfxLightImpl* moon = Light(0, "moon");
    LightTriage a, b, c, empty;
    Fill(a, {{sun, 1}});
    Fill(b, {{sun, 5}});
    Fill(c, {{moon, 1}});
    gfxLightTriage engine;
    EXPECT_TRUE(a.IsEquivalent(&a));
    EXPECT_TRUE(a.IsEquivalent(&b));
    EXPECT_FALSE(a.IsEquivalent(&c));
    EXPECT_FALSE(a.IsEquivalent(&empty));
    EXPECT_FALSE(a.IsEquivalent(nullptr));
    EXPECT_FALSE(empty.IsEquivalent(&engine));
}

// A triage serves one light master: another current master empties it
// first; each master rebuilds it once per frame number (with no lights
// gathered yet, emptied); a manager that is not a light master counts as none.
TEST_F(LightTriageTest, UpdatesFollowTheCurrentMasterOncePerFrame)
{
    LightTriage triage;
    gfxLightImpl* sun = Light(0, "sun");
    LightMaster first, second;
    gfxLightManagerBase::MakeCurrent(&first);
    Fill(triage, {{sun, 1}});
    triage.Update();
    EXPECT_EQ(triage.GetLightManager(), &first);
    EXPECT_EQ(triage.GetNumTriagedLights(), 0) << "a new manager empties it";
    EXPECT_EQ(triage.GetFrameStamp(), first.GetFrameNumber());
    Fill(triage, {{sun, 1}});
    triage.Update();
    EXPECT_EQ(triage.GetNumTriagedLights(), 1) << "rebuilt already this frame";
    first.AdvanceFrameNumber();
    triage.Update();
    EXPECT_EQ(triage.GetNumTriagedLights(), 0);
    EXPECT_EQ(triage.GetFrameStamp(), first.GetFrameNumber());
    Fill(triage, {{sun, 1}});
    gfxLightManagerBase::MakeCurrent(&second);
    triage.Update();
    EXPECT_EQ(triage.GetLightManager(), &second);
    EXPECT_EQ(triage.GetNumTriagedLights(), 0);
    gfxLightManager engine;
    gfxLightManagerBase::MakeCurrent(&engine);
    triage.Update();
    EXPECT_EQ(triage.GetLightManager(), nullptr);
    gfxLightManagerBase::MakeCurrent(nullptr);
}

// The frame triage is rebuilt only through the view, once per frame
// number, while the view's camera is taken every time.
TEST_F(LightTriageTest, TheFrameTriageIsRebuiltOncePerFrameNumber)
{
    ASSERT_TRUE(managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
    gfxLightManagerBase* made = managers.CreateLightManager();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->GetTag(), LightMaster::kTag);
    auto* master = static_cast<LightMaster*>(made);
    LightTriage* frame = master->GetFrameLightTriage();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTag(), LightTriage::kTag);
    EXPECT_EQ(frame->GetFrameStamp(), LightTriage::kNoFrame);
    gfxView view;
    view.SetSize(64, 64);
    view.GetCamera().SetPosition(matVector3(1, 2, 3));
    master->UpdateFrameLightTriage(&view);
    EXPECT_EQ(frame->GetFrameStamp(), 0u);
    Fill(*frame, {{Light(0, "sun"), 1}});
    view.GetCamera().SetPosition(matVector3(4, 5, 6));
    master->UpdateFrameLightTriage(&view);
    EXPECT_EQ(frame->GetNumTriagedLights(), 1) << "built already this frame";
    EXPECT_EQ(master->GetFrameTransform().GetPosition().x, 4.0f);
    master->UpdateTriage(frame);
    EXPECT_EQ(frame->GetNumTriagedLights(), 1) << "never through a body's update";
    master->AdvanceFrameNumber();
    master->UpdateFrameLightTriage(&view);
    EXPECT_EQ(frame->GetNumTriagedLights(), 0);
    EXPECT_EQ(frame->GetFrameStamp(), 1u);
    // The policy's triages are the game's; nothing can replace it while they live.
    gfxLightTriageBase* body = managers.CreateLightTriage();
    EXPECT_EQ(body->GetTag(), LightTriage::kTag);
    EXPECT_FALSE(managers.SetCreationPolicy(&DefaultCreationPolicy::Instance()));
    managers.DestroyLightTriage(body);
    managers.DestroyLightManager(made);
    EXPECT_EQ(managers.GetLiveTriages(), 0);
    EXPECT_TRUE(managers.SetCreationPolicy(&DefaultCreationPolicy::Instance()));
}

} // namespace
