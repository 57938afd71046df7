// The special-effect manager with its packages and products: listing,
// frame time, body news, its end, and lists that change while walked.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/specialfx/sfxattachpackageevent.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"

#include "sfx_test_support.h"

namespace {

using Morvane::SceneBody;
using Morvane::SfxAttachPackageEvent;
using Morvane::SfxPackage;
using Morvane::SfxStopEvent;
using Morvane::SfxTimerEvent;
using sfxtest::Journal;
using sfxtest::ProductsDeleted;
using sfxtest::RecordingEvent;
using sfxtest::RecordingProduct;
using sfxtest::SfxTest;

using ManagerTest = SfxTest;
using Strings = std::vector<std::string>;

TEST_F(ManagerTest, PackagesAreListedWhileTheyHaveProducts)
{
    SceneBody* body = Body();
    auto* make = new RecordingEvent("a", 1, true);
    SfxPackage* raw = nullptr;
    {
        utlRefHandle<SfxPackage> package = Started({make}, body);
        raw = package.Get();
        EXPECT_TRUE(sfx->GetPackages().empty());
        package->OnMarker(1);
        ASSERT_EQ(sfx->GetPackages().size(), 1u);
        make->lastProduct->updatesLeft = 3;
        // Released by its holder: it plays on while listed.
    }
    sfx->Update(10);
    sfx->Update(20);
    EXPECT_EQ(raw->GetTime().time_ms, 30);
    EXPECT_EQ(raw->GetTime().delta_ms, 20);
    // The last product dies in this update: out of the list and deleted.
    sfx->Update(16);
    EXPECT_TRUE(sfx->GetPackages().empty());
    EXPECT_EQ(Journal(), (Strings{"a fired", "a.p marker 1", "a.p update 10 10", "a.p update 30 20", "a.p update 46 16",
                                  "a.p deleted"}));
}

TEST_F(ManagerTest, AStopWithoutFadeLeavesAtTheNextUpdateUnlessAProductCameBack)
{
    SceneBody* body = Body();
    auto* make = new RecordingEvent("a", 1, true);
    utlRefHandle<SfxPackage> package = Started({make}, body);
    package->OnMarker(1);
    package->Stop(0, false);
    EXPECT_EQ(sfx->GetPackages().size(), 1u);
    sfx->Update(16);
    EXPECT_TRUE(sfx->GetPackages().empty());

    package->Start(false);
    package->OnMarker(1);
    package->Stop(0, false);
    package->Start(false);
    package->OnMarker(1);
    EXPECT_EQ(sfx->GetPackages().size(), 1u);
    const int32_t before = package->GetTime().time_ms;
    sfx->Update(16);
    EXPECT_EQ(sfx->GetPackages().size(), 1u);
    EXPECT_EQ(package->GetTime().time_ms, before + 16);
}

TEST_F(ManagerTest, BodyNewsReachListedPackagesDepthFirst)
{
    SceneBody* character = Body();
    gfxBody* body = character->GetGfxBody();
    auto* mesh = new gfxBody;
    auto* inner = new gfxBody;
    body->Attach(-1, mesh, -1, false);
    mesh->Attach(-1, inner, -1, false);
    SceneBody* other = Body();
    auto* a = new RecordingEvent("a", 1, true);
    auto* b = new RecordingEvent("b", 1, true);
    utlRefHandle<SfxPackage> first = Started({a}, character);
    utlRefHandle<SfxPackage> second = Started({b}, other);
    first->AddTarget(other, 1);
    first->OnMarker(1);
    second->OnMarker(1);
    // Not listed (no products): not told.
    auto* c = new RecordingEvent("c", 1, true);
    utlRefHandle<SfxPackage> idle = Started({c}, character);

    auto* bare = new SceneBody;
    bare->Acquire();
    Journal().clear();
    sfx->OnBodyRemoved(bare);
    EXPECT_TRUE(Journal().empty());
    bare->Release();

    sfx->OnBodyRemoved(character);
    const std::vector<gfxBodyBase*> order{body, mesh, inner};
    EXPECT_EQ(a->lastProduct->removed, order);
    EXPECT_EQ(b->lastProduct->removed, order);
    EXPECT_EQ(first->GetPrimaryTarget().body.Get(), nullptr);
    EXPECT_EQ(first->GetTargets().size(), 1u);
    EXPECT_EQ(idle->GetPrimaryTarget().body.Get(), character);

    auto* replacement = new gfxBody;
    sfx->OnBodyReplaced(other, other->GetGfxBody(), replacement);
    const std::vector<std::pair<gfxBody*, gfxBody*>> replaced{{other->GetGfxBody(), replacement}};
    EXPECT_EQ(a->lastProduct->replaced, replaced);
    EXPECT_EQ(b->lastProduct->replaced, replaced);
    EXPECT_EQ(second->GetPrimaryTarget().body.Get(), other);
    delete replacement;
}

// The manager's end deletes every listed package's products first; a
// package still held elsewhere (a script's, say) reaches nothing after it.
TEST_F(ManagerTest, TheManagersEndDeletesProductsAndReleasesPackages)
{
    SceneBody* body = Body();
    auto* a = new RecordingEvent("a", 1, true);
    auto* b = new RecordingEvent("b", 1, true);
    utlRefHandle<SfxPackage> held = Started({a}, body);
    held->OnMarker(1);
    {
        utlRefHandle<SfxPackage> dropped = Started({b}, body);
        dropped->OnMarker(1);
    }
    sfx.reset();
    EXPECT_EQ(ProductsDeleted(), 2);
    EXPECT_TRUE(held->GetProducts().empty());
    EXPECT_EQ(Morvane::SfxManager::GetSingletonPtr(), nullptr);
    // Markers after the end make products no manager lists.
    held->OnMarker(1);
    EXPECT_EQ(held->GetProducts().size(), 1u);
    held.Release();
    EXPECT_EQ(ProductsDeleted(), 3);
}

// A timer sending 53 at once, a stop on 53: the stop runs inside the
// product walk, the products are freed when that walk ends and the package
// leaves the list in the same update.
TEST_F(ManagerTest, AStopFromInsideTheProductWalk)
{
    SceneBody* body = Body();
    auto* timer = new SfxTimerEvent;
    auto* stop = new SfxStopEvent;
    stop->SetMarker(53);
    auto* other = new RecordingEvent("other", 0, true);
    utlRefHandle<SfxPackage> package = Started({timer, stop, other}, body, false);
    package->Start(true);
    ASSERT_EQ(package->GetProducts().size(), 2u);
    sfx->Update(16);
    EXPECT_TRUE(package->GetProducts().empty());
    EXPECT_EQ(package->GetState(), SfxPackage::Stopped);
    EXPECT_TRUE(sfx->GetPackages().empty());
    EXPECT_EQ(ProductsDeleted(), 1);
}

// A timer's marker starts a nested package during the manager's update;
// the nested package is reached in the same pass.
TEST_F(ManagerTest, ANestedPackageJoinsTheRunningPass)
{
    SceneBody* body = Body();
    AddPackage("inner.sfx", {new RecordingEvent("*inner", 0)});
    auto* attach = new SfxAttachPackageEvent;
    attach->SetMarker(53);
    attach->packageId = assId("inner.sfx");
    // Loaded already, so the nested package starts at once.
    utlRefHandle<SfxPackage> loadedFirst(new SfxPackage);
    ASSERT_GE(loadedFirst->Load(&world, assId("inner.sfx"), false), 0);
    utlRefHandle<SfxPackage> package = Started({new SfxTimerEvent, attach}, body, false);
    package->Start(true);
    ASSERT_EQ(sfx->GetPackages().size(), 1u);
    Journal().clear();
    sfx->Update(16);
    ASSERT_EQ(sfx->GetPackages().size(), 2u);
    const SfxPackage* nested = sfx->GetPackages()[1].Get();
    EXPECT_EQ(nested->GetTime().time_ms, 16);
    EXPECT_EQ(Journal(), (Strings{"*inner fired", "*inner.p marker 0", "*inner.p update 16 16"}));
}

// P and its nested package N on one blender; P's stop on marker 7 drops
// N's last reference during the broadcast: N is not called after it is
// freed (AddressSanitizer).
TEST_F(ManagerTest, ANestedPackageFreedDuringABroadcast)
{
    SceneBody* body = Body();
    AddPackage("n.sfx", {new RecordingEvent("n7", 7)});
    auto* attach = new SfxAttachPackageEvent;
    attach->packageId = assId("n.sfx");
    auto* stop = new SfxStopEvent;
    stop->SetMarker(7);
    Morvane::AnimationBlender* blender = body->GetAnimationBlender(true);
    utlRefHandle<SfxPackage> outer(new SfxPackage);
    outer->LoadEvents(&world, {attach, stop});
    outer->SetPrimaryTarget(body, 0, blender);
    outer->Start(true);
    ASSERT_EQ(outer->GetProducts().size(), 1u);
    Journal().clear();
    blender->FireMarker(7);
    EXPECT_TRUE(outer->GetProducts().empty());
    EXPECT_TRUE(Journal().empty());
    // Only the outer package listens now.
    blender->FireMarker(7);
}

TEST_F(ManagerTest, ABlenderDestroyedBeforeItsPackage)
{
    SceneBody* body = Body();
    Morvane::AnimationBlender* blender = body->GetAnimationBlender(true);
    utlRefHandle<SfxPackage> package(new SfxPackage);
    package->LoadEvents(&world, {new RecordingEvent("a", 1)});
    package->SetPrimaryTarget(body, 0, blender);
    package->Start(false);
    blender->FireMarker(1);
    EXPECT_EQ(Journal(), Strings{"a fired"});
    body->DestroyAnimationBlender();
    EXPECT_EQ(package->GetBlender(), nullptr);
    package->Unload();
    package->DetachFromBlender();
}

}  // namespace
