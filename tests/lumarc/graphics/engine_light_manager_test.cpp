// The engine light manager and its factory's policies, and the engine
// light triage: selection by influence, refresh, and the pass protocol on
// the shader and the fixed-function path.
#include "lighting_fixture.h"

#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using gfxtest::LightingTest;
using Floats = std::vector<float>;

// A policy that makes nothing, to try installing.
class NoPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    // A null result is a legal answer from a policy, and the factory must not count it as a live
    // manager.
    gfxLightManagerBase* CreateLightManager() override { return nullptr; }
    void DestroyLightManager(gfxLightManagerBase*) override {}
    gfxLightTriageBase* CreateLightTriage() override { return nullptr; }
    void DestroyLightTriage(gfxLightTriageBase*) override {}
};

// Objects have to be destroyed by the policy that made them, so the factory refuses to change
// policies while it has anything outstanding.
TEST_F(LightingTest, APolicyIsInstalledOnlyWhileNothingTheFactoryMadeLives)
{
    gfxLightManagerFactory* factory = device->GetLightManagerFactory();
    gfxLightManagerFactory::CreationPolicy* standard = &DefaultCreationPolicy::Instance();
    static NoPolicy other;
    ASSERT_EQ(factory->GetCreationPolicy(), standard);
    gfxLightTriageBase* triage = factory->CreateLightTriage(); // a body took one
    ASSERT_NE(triage, nullptr);
    EXPECT_EQ(triage->GetTag(), gfxLightTriageBase::kTag);
    // A refused change answers false and leaves the old policy in place, so the triage can still
    // be returned to the one that made it.
    EXPECT_FALSE(factory->SetCreationPolicy(&other));
    EXPECT_EQ(factory->GetCreationPolicy(), standard);
    factory->DestroyLightTriage(triage);
    EXPECT_TRUE(factory->SetCreationPolicy(&other));
    EXPECT_EQ(factory->CreateLightManager(), nullptr);
    // The null manager was not counted, which is why the standard policy can be put back on the
    // next line.
    EXPECT_EQ(factory->GetLiveManagers(), 0);
    EXPECT_TRUE(factory->SetCreationPolicy(standard));
}

// The default policy does not delete a returned manager. It shuts it down, keeps it and hands it
// out again on a later request, so a reused manager must come back empty.
TEST_F(LightingTest, TheDefaultPolicyReusesRetiredManagers)
{
    mvtest::ReportCapture reports;
    gfxLightManagerFactory* factory = device->GetLightManagerFactory();
    auto* first = static_cast<gfxLightManager*>(factory->CreateLightManager());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTag(), gfxLightManager::kTag);
    // The temporary handle ends with this statement, leaving the manager's reference as the one
    // that keeps the light alive.
    first->AddLight(Make("Point").Get());
    auto kept = Make("Directional");
    first->AddLight(kept.Get());
    // The active light is referenced separately from the list. `kept` is now held three times: by
    // the handle, by the list and as the active light.
    first->SetActiveLight(kept.Get());
    factory->DestroyLightManager(first); // shut down and retired
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Lights still allocated at shutdown."});
    EXPECT_EQ(kept->GetRefCount(), 1); // the manager's and the active reference went
    EXPECT_EQ(factory->GetLiveManagers(), 0);

    // A manager the policy never made is ignored: no shutdown, not retired.
    gfxLightManager stray;
    // The light serves as a marker: had the policy shut this manager down, the count would drop to
    // 0.
    stray.AddLight(kept.Get());
    DefaultCreationPolicy::Instance().DestroyLightManager(&stray);
    EXPECT_EQ(stray.GetLightCount(), 1);

    auto* again = static_cast<gfxLightManager*>(factory->CreateLightManager());
    // The same address comes back, without the lights and the active light of its earlier use.
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->GetLightCount(), 0);
    EXPECT_EQ(again->GetActiveLight(), nullptr);
    // The one retired manager is in use again, so this request has to make a new one. It must not
    // be the stray, which the policy never took in.
    auto* fresh = factory->CreateLightManager();
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, static_cast<gfxLightManagerBase*>(&stray));
    // Nothing shut the stray down, so its light is taken out by hand before it ends.
    stray.RemoveLight(kept.Get());

    // Managers still live when the policy goes are reported and deleted.
    reports.messages.clear();
    DefaultCreationPolicy::Instance().OnUninstall();
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Light Managers still allocated at shutdown."});
    EXPECT_EQ(reports.levels[0], corLevelWarning);
    // The factory keeps its own count of live managers apart from the policy's list. Both calls
    // are needed to bring that count back down.
    factory->DestroyLightManager(again); // not listed any more: only the count
    factory->DestroyLightManager(fresh);
}

// Logs what it is told.
class Told : public gfxLightManagerBase {
public:
    // The log is borrowed from the test and has to be declared before the managers that write to
    // it.
    Told(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    // The tag marks this as a different kind of manager from gfxLightManager. A later test uses
    // that to show that the triage makes no record for it.
    uint32_t GetTag() const override { return 0x54455354u; }
    void SetCurrent(bool current) override { m_log.push_back(m_name + (current ? " true" : " false")); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// The old manager is told before the new one, so two managers do not both believe they are
// current.
TEST_F(LightingTest, MakingAManagerCurrentTellsTheOldOneFalseThenTheNewOneTrue)
{
    std::vector<std::string> log;
    Told a("a", log), b("b", log);
    gfxLightManagerBase::MakeCurrent(&a);
    gfxLightManagerBase::MakeCurrent(&b);
    // Making the current manager current again is not skipped: b is told false and then true,
    // which accounts for the second pair of b entries.
    gfxLightManagerBase::MakeCurrent(&b);
    gfxLightManagerBase::MakeCurrent(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a true", "a false", "b true", "b false", "b true", "b false"}));
    EXPECT_EQ(gfxLightManagerBase::GetCurrent(), nullptr);
    {
        // The manager ends while it is current, so its destructor has to clear the current
        // pointer.
        Told gone("gone", log);
        gfxLightManagerBase::MakeCurrent(&gone);
    }
    EXPECT_EQ(gfxLightManagerBase::GetCurrent(), nullptr); // a destroyed manager is not left current
}

// The active light is drawn alone: its kind gets a count of 1 and the other kinds a count of 0 and
// a default record, so that no light from an earlier pass remains in the effect.
TEST_F(LightingTest, TheActiveLightGoesAloneIntoTheEffectAndOntoTheDevice)
{
    gfxLightManager manager;
    // The count of 5 and the scribbled records are markers. They show whether a refused call wrote
    // anything to the effect.
    ASSERT_EQ(fx->SetInt(fx->GetParameterByName(nullptr, "gNumPointLights"), 5), D3D_OK);
    Scribble("gPointLight", 0, 16);
    Scribble("gDirLight", 0, 8);
    Scribble("gHemiLight", 0, 8);
    // Without an active light the call answers false and leaves the markers, the slot and the bit
    // untouched.
    EXPECT_FALSE(manager.ApplyActiveLight());
    EXPECT_EQ(Count("gNumPointLights"), 5);
    EXPECT_EQ(Element("gPointLight", 0, 16), Floats(16, -7.0f));
    EXPECT_EQ(manager.GetActiveLightSlot(), -1);
    EXPECT_EQ(manager.GetActiveLightBit(), 0u);

    auto lamp = Make("Point");
    lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(4, 5, 6));
    lamp->SetTriageMask(0x4);
    manager.SetActiveLight(lamp.Get());
    lamp->SetEnabled(false);
    // A disabled active light is treated like none at all.
    EXPECT_FALSE(manager.ApplyActiveLight());
    lamp->SetEnabled(true);
    ASSERT_TRUE(manager.ApplyActiveLight());
    EXPECT_EQ(manager.GetActiveLightSlot(), 2);
    // The bit is the light's own triage mask, 0x4.
    EXPECT_EQ(manager.GetActiveLightBit(), 0x4u);
    EXPECT_EQ(Count("gNumDirLights"), 0);
    EXPECT_EQ(Count("gNumHemiLights"), 0);
    EXPECT_EQ(Count("gNumPointLights"), 1);
    // The static record of the counts must match what was written to the effect, because later
    // passes use it to skip counts that have not changed.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(k), k == 2 ? 1 : 0);
    const Floats point = Element("gPointLight", 0, 16);
    // The record begins with the position: elements 0 and 2 are the x and z of (4, 5, 6).
    EXPECT_EQ(point[0], 4.0f);
    EXPECT_EQ(point[2], 6.0f);
    // A kind that is not used gets its default light written over the scribble.
    EXPECT_EQ(Element("gDirLight", 0, 8), (Floats{0, 0, 0, 1, 0, -1, 0, 0}));
    EXPECT_EQ(Element("gHemiLight", 0, 8), (Floats{0, 0, 0, 1, 0, 0, 0, 1}));
    const uint32_t index = static_cast<gfxLightImplPoint*>(lamp.Get())->GetDeviceLight();
    // The same call also programs the fixed-function light, so both rendering paths see the active
    // light.
    EXPECT_EQ(DeviceLight(index).Type, D3DLIGHT_POINT);
    EXPECT_TRUE(Enabled(index));
    EXPECT_EQ(device->GetDeviceLightSet()->GetEnabledCount(), 1);
}

// The active light gets its own pass when the manager is current and the device flag is set; with
// either missing it does not.
TEST_F(LightingTest, TheActiveLightHasItsOwnPassOnlyWhileCurrentWithTheDeviceFlagSet)
{
    gfxLightManager manager;
    auto sun = Make("Directional");
    manager.SetActiveLight(sun.Get());
    const struct {
        uint8_t flag;
        bool current;
        bool separate;
    } rows[] = {{1, true, true}, {1, false, false}, {0, true, false}, {0, false, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.flag) << r.current);
        device->SetActiveLightPassFlag(r.flag);
        // Starts from the opposite value, so that SetCurrent has to write in every row, including
        // those that expect false.
        sun->SetSeparatePass(!r.separate);
        // Read after the line above, which makes a change of its own. The difference of 1 then
        // belongs to SetCurrent.
        const int32_t changes = sun->GetChangeCount();
        manager.SetCurrent(r.current);
        EXPECT_EQ(sun->GetSeparatePass(), r.separate);
        EXPECT_EQ(sun->GetChangeCount(), changes + 1);
    }
}

// Lights remember what they have already sent to the effect and the device. After a loss that
// memory is wrong, so the manager has to make its lights forget it.
TEST_F(LightingTest, ALostDeviceMakesEveryLightUploadAndProgramAgain)
{
    gfxLightManager manager;
    auto lamp = Make("Point");
    auto sun = Make("Directional");
    manager.AddLight(lamp.Get());
    manager.AddLight(sun.Get());
    // The first round stores the good records and also marks the lights as sent, the state in
    // which a repeated upload could be skipped.
    lamp->UploadToElement(0);
    sun->UploadToElement(1);
    lamp->ApplyFixedFunction();
    const Floats lampRecord = Element("gPointLight", 0, 16);
    const Floats sunRecord = Element("gDirLight", 1, 8);
    // The scribble and the junk light stand for contents lost with the device. They would still be
    // there if a light took its earlier upload as good.
    Scribble("gPointLight", 0, 16);
    Scribble("gDirLight", 1, 8);
    const uint32_t index = static_cast<gfxLightImplPoint*>(lamp.Get())->GetDeviceLight();
    D3DLIGHT9 junk = {};
    junk.Type = D3DLIGHT_SPOT;
    ASSERT_EQ(D3D()->SetLight(index, &junk), D3D_OK);
    manager.OnLostDevice(); // the device told its observers
    // The lights have not changed since the first round, so only the notice of the loss can make
    // these calls write again.
    lamp->UploadToElement(0);
    sun->UploadToElement(1);
    lamp->ApplyFixedFunction();
    EXPECT_EQ(Element("gPointLight", 0, 16), lampRecord);
    EXPECT_EQ(Element("gDirLight", 1, 8), sunRecord);
    EXPECT_EQ(DeviceLight(index).Type, D3DLIGHT_POINT);
    manager.RemoveLight(lamp.Get());
    manager.RemoveLight(sun.Get());
}

// ---- the engine triage

class TriageTest : public LightingTest {
protected:
    // The triage keeps pointers to the owner and its bounds, so a test moves the owner simply by
    // setting its position. The bounds are a sphere of radius 1 around the owner's origin.
    void SetUp() override
    {
        LightingTest::SetUp();
        // A failed assertion in the base SetUp leaves that function alone, so the failure has to
        // be checked here before the device is used.
        if (HasFatalFailure())
            return;
        bounds.SetSphere(matVector3(0, 0, 0), 1);
        triage.SetOwner(&owner, &bounds);
        gfxLightManagerBase::MakeCurrent(&manager);
    }
    // The order matters: no manager may be current during the shutdown, the shutdown releases the
    // lights held by the manager and the triage entries, and the handles go before the base class
    // takes the device away.
    void TearDown() override
    {
        gfxLightManagerBase::MakeCurrent(nullptr);
        manager.Shutdown();
        lights.clear();
        LightingTest::TearDown();
    }
    // A directional light of brightness `b` (white scaled), added to the manager.
    gfxLightImpl* Sun(float b)
    {
        // The handle in `lights` keeps the light alive, so the plain pointer returned here stays
        // good until TearDown.
        lights.push_back(Make("Directional"));
        gfxLightImpl* l = lights.back().Get();
        l->SetValue(gfxLightImplDirectional::kColor, matColor(b, b, b, 1));
        manager.AddLight(l);
        return l;
    }
    gfxLightImpl* Lamp(const matVector3& at)
    {
        lights.push_back(Make("Point"));
        gfxLightImpl* l = lights.back().Get();
        l->SetValue(gfxLightImplPoint::kPosition, at);
        l->SetValue(gfxLightImplPoint::kRange, 50.0f); // a new light's range is 1 until it is solved
        manager.AddLight(l);
        return l;
    }
    // The kind's list, strongest first.
    std::vector<gfxLightImpl*> Listed(int kind) const
    {
        // Without a current record the list is empty, which looks the same as a record with no
        // lights. Tests that care check the record itself.
        std::vector<gfxLightImpl*> out;
        if (const gfxLightTriageRecord* r = triage.GetCurrentRecord())
            for (const gfxLightTriageEntry* e : r->lists[kind])
                out.push_back(e->light);
        return out;
    }
    // The split is the number of ordinary lights at the front of the list; those drawn separately
    // follow it. -1 means that there is no current record.
    int Split(int kind) const { return triage.GetCurrentRecord() ? triage.GetCurrentRecord()->split[kind] : -1; }

    // Members are destroyed in reverse order, so the triage goes before the bounds, the owner and
    // the manager it refers to.
    gfxLightManager manager;
    matTransform owner;
    phyBoundingBox bounds;
    gfxLightTriage triage;
    std::vector<utlRefHandle<gfxLightImpl>> lights;
};

// Follows one list through its life: first listing, a changed light, separate lights, a disabled
// light and a moved owner. Each step starts from the list the previous one left.
TEST_F(TriageTest, LightsAreKeptStrongestFirstInOfferOrderAmongEquals)
{
    gfxLightImpl* dim = Sun(0.2f);
    gfxLightImpl* a = Sun(1.0f);
    gfxLightImpl* off = Sun(5.0f);
    off->SetEnabled(false);
    gfxLightImpl* b = Sun(1.0f);
    gfxLightImpl* black = Sun(0.0f);
    gfxLightImpl* faint = Sun(1.0f);
    // With brightness 1 the weight is the influence itself, 1e-10, and a light has to lie above
    // that limit to be listed.
    faint->SetInfluenceWeight(1e-10f); // exactly the cut: not kept
    gfxLightImpl* masked = Sun(3.0f);
    // At brightness 3 this light would head the list. With the light's mask 0x2 and the triage's
    // 0x6 it is left out.
    masked->SetTriageMask(0x2);
    triage.SetTriageMask(0x6);
    triage.Update();
    ASSERT_NE(triage.GetCurrentRecord(), nullptr);
    // a and b are equally strong, and a was offered first. The disabled, black, faint and masked
    // lights are missing.
    EXPECT_EQ(Listed(0), (std::vector<gfxLightImpl*>{a, b, dim}));
    EXPECT_EQ(Split(0), 3);
    EXPECT_EQ(manager.GetRecordCount(), 1u);
    (void)black;

    // Offered again unchanged: nothing doubles.
    triage.Update();
    EXPECT_EQ(Listed(0), (std::vector<gfxLightImpl*>{a, b, dim}));

    // A changed light loses its entry (the split follows) and comes back
    // by its new influence.
    a->SetValue(gfxLightImplDirectional::kColor, matColor(0.1f, 0.1f, 0.1f, 1));
    // Refresh only removes entries whose light has changed. It offers nothing again, so a is
    // missing until the next Update.
    triage.Refresh();
    EXPECT_EQ(Listed(0), (std::vector<gfxLightImpl*>{b, dim}));
    EXPECT_EQ(Split(0), 2);
    triage.Update();
    // a now has brightness 0.1 and lands behind dim at 0.2.
    EXPECT_EQ(Listed(0), (std::vector<gfxLightImpl*>{b, dim, a}));

    // A light drawn separately goes after the split, strongest first there.
    gfxLightImpl* s1 = Sun(0.5f);
    gfxLightImpl* s2 = Sun(0.7f);
    s1->SetSeparatePass(true);
    s2->SetSeparatePass(true);
    triage.Update();
    // s2 and s1 are brighter than dim and a but still come after them, because the two parts are
    // sorted separately.
    EXPECT_EQ(Listed(0), (std::vector<gfxLightImpl*>{b, dim, a, s2, s1}));
    EXPECT_EQ(Split(0), 3);
    // Lights after the split are held back only if the technique has a separate pass for the kind
    // and the caller passes true. That gives 3 lights; with either condition missing all 5 are
    // handed out.
    effTechnique technique;
    technique.lightPass[0] = 1; // a separate light pass for directional lights
    triage.BeginPasses(&technique, true);
    EXPECT_EQ(triage.GetRemaining(0), 3);
    triage.BeginPasses(&technique, false);
    EXPECT_EQ(triage.GetRemaining(0), 5);
    technique.lightPass[0] = -1;
    triage.BeginPasses(&technique, true);
    EXPECT_EQ(triage.GetRemaining(0), 5);

    // Disabled lights stay listed until the owner moves; then every entry
    // is dropped and the manager's enabled lights are listed afresh.
    b->SetEnabled(false);
    triage.Update();
    // Update does not look for lights that were disabled since they were listed, so b is still
    // counted here.
    EXPECT_EQ(Listed(0).size(), 5u);
    owner.SetPosition(matVector3(0, 0, 1));
    triage.Update();
    // The move makes the triage rebuild from the manager's lights. This time b is skipped, and the
    // remaining four keep their order within each part.
    EXPECT_EQ(Listed(0), (std::vector<gfxLightImpl*>{dim, a, s2, s1}));
}

// Point lights depend on distance, so the order has to be worked out again when the owner moves.
TEST_F(TriageTest, APointLightIsListedByItsInfluenceOnTheOwner)
{
    gfxLightImpl* nearer = Lamp(matVector3(0, 0, 3));
    gfxLightImpl* farther = Lamp(matVector3(0, 0, 6));
    gfxLightImpl* outOfReach = Lamp(matVector3(0, 0, 500));
    triage.Update();
    // The third lamp is 500 away with a range of 50, so it has no influence and gets no entry.
    EXPECT_EQ(Listed(2), (std::vector<gfxLightImpl*>{nearer, farther}));
    // The range holds the whole sphere: f = 1 at distance 3.
    EXPECT_NEAR(triage.GetCurrentRecord()->lists[2][0]->influence, 3.02f / 4, 1e-5f);
    // The owner moves past the nearer one: all rebuilt by the new influences.
    owner.SetPosition(matVector3(0, 0, 7));
    // With the owner at z = 7 the lamp at 6 is 1 away and the lamp at 3 is 4 away, so the order
    // turns round.
    triage.Update();
    EXPECT_EQ(Listed(2), (std::vector<gfxLightImpl*>{farther, nearer}));
    (void)outOfReach;
}

// A kind's list holds at most 64 entries. When it is full, the weakest has to go, whatever order
// the lights came in.
TEST_F(TriageTest, ASixtyFifthEntryDropsTheWeakest)
{
    // 37 and 65 share no factor, so (i * 37) % 65 + 1 gives each strength from 1 to 65 once: 1,
    // 38, 10 and so on. The weakest is offered first, so simply refusing the last one would fail.
    std::vector<gfxLightImpl*> suns;
    // Offered in a shuffled order of strengths 1..65.
    for (int i = 0; i < 65; ++i)
        suns.push_back(Sun(float((i * 37) % 65 + 1) / 65.0f));
    triage.Update();
    const std::vector<gfxLightImpl*> listed = Listed(0);
    ASSERT_EQ(listed.size(), 64u);
    EXPECT_EQ(Split(0), 64);
    for (int i = 0; i < 65; ++i) {
        // Strongest first puts strength 65 at place 0 and strength 2 at place 63, hence 65 -
        // strength.
        const int strength = (i * 37) % 65 + 1;
        const auto at = std::find(listed.begin(), listed.end(), suns[size_t(i)]);
        if (strength == 1)
            EXPECT_EQ(at, listed.end()); // the weakest went
        else
            EXPECT_EQ(at - listed.begin(), 65 - strength) << strength;
    }
}

TEST_F(TriageTest, AFullListDropsTheWeakerOfItsTwoPartEnds)
{
    // A kind list holds its ordinary part, then the lights drawn separately,
    // each strongest first; the weakest entry of the whole list is the end
    // of one part or the other. Lights of brightness `ordinaryFrom` up in
    // steps of 0.01, then the separate ones, then the last light offered.
    enum Dropped { kLastOffered, kOrdinaryEnd, kSeparateEnd };
    // Each row offers 65 lights to a list that holds 64. `split` is the number of ordinary lights
    // left afterwards.
    struct Row {
        const char* what;
        int ordinary;
        float ordinaryFrom;
        std::vector<float> separate;
        float last;
        bool lastSeparate;
        Dropped dropped;
        int split;
    };
    // In the second row the ordinary lights run from 0.02 to 0.64, the separate one is 0.01 and
    // the newcomer is 0.505. The separate one goes, leaving 64 ordinary lights. The value 0.505
    // falls between two steps, so it ties with no other light.
    const Row rows[] = {
        {"a weak ordinary light beside a strong separate one", 63, 0.02f, {1.0f}, 0.01f, false, kLastOffered, 63},
        {"a weak separate light gives way to an ordinary one", 63, 0.02f, {0.01f}, 0.505f, false, kSeparateEnd, 64},
        {"a weak separate light offered to a full ordinary part", 64, 0.02f, {}, 0.01f, true, kLastOffered, 64},
        {"a separate light stronger than the ordinary end", 62, 0.03f, {1.0f, 0.9f}, 0.95f, true, kOrdinaryEnd, 61},
        {"on a tie the ordinary end goes", 63, 0.02f, {0.02f}, 0.505f, false, kOrdinaryEnd, 63},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        gfxLightManager local;
        // A fresh manager and triage for each row, so that no entry from the row before takes up a
        // place.
        gfxLightTriage localTriage;
        localTriage.SetOwner(&owner, &bounds);
        std::vector<utlRefHandle<gfxLightImpl>> held;
        // The test works out the expected order from these values and not from the triage's own
        // influences.
        std::map<gfxLightImpl*, float> brightness;
        std::vector<gfxLightImpl*> ordinary, separate;  // each part's lights
        auto sun = [&](float b, bool isSeparate) {
            held.push_back(Make("Directional"));
            gfxLightImpl* l = held.back().Get();
            l->SetValue(gfxLightImplDirectional::kColor, matColor(b, b, b, 1));
            // Set before the light is added, so that the triage meets it in its proper part from
            // the start.
            l->SetSeparatePass(isSeparate);
            local.AddLight(l);
            brightness[l] = b;
            (isSeparate ? separate : ordinary).push_back(l);
            return l;
        };
        for (int i = 0; i < row.ordinary; ++i)
            sun(row.ordinaryFrom + 0.01f * float(i), false);
        for (float b : row.separate)
            sun(b, true);
        // Each part strongest first, as the list must hold them.
        auto strongestFirst = [&](gfxLightImpl* a, gfxLightImpl* b) { return brightness[a] > brightness[b]; };
        std::sort(ordinary.begin(), ordinary.end(), strongestFirst);
        std::sort(separate.begin(), separate.end(), strongestFirst);
        // Chosen before the last light is made, so the ends named by the row are those of the full
        // list of 64. Null means that the newcomer itself is to be dropped.
        gfxLightImpl* const dropped = row.dropped == kOrdinaryEnd   ? ordinary.back()
                                      : row.dropped == kSeparateEnd ? separate.back()
                                                                    : nullptr;
        gfxLightImpl* const last = sun(row.last, row.lastSeparate);
        std::sort(ordinary.begin(), ordinary.end(), strongestFirst);
        std::sort(separate.begin(), separate.end(), strongestFirst);
        gfxLightImpl* const gone = dropped ? dropped : last;
        // The expected list is the ordinary part followed by the separate part, without the
        // dropped light. Its order is compared as well as its contents.
        std::vector<gfxLightImpl*> expected = ordinary;
        expected.insert(expected.end(), separate.begin(), separate.end());
        expected.erase(std::find(expected.begin(), expected.end(), gone));
        gfxLightManagerBase::MakeCurrent(&local);
        localTriage.Update();
        // The row's manager ends with this pass of the loop, so the fixture's one is made current
        // again first.
        gfxLightManagerBase::MakeCurrent(&manager);
        const gfxLightTriageRecord* record = localTriage.GetCurrentRecord();
        ASSERT_NE(record, nullptr);
        std::vector<gfxLightImpl*> listed;
        for (const gfxLightTriageEntry* e : record->lists[0])
            listed.push_back(e->light);
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(record->split[0], row.split);
        // A dropped entry that kept its reference would make this 3.
        EXPECT_EQ(gone->GetRefCount(), 2);  // the handle and the manager: the entry let go
        // The manager still holds the lights of this row, so they are taken out before it ends.
        for (const utlRefHandle<gfxLightImpl>& l : held)
            local.RemoveLight(l.Get());
    }
}

// The triage keeps a record for each manager it has met, so switching between managers does not
// rebuild the lists from nothing.
TEST_F(TriageTest, OneRecordPerManagerMetEmptiedWhenItsManagerShutsDown)
{
    Sun(1.0f);
    triage.Update();
    gfxLightManager other;
    auto lamp = Make("Point");
    other.AddLight(lamp.Get());
    gfxLightManagerBase::MakeCurrent(&other);
    triage.Update();
    // The second manager gets its own record. The current record is now this one, so Listed looks
    // at it.
    ASSERT_EQ(triage.GetRecords().size(), 2u);
    EXPECT_EQ(Listed(2), std::vector<gfxLightImpl*>{lamp.Get()});
    EXPECT_EQ(lamp->GetRefCount(), 3); // the handle, the manager, the entry
    gfxLightManagerBase::MakeCurrent(&manager);
    triage.Update();
    // Going back finds the first manager's record again and makes no third.
    EXPECT_EQ(triage.GetRecords().size(), 2u);
    EXPECT_EQ(Listed(0).size(), 1u);
    other.RemoveLight(lamp.Get());
    // Shutting down has to empty the records that the manager's lights are listed in, or their
    // entries would keep the lights alive.
    other.Shutdown();
    EXPECT_EQ(lamp->GetRefCount(), 1); // the entry let go
    // The record stays in the triage without a manager, ready to be taken again. Records are kept
    // in the order they were made, so index 1 is the second manager's.
    EXPECT_EQ(triage.GetRecords()[1]->manager, nullptr);
    EXPECT_EQ(other.GetRecordCount(), 0u);
    // A manager of another kind gets no record.
    std::vector<std::string> log;
    Told foreign("foreign", log);
    gfxLightManagerBase::MakeCurrent(&foreign);
    triage.Update();
    // The current record has to be cleared for a foreign manager. Leaving the old one in place
    // would light the owner from a manager that is no longer current.
    EXPECT_EQ(triage.GetCurrentRecord(), nullptr);
    EXPECT_EQ(triage.GetRecords().size(), 2u);
}

// Checks that a body which lives through many short-lived managers does not gather one record for
// each.
TEST_F(TriageTest, ARecordLeftByAManagerThatWentServesTheNextManagerMet)
{
    // The default policy hands a retired manager out again; the record its
    // shutdown detached takes it back instead of a record more each time.
    gfxLightManagerFactory* factory = device->GetLightManagerFactory();
    const gfxLightTriageRecord* first = nullptr;
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        auto* recycled = static_cast<gfxLightManager*>(factory->CreateLightManager());
        ASSERT_NE(recycled, nullptr);
        gfxLightImpl* lamp = Lamp(matVector3(0, 0, 3));
        // Lamp adds the light to the fixture's manager, so it is moved to the recycled one.
        manager.RemoveLight(lamp);
        recycled->AddLight(lamp);
        gfxLightManagerBase::MakeCurrent(recycled);
        triage.Update();
        // The fixture's manager is current between cycles, but no Update runs then, so it has no
        // record yet. The single record belongs to the recycled manager.
        ASSERT_EQ(triage.GetRecords().size(), 1u);
        if (!first)
            first = triage.GetRecords().front();
        EXPECT_EQ(triage.GetCurrentRecord(), first);
        EXPECT_EQ(first->manager, recycled);
        EXPECT_EQ(recycled->GetRecordCount(), 1u);
        EXPECT_EQ(Listed(2), std::vector<gfxLightImpl*>{lamp});
        // Another manager is made current before this one is handed back to the factory.
        gfxLightManagerBase::MakeCurrent(&manager);
        recycled->RemoveLight(lamp);
        factory->DestroyLightManager(recycled);
        // Destroying the manager detaches the record and empties its lists, but the record itself
        // remains at the same address for the next cycle.
        EXPECT_EQ(first->manager, nullptr);
        EXPECT_TRUE(first->lists[2].empty());
    }
    // Any manager may take the detached record, and one in use is never taken.
    Sun(1.0f);
    triage.Update();
    ASSERT_EQ(triage.GetRecords().size(), 1u);
    // The fixture's manager has not met this triage before and takes over the free record instead
    // of getting a new one.
    EXPECT_EQ(first->manager, &manager);
    EXPECT_EQ(Listed(0).size(), 1u);
    EXPECT_TRUE(first->lists[2].empty());
    gfxLightManager other;
    gfxLightManagerBase::MakeCurrent(&other);
    triage.Update();
    // The first record is in use again, so a second manager has to get one of its own.
    EXPECT_EQ(triage.GetRecords().size(), 2u);
    EXPECT_EQ(first->manager, &manager);
    // `other` ends with the test, so it is not left current.
    gfxLightManagerBase::MakeCurrent(&manager);
}

// The rows form a sequence: the cursor, the remaining lights and the last count carry over from
// one to the next, except where a row begins the passes again.
TEST_F(TriageTest, ShaderPassesHandOutLightsByCountModeAndFlags)
{
    // Six directional lights, strongest first: colours 0.6 down to 0.1.
    for (int i = 0; i < 6; ++i)
        Sun(0.6f - 0.1f * float(i));
    triage.Update();
    effTechnique technique;
    const Floats kDefault{0, 0, 0, 1, 0, -1, 0, 0};
    enum { kBegin = 1 };
    // Bit 0 of the result means draw this pass; bit 1 means that lights remain and a repeatable
    // pass should run again. Four of six gives 3, while five of six without PF_REPEATABLE gives 1
    // although one light is left.
    const struct {
        const char* what;
        int begin, count, mode, flags;
        uint32_t result;
        int remaining, cursor, countSet;
        std::vector<float> colours; // element i's red, -1: the default light
    } rows[] = {
        {"four of six, more to come", kBegin, 4, LS_VARIABLE, PF_REPEATABLE, 3, 2, 4, 4, {0.6f, 0.5f, 0.4f, 0.3f}},
        {"the rest, filled", 0, 4, LS_FILL, PF_REPEATABLE, 1, 0, 6, 2, {0.2f, 0.1f, -1, -1}},
        {"nothing left", 0, 4, LS_VARIABLE, 0, 0, 0, 6, 2, {}},
        {"drawn always", 0, 4, LS_VARIABLE, PF_REQUIRED, 1, 0, 6, 0, {}},
        {"five of six", kBegin, 5, LS_VARIABLE, 0, 1, 1, 5, 5, {}},
        {"exactly two of one", 0, 2, LS_EXACT, 0, 0, 1, 5, 5, {}},
        {"peeked", 0, 4, LS_VARIABLE, PF_CONTINUED, 1, 1, 5, 1, {0.1f}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Starting the passes puts the cursor back to 0 and makes all six lights available again.
        if (r.begin)
            triage.BeginPasses(&technique, false);
        // Scribbled before each row, so a record left over from the previous row cannot pass for
        // one written by this one.
        for (int i = 0; i < 4; ++i)
            Scribble("gDirLight", i, 8);
        effTechnique::PassData pass;
        pass.lightCount[0] = r.count;
        pass.lightSupport[0] = r.mode;
        pass.PassFlags = r.flags;
        // "exactly two of one" is refused because one light cannot fill a pass of two: the result
        // is 0 and the cursor stays at 5. The peek after it hands out that same light without
        // using it up.
        EXPECT_EQ(triage.SetCurrent(pass), r.result);
        EXPECT_EQ(triage.GetRemaining(0), r.remaining);
        EXPECT_EQ(triage.GetCursor(0), r.cursor);
        // A pass that draws nothing leaves the count alone, so "nothing left" still shows the 2
        // set by the row before it.
        EXPECT_EQ(Count("gNumDirLights"), r.countSet);
        EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(0), r.countSet);
        for (size_t i = 0; i < r.colours.size(); ++i) {
            // LS_FILL writes the default light into elements 2 and 3 although the count is 2, so a
            // shader that reads all four finds no old lights.
            const Floats e = Element("gDirLight", int(i), 8);
            if (r.colours[i] < 0)
                EXPECT_EQ(e, kDefault) << i;
            else
                EXPECT_FLOAT_EQ(e[0], r.colours[i]) << i;
        }
    }
    // A count parameter is set only when the count changes.
    ASSERT_EQ(fx->SetInt(fx->GetParameterByName(nullptr, "gNumDirLights"), 9), D3D_OK);
    // The last row already set a count of 1, and this peek hands out one light again. The 9 put
    // into the effect behind the record's back therefore stays.
    effTechnique::PassData peek;
    peek.lightCount[0] = 4;
    peek.PassFlags = PF_CONTINUED;
    EXPECT_EQ(triage.SetCurrent(peek), 1u);
    EXPECT_EQ(Count("gNumDirLights"), 9);
}

// A frame's reset makes the next pass set every count, a count of 0 too:
// the effect still holds what the last frame set.
TEST_F(TriageTest, AfterTheFrameResetEveryCountIsSetAgain)
{
    Sun(0.5f);
    triage.Update();
    effTechnique technique;
    triage.BeginPasses(&technique, false);
    effTechnique::PassData pass;
    pass.lightCount[0] = 4;
    ASSERT_EQ(triage.SetCurrent(pass), 1u);
    ASSERT_EQ(Count("gNumDirLights"), 1);
    // The reset must leave something that no real count equals. If it merely stored 0, the count
    // of 0 below would seem unchanged and the effect would keep the 1 set above.
    gfxLightManagerBase::ResetLightCounts();
    manager.RemoveLight(lights.back().Get());
    triage.Update();
    triage.BeginPasses(&technique, false);
    // The list is empty now, and without this flag the pass would be skipped before it set any
    // count.
    pass.PassFlags = PF_REQUIRED;
    EXPECT_EQ(triage.SetCurrent(pass), 1u);
    EXPECT_EQ(Count("gNumDirLights"), 0);
    EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(0), 0);
}

// On the fixed-function path a pass takes as many lights as the hardware reports, but no more than
// the eight that the light set can enable.
TEST_F(TriageTest, FixedFunctionPassesTakeWhatTheHardwareLights)
{
    // The lamps stand at distances 2 to 11, well inside their range of 50, so all ten are listed
    // with the nearest first.
    for (int i = 0; i < 10; ++i)
        Lamp(matVector3(0, 0, float(2 + i)));
    triage.Update();
    ASSERT_EQ(Listed(2).size(), 10u);
    gfxDeviceLightSet* set = device->GetDeviceLightSet();
    effTechnique technique;
    effTechnique::PassData pass;
    pass.PassFlags = PF_REPEATABLE;
    // Looks up the device light of the i-th strongest lamp, to see which lights are really on and
    // not just how many.
    const auto enabled = [&](int i) {
        return Enabled(static_cast<gfxLightImplPoint*>(Listed(2)[size_t(i)])->GetDeviceLight());
    };
    // Rows that do not begin go on from the one before: ten lights give 8 and then 2, and the
    // third pass finds none and switches off what was still enabled.
    const struct {
        uint32_t hardware;
        bool begin;
        uint32_t result;
        int enabledCount, remaining;
    } rows[] = {
        {8, true, 3, 8, 2},   // eight programmed, two more to come
        {8, false, 1, 2, 0},  // the last two
        {8, false, 0, 0, 0},  // none left: last frame's lights off
        {16, true, 3, 8, 2},  // the light set enables eight at most
        {4, true, 3, 4, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hardware << " " << r.result);
        ReportLights(r.hardware);
        if (r.begin)
            triage.BeginPasses(&technique, false);
        EXPECT_EQ(triage.ApplyFixedFunction(pass), r.result);
        EXPECT_EQ(set->GetEnabledCount(), r.enabledCount);
        EXPECT_EQ(triage.GetRemaining(2), r.remaining);
    }
    EXPECT_TRUE(enabled(0));
    // The lamp at place 4 was on in the row with 16 and is off after the row with 4. A pass
    // therefore switches off the lights that it does not use.
    EXPECT_FALSE(enabled(4));
    // Peeking programs without consuming; drawn-always passes draw lightless.
    ReportLights(8);
    triage.BeginPasses(&technique, false);
    pass.PassFlags = PF_CONTINUED;
    EXPECT_EQ(triage.ApplyFixedFunction(pass), 1u);
    // All ten remain after the peek, although eight were programmed.
    EXPECT_EQ(triage.GetRemaining(2), 10);
    EXPECT_EQ(set->GetEnabledCount(), 8);
    // With no current manager the new triage finds no lights at all, the case in which the flags
    // alone decide whether a pass is drawn.
    gfxLightManagerBase::MakeCurrent(nullptr);
    gfxLightTriage empty;
    empty.Update();
    empty.BeginPasses(&technique, false);
    pass.PassFlags = PF_REQUIRED;
    EXPECT_EQ(empty.ApplyFixedFunction(pass), 1u);
    // The lightless pass must also switch off the eight lights that the peek left on.
    EXPECT_EQ(set->GetEnabledCount(), 0);
    pass.PassFlags = 0;
    EXPECT_EQ(empty.SetCurrent(pass), 0u);
    EXPECT_EQ(empty.ApplyFixedFunction(pass), 0u);
}

// Answers every report with `answer` (break: a FATAL report passes
// without ending the process).
class Carry : public corErrorHandler {
public:
    // The handler is installed for exactly the life of the object, so its scope decides which
    // reports it answers.
    explicit Carry(int answer = corAnswerBreak) : m_answer(answer) { Install(); }
    ~Carry() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        // The level is stored in front of the text, so a test can check how serious a report was
        // as well as its wording.
        messages.push_back(std::to_string(level) + " " + message);
        return m_answer;
    }
    std::vector<std::string> messages;

private:
    int m_answer;
};

// A hardware light count of 0 would let a repeating pass go on for ever without using up a light,
// so it is reported as fatal.
TEST_F(TriageTest, HardwareWithoutLightsIsFatal)
{
    Lamp(matVector3(0, 0, 2));
    triage.Update();
    effTechnique technique;
    triage.BeginPasses(&technique, false);
    ReportLights(0);
    effTechnique::PassData pass;
    Carry carry;
    // The break answer lets the call return, and then the pass must not be drawn.
    EXPECT_EQ(triage.ApplyFixedFunction(pass), 0u);
    EXPECT_EQ(carry.messages, std::vector<std::string>{"5 Hardware reports 0 light capability"});
    // The light was not used up by the failed pass.
    EXPECT_EQ(triage.GetRemaining(2), 1);
}

using TriageDeathTest = TriageTest;

// googletest runs suites whose names end in DeathTest before the others, which is what the alias
// is for.
TEST_F(TriageDeathTest, AnAbortAnswerToTheFatalReportExitsWithCode3)
{
    // This style starts the test program again for the child and runs this test from its
    // beginning, so the child does not depend on threads that a plain fork would lose.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Lamp(matVector3(0, 0, 2));
    triage.Update();
    effTechnique technique;
    triage.BeginPasses(&technique, false);
    ReportLights(0);
    effTechnique::PassData pass;
    // The handler is made inside the statement, so it exists in the child process and the parent's
    // error handling is untouched.
    EXPECT_EXIT(
        {
            Carry abort(corAnswerAbort);
            triage.ApplyFixedFunction(pass);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace
