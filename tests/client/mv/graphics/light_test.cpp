// The light body and the light implementation base: state notices and their
// codes, the shadow record's order of notices, the world state built from
// the local and body transforms, attachment to another body's connection
// point, culling shapes, observers changing the list during a walk, the
// world-state lock, render modes and the engine light of the legacy path.
#include "light_fixture.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lighttest;
using Morvane::Light;
using Morvane::LightImpl;
using Strings = std::vector<std::string>;

// The start of each report a light without an implementation gives; the checks append a space and
// the qualified method name.
const char* const kNotInitialized = "MV_INVARIANT(IsInitialized())";

class LightTest : public LightFixture {};

// Each case relies on the values a new light starts with: priority 1, enabled and static. Writing
// the held value must log nothing; writing another must log one state code.
TEST_F(LightTest, StateSettersNotifyOnceWithTheirCodeAndOnlyOnChange)
{
    std::unique_ptr<Light> light(MakeLight());
    // The recorder writes to the same log as the test kind, and its prefix tells the sources
    // apart. Building and registering may leave entries behind, hence the clear before the first
    // check.
    Recorder rec(&log, "");
    light->RegisterObserver(&rec);
    log.clear();
    struct Case {
        const char* what;
        void (*same)(Light&);
        void (*other)(Light&);
        const char* notice;
    } cases[] = {
        {"priority", [](Light& l) { l.SetPriority(1.0f); }, [](Light& l) { l.SetPriority(2.5f); }, "state 4"},
        {"enabled", [](Light& l) { l.SetEnabled(true); }, [](Light& l) { l.SetEnabled(false); }, "state 0"},
        {"static", [](Light& l) { l.SetIsStatic(true); }, [](Light& l) { l.SetIsStatic(false); }, "state 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unchanged write has to come first: once the other setter has run, the starting value
        // would itself be a change.
        c.same(*light);
        EXPECT_TRUE(log.empty());
        c.other(*light);
        EXPECT_EQ(log, Strings{c.notice});
        log.clear();
    }
    EXPECT_EQ(light->GetPriority(), 2.5f);
    EXPECT_FALSE(light->GetEnabled());
    EXPECT_FALSE(light->GetIsStatic());
    // The identifier is stored without a notice.
    light->SetID(-9);
    EXPECT_EQ(light->GetID(), -9);
    EXPECT_TRUE(log.empty());
    // The recorder was declared after the light and so dies first. Left registered, it would get
    // the light's destroy notice as a dead object.
    light->UnregisterObserver(&rec);
}

TEST_F(LightTest, ShadowRecordNoticesComeBeforeTheImplementationHears)
{
    std::unique_ptr<Light> light(MakeLight());
    Recorder rec(&log, "obs");
    light->RegisterObserver(&rec);
    log.clear();
    // The record is edited as a copy and written back in one call, so one SetShadowInfo yields
    // both notices: state 1 for casting, state 2 for quality. The implementation then hears the
    // old and new values side by side.
    Light::ShadowInfo info = light->GetShadowInfo();
    info.m_casts = true;
    info.m_quality = 2;
    EXPECT_EQ(light->SetShadowInfo(info), 5); // the implementation's answer
    EXPECT_EQ(log, (Strings{"obs state 1", "obs state 2", "impl shadow casts 0->1 quality 0->2 opacity 1.000000->1.000000"}));
    log.clear();
    // Unchanged, the record still reaches the implementation.
    light->SetShadowInfo(info);
    EXPECT_EQ(log, Strings{"impl shadow casts 1->1 quality 2->2 opacity 1.000000->1.000000"});
    log.clear();
    // The single-member setters filter an unchanged value; a new opacity
    // reaches only the implementation.
    light->SetShadowOpacity(1.0f);
    light->SetCastsShadows(true);
    light->SetShadowQuality(2);
    // 0.5 is the softness the light starts with, so this is one of the filtered writes, like the
    // opacity of 1.0 above.
    light->SetShadowSoftness(0.5f);
    EXPECT_TRUE(log.empty());
    light->SetShadowOpacity(0.25f);
    EXPECT_EQ(log, Strings{"impl shadow casts 1->1 quality 2->2 opacity 1.000000->0.250000"});
    EXPECT_EQ(light->GetShadowInfo().m_opacity, 0.25f);
    light->UnregisterObserver(&rec);
}

TEST_F(LightTest, FirstUpdateAlwaysRebuildsAndNotifies)
{
    Light light; // no implementation: nothing has run an update yet
    Recorder rec(&log, "");
    light.RegisterObserver(&rec);
    // With no update run before, the body, local and culling parts all count as changed. This call
    // rebuilds them and clears that mark, so the second call finds nothing to do and stays silent.
    light.UpdateWorldState();
    EXPECT_EQ(log, Strings{"update body=1 local=1 culling=1"});
    log.clear();
    light.UpdateWorldState();
    EXPECT_TRUE(log.empty());
    light.UnregisterObserver(&rec);
}

// The boundary is taken from both sides: a radius of 1000000 counts as infinite, 999999 does not.
// The second call also shows that a global light becomes local again once it gets a finite sphere.
TEST_F(LightTest, InfiniteCullingSphereMakesTheLightGlobal)
{
    std::unique_ptr<Light> light(MakeLight());
    light->SetCullingSphere(matVector3(1, 2, 3), 1000000.0f);
    EXPECT_TRUE(light->IsGlobal());
    light->SetCullingSphere(matVector3(1, 2, 3), 999999.0f);
    EXPECT_FALSE(light->IsGlobal());
    EXPECT_EQ(light->GetCullingShape().GetRadius(), 999999.0f);
    EXPECT_EQ(light->GetCullingShape().GetCentre(), matVector3(1, 2, 3));
    // Something marking the bounds stale leaves the light's own shape.
    light->SetBoundsDirty();
    EXPECT_EQ(light->GetCullingShape().GetRadius(), 999999.0f);
    EXPECT_FALSE(light->IsGlobal());
    // A box replaces the sphere outright; its corners are read back exactly as given.
    light->SetCullingBox(matVector3(-1, -2, -3), matVector3(1, 2, 3));
    EXPECT_EQ(light->GetCullingShape().GetMin(), matVector3(-1, -2, -3));
    EXPECT_EQ(light->GetCullingShape().GetMax(), matVector3(1, 2, 3));
}

// Parent: rotated a quarter turn about z, scaled by 2, at (10, 0, 0); the
// light hangs from point 7, (0, 1, 0) in the parent's space, which lies at
// (10, 0, 0) + turn((0, 2, 0)) = (8, 0, 0); the connection carries the
// parent's turn but not its scale. The light's local offset (1, 0, 0) is
// applied first: turned it is (0, 1, 0), so the world position is (8, 1, 0).
TEST_F(LightTest, AttachedLightFollowsItsParentThroughTheConnectionUpdate)
{
    auto parent = std::make_unique<ParentBody>();
    // The square root of 0.5 is both the sine and the cosine of 45 degrees, so (0, 0, h, h) is a
    // rotation of 90 degrees about z.
    const float h = std::sqrt(0.5f);
    parent->GetTransform().SetOrientation(matQuaternion(0.0f, 0.0f, h, h));
    parent->GetTransform().SetUniformScale(2.0f);
    parent->GetTransform().SetPosition(matVector3(10.0f, 0.0f, 0.0f));
    TestKind* kind = nullptr;
    // Held by a raw pointer because the test deletes the light by hand while it is still attached,
    // to see the order of the last notices.
    Light* light = MakeLight({}, &kind);
    {
        // Writers of the local transform expect the lock. Its end runs the update, which settles
        // the local part before the recorder listens; that is why the attach below reports
        // local=0.
        LightImpl::WorldStateLock lock(*kind);
        kind->SetLocalPosition(matVector3(1.0f, 0.0f, 0.0f));
    }
    Recorder rec(&log, "obs");
    light->RegisterObserver(&rec);
    log.clear();
    ASSERT_EQ(light->AttachToBody(parent.get(), 7), 0);
    EXPECT_TRUE(light->IsAttached());
    EXPECT_EQ(light->GetParent(), parent.get());
    // The world state is rebuilt before the attach notice goes out, so an observer told of the
    // attachment already reads the final position. Within the update the implementation comes
    // ahead of the observers.
    EXPECT_EQ(log, (Strings{"impl update body=1 local=0 culling=0", "obs update body=1 local=0 culling=0", "obs attach"}));
    const matVector3 world = light->GetWorldTransform().GetPosition();
    EXPECT_NEAR(world.x, 8.0f, 1e-5f);
    EXPECT_NEAR(world.y, 1.0f, 1e-5f);
    EXPECT_NEAR(world.z, 0.0f, 1e-5f);
    // The body transform is the connection point alone, (8, 0, 0). The world transform read above
    // adds the turned local offset and gives (8, 1, 0).
    const matVector3 body = light->GetTransform().GetPosition();
    EXPECT_NEAR(body.x, 8.0f, 1e-5f);
    EXPECT_NEAR(body.y, 0.0f, 1e-5f);
    const matQuaternion q = light->GetWorldTransform().GetOrientation();
    EXPECT_NEAR(q.z, h, 1e-5f);
    EXPECT_NEAR(q.w, h, 1e-5f);
    // Moving the parent changes nothing of the light until the parent's
    // connection update, which runs the light's own update.
    log.clear();
    parent->GetTransform().SetPosition(matVector3(10.0f, 0.0f, 5.0f));
    EXPECT_NEAR(light->GetTransform().GetPosition().z, 0.0f, 1e-6f);
    EXPECT_NEAR(light->GetWorldTransform().GetPosition().z, 0.0f, 1e-6f);
    EXPECT_TRUE(log.empty());
    parent->UpdateConnections();
    EXPECT_NEAR(light->GetTransform().GetPosition().z, 5.0f, 1e-5f);
    EXPECT_NEAR(light->GetWorldTransform().GetPosition().z, 5.0f, 1e-5f);
    // Only the body part is stale after the parent moves; the local offset and the culling shape
    // are kept as they were.
    EXPECT_EQ(log, (Strings{"impl update body=1 local=0 culling=0", "obs update body=1 local=0 culling=0"}));
    // The ignore-bounds flag keeps the light's shape out of the parent's bounds.
    parent->SetBoundsDirty();
    EXPECT_TRUE(parent->GetBounds().IsEmpty());
    // Destroying the attached light detaches it first.
    log.clear();
    delete light;
    EXPECT_EQ(log, (Strings{"obs detach", "obs destroy"}));
    EXPECT_EQ(parent->GetNumConnections(), 0);
    EXPECT_TRUE(Contracts().empty());
}

// ParentBody has a point 7, used above, but no point 3. The failed attach answers a negative
// number and must leave no trace: no connection on the parent, no update and no notice.
TEST_F(LightTest, AttachingAtAMissingPointLeavesTheLightFreeAndTellsNobody)
{
    ParentBody parent;
    std::unique_ptr<Light> light(MakeLight());
    Recorder rec(&log, "");
    light->RegisterObserver(&rec);
    log.clear();
    EXPECT_LT(light->AttachToBody(&parent, 3), 0);
    EXPECT_FALSE(light->IsAttached());
    EXPECT_EQ(parent.GetNumConnections(), 0);
    EXPECT_TRUE(log.empty());
    light->UnregisterObserver(&rec);
}

// An observer that unregisters itself when the light goes.
class Leaver : public Recorder {
public:
    using Recorder::Recorder;
    void OnDestroy(Light* light) override
    {
        Log("destroy");
        // Leaving is allowed here without a report: the list's check passes as long as
        // m_isInvokingObservers is no higher than INVOKE_DESTROY.
        light->UnregisterObserver(this);
    }
};

TEST_F(LightTest, UnregisteringInsideTheDestroyNoticeDisturbsNoOne)
{
    Light* light = MakeLight();
    Recorder a(&log, "a"), c(&log, "c");
    Leaver b(&log, "b");
    light->RegisterObserver(&a);
    // The leaver sits between the other two on purpose. If its removal shifted the list under the
    // running walk, c would be skipped.
    light->RegisterObserver(&b);
    light->RegisterObserver(&c);
    log.clear();
    delete light;
    EXPECT_EQ(log, (Strings{"a destroy", "b destroy", "c destroy"}));
    EXPECT_TRUE(Contracts().empty());
}

// Changes the list from inside an ordinary notice.
class Meddler : public Recorder {
public:
    // Both pointers are borrowed: the observer to drop and the one to add belong to the test and
    // must outlive the notice.
    Meddler(std::vector<std::string>* log, Light::Observer* drop, Light::Observer* add)
        : Recorder(log, "m"), m_drop(drop), m_add(add) {}
    void OnStateChange(const Light::StateChangeInfo& s) override
    {
        Log("state " + std::to_string(int(s.m_change)));
        // Both calls arrive during a state walk, so each is reported, yet neither is lost: they
        // take effect when the walk is over.
        s.m_light->UnregisterObserver(m_drop);
        s.m_light->RegisterObserver(m_add);
    }

private:
    Light::Observer* m_drop;
    Light::Observer* m_add;
};

TEST_F(LightTest, ObserverListChangesInsideANoticeWaitForTheWalkToEnd)
{
    std::unique_ptr<Light> light(MakeLight());
    Recorder later(&log, "later"), added(&log, "added");
    Meddler meddler(&log, &later, &added);
    // The meddler must be registered first, so that the observer it drops is still ahead in the
    // walk when the drop is asked for.
    light->RegisterObserver(&meddler);
    light->RegisterObserver(&later);
    log.clear();
    // Reading the reports also empties them, so this call discards earlier ones and the exact
    // comparison below sees only those of the priority change.
    Contracts();
    light->SetPriority(3.0f);
    // The dropped observer still hears this notice and the added one does not, since the walk goes
    // over the list as it stood at the start.
    EXPECT_EQ(log, (Strings{"m state 4", "later state 4"}));
    const std::string check = "MV_REQUIRE(m_isInvokingObservers <= INVOKE_DESTROY) ";
    EXPECT_EQ(Contracts(), (Strings{check + "Morvane::Light::UnregisterObserver",
                                    check + "Morvane::Light::RegisterObserver"}));
    // Once the walk ends, the list of meddler and later has lost later and gained added. Only
    // these two need unregistering by hand.
    EXPECT_EQ(light->GetObservers(), (std::vector<Light::Observer*>{&meddler, &added}));
    light->UnregisterObserver(&meddler);
    light->UnregisterObserver(&added);
}

// Each bad call leaves one report, and the expected list follows the order of the calls. The state
// checks in between show that a refused call changes nothing.
TEST_F(LightTest, MissingPreconditionsAreReportedAndAnswerFailure)
{
    ParentBody parent;
    std::unique_ptr<Light> light(MakeLight());
    Contracts();
    light->RegisterObserver(nullptr);
    EXPECT_TRUE(light->GetObservers().empty());
    Recorder rec(&log, "");
    light->RegisterObserver(&rec);
    // The second registration of the same observer is reported and ignored, so the list stays at
    // one entry and no notice would arrive twice.
    light->RegisterObserver(&rec);
    EXPECT_EQ(light->GetObservers().size(), 1u);
    light->UnregisterObserver(nullptr);
    EXPECT_EQ(light->AttachToBody(nullptr, -1), -1);
    light->DetachFromBody();
    EXPECT_EQ(light->GetParent(), nullptr);
    // Point -1 attaches to the body without naming a connection point and succeeds. The repeat is
    // refused because the light is already attached, and the parent still counts one connection.
    ASSERT_EQ(light->AttachToBody(&parent, -1), 0);
    EXPECT_EQ(light->AttachToBody(&parent, -1), -1);
    EXPECT_EQ(parent.GetNumConnections(), 1);
    EXPECT_EQ(Contracts(),
              (Strings{"MV_REQUIRE(obs) Morvane::Light::RegisterObserver",
                       "MV_REQUIRE(std::find(m_observers.begin(), m_observers.end(), obs)==m_observers.end()) "
                       "Morvane::Light::RegisterObserver",
                       "MV_REQUIRE(obs) Morvane::Light::UnregisterObserver",
                       "MV_REQUIRE(pBody) Morvane::Light::AttachToBody",
                       "MV_REQUIRE(IsAttached()) Morvane::Light::DetachFromBody",
                       "MV_INVARIANT(IsAttached()) Morvane::Light::GetParent",
                       "MV_REQUIRE(!IsAttached()) Morvane::Light::AttachToBody"}));
    light->DetachFromBody();
    light->UnregisterObserver(&rec);
    // Without an implementation the kind's answers report and say nothing.
    Light bare;
    EXPECT_EQ(bare.GetLightTypeTag(), 0u);
    EXPECT_EQ(bare.GetLightVolume(), nullptr);
    EXPECT_FALSE(bare.SetRenderMode(1));
    EXPECT_EQ(bare.SetShadowInfo(Light::ShadowInfo()), -1);
    gfxView view;
    EXPECT_EQ(bare.SubmitGeometry(view.GetDisplayList()), 0);
    EXPECT_EQ(Contracts(), (Strings{std::string(kNotInitialized) + " Morvane::Light::GetLightTypeTag",
                                    std::string(kNotInitialized) + " Morvane::Light::GetLightVolume",
                                    std::string(kNotInitialized) + " Morvane::Light::SetRenderMode",
                                    std::string(kNotInitialized) + " Morvane::Light::SetShadowInfo",
                                    std::string(kNotInitialized) + " Morvane::Light::SubmitGeometry"}));
}

TEST_F(LightTest, SubmissionOnlyWhileEnabledAndNeverAsABodysChild)
{
    gfxView view;
    gfxDisplayList& list = view.GetDisplayList();
    TestKind* kind = nullptr;
    Light* light = MakeLight({}, &kind);
    EXPECT_EQ(light->GetTypeTag(), 0x4D564C42u);
    // IsVisible answers false, yet the direct call below submits, so that answer does not hold
    // back SubmitGeometry.
    EXPECT_FALSE(light->IsVisible());
    log.clear();
    // The 7 comes from the test kind and is passed through unchanged. A disabled light answers 0
    // without asking the kind.
    EXPECT_EQ(light->SubmitGeometry(list), 7);
    EXPECT_EQ(log, Strings{"impl submit"});
    log.clear();
    light->SetEnabled(false);
    EXPECT_EQ(light->SubmitGeometry(list), 0);
    EXPECT_TRUE(log.empty());
    // Enabled again, so that the empty results below are due to the parent skipping the light and
    // to the missing view, not to the disabled state.
    light->SetEnabled(true);
    // A mesh body submitting its children passes over the light.
    gfxBody parent;
    ASSERT_EQ(light->AttachToBody(&parent, -1), 0);
    log.clear();
    EXPECT_EQ(parent.SubmitChildren(list), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(list.GetEntries().empty());
    // A list without a view is reported and nothing is submitted.
    gfxDisplayList viewless(nullptr);
    EXPECT_EQ(light->SubmitGeometry(viewless), 0);
    EXPECT_TRUE(log.empty());
    Strings contracts = Contracts();
    ASSERT_FALSE(contracts.empty());
    // The reports were not emptied earlier in this test, so only the last one is compared.
    EXPECT_EQ(contracts.back(), "MV_REQUIRE(rDispList.GetView() != NULL) Morvane::Light::SubmitGeometry");
    // The parent deletes the light it holds.
}

// ---- the implementation base -----------------------------------------------------------

class LightImplTest : public LightFixture {};

TEST_F(LightImplTest, InitialiseSetsTheCullingShapeAndTheDefaultRenderMode)
{
    struct Case {
        // In the rows: the type tag, whether the kind is global, whether it has an engine light,
        // and the one mode it accepts, with -1 for no such limit.
        KindTraits traits;
        // What PickDefaultRenderMode answers. Unrestricted global kinds get 2 and local ones 1; 3
        // means that no mode serves, and the kind then reads back 2.
        int mode;
        bool global;
    } cases[] = {
        {{kLIDL, true, true, -1}, 2, true},
        {{kLIHS, true, false, -1}, 2, true},
        {{kLIPT, false, true, -1}, 1, false},
        {{kLISP, false, false, 1}, 1, false},
        {{kLIPL, false, false, 1}, 1, false},
        {{kLIDL, true, true, 0}, 0, true},   // only the legacy mode, and it has an engine light
        {{kLIPT, false, false, 0}, 3, false}, // only the legacy mode, without an engine light
        {{kLIPT, false, false, 2}, 3, false}, // mode 2 is never offered to a point light
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.traits.tag << " only " << c.traits.onlyMode);
        TestKind* kind = nullptr;
        std::unique_ptr<Light> light(MakeLight(c.traits, &kind));
        EXPECT_EQ(kind->GetRenderMode(), c.mode == 3 ? 2 : c.mode); // 3 is never stored
        EXPECT_EQ(kind->PickDefaultRenderMode(), c.mode);
        EXPECT_EQ(light->IsGlobal(), c.global);
        // Local kinds start with a sphere of radius 1 about the origin; a global kind has no such
        // shape to compare.
        if (!c.global) {
            EXPECT_EQ(light->GetCullingShape().GetRadius(), 1.0f);
            EXPECT_EQ(light->GetCullingShape().GetCentre(), matVector3(0, 0, 0));
        }
        EXPECT_EQ(kind->SupportsLegacyMode(), c.traits.legacy);
        EXPECT_EQ(light->SupportsLegacyMode(), c.traits.legacy);
        EXPECT_EQ(kind->GetOwner(), light.get());
        // Mode 0 needs the engine light.
        EXPECT_EQ(light->SetRenderMode(0), c.traits.legacy && c.traits.onlyMode <= 0);
        // The kind asked directly must agree with the light. The test onlyMode <= 0 covers both
        // -1, no limit, and 0, the legacy mode alone.
        EXPECT_EQ(kind->SetRenderMode(0), c.traits.legacy && c.traits.onlyMode <= 0);
    }
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(LightImplTest, NestedLocksUpdateTheOwnerOnceAtTheOuterUnlock)
{
    TestKind* kind = nullptr;
    std::unique_ptr<Light> light(MakeLight({}, &kind));
    Recorder rec(&log, "obs");
    light->RegisterObserver(&rec);
    log.clear();
    // Locks are counted. Two locks and one unlock leave the state locked, so the light still reads
    // (0, 0, 0); only the second unlock runs the update.
    kind->LockWorldState();
    kind->LockWorldState();
    kind->SetWorldPosition(matVector3(4, 5, 6));
    kind->UnlockWorldState();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(light->GetWorldTransform().GetPosition(), matVector3(0, 0, 0));
    kind->UnlockWorldState();
    // Setting the world position marks just the body part. The local transform was never moved, so
    // the world position comes out as the same (4, 5, 6).
    EXPECT_EQ(log, (Strings{"impl update body=1 local=0 culling=0", "obs update body=1 local=0 culling=0"}));
    EXPECT_EQ(light->GetWorldTransform().GetPosition(), matVector3(4, 5, 6));
    EXPECT_EQ(kind->GetWorldPosition(), matVector3(4, 5, 6));
    // The culling shape's writers update at once, lock or not.
    log.clear();
    {
        LightImpl::WorldStateLock lock(*kind);
        kind->SetLocalBSphere(matVector3(0, 0, 0), 3.0f);
        EXPECT_EQ(log, (Strings{"impl update body=0 local=0 culling=1", "obs update body=0 local=0 culling=1"}));
        EXPECT_EQ(kind->GetLocalBSphereRadius(), 3.0f);
        log.clear();
        kind->SetLocalBBox(matVector3(-1, -1, -1), matVector3(2, 2, 2));
        EXPECT_EQ(log, (Strings{"impl update body=0 local=0 culling=1", "obs update body=0 local=0 culling=1"}));
        EXPECT_EQ(kind->GetLocalBBoxMin(), matVector3(-1, -1, -1));
        EXPECT_EQ(kind->GetLocalBBoxMax(), matVector3(2, 2, 2));
        log.clear();
        // Unlike the two shape writers above, this one waits: its update, with only the local part
        // marked, is logged when the lock's scope ends.
        kind->SetLocalQuaternion(matQuaternion(0, 1, 0, 0));
    }
    EXPECT_EQ(log, (Strings{"impl update body=0 local=1 culling=0", "obs update body=0 local=1 culling=0"}));
    EXPECT_EQ(kind->GetLocalQuaternion(), matQuaternion(0, 1, 0, 0));
    EXPECT_TRUE(Contracts().empty());
    light->UnregisterObserver(&rec);
}

TEST_F(LightImplTest, KindHearsTheFirstUpdateBeforeItsOwnInitialisation)
{
    std::unique_ptr<Light> light(MakeLight());
    // The log is not cleared after MakeLight, because the order while the light is built is the
    // subject. A kind's update handler must therefore cope with running before its own
    // initialisation.
    EXPECT_EQ(log, (Strings{"impl update body=1 local=1 culling=1", "impl initialize"}));
}

TEST_F(LightImplTest, LockRulesAreReportedAndTheWritersStillWrite)
{
    TestKind* kind = nullptr;
    std::unique_ptr<Light> light(MakeLight({}, &kind));
    Contracts();
    // Without a lock each writer reports and still stores its value: the world position goes to
    // the body transform, the local position to the local transform.
    kind->SetWorldPosition(matVector3(1, 2, 3));
    kind->SetLocalPosition(matVector3(4, 5, 6));
    EXPECT_EQ(light->GetTransform().GetPosition(), matVector3(1, 2, 3));
    EXPECT_EQ(light->GetLocalTransform().GetPosition(), matVector3(4, 5, 6));
    // An unlock with no lock held is reported and must not upset the count; the state simply stays
    // unlocked.
    kind->UnlockWorldState();
    EXPECT_FALSE(kind->IsWorldStateLocked());
    const std::string check = "MV_INVARIANT(IsWorldStateLocked()) ";
    EXPECT_EQ(Contracts(), (Strings{check + "Morvane::LightImpl::SetWorldPosition",
                                    check + "Morvane::LightImpl::SetLocalPosition",
                                    "MV_REQUIRE(IsWorldStateLocked()) Morvane::LightImpl::UnlockWorldState"}));
    // A global kind that gives itself a sphere breaks the global rule.
    TestKind* global = nullptr;
    std::unique_ptr<Light> sun(MakeLight({kLIDL, true, false, -1}, &global));
    {
        LightImpl::WorldStateLock lock(*global);
        // The rule is checked at the unlock, when the scope ends: a global light must have an
        // empty culling shape. A radius of 5 makes the shape non-empty while the kind still counts
        // as global.
        global->SetLocalBSphere(matVector3(0, 0, 0), 5.0f);
    }
    EXPECT_EQ(Contracts(), Strings{"MV_ENSURE(m_globalLight == m_ownerLight->GetCullingShape().IsEmpty()) "
                                   "Morvane::LightImpl::UnlockWorldState"});
}

TEST_F(LightImplTest, SecondInitialiseOfAKindWithAnEngineLightIsReported)
{
    TestKind* kind = nullptr;
    std::unique_ptr<Light> light(MakeLight({kLIPT, false, true, -1}, &kind));
    Contracts();
    // MakeLight has already initialised the kind and created its engine light, so a second call
    // finds that light in place.
    kind->Initialize(light.get());
    EXPECT_EQ(Contracts(), Strings{"MV_REQUIRE(m_pLegacyLightImpl==NULL) Morvane::LightImpl::Initialize"});
    // Both preconditions fail here and are reported in the order they are checked. The null owner
    // is not taken over, so the old one remains.
    kind->Initialize(nullptr);
    EXPECT_EQ(Contracts(), (Strings{"MV_REQUIRE(m_pLegacyLightImpl==NULL) Morvane::LightImpl::Initialize",
                                    "MV_REQUIRE(owner) Morvane::LightImpl::Initialize"}));
    EXPECT_EQ(kind->GetOwner(), light.get());
}

TEST_F(LightImplTest, LastReleaseTakesTheEngineLightWithIt)
{
    // The kind gets a pointer to this flag and sets it when destroyed, so the flag is declared
    // ahead of everything that may keep the kind alive.
    bool gone = false;
    auto* kind = new TestKind({kLIPT, false, true, -1, &gone});
    auto light = std::make_unique<Light>();
    light->SetImpl(kind);
    // A second reference beside the light's own. The kind is never deleted by hand; it goes when
    // the last reference does.
    utlRefHandle<LightImpl> second(kind);
    ASSERT_NE(kind->GetLegacyLightImpl(), nullptr);
    // A count of 1 means that the kind alone holds the engine light, so the two end together.
    EXPECT_EQ(kind->GetLegacyLightImpl()->GetRefCount(), 1);
    light.reset();
    EXPECT_FALSE(gone); // the second handle keeps the kind and its engine light
    second.Release();
    EXPECT_TRUE(gone);
    // Binding another implementation releases the last reference to the first.
    bool replacedGone = false;
    Light owner;
    owner.SetImpl(new TestKind({kLIPT, false, true, -1, &replacedGone}));
    owner.SetImpl(new TestKind({kLIPT, false, false, -1}));
    EXPECT_TRUE(replacedGone);
}

// The settings live in the owner. Each setter called on the kind is read back through the light,
// the kind or both.
TEST_F(LightImplTest, OwnerSettingsPassThroughAndUnchangedSoftnessTellsNobody)
{
    TestKind* kind = nullptr;
    std::unique_ptr<Light> light(MakeLight({}, &kind));
    kind->SetID(-77);
    kind->SetPriority(4.0f);
    kind->SetEnabled(false);
    kind->SetIsStatic(false);
    kind->SetCastsShadows(true);
    kind->SetShadowQuality(3);
    kind->SetShadowOpacity(0.5f);
    EXPECT_EQ(light->GetID(), -77);
    EXPECT_EQ(kind->GetID(), -77);
    EXPECT_EQ(light->GetPriority(), 4.0f);
    EXPECT_EQ(kind->GetPriority(), 4.0f);
    EXPECT_FALSE(kind->GetEnabled());
    EXPECT_FALSE(kind->GetIsStatic());
    EXPECT_TRUE(kind->GetCastsShadows());
    EXPECT_EQ(kind->GetShadowQuality(), 3);
    EXPECT_EQ(kind->GetShadowOpacity(), 0.5f);
    Light::ShadowInfo info = kind->GetShadowInfo();
    info.m_softness = 2.0f;
    kind->SetShadowInfo(info);
    EXPECT_EQ(light->GetShadowInfo().m_softness, 2.0f);
    log.clear();
    // The record written above already holds 2.0, so this is no change. The move to 3.0 makes one
    // entry, the implementation's, as no observer is registered.
    kind->SetShadowSoftness(2.0f);
    EXPECT_TRUE(log.empty());
    kind->SetShadowSoftness(3.0f);
    // Only the number of entries is compared, because the kind's shadow line prints casting,
    // quality and opacity but not softness.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(kind->GetShadowSoftness(), 3.0f);
    kind->SetName("lamp");
    EXPECT_EQ(kind->GetName(), "lamp");
    EXPECT_STREQ(light->GetLightTypeName(), "Test");
    EXPECT_EQ(light->GetLightTypeTag(), kLIPT);
    // The addresses are compared: the light hands out the kind's own volume, not a copy.
    EXPECT_EQ(light->GetLightVolume(), &kind->GetLightVolume());
}

} // namespace
