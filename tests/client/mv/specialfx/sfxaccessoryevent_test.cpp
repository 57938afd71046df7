// The accessory event on running packages: meshes written by the bodies'
// writer and served by the resolver, animations of 1.0 s and 2.5 s and a
// marker set from their own writers, blenders under the animation manager.
// Its phases in 100 ms frames, where the mesh hangs and how it follows, what
// replacing or removing a body does, the nested package on the mesh's own
// markers and its release, the chunk by version and the reports.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/gfxAnimBinder.h"

#include "support/body_fixture.h"
#include "support/game_reports.h"

#include "sfx_test_support.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace accessorytest {

using Morvane::AnimationBlender;
using Morvane::SceneBody;
using Morvane::SfxAccessoryEvent;
using Morvane::SfxAccessoryProduct;
using Morvane::SfxEvent;
using Morvane::SfxPackage;
using sfxtest::Journal;
using sfxtest::RecordingEvent;

bool Near(const matVector3& a, const matVector3& b, float tolerance = 1e-4f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

std::string Text(const matVector3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

void AddHardPoint(gfxBody& body, int id, const char* name, const matVector3& p)
{
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_position = p;
    point->m_attributes.push_back({"cpName", name});
    body.GetConnectionPoints()->m_points.push_back(point);
}

// `seconds` of a track that moves nothing the meshes have.
std::string Animation(float seconds)
{
    anmAnimMaster a;
    auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    m->targetType = anmTargetSkeleton;
    m->SetTrackId("Lid");
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 1, 0}, seconds});
    a.AddTrackMaster(std::move(m));
    return sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(a.Serialize(w), 0); });
}

class AccessoryTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        gfxAnimBinder::RegisterEngineFinders();
        AnimationBlender::SetSharedTime(0.0f);
        sfx = std::make_unique<Morvane::SfxManager>();
        sfxtest::RegisterRecording();
        animations = std::make_unique<Morvane::AnimationManager>();
        Journal().clear();
        // The unit box, and a sword with VFX1 at its hilt and VFX2 at its tip.
        gfxBody box;
        box.SetNumBones(1);
        box.GetSkeleton().GetBone(0).SetName("Lid");
        box.AddPiece(Box(matVector3(0, 0, 0), 1.0f));
        resolver->files["box.geo"] = Bytes(box);
        gfxBody sword;
        sword.AddPiece(Box(matVector3(0, 0, 0.5f), 0.2f));
        AddHardPoint(sword, 1, "HPS_VFX1", matVector3(0, 0, 0.25f));
        AddHardPoint(sword, 2, "HPS_VFX2", matVector3(0, 0, 1));
        resolver->files["sword.geo"] = Bytes(sword);
        resolver->files["start.anm"] = Animation(1.0f);
        resolver->files["loop.anm"] = Animation(2.5f);
        resolver->files["end.anm"] = Animation(2.5f);
        Morvane::AnimationMarkersMaster strike;
        strike.SetMarkers({{1, 500}});
        resolver->files["start.amrk"] =
            sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(strike.Serialize(w), 0); });
        Morvane::SfxPackageMaster nested;
        nested.AddEvent(new RecordingEvent("began", 0));
        nested.AddEvent(new RecordingEvent("*struck", 1));
        nested.AddEvent(new RecordingEvent("stopped", 24));
        resolver->files["nested.sfx"] =
            sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(nested.Serialize(w), 0); });
    }
    void TearDown() override
    {
        assAsyncLoadManager::Instance().CompleteAll();
        for (auto& package : packages)
            package->Unload();
        packages.clear();
        world.RemoveListener(sfx.get());
        sfx.reset();
        for (SceneBody* body : bodies) {
            if (!body->IsDestroyed())
                body->Destroy();
            body->Release();
        }
        bodies.clear();
        world.DestroyAllBodies();
        animations.reset();
        AnimationBlender::SetSharedTime(0.0f);
        BodyFixture::TearDown();
    }
    // A scene body of one bone at p, VFX1 (id 3) one unit up unless told
    // otherwise, held by the case.
    SceneBody* Placed(const matVector3& p, bool vfx1 = true)
    {
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        if (vfx1)
            AddHardPoint(*engine, 3, "HPS_VFX1", matVector3(0, 1, 0));
        AddHardPoint(*engine, 4, "HPS_Right_Hand", matVector3(0.5f, 0, 0));
        engine->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->Acquire();
        body->SetGfxBody(engine);
        bodies.push_back(body);
        return body;
    }
    SfxAccessoryEvent* Event(const char* mesh = "box.geo")
    {
        auto* event = new SfxAccessoryEvent;
        event->mesh = assId(mesh);
        return event;
    }
    // The event fired on a running package of the body; its assets loaded
    // first, as a package's cache does, so that lengths are known.
    SfxPackage* Fire(SfxAccessoryEvent* event, SceneBody* primary, const std::vector<SceneBody*>& targets = {},
                     bool cache = true)
    {
        if (cache) {
            event->CacheAssets();
            assAsyncLoadManager::Instance().CompleteAll();
        }
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, {event});
        package->SetPrimaryTarget(primary, 0, nullptr);
        for (SceneBody* target : targets)
            package->AddTarget(target, 1);
        package->Start(false);
        package->OnMarker(0);
        packages.push_back(package);
        return package.Get();
    }
    static SfxAccessoryProduct* Product(const SfxPackage* package, size_t i = 0)
    {
        return i < package->GetProducts().size() ? dynamic_cast<SfxAccessoryProduct*>(package->GetProducts()[i])
                                                 : nullptr;
    }
    static matVector3 MeshAt(const SfxAccessoryProduct* product)
    {
        return product->GetSceneBody()->GetGfxBody()->GetTransform().GetPosition();
    }

    mvtest::ReportCapture engineReports;
    mvtest::GameReports clientReports;
    std::unique_ptr<Morvane::SfxManager> sfx;
    std::unique_ptr<Morvane::AnimationManager> animations;
    sfxtest::World world;
    std::vector<SceneBody*> bodies;
    std::vector<utlRefHandle<SfxPackage>> packages;
};

// In 100 ms frames: the phase each update ends in, and the update that
// releases the product (the package then holds no product).
TEST_F(AccessoryTest, PhasesRunForTheirAnimationsLengths)
{
    using P = SfxAccessoryProduct::Phase;
    const struct {
        const char* what;
        const char *start, *loop, *end;
        int stopAfter;  // updates before Stop; -1 never
        int fade;
        P initial;
        int32_t timer;
        int loopAt;      // the update that starts the loop; 0 none
        int releasedAt;  // counted from the start, or from the stop when stopped
    } rows[] = {
        {"start, loop and end", "start.anm", "loop.anm", "end.anm", 30, 500, P::Start, 1000, 10, 25},
        {"a stop at once in the start phase", "start.anm", "loop.anm", "end.anm", 3, 0, P::Start, 1000, 0, 0},
        {"no animation", "", "", "", -1, 0, P::End, 0, 0, 1},
        {"a loop alone", "", "loop.anm", "", 40, 500, P::Loop, 1, 0, 1},
        {"an unknown start animation", "missing.anm", "", "end.anm", -1, 0, P::Start, 0, 0, 26},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SfxAccessoryEvent* event = Event();
        for (int i = 0; i < 3; ++i) {
            const char* name = i == 0 ? row.start : i == 1 ? row.loop : row.end;
            event->animations[i] = *name ? assId(name) : assId();
        }
        SfxPackage* package = Fire(event, Placed(matVector3(0, 0, 0)));
        SfxAccessoryProduct* product = Product(package);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->GetPhase(), row.initial);
        EXPECT_EQ(product->GetTimer(), row.timer);
        int update = 0;
        const auto step = [&] {
            ++update;
            package->Update(100);
            return package->GetProducts().empty();
        };
        if (row.stopAfter < 0) {
            while (update < 100 && !step()) {
            }
            EXPECT_EQ(update, row.releasedAt);
            continue;
        }
        for (int i = 0; i < row.stopAfter; ++i) {
            ASSERT_FALSE(step()) << update;
            if (row.loopAt)
                EXPECT_EQ(product->GetPhase(), update >= row.loopAt ? P::Loop : P::Start) << update;
        }
        product->Stop(package->GetTime().time_ms, row.fade);
        if (row.fade == 0) {
            EXPECT_FALSE(product->IsAlive()) << "released at once";
            EXPECT_EQ(product->GetCurrentAnimation(), assId(row.end)) << "after the end animation started";
            continue;
        }
        EXPECT_EQ(product->GetPhase(), P::End);
        EXPECT_EQ(product->GetTimer(), *row.end ? 2500 : 0);
        update = 0;
        while (update < 100 && !step()) {
        }
        EXPECT_EQ(update, row.releasedAt);
    }
}

// A start animation still loading when the accessory is made: its phase
// waits for the length instead of passing at once, then runs for it.
TEST_F(AccessoryTest, APhaseWaitsForItsAnimationToLoad)
{
    // The mesh loaded first, as its binding waits for it.
    gfxBody held;
    gfxBodyContext context(true, false);
    ASSERT_GE(held.BindAsset(&context, assId("box.geo")), 0);
    journal.gateClosed = true;
    // Opened again however the case ends, or the fixture's end waits on it.
    struct Opener {
        asstest::Journal& journal;
        ~Opener() { journal.gateClosed = false; }
    } opener{journal};
    SfxAccessoryEvent* event = Event();
    event->animations[0] = assId("start.anm");
    event->animations[1] = assId("loop.anm");
    SfxPackage* package = Fire(event, Placed(matVector3(0, 0, 0)), {}, false);
    SfxAccessoryProduct* product = Product(package);
    ASSERT_NE(product, nullptr);
    for (int i = 0; i < 20; ++i) {
        package->Update(100);
        ASSERT_EQ(product->GetPhase(), SfxAccessoryProduct::Start) << "waiting, update " << i;
    }
    journal.gateClosed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!product->GetBlender()->IsAnimationLoaded(assId("start.anm")) && std::chrono::steady_clock::now() < deadline) {
        assAsyncLoadManager::Instance().CompleteAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(product->GetBlender()->IsAnimationLoaded(assId("start.anm")));
    for (int update = 1; update <= 10; ++update) {
        package->Update(100);
        EXPECT_EQ(product->GetPhase(), update < 10 ? SfxAccessoryProduct::Start : SfxAccessoryProduct::Loop) << update;
    }
}

// Where the mesh hangs and how it follows its parent.
TEST_F(AccessoryTest, TheMeshHangsAtItsHardPointAndFollows)
{
    // At VFX1 of a body at (1, 1, 0).
    SceneBody* body = Placed(matVector3(1, 1, 0));
    SfxAccessoryProduct* product = Product(Fire(Event(), body));
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(Near(MeshAt(product), matVector3(1, 2, 0))) << Text(MeshAt(product));
    EXPECT_EQ(product->GetSceneBody()->GetWorld(), &world) << "in the package's world";

    // At the body's origin when it has no VFX1.
    SceneBody* plain = Placed(matVector3(-2, 0, 3), false);
    product = Product(Fire(Event(), plain));
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(Near(MeshAt(product), matVector3(-2, 0, 3))) << Text(MeshAt(product));

    // At VFX1 of the sword held at Right_Hand.
    SceneBody* holder = Placed(matVector3(0, 0, 5));
    auto* sword = new gfxBody;
    gfxBodyContext context(true, false);
    ASSERT_GE(sword->BindAsset(&context, assId("sword.geo")), 0);
    ASSERT_EQ(holder->GetGfxBody()->Attach(4, sword, -1, false), 0);
    holder->GetGfxBody()->UpdateConnections();
    SfxAccessoryEvent* held = Event();
    held->accessoryCP = 11;
    product = Product(Fire(held, holder));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->GetConnection()->GetParent(), sword);
    EXPECT_TRUE(Near(MeshAt(product), matVector3(0.5f, 0, 5.25f))) << Text(MeshAt(product));

    // Inherit scale under a parent scaled (2, 3, 4): the uniform scale 2.
    SceneBody* big = Placed(matVector3(0, 0, -5));
    big->GetGfxBody()->EditTransform(3u).SetScale(2, 3, 4);
    SfxAccessoryEvent* scaled = Event();
    scaled->inheritScale = true;
    product = Product(Fire(scaled, big));
    ASSERT_NE(product, nullptr);
    const matVector3 s = product->GetSceneBody()->GetGfxBody()->GetTransform().GetScale();
    EXPECT_TRUE(Near(s, matVector3(2, 2, 2))) << Text(s);

    // Every update, or only when made.
    for (bool everyFrame : {true, false}) {
        SCOPED_TRACE(everyFrame);
        SceneBody* walker = Placed(matVector3(4, 0, 0));
        SfxAccessoryEvent* event = Event();
        event->updateAttachmentEachFrame = everyFrame;
        event->animations[1] = assId("loop.anm");
        SfxPackage* package = Fire(event, walker);
        product = Product(package);
        ASSERT_NE(product, nullptr);
        walker->GetGfxBody()->SetPosition(matVector3(6, 0, 0));
        package->Update(100);
        EXPECT_TRUE(Near(MeshAt(product), everyFrame ? matVector3(6, 1, 0) : matVector3(4, 1, 0)))
            << Text(MeshAt(product));
    }
}

// A replaced parent re-hangs the mesh on the new body at the same point; a
// replaced mesh goes to the scene body; removing the parent, the mesh or
// the body it hangs on releases the product at once.
TEST_F(AccessoryTest, ReplacedAndRemovedBodies)
{
    SceneBody* body = Placed(matVector3(0, 0, 0));
    SfxPackage* package = Fire(Event(), body);
    SfxAccessoryProduct* product = Product(package);
    ASSERT_NE(product, nullptr);
    gfxBody* old = body->GetGfxBody();
    auto* replacement = new gfxBody;
    replacement->SetNumBones(1);
    AddHardPoint(*replacement, 9, "HPS_VFX1", matVector3(0, 3, 0));
    replacement->SetPosition(matVector3(2, 0, 0));
    package->OnBodyReplaced(old, replacement);
    EXPECT_EQ(product->GetParent(), replacement);
    EXPECT_EQ(product->GetConnection()->GetParent(), replacement);
    EXPECT_TRUE(Near(MeshAt(product), matVector3(2, 3, 0))) << Text(MeshAt(product));

    gfxBody* mesh = product->GetSceneBody()->GetGfxBody();
    auto* otherMesh = new gfxBody;
    package->OnBodyReplaced(mesh, otherMesh);
    EXPECT_EQ(product->GetSceneBody()->GetGfxBody(), otherMesh);
    EXPECT_EQ(product->GetConnection()->GetChild(), otherMesh);
    EXPECT_TRUE(Near(MeshAt(product), matVector3(2, 3, 0)));
    EXPECT_EQ(product->GetBlender()->GetBody(), otherMesh);
    // The replaced bodies are the caller's.
    delete mesh;
    body->SetGfxBody(replacement);
    delete old;

    const struct {
        const char* what;
        int which;  // 0 the parent, 1 the mesh, 2 the sword it hangs on
    } rows[] = {{"the parent", 0}, {"the mesh", 1}, {"the body it hangs on", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SceneBody* holder = Placed(matVector3(0, 0, 5));
        auto* sword = new gfxBody;
        gfxBodyContext context(true, false);
        ASSERT_GE(sword->BindAsset(&context, assId("sword.geo")), 0);
        ASSERT_EQ(holder->GetGfxBody()->Attach(4, sword, -1, false), 0);
        SfxAccessoryEvent* event = Event();
        event->accessoryCP = 11;
        SfxPackage* on = Fire(event, holder);
        SfxAccessoryProduct* p = Product(on);
        ASSERT_NE(p, nullptr);
        utlRefHandle<SceneBody> meshBody = p->GetSceneBody();
        gfxBodyBase* gone = row.which == 0 ? static_cast<gfxBodyBase*>(holder->GetGfxBody())
                            : row.which == 1 ? static_cast<gfxBodyBase*>(meshBody->GetGfxBody())
                                             : static_cast<gfxBodyBase*>(sword);
        on->OnBodyRemoved(gone);
        EXPECT_FALSE(p->IsAlive());
        EXPECT_EQ(p->GetConnection(), nullptr);
        EXPECT_EQ(p->GetBlender(), nullptr);
        if (row.which == 1) {
            EXPECT_FALSE(meshBody->IsDestroyed()) << "left to the world";
            meshBody->Destroy();
        } else {
            EXPECT_TRUE(meshBody->IsDestroyed());
        }
        on->Update(100);
        EXPECT_TRUE(on->GetProducts().empty());
    }
}

// In a world whose listeners include the special-effect manager, as in the
// client: the mesh's scene body joins the world, and the release that ends
// it (the manager then hearing of the mesh's removal) leaves nothing.
TEST_F(AccessoryTest, ReleasedInAWorldTheManagerHears)
{
    world.AddListener(sfx.get());
    SceneBody* body = Placed(matVector3(0, 0, 0));
    SfxAccessoryEvent* event = Event();
    event->animations[1] = assId("loop.anm");
    event->packageId = assId("nested.sfx");
    SfxPackage* package = Fire(event, body);
    SfxAccessoryProduct* product = Product(package);
    ASSERT_NE(product, nullptr);
    utlRefHandle<SceneBody> mesh = product->GetSceneBody();
    EXPECT_EQ(mesh->GetWorld(), &world);
    assAsyncLoadManager::Instance().CompleteAll();
    sfx->Update(100);
    package->Stop(0, false);
    EXPECT_TRUE(package->GetProducts().empty());
    EXPECT_TRUE(mesh->IsDestroyed());
    EXPECT_EQ(mesh->GetWorld(), nullptr);
    sfx->Update(100);
}

// The nested package plays on the mesh: its primary target is the mesh's
// scene body and blender, its targets the owner's, and the markers of the
// mesh's own start animation fire it. The release stops its products at
// once without the stop marker, detaches it from the blender before the
// blender goes, and the manager, still holding it, never reaches the
// blender again.
TEST_F(AccessoryTest, TheNestedPackagePlaysOnTheMeshesMarkers)
{
    SceneBody* body = Placed(matVector3(0, 0, 0));
    SceneBody* target = Placed(matVector3(3, 0, 0));
    SfxAccessoryEvent* event = Event();
    event->animations[0] = assId("start.anm");
    event->markers[0] = assId("start.amrk");
    event->animations[1] = assId("loop.anm");
    event->packageId = assId("nested.sfx");
    SfxPackage* package = Fire(event, body, {target});
    SfxAccessoryProduct* product = Product(package);
    ASSERT_NE(product, nullptr);
    utlRefHandle<SfxPackage> nested = product->GetNested();
    ASSERT_TRUE(nested.IsValid());
    assAsyncLoadManager::Instance().CompleteAll();
    ASSERT_TRUE(nested->IsLoaded());
    EXPECT_EQ(nested->GetPrimaryTarget().body.Get(), product->GetSceneBody());
    EXPECT_EQ(nested->GetBlender(), product->GetBlender());
    ASSERT_EQ(nested->GetTargets().size(), 1u);
    EXPECT_EQ(nested->GetTargets()[0].body.Get(), target);
    EXPECT_EQ(Journal(), std::vector<std::string>{"began fired"});
    ASSERT_NE(product->GetBlender()->GetMarkers(assId("start.anm")), nullptr) << "the marker set bound";
    EXPECT_TRUE(product->GetBlender()->IsAnimationLoaded(assId("start.anm")));

    // The start animation's strike at 0.5 s, in the animation manager's frames.
    for (float t = 0.1f; t < 0.75f; t += 0.1f) {
        AnimationBlender::SetSharedTime(t);
        animations->Update(t);
        // The manager steps the owner's package, and the nested one.
        sfx->Update(100);
    }
    ASSERT_GE(Journal().size(), 2u);
    EXPECT_EQ(std::vector<std::string>(Journal().begin(), Journal().begin() + 2),
              (std::vector<std::string>{"began fired", "*struck fired"}));
    ASSERT_EQ(nested->GetProducts().size(), 1u);
    Journal().clear();

    product->Stop(package->GetTime().time_ms, 0);
    EXPECT_FALSE(product->IsAlive());
    EXPECT_EQ(nested->GetBlender(), nullptr) << "detached before its blender went";
    EXPECT_EQ(nested->GetState(), SfxPackage::Stopped);
    EXPECT_TRUE(nested->GetProducts().empty());
    const std::string stop = "*struck.p stop " + std::to_string(nested->GetTime().time_ms) + " 0";
    EXPECT_EQ(Journal(), (std::vector<std::string>{stop, "*struck.p deleted"})) << "no stop marker";
    // The manager and the frames go on with the package still held.
    for (float t = 0.8f; t < 1.2f; t += 0.1f) {
        AnimationBlender::SetSharedTime(t);
        animations->Update(t);
        sfx->Update(100);
    }
    EXPECT_TRUE(package->GetProducts().empty());
    nested->Unload();
    EXPECT_EQ(animations->GetBlenders().size(), 0u);
}

// The chunk by version in both forms, and the reports of a trigger.
TEST_F(AccessoryTest, ChunksByVersionAndTheTriggersReports)
{
    using W = stoChunkWriter;
    const auto write = [](int version) {
        return [version](W& w) {
            const auto byte = [&](uint8_t v) { w.WriteByte(&v); };
            w.BeginChunk(SfxAccessoryEvent::kTag, uint32_t(version));
            byte(5);
            assId("box.geo").Serialize(w);
            assId("start.anm").Serialize(w);
            byte(29);
            if (version >= 2) {
                assId("loop.anm").Serialize(w);
                assId("end.anm").Serialize(w);
                byte(2);
            }
            if (version >= 3) {
                byte(1);
                assId("nested.sfx").Serialize(w);
            }
            if (version >= 4)
                for (const char* set : {"a.amrk", "b.amrk", "c.amrk"})
                    assId(set).Serialize(w);
            if (version >= 5)
                byte(11);
            if (version >= 7)
                byte(1);
            w.EndChunk();
        };
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(mode == stoChunkText ? "text" : "binary");
        for (int version : {1, 3, 5, 6, 7}) {
            SCOPED_TRACE(version);
            const std::string stored = sfxtest::Chunks(mode, write(version));
            std::unique_ptr<SfxAccessoryEvent> e = sfxtest::ReadEvent<SfxAccessoryEvent>(stored);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->GetMarker(), 5u);
            EXPECT_EQ(e->mesh, assId("box.geo"));
            EXPECT_EQ(e->animations[0], assId("start.anm"));
            EXPECT_EQ(e->attachCP, 29);
            EXPECT_EQ(e->animations[1], version >= 2 ? assId("loop.anm") : assId());
            EXPECT_EQ(e->location, version >= 2 ? 2 : 0);
            EXPECT_EQ(e->updateAttachmentEachFrame, version >= 3);
            EXPECT_EQ(e->packageId, version >= 3 ? assId("nested.sfx") : assId());
            // Marker sets before version 6 are read and dropped.
            EXPECT_EQ(e->markers[1], version >= 6 ? assId("b.amrk") : assId());
            EXPECT_EQ(e->accessoryCP, version >= 5 ? 11 : 0);
            EXPECT_EQ(e->inheritScale, version >= 7);
            if (version == 7)
                EXPECT_EQ(sfxtest::Chunks(mode, [&](W& w) { EXPECT_EQ(e->Serialize(w), 0); }), stored);
        }
        engineReports.messages.clear();
        EXPECT_EQ(sfxtest::ReadEvent<SfxAccessoryEvent>(sfxtest::Chunks(mode, write(8))), nullptr);
        EXPECT_TRUE(engineReports.Saw("Failure unserializing SfxAccessoryEvent. Unknown version '8'"));
    }

    SceneBody* body = Placed(matVector3(0, 0, 0));
    clientReports.Clear();
    EXPECT_TRUE(Fire(Event(""), body)->GetProducts().empty());
    EXPECT_EQ(clientReports.Lines(), std::vector<std::string>{
                                         "4 Morvane::SfxAccessoryEvent::Trigger: No mesh specified for SfxAccessoryEvent"});
    // A mesh that cannot be bound, for each of two targets.
    clientReports.Clear();
    SfxAccessoryEvent* gone = Event("gone.geo");
    gone->location = 1;
    EXPECT_TRUE(Fire(gone, body, {Placed(matVector3(1, 0, 0)), Placed(matVector3(2, 0, 0))})->GetProducts().empty());
    EXPECT_EQ(clientReports.Messages(), std::vector<std::string>(2, "failed to create mesh: assId[STR: gone.geo]"));
}

}  // namespace accessorytest
