// The five particle events and their product on running packages, over the
// real particle-system manager and particle assets written by the particle
// system's own writer: where each kind puts its systems, how a product
// stops, follows and ends them, and the events' chunks byte for byte.
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "client/mv/specialfx/sfxparticleevent.h"
#include "client/mv/specialfx/sfxparticlepositionevent.h"
#include "client/mv/specialfx/sfxparticlesurfaceevent.h"
#include "client/mv/specialfx/sfxparticletowardsevent.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoFileMemory.h"

#include "support/body_fixture.h"
#include "support/engine_effect_build.h"

#include "sfx_test_support.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::ParticleSystemManager;
using Morvane::SceneBody;
using Morvane::SfxEvent;
using Morvane::SfxPackage;
using Morvane::SfxParticleAttachEvent;
using Morvane::SfxParticleEvent;
using Morvane::SfxParticlePositionEvent;
using Morvane::SfxParticleProduct;
using Morvane::SfxParticleSurfaceEvent;
using Morvane::SfxParticleTowardsEvent;

// Twenty particles a second, half a second each, without end: a system
// that lives until stopped, then dies out.
std::string StoredSparks()
{
    pfxParticleSystem system;
    system.ResetDefaults();
    pfxParticleGroup* group = system.NewGroup(0);
    EXPECT_NE(group, nullptr);
    group->InitDefaults();
    EXPECT_EQ(group->SetMaxParticles(50), 0);
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(20.0f));
    emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(0.5f));
    auto* both = new pfxCompositeParticleOperator;
    both->AddOperator(emit);
    both->AddOperator(new pfxMove);
    group->SetOperator(both);
    system.SetEnabled(true);
    return sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(system.Serialize(w), 0); });
}

// A hard point named by its cpName ("HPS_VFX1") under the id, at p.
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

// The binary form built by hand: a chunk's header is its tag (first
// character in the top byte), its data size, its version and a zero word,
// each little-endian.
struct Hand {
    std::string s;
    Hand& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Hand& U8(uint8_t v)
    {
        s.push_back(char(v));
        return *this;
    }
    static std::string Chunk(const char* tag, uint32_t version, const std::string& data)
    {
        Hand b;
        b.U32(assFourCC(tag[0], tag[1], tag[2], tag[3])).U32(uint32_t(data.size())).U32(version).U32(0);
        return b.s + data;
    }
};

// The software device with the engine's point-particle effect, the asset
// manager over an in-memory resolver, the special-effect and particle
// managers, and scene bodies the case holds.
class ParticleEventTest : public bodytest::BodyFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        BodyFixture::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver,
                                              [](std::string& name, std::string&) {
                                                  if (name != "LumParticleSystemPoint.fx" && name != "LumParticles.fxh" &&
                                                      name != "LumShared.fxh")
                                                      name.clear();
                                              }),
                  "");
        Morvane::g_MersenneTwister.Seed(4357u);
        sfx = std::make_unique<Morvane::SfxManager>();
        // After the asset manager, which it gives the particle assets' kind.
        particles = std::make_unique<ParticleSystemManager>();
        resolver->files["spark.psys"] = StoredSparks();
    }
    void TearDown() override
    {
        for (auto& package : packages)
            package->Unload();
        packages.clear();
        sfx->Update(16);
        particles.reset();
        for (SceneBody* body : bodies) {
            if (!body->IsDestroyed())
                body->Destroy();
            body->Release();
        }
        bodies.clear();
        sfx.reset();
        manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
        BodyFixture::TearDown();
    }
    // A scene body with an engine body, held by the case.
    SceneBody* Body()
    {
        auto* body = new SceneBody;
        body->Acquire();
        body->Acquire();
        body->SetGfxBody(new gfxBody);
        bodies.push_back(body);
        return body;
    }
    utlRefHandle<SfxPackage> Started(const std::vector<SfxEvent*>& events, SceneBody* body)
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, events);
        package->SetPrimaryTarget(body, 0, nullptr);
        package->Start(false);
        return package;
    }
    // A scene body whose engine body has VFX1 (id 3) one unit up and
    // Damage1 (id 4) at its origin, placed at p.
    SceneBody* Placed(const matVector3& p)
    {
        SceneBody* body = Body();
        gfxBody* engine = body->GetGfxBody();
        engine->SetNumBones(1);
        AddHardPoint(*engine, 3, "HPS_VFX1", matVector3(0, 1, 0));
        AddHardPoint(*engine, 4, "HPS_Damage1", matVector3(0, 0, 0));
        engine->SetPosition(p);
        return body;
    }
    SfxPackage* Fire(SfxEvent* event, SceneBody* primary, const std::vector<SceneBody*>& targets = {})
    {
        utlRefHandle<SfxPackage> package = Started({event}, primary);
        for (SceneBody* target : targets)
            package->AddTarget(target, 0);
        package->OnMarker(0);
        packages.push_back(package);
        return package.Get();
    }
    static std::vector<const SfxParticleProduct*> Products(const SfxPackage* package)
    {
        std::vector<const SfxParticleProduct*> out;
        for (const Morvane::SfxProduct* product : package->GetProducts())
            out.push_back(dynamic_cast<const SfxParticleProduct*>(product));
        return out;
    }
    // The socket the system of the id hangs at on the body, or -2.
    static int SocketOf(gfxBody* body, pfxParticleSystem* system)
    {
        for (int i = 0; i < body->GetNumConnections(); ++i)
            if (body->GetConnection(i)->GetChild() == system)
                return body->GetConnection(i)->GetSocketId();
        return -2;
    }

    mvtest::ReportCapture engineReports;
    std::unique_ptr<Morvane::SfxManager> sfx;
    std::unique_ptr<ParticleSystemManager> particles;
    sfxtest::World world;
    std::vector<SceneBody*> bodies;
    std::vector<utlRefHandle<SfxPackage>> packages;
};

// Attached systems: at the origin, at the source point, on the mesh mounted
// at the accessory point, or none for a point the body lacks; nothing for
// an empty particle id.
TEST_F(ParticleEventTest, AttachedSystemsHangWhereTheEventSays)
{
    SceneBody* body = Placed(matVector3(0, 0, 0));
    // A sword mounted at VFX1, with a VFX2 point of its own.
    auto* sword = new gfxBody;
    sword->SetNumBones(1);
    AddHardPoint(*sword, 9, "HPS_VFX2", matVector3(0, 0, 1));
    AddHardPoint(*sword, 1, "HPP_VFX1", matVector3(0, 0, 0));
    ASSERT_EQ(body->GetGfxBody()->Attach(3, sword, -1, false), 0);

    const struct {
        const char* what;
        const char* particle;
        uint8_t sourceCP, accessoryCP;
        int products;
        bool onSword;
        int socket;
    } rows[] = {
        {"the origin", "spark.psys", 0, 0, 1, false, -1},
        {"VFX1", "spark.psys", 28, 0, 1, false, 3},
        {"a point the body lacks", "spark.psys", 30, 0, 0, false, 0},
        {"VFX2 of the mesh at VFX1", "spark.psys", 29, 28, 1, true, 9},
        {"no particle", "", 28, 0, 0, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto* event = new SfxParticleAttachEvent;
        event->particle = *row.particle ? assId(row.particle) : assId();
        event->sourceCP = row.sourceCP;
        event->accessoryCP = row.accessoryCP;
        const size_t before = particles->GetNumEntries();
        SfxPackage* package = Fire(event, body);
        ASSERT_EQ(Products(package).size(), size_t(row.products));
        EXPECT_EQ(particles->GetNumEntries(), before + size_t(row.products));
        if (!row.products)
            continue;
        const SfxParticleProduct* product = Products(package)[0];
        ASSERT_NE(product, nullptr);
        gfxBody* on = row.onSword ? sword : body->GetGfxBody();
        EXPECT_EQ(product->GetHost(), on);
        EXPECT_EQ(SocketOf(on, particles->GetParticleSystem(product->GetParticleId())), row.socket);
    }
}

// Systems in the world: at the body's place, facing a target, on the
// ground; none for bodies outside a world; one per target towards targets.
TEST_F(ParticleEventTest, SystemsLeftInTheWorldStandAndFaceWhereTheEventSays)
{
    SceneBody* source = Placed(matVector3(0, 0, 0));
    SceneBody* target = Placed(matVector3(3, 0, 4));
    SceneBody* lacking = Body();  // no Damage1
    const matQuaternion quarter = Morvane::GraphicsUtil::ShortestArcRotation(matVector3(0, 0, 1), matVector3(1, 0, 0));
    source->GetGfxBody()->SetOrientation(quarter);
    source->GetGfxBody()->SetPosition(matVector3(0, 0, 0));

    // Outside a world nothing is made.
    auto* outside = new SfxParticleSurfaceEvent;
    outside->particle = assId("spark.psys");
    EXPECT_TRUE(Fire(outside, source)->GetProducts().empty());
    auto* outsidePlace = new SfxParticlePositionEvent;
    outsidePlace->particle = assId("spark.psys");
    EXPECT_TRUE(Fire(outsidePlace, source)->GetProducts().empty());

    world.AddBody(source);
    auto* place = new SfxParticlePositionEvent;
    place->particle = assId("spark.psys");
    SfxPackage* placed = Fire(place, source, {target});
    ASSERT_EQ(Products(placed).size(), 1u) << "one, on the primary target";
    EXPECT_EQ(Products(placed)[0]->GetHost(), nullptr);
    SceneBody* host = particles->GetHostSceneBody(Products(placed)[0]->GetParticleId());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetWorld(), &world);
    EXPECT_TRUE(host->GetGfxBody()->GetTransform().GetOrientation().IsEqual(quarter, 1e-5f, 1e-5f));

    auto* ground = new SfxParticleSurfaceEvent;
    ground->particle = assId("spark.psys");
    SfxPackage* grounded = Fire(ground, source, {target});
    ASSERT_EQ(Products(grounded).size(), 1u);
    EXPECT_EQ(Products(grounded)[0]->GetHost(), source->GetGfxBody());
    EXPECT_NE(particles->GetHostSceneBody(Products(grounded)[0]->GetParticleId()), nullptr);

    // From VFX1 at (0, 1, 0) to Damage1 at (3, 0, 4) raised to y 1: +z turns
    // onto (0.6, 0, 0.8); the target without Damage1 is skipped.
    target->GetGfxBody()->SetPosition(matVector3(3, 1, 4));
    auto* towards = new SfxParticleTowardsEvent;
    towards->particle = assId("spark.psys");
    towards->sourceCP = 28;
    SfxPackage* aimed = Fire(towards, source, {target, lacking, target});
    ASSERT_EQ(Products(aimed).size(), 2u);
    for (const SfxParticleProduct* product : Products(aimed)) {
        SceneBody* aimedHost = particles->GetHostSceneBody(product->GetParticleId());
        ASSERT_NE(aimedHost, nullptr);
        matTransform& t = aimedHost->GetGfxBody()->GetTransform();
        const matVector3 at = t.GetPosition();
        EXPECT_NEAR(at.x, 0.0f, 1e-5f);
        EXPECT_NEAR(at.y, 1.0f, 1e-5f);
        EXPECT_NEAR(at.z, 0.0f, 1e-5f);
        const matVector3 forward = t.TransformNormal(matVector3(0, 0, 1));
        EXPECT_NEAR(forward.x, 0.6f, 1e-5f);
        EXPECT_NEAR(forward.y, 0.0f, 1e-5f);
        EXPECT_NEAR(forward.z, 0.8f, 1e-5f);
    }

    // 'PFX ' by its orientation: attached, on the ground, or facing (its
    // host then the source body); any other makes an empty product.
    const struct {
        uint8_t orientation;
        size_t products;
        bool hosted;
    } general[] = {{0, 1, false}, {1, 1, true}, {2, 2, true}, {3, 1, false}};
    for (const auto& g : general) {
        SCOPED_TRACE(int(g.orientation));
        auto* event = new SfxParticleEvent;
        event->particle = assId("spark.psys");
        event->orientation = g.orientation;
        SfxPackage* fired = Fire(event, source, {target, target});
        ASSERT_EQ(Products(fired).size(), g.products);
        const SfxParticleProduct* product = Products(fired)[0];
        EXPECT_EQ(product->GetHost(), g.orientation == 3 ? nullptr : source->GetGfxBody());
        EXPECT_EQ(particles->GetHostSceneBody(product->GetParticleId()) != nullptr, g.hosted);
        EXPECT_EQ(product->GetParticleId() != 0, g.orientation != 3);
    }
    world.RemoveAllBodies();
}

// A product ends with its system: a stop with a fade lets the particles die
// out, one without ends them at once, the host's removal too; a replaced
// host takes the system along; a system that could not be made leaves a
// product that ends at its first update.
TEST_F(ParticleEventTest, TheProductStopsFollowsAndEndsItsSystem)
{
    SceneBody* body = Placed(matVector3(0, 0, 0));
    const auto attached = [&](const char* particle) {
        auto* event = new SfxParticleAttachEvent;
        event->particle = assId(particle);
        event->sourceCP = 28;
        SfxPackage* package = Fire(event, body);
        EXPECT_EQ(package->GetProducts().size(), 1u);
        return package;
    };

    SfxPackage* fading = attached("spark.psys");
    const int fadingId = Products(fading)[0]->GetParticleId();
    for (int frame = 0; frame < 10; ++frame) {
        particles->Update(0.05f);
        sfx->Update(50);
    }
    fading->Stop(1000, false);
    EXPECT_FALSE(particles->GetParticleSystem(fadingId)->IsEnabled());
    int frames = 0;
    while (!fading->GetProducts().empty() && frames < 1000) {
        EXPECT_TRUE(particles->HasParticleSystem(fadingId));
        particles->Update(0.05f);
        sfx->Update(50);
        ++frames;
    }
    EXPECT_FALSE(particles->HasParticleSystem(fadingId));
    EXPECT_GE(frames, 5) << "the last particles had up to half a second to live";
    EXPECT_LE(frames, 12);

    SfxPackage* cut = attached("spark.psys");
    const int cutId = Products(cut)[0]->GetParticleId();
    cut->Stop(0, false);
    EXPECT_FALSE(particles->HasParticleSystem(cutId));

    SfxPackage* removed = attached("spark.psys");
    const int removedId = Products(removed)[0]->GetParticleId();
    removed->OnBodyRemoved(body->GetGfxBody());
    EXPECT_FALSE(particles->HasParticleSystem(removedId));

    SfxPackage* moved = attached("spark.psys");
    const int movedId = Products(moved)[0]->GetParticleId();
    auto* other = new gfxBody;
    other->SetNumBones(1);
    AddHardPoint(*other, 3, "HPS_VFX1", matVector3(0, 2, 0));
    moved->OnBodyReplaced(body->GetGfxBody(), other);
    EXPECT_EQ(Products(moved)[0]->GetHost(), other);
    EXPECT_EQ(SocketOf(other, particles->GetParticleSystem(movedId)), 3);
    // The package's end destroys what its product still holds.
    moved->Unload();
    sfx->Update(16);
    EXPECT_FALSE(particles->HasParticleSystem(movedId));
    EXPECT_EQ(other->GetNumConnections(), 0);
    delete other;

    // Without the fallback an asset nobody serves binds to nothing.
    mvtest::GameReports reports;
    const assFailureCallback fallback =
        manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
    SfxPackage* failed = attached("missing.psys");
    manager->RegisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface(), nullptr, fallback);
    EXPECT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(Products(failed)[0]->GetParticleId(), 0);
    sfx->Update(16);
    EXPECT_TRUE(failed->GetProducts().empty());
}

// Each kind's chunk as written by hand, in both forms; 'PFX ' is written as
// the kind its orientation selects and read back as that kind.
TEST_F(ParticleEventTest, ChunksAreWrittenAndReadByteForByte)
{
    const std::string spark = Hand::Chunk("ISTR", 1, std::string("spark.psys") + '\0');
    const auto body = [&](std::initializer_list<uint8_t> before, std::initializer_list<uint8_t> after) {
        Hand b;
        for (uint8_t v : before)
            b.U8(v);
        b.s += spark;
        for (uint8_t v : after)
            b.U8(v);
        return b.s;
    };
    const auto fill = [](auto* event) {
        event->SetMarker(5);
        event->particle = assId("spark.psys");
        event->targetMode = 2;
        return event;
    };
    auto* attach = fill(new SfxParticleAttachEvent);
    attach->sourceCP = 28;
    attach->accessoryCP = 35;
    auto* towards = fill(new SfxParticleTowardsEvent);
    towards->sourceCP = 33;
    towards->targetCP = 39;
    auto* asAttach = fill(new SfxParticleEvent);
    asAttach->sourceCP = 28;
    asAttach->accessoryCP = 35;
    auto* asSurface = fill(new SfxParticleEvent);
    asSurface->orientation = 1;
    auto* asTowards = fill(new SfxParticleEvent);
    asTowards->orientation = 2;
    asTowards->sourceCP = 33;
    asTowards->targetCP = 39;
    const struct {
        const char* what;
        std::unique_ptr<SfxEvent> event;
        std::string expected;
        const char* readAs;
    } rows[] = {
        {"PFXA", std::unique_ptr<SfxEvent>(attach), Hand::Chunk("PFXA", 1, body({5}, {2, 28, 35})), "PFXA"},
        {"PFXS", std::unique_ptr<SfxEvent>(fill(new SfxParticleSurfaceEvent)), Hand::Chunk("PFXS", 1, body({5}, {2})),
         "PFXS"},
        {"PFXP", std::unique_ptr<SfxEvent>(fill(new SfxParticlePositionEvent)), Hand::Chunk("PFXP", 1, body({5}, {2})),
         "PFXP"},
        {"PFXT", std::unique_ptr<SfxEvent>(towards), Hand::Chunk("PFXT", 1, body({5}, {2, 33, 0, 39})), "PFXT"},
        {"PFX  attach", std::unique_ptr<SfxEvent>(asAttach), Hand::Chunk("PFXA", 1, body({5}, {2, 28, 35})), "PFXA"},
        {"PFX  surface", std::unique_ptr<SfxEvent>(asSurface), Hand::Chunk("PFXS", 1, body({5}, {2})), "PFXS"},
        {"PFX  towards", std::unique_ptr<SfxEvent>(asTowards), Hand::Chunk("PFXT", 1, body({5}, {2, 33, 0, 39})),
         "PFXT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string binary =
            sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(row.event->Serialize(w), 0); });
        EXPECT_EQ(binary, "CHNKBLXX" + row.expected);
        for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
            SCOPED_TRACE(anmtest::ModeName(mode));
            const std::string once =
                sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(row.event->Serialize(w), 0); });
            stoFileMemory file(once.data(), int(once.size()));
            stoChunkReader reader(&file);
            SfxEvent* read = nullptr;
            ASSERT_EQ(SfxEvent::CreateFromChunk(reader, read), 0);
            std::unique_ptr<SfxEvent> owned(read);
            ASSERT_NE(read, nullptr);
            const char* t = row.readAs;
            EXPECT_EQ(read->GetTag(), assFourCC(t[0], t[1], t[2], t[3]));
            EXPECT_EQ(read->GetMarker(), 5u);
            const std::string twice =
                sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(read->Serialize(w), 0); });
            EXPECT_EQ(twice, once);
        }
    }

    // The older form read: its seven fields, orientation last.
    {
        const std::string old =
            "CHNKBLXX" + Hand::Chunk("PFX ", 1, body({7}, {1, 33, 0, 38, 2}));
        stoFileMemory file(old.data(), int(old.size()));
        stoChunkReader reader(&file);
        SfxEvent* read = nullptr;
        ASSERT_EQ(SfxEvent::CreateFromChunk(reader, read), 0);
        std::unique_ptr<SfxEvent> owned(read);
        auto* general = dynamic_cast<SfxParticleEvent*>(read);
        ASSERT_NE(general, nullptr);
        EXPECT_EQ(general->GetMarker(), 7u);
        EXPECT_EQ(general->targetMode, 1);
        EXPECT_EQ(general->sourceCP, 33);
        EXPECT_EQ(general->targetCP, 38);
        EXPECT_EQ(general->orientation, 2);
    }

    // An orientation of no kind cannot be written.
    SfxParticleEvent unknown;
    unknown.orientation = 3;
    engineReports.messages.clear();
    sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(unknown.Serialize(w), -1); });
    ASSERT_EQ(engineReports.messages.size(), 1u);
    EXPECT_NE(engineReports.messages[0].find("Unknown orientation in SfxParticleEvent::Serialize"), std::string::npos);

    // Version 2 of each kind is refused by its class name.
    const struct {
        const char* tag;
        const char* name;
    } refused[] = {{"PFXA", "SfxParticleAttachEvent"},
                   {"PFXS", "SfxParticleSurfaceEvent"},
                   {"PFXP", "SfxParticlePositionEvent"},
                   {"PFXT", "SfxParticleTowardsEvent"},
                   {"PFX ", "SfxParticleEvent"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        engineReports.messages.clear();
        const std::string bytes = "CHNKBLXX" + Hand::Chunk(r.tag, 2, body({0}, {0, 0, 0, 0, 0}));
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        SfxEvent* read = nullptr;
        EXPECT_LT(SfxEvent::CreateFromChunk(reader, read), 0);
        delete read;
        ASSERT_EQ(engineReports.messages.size(), 1u);
        EXPECT_NE(engineReports.messages[0].find(std::string("Invalid chunk version unserializing ") + r.name),
                  std::string::npos);
    }

    // A chunk that ends early is refused, not read past.
    const std::string shortened = "CHNKBLXX" + Hand::Chunk("PFXT", 1, body({5}, {2, 33}));
    stoFileMemory file(shortened.data(), int(shortened.size()));
    stoChunkReader reader(&file);
    SfxEvent* read = nullptr;
    EXPECT_LT(SfxEvent::CreateFromChunk(reader, read), 0);
    delete read;
}

template <class T>
bool Is(const SfxEvent* event)
{
    return dynamic_cast<const T*>(event) != nullptr;
}

// The manager registers the five kinds under their tags.
TEST_F(ParticleEventTest, TheRegistryMakesEachKindFromItsTag)
{
    using Factory = stoAbstractUnserializationFactory<SfxEvent>;
    const struct {
        uint32_t tag;
        bool (*is)(const SfxEvent*);
    } rows[] = {
        {assFourCC('P', 'F', 'X', 'A'), &Is<SfxParticleAttachEvent>},
        {assFourCC('P', 'F', 'X', ' '), &Is<SfxParticleEvent>},
        {assFourCC('P', 'F', 'X', 'P'), &Is<SfxParticlePositionEvent>},
        {assFourCC('P', 'F', 'X', 'S'), &Is<SfxParticleSurfaceEvent>},
        {assFourCC('P', 'F', 'X', 'T'), &Is<SfxParticleTowardsEvent>},
    };
    for (const auto& row : rows) {
        std::unique_ptr<SfxEvent> made(Factory::Create(row.tag));
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(row.is(made.get()));
        EXPECT_EQ(made->GetTag(), row.tag);
    }
}

}  // namespace
