// The particle-system body and its asset: the 'PSYS' chunk in its versions,
// the culling sphere kept through reading, binding to an asset served by the
// asset manager (clones, warm-up, the fallback), frames, the lifetime rule
// and the group list.
#include "particle_test_support.h"

#include "support/effect_instance_fixture.h"
#include "support/engine_effect_build.h"
#include "support/phase_recorder.h"
#include "support/piece_draw.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxTerminateAfter.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/matAdapter.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/properties/proPropertyScalar.h"

#include <cmath>
#include <cstring>
#include <set>
#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// A negative value wraps to its unsigned form, so -1 is stored as 4294967295; BadChunks uses this
// for its largest group count.
Bytes Int32(int32_t v)
{
    Bytes b;
    Put32(b, uint32_t(v));
    return b;
}

// The text is stored without a length: its characters, then one zero byte that ends it.
Bytes Str(const char* text)
{
    Bytes b(text, text + strlen(text));
    b.push_back(0);
    return b;
}

// A point group (of eight particles unless told), version 8.
Bytes GroupChunk(const char* name, int32_t zBias, int32_t maxParticles = 8)
{
    // This is the group alone. In a system's body the chunk of the group's operator follows
    // directly, which is why callers pair each of these with a Taft or a 'TEMT' chunk.
    return Chunk(pfxTag("PGRP"), 8,
                 Concat({{1}, Str(name), Int32(zBias), Int32(maxParticles), {0}, {0}, Int32(5), Int32(2), Int32(1), {1}}));
}

// The stored form of pfxTerminateAfter: one byte, then the time. A system whose groups have just
// this operator computes a lifetime of 0.
Bytes Taft(float time)
{
    return Chunk(pfxTag("TAFT"), 2, Concat({{1}, FloatBody({time})}));
}

// The 'BBOX' chunk of a sphere as the bounds' own writer puts it.
Bytes Sphere(const matVector3& centre, float radius)
{
    phyBoundingBox box;
    box.SetSphere(centre, radius);
    const Bytes file = Write(stoChunkBinary, [&](stoChunkWriter& w) { return box.Serialize(w); });
    // Write gives a whole file, so the 8 bytes ahead of the first chunk are cut off and the rest
    // can be nested in a system's body.
    return Bytes(file.begin() + 8, file.end());
}

// On request (MV_PARTICLE_SEED_DIR), a whole chunk file kept as a seed of
// the asset fuzz target.
void SaveFileSeed(const std::string& name, int mode, const Bytes& file)
{
    const char* folder = getenv("MV_PARTICLE_SEED_DIR");
    if (!folder)
        return;
    const std::string path =
        std::string(folder) + "/particle_system_chunk/" + name + (mode == stoChunkText ? "_text" : "_binary");
    // fopen makes no directories: the particle_system_chunk folder must already exist, or the seed
    // is silently not written and the test goes on.
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
    }
}

// Wraps the body as it comes, without checking it against the version, so tests can build chunks
// that are too new, cut short or inconsistent.
Bytes Psys(uint32_t version, const Bytes& body)
{
    return BinaryFile(Chunk(pfxTag("PSYS"), version, body));
}

// Unbounded duration, nothing else; stored as an empty 'TEMT' chunk.
class StandInEmitter : public pfxEmitBase {
public:
    static constexpr uint32_t kTag = pfxTag("TEMT");
    pfxParticleOperator* Clone() override { return new StandInEmitter; }
    // No particle is ever born here, so binding tests see the pools and the clock without any
    // emission in them.
    void Apply(pfxParticleGroup*, float) override {}
    int Serialize(stoChunkWriter& writer) override
    {
        writer.BeginChunk(kTag, 1);
        return writer.EndChunk() < 0 ? -1 : 0;
    }
    int Unserialize(stoChunkReader& reader) override
    {
        stoChunkReaderScope scope(reader);
        // The opening of the chunk is checked before its tag is looked at; a failure of either
        // gives -1. The version is not looked at.
        return scope.Succeeded() && scope.GetTag() == kTag ? 0 : -1;
    }
};

// The registry takes a plain function, which SetUp registers under the 'TEMT' tag so that stored
// groups can name this emitter.
pfxParticleOperator* MakeStandIn()
{
    return new StandInEmitter;
}

// Keeps the names of value changes in order and drops other events. Tests declare it after the
// system it watches, so it is destroyed first and has to be taken off with RemoveObserver before
// the test ends.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name);
    }
    std::vector<std::string> names;
};

// Every value notice with the object that sent it, in order.
class OrderedNotices : public proObserver {
public:
    void OnEvent(proObject* object, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            seen.emplace_back(object, name);
    }
    std::vector<std::pair<proObject*, std::string>> seen;
};

// Looks the property up by name and casts it to the wanted type. A wrong name and a wrong type
// both record a failure and still return null, so the caller has to expect a null pointer.
template <class P>
P* Property(proObject& object, const char* name)
{
    auto* p = dynamic_cast<P*>(object.FindProperty(name));
    EXPECT_NE(p, nullptr) << name;
    return p;
}

} // namespace

// Adds to the base fixture's device, resolver and manager what a system needs to bind: an engine
// device, vertex declarations and the particle factories. Serve puts bytes in the resolver under a
// name, and BindAsset then finds them by that name.
class ParticleSystemTest : public efftest::InstanceFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        InstanceFixture::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        // Takes one more reference, since dev is handed to the engine device while the base
        // fixture goes on using it.
        dev->AddRef();
        // The maker is a static hook, so it is set to do nothing for this one construction and
        // taken away right after; otherwise it would apply to devices built later as well.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        engine = std::make_unique<gfxDevice>(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations = std::make_unique<effVertexDeclFactory>();
        // The creator map is static and outlives a single test, so the group's creators are
        // registered just the first time.
        if (!gfxGeometryPiece::GetCreatorMap().count(pfxParticleGroup::kTag))
            pfxParticleGroup::RegisterCreators();
        registry = std::make_unique<pfxFactoryRegistry>();
        RegisterParticleFactories(*registry);
        registry->Operators().Register(StandInEmitter::kTag, &MakeStandIn);
        // The generator is global. Seeding it for each test keeps the random numbers independent
        // of which tests ran before.
        Morvane::g_MersenneTwister.Seed(4357);
    }
    void TearDown() override
    {
        // Goes first, while the manager still exists. The rest is then dropped in the reverse of
        // the order SetUp built it, all of it before the base fixture tears down the device
        // beneath.
        manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
        registry.reset();
        declarations.reset();
        engine.reset();
        InstanceFixture::TearDown();
    }
    // Hands back what Unserialize returned: 0 for success, negative for failure. The system keeps
    // whatever was read up to that point.
    int ReadSystem(pfxParticleSystem& system, const Bytes& file)
    {
        return Read(file, [&](stoChunkReader& r) { return system.Unserialize(r); });
    }
    // A stored asset of two groups, the second with an emitter, warm-up
    // 3 x 0.5, its culling sphere at (1, 2, 3) of radius 6.
    Bytes SparkAsset(int32_t warmupCount = 3)
    {
        // The order is that of version 4: the Enabled byte, the group count, each group with its
        // operator, the culling sphere, the warm-up interval and the warm-up count. Group "b" has
        // the emitter, which is what gives the bound system a lifetime of 100000 instead of 0.
        return Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0), Taft(2), GroupChunk("b", 0),
                               Chunk(StandInEmitter::kTag, 1, {}),
                               Sphere(matVector3(1, 2, 3), 6), FloatBody({0.5f}), Int32(warmupCount)}));
    }
    // The string is built from a range, not from a C string, so zero bytes in the chunk are kept.
    void Serve(const char* name, const Bytes& bytes) { resolver->files[name] = std::string(bytes.begin(), bytes.end()); }

    // Messages and their levels pile up for the length of a test, so tests with several cases
    // clear them before each one.
    mvtest::ReportCapture reports;
    std::unique_ptr<gfxDevice> engine;
    std::unique_ptr<effVertexDeclFactory> declarations;
    std::unique_ptr<pfxFactoryRegistry> registry;
};

TEST_F(ParticleSystemTest, ChunkVersions)
{
    for (uint32_t version : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(version);
        // The Enabled byte exists from version 4 on. It is stored as 0 here to tell a flag that
        // was read from the enabled state that older chunks leave.
        Bytes body = version == 4 ? Bytes{0} : Bytes{};
        body = Concat({body, Int32(2), GroupChunk("a", 7), Taft(1), GroupChunk("b", 7), Taft(1)});
        // Version 1 ends after its groups; the culling sphere and the two warm-up values follow
        // from version 2 on.
        if (version >= 2)
            body = Concat({body, Sphere(matVector3(1, 2, 3), 5), FloatBody({0.5f}), Int32(3)});
        pfxParticleSystem system;
        ASSERT_EQ(ReadSystem(system, Psys(version, body)), 0) << (reports.messages.empty() ? "" : reports.messages[0]);
        ASSERT_EQ(system.GetGroupCount(), 2);
        // Versions 1 and 2 stack the groups by their place.
        EXPECT_EQ(system.GetGroup(0)->GetZBias(), version <= 2 ? 0 : 7);
        EXPECT_EQ(system.GetGroup(1)->GetZBias(), version <= 2 ? 1 : 7);
        EXPECT_EQ(system.GetGroup(1)->GetName(), "b");
        EXPECT_EQ(system.GetGroup(1)->GetOwner(), &system);
        EXPECT_EQ(system.IsEnabled(), version != 4);
        // Only terminating operators: a lifetime of 0.
        EXPECT_EQ(system.GetLifetime(), 0.0f);
        if (version >= 2) {
            EXPECT_EQ(system.GetWarmupInterval(), 0.5f);
            EXPECT_EQ(system.GetWarmupCount(), 3);
            EXPECT_EQ(system.GetCullingRadius(), 5.0f);
            EXPECT_TRUE(system.GetCullingOrigin() == matVector3(1, 2, 3));
        } else {
            // No sphere stored: the radius-4 one at the origin.
            EXPECT_EQ(system.GetCullingRadius(), 4.0f);
            EXPECT_EQ(system.GetWarmupCount(), 0);
        }
    }
    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    } refused[] = {
        {"version 5", Psys(5, Concat({{1}, Int32(0)})), "Invalid chunk version unserializing pfxParticleSystem"},
        {"version 0", Psys(0, Concat({{1}, Int32(0)})), "Invalid chunk version unserializing pfxParticleSystem"},
        {"another tag", BinaryFile(Chunk(pfxTag("PGRP"), 4, Concat({{1}, Int32(0)}))),
         "Invalid TAG unserializing pfxParticleSystem"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxParticleSystem system;
        EXPECT_EQ(ReadSystem(system, c.file), -1);
        EXPECT_TRUE(reports.Saw(c.text));
    }
}

// A culling radius of 0.5 or less reads as 4 about the stored centre and
// stays so through a write and a read in either form.
TEST_F(ParticleSystemTest, CullingSphereKeptThroughReading)
{
    pfxParticleSystem system;
    ASSERT_EQ(ReadSystem(system, Psys(4, Concat({{1}, Int32(1), GroupChunk("a", 2), Taft(1),
                                                  Sphere(matVector3(1, 2, 3), 0.3f), FloatBody({0}), Int32(0)}))),
              0);
    EXPECT_EQ(system.GetCullingRadius(), 4.0f);
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(1, 2, 3));
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        // The radius held by now is 4, not the stored 0.3, so that is what gets written. Being
        // above 0.5 it reads back unchanged, and the second write below must match this one byte
        // for byte.
        const Bytes bytes = WriteObject(mode, system);
        SaveFileSeed("one_group", mode, bytes);
        pfxParticleSystem back;
        ASSERT_EQ(ReadSystem(back, bytes), 0);
        EXPECT_EQ(back.GetCullingRadius(), 4.0f);
        EXPECT_TRUE(back.GetCullingOrigin() == matVector3(1, 2, 3));
        ASSERT_EQ(back.GetGroupCount(), 1);
        EXPECT_EQ(back.GetGroup(0)->GetZBias(), 2);
        EXPECT_EQ(WriteObject(mode, back), bytes);
    }
    // An empty system: Enabled, no groups, the bounds, no warm-up.
    pfxParticleSystem empty;
    // The expected bounds come from the box's own writer. As in Sphere, the first 8 bytes belong
    // to the file and are cut off below.
    const Bytes bbox = Write(stoChunkBinary, [&](stoChunkWriter& w) { return empty.GetBounds().Serialize(w); });
    const Bytes file = WriteObject(stoChunkBinary, empty);
    // Guards the slice below, whose iterators would run past the end of a shorter file.
    ASSERT_GE(file.size(), 12u);
    // The tag is stored with its low byte first, so 'PSYS' appears in the file as S, Y, S, P.
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{0x53, 0x59, 0x53, 0x50}));
    EXPECT_EQ(file, Psys(4, Concat({{1}, Int32(0), Bytes(bbox.begin() + 8, bbox.end()), FloatBody({0}), Int32(0)})));
}

TEST_F(ParticleSystemTest, BindingClonesWarmsUpAndCopies)
{
    Serve("spark.pfx", SparkAsset());
    SaveFileSeed("spark", stoChunkBinary, SparkAsset());
    pfxParticleSystem system;
    // The adapter does not exist in a new system; binding makes it.
    EXPECT_EQ(system.GetTransformAdapter(), nullptr);
    ASSERT_EQ(system.BindAsset(assId("spark.pfx")), 0) << (reports.messages.empty() ? "" : reports.messages[0]);
    EXPECT_STREQ(system.GetAssetId().GetNameText(), "spark.pfx");
    ASSERT_EQ(system.GetGroupCount(), 2);
    EXPECT_EQ(system.GetGroup(0)->GetName(), "a");
    EXPECT_NE(dynamic_cast<pfxTerminateAfter*>(system.GetGroup(0)->GetOperator()), nullptr);
    EXPECT_NE(dynamic_cast<StandInEmitter*>(system.GetGroup(1)->GetOperator()), nullptr);
    EXPECT_EQ(system.GetLifetime(), 100000.0f);
    // The same object, not an equal copy: moving the system moves its groups with no further call.
    EXPECT_EQ(system.GetGroup(0)->GetTransform(), &system.GetTransform());
    // Three warm-up steps of 0.5 s without vertices.
    EXPECT_EQ(system.GetElapsedTime(), 1.5f);
    EXPECT_EQ(system.GetGroup(0)->GetNumFaces(), 0);
    EXPECT_EQ(system.GetCullingRadius(), 6.0f);
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(1, 2, 3));
    ASSERT_NE(system.GetTransformAdapter(), nullptr);
    EXPECT_EQ(system.GetTransformAdapter()->GetTarget(), &system.GetTransform());

    // A second system shares the master; the prototype keeps its own groups.
    pfxParticleSystem other;
    ASSERT_EQ(other.BindAsset(assId("spark.pfx")), 0);
    ASSERT_NE(system.GetMaster(), nullptr);
    EXPECT_EQ(other.GetMaster(), system.GetMaster());
    // Both systems hold this one prototype through the shared master. Their groups have to be
    // clones, or running one effect would change the other and every later binding.
    const pfxParticleSystem* prototype = system.GetMaster()->GetPrototype();
    EXPECT_EQ(prototype->GetGroupCount(), 2);
    EXPECT_NE(prototype->GetGroup(0), system.GetGroup(0));
    // The particle goes into the bound system's pool. The prototype's count staying at 0 shows
    // that the clone has a pool of its own.
    pfxParticle* p = system.GetGroup(0)->NewParticle();
    *p = pfxParticle{};
    EXPECT_EQ(prototype->GetGroup(0)->GetParticleCount(), 0);

    // Binding again starts afresh.
    ASSERT_EQ(system.BindAsset(assId("spark.pfx")), 0);
    EXPECT_EQ(system.GetGroupCount(), 2);
    EXPECT_EQ(system.GetGroup(0)->GetParticleCount(), 0);
    EXPECT_EQ(system.GetGroup(1)->GetName(), "b");
}

TEST_F(ParticleSystemTest, WarmupIsCapped)
{
    Serve("long.pfx", SparkAsset(0x7FFFFFFF));
    pfxParticleSystem system;
    ASSERT_EQ(system.BindAsset(assId("long.pfx")), 0);
    // 1000 steps of 0.5 s: the stored count of 2147483647 is cut to 1000, with a report that names
    // the asset.
    EXPECT_EQ(system.GetElapsedTime(), 500.0f);
    EXPECT_TRUE(reports.Saw("long.pfx"));
}

// Every step visits every particle: warm-up ends once the groups' capacity
// summed over its steps reaches ten million, or a large pool warmed up for
// minutes. Steps of 0.5 s show in the elapsed time.
TEST_F(ParticleSystemTest, WarmupEndsOnceItsParticleStepsAreSpent)
{
    // The steps run are 10,000,000 divided by the summed capacity. 25000 gives 400 steps, or 200
    // s; 200000 gives 50, or 25 s. 10000 for 1000 steps just reaches the sum and still runs whole,
    // and 25000 for 300 steps comes to 7,500,000. A count of 5000 is first cut to 1000, then to
    // 400, so the report says "of its 1000".
    struct Case {
        const char* what;
        std::vector<int32_t> pools;
        int32_t count;
        float elapsed;
        const char* report;  // none when every step runs
    } cases[] = {
        {"two pools of 4096 for 1000 steps", {4096, 4096}, 1000, 500.0f, nullptr},
        {"10000 for 1000 steps", {10000}, 1000, 500.0f, nullptr},
        {"25000: 400 steps", {25000}, 1000, 200.0f, "holds 25000 particles; 400 of its 1000 warm-up steps are run"},
        {"two pools of 100000: 50 steps", {100000, 100000}, 1000, 25.0f,
         "holds 200000 particles; 50 of its 1000 warm-up steps are run"},
        {"25000 for the 300 steps asked", {25000}, 300, 150.0f, nullptr},
        {"the step cap first", {25000}, 5000, 200.0f, "400 of its 1000 warm-up steps are run"},
    };
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body = Concat({{1}, Int32(int32_t(c.pools.size()))});
        for (int32_t pool : c.pools)
            body = Concat({body, GroupChunk("g", 0, pool), Chunk(StandInEmitter::kTag, 1, {})});
        body = Concat({body, Sphere(matVector3(0, 0, 0), 4), FloatBody({0.5f}), Int32(c.count)});
        // A fresh name for each case: systems bound to one id share a master, so a repeated name
        // could bring back an earlier case's asset.
        const std::string name = "warm" + std::to_string(served++) + ".pfx";
        Serve(name.c_str(), Psys(4, body));
        reports.messages.clear();
        reports.levels.clear();
        pfxParticleSystem system;
        ASSERT_EQ(system.BindAsset(assId(name.c_str())), 0);
        EXPECT_EQ(system.GetElapsedTime(), c.elapsed);
        // Where no report is due, the search is for the word the capacity reports have in common,
        // so an unrelated message does not fail the case.
        const std::string want = c.report ? std::string(c.report) : "particles;";
        size_t at = 0;
        // Searches the whole list because the step cap may report as well. Without a match the
        // index ends equal to the size.
        while (at < reports.messages.size() && reports.messages[at].find(want) == std::string::npos)
            ++at;
        // Has to be an ASSERT: it also keeps the index in range for the look at the level below,
        // which stands at the same place as its message.
        ASSERT_EQ(at < reports.messages.size(), c.report != nullptr) << want;
        if (c.report) {
            EXPECT_EQ(reports.levels[at], corLevelWarning);
        }
    }
}

TEST_F(ParticleSystemTest, FallbackAndFailedBinding)
{
    struct Case {
        const char* what;
        const char* id;
        std::vector<std::string> texts;
    } cases[] = {
        {"an id nobody serves", "gone.pfx",
         {"Particle " + assId("gone.pfx").ToString() + " not found. Using default fallback"}},
        {"no chunk file", "bad.pfx",
         {"Serialized asset [" + assId("bad.pfx").ToString() + "] not valid\n",
          "Error encountered loading particle " + assId("bad.pfx").ToString() + ". Using default fallback"}},
    };
    // The id resolves and the bytes are found, but they are no chunk file. This takes the second
    // road to the fallback, with two messages in place of one.
    Serve("bad.pfx", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'h', 'u', 'n', 'k'});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxParticleSystem system;
        EXPECT_GE(system.BindAsset(assId(c.id)), 0);
        for (const std::string& text : c.texts)
            EXPECT_TRUE(reports.Saw(text)) << text;
        EXPECT_EQ(system.GetGroupCount(), 0);
        // The fallback is an empty system: with no group and no particle, its first update already
        // says it has finished.
        EXPECT_FALSE(system.Update(0.1f, true));
    }
    // Without the fallback nothing binds.
    manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
    reports.messages.clear();
    pfxParticleSystem system;
    EXPECT_EQ(system.BindAsset(assId("gone2.pfx")), -1);
    EXPECT_TRUE(reports.Saw("Could not bind asset " + assId("gone2.pfx").ToString() + "."));
    EXPECT_EQ(system.GetGroupCount(), 0);
    // A failed binding leaves the id blank, so the system does not claim an asset it never got.
    EXPECT_TRUE(system.GetAssetId() == assId());
}

// Terminating operators alone: the first step disables every group; the
// system works on while particles live.
TEST_F(ParticleSystemTest, LifetimeAndFrames)
{
    pfxParticleSystem system;
    ASSERT_EQ(ReadSystem(system, Psys(4, Concat({{1}, Int32(3), GroupChunk("a", 0), Taft(2), GroupChunk("b", 0),
                                                  Taft(2), GroupChunk("c", 0), Taft(2), Sphere(matVector3(0, 0, 0), 1),
                                                  FloatBody({0}), Int32(0)}))),
              0);
    EXPECT_EQ(system.GetLifetime(), 0.0f);
    // Placed by hand, since no operator here emits. The assignment overwrites whatever the pool's
    // slot held before.
    pfxParticle* p = system.GetGroup(1)->NewParticle();
    *p = pfxParticle{};
    Notices notices;
    system.AddObserver(&notices, 0);
    // With a lifetime of 0 this first step disables the groups, yet the result is true because the
    // particle in group 1 is alive.
    EXPECT_TRUE(system.Update(0.1f, false));
    // Running out of lifetime sends no notice, whereas Restart below sends one for the system.
    EXPECT_TRUE(notices.names.empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(system.GetGroup(i)->GetEnabled());
    EXPECT_FALSE(system.IsEnabled());
    EXPECT_TRUE(system.Update(0.1f, false));
    // Ends the one particle, so the next update finds nothing alive and returns false.
    system.GetGroup(1)->GetParticle(0)->Age = 2;
    EXPECT_FALSE(system.Update(0.1f, false));

    // Restart: age 0, every group reset and enabled, the system tells.
    system.Restart();
    EXPECT_EQ(system.GetElapsedTime(), 0.0f);
    EXPECT_TRUE(system.IsEnabled());
    EXPECT_TRUE(system.GetGroup(2)->GetEnabled());
    EXPECT_EQ(notices.names, std::vector<std::string>{"Enabled"});
    system.RemoveObserver(&notices, 0);

    // An emitter anywhere: never stopped by age.
    auto* group = new pfxParticleGroup;
    group->SetOperator(new StandInEmitter);
    system.AddGroup(group);
    // The lifetime held is a stored value, so it is worked out again here to take the new emitter
    // into account.
    system.ComputeLifetime();
    EXPECT_EQ(system.GetLifetime(), 100000.0f);
    // A step of 50000 s leaves the system enabled, where 0.1 s was enough to disable it with
    // terminating operators alone.
    EXPECT_TRUE(system.Update(50000.0f, false));
    EXPECT_TRUE(system.IsEnabled());
}

TEST_F(ParticleSystemTest, GroupList)
{
    pfxParticleSystem system;
    // The argument is the place to insert at, so the second group pushes the first to index 1.
    // Names are kept apart by a suffix: "Group", then "Group_0".
    pfxParticleGroup* first = system.NewGroup(0);
    pfxParticleGroup* second = system.NewGroup(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Group");
    EXPECT_EQ(second->GetName(), "Group_0");
    // Placed at the front, owned and drawn through the system.
    EXPECT_EQ(system.GetGroup(0), second);
    EXPECT_EQ(second->GetOwner(), &system);
    EXPECT_EQ(second->GetTransform(), &system.GetTransform());
    EXPECT_EQ(first->GetIndex(), 1);
    // Neighbours that are not there, and indices out of range.
    for (int index : {-1, 2, 5}) {
        system.RemoveGroup(index);
        system.MoveGroupUp(index);
        system.MoveGroupDown(index);
    }
    // The ends do not wrap round: moving the front group up or the last one down changes nothing.
    system.MoveGroupUp(0);
    system.MoveGroupDown(1);
    EXPECT_EQ(system.GetGroup(0), second);
    EXPECT_EQ(system.GetGroup(1), first);
    system.MoveGroupUp(1);
    EXPECT_EQ(system.GetGroup(0), first);
    EXPECT_EQ(first->GetIndex(), 0);
    // The groups behind the removed one close up, and the index each of them holds follows: second
    // goes from 1 to 0.
    system.RemoveGroup(0);
    ASSERT_EQ(system.GetGroupCount(), 1);
    EXPECT_EQ(system.GetGroup(0), second);
    EXPECT_EQ(second->GetIndex(), 0);
}

TEST_F(ParticleSystemTest, CullingSettings)
{
    pfxParticleSystem system;
    system.SetCullingRadius(2.0f);
    // Bounds flagged for refresh are first rebuilt from the children: none.
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(0, 0, 0));
    system.SetCullingOrigin(matVector3(1, 2, 3));
    // Sets one coordinate and keeps the other two, as well as the radius.
    system.SetCullingOriginY(5);
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(1, 5, 3));
    EXPECT_EQ(system.GetCullingRadius(), 2.0f);
    // The box is the sphere's centre less and plus its radius: (1, 5, 3) with 2 gives (-1, 3, 1)
    // to (3, 7, 5).
    EXPECT_TRUE(system.GetBounds().GetMin() == matVector3(-1, 3, 1));
    EXPECT_TRUE(system.GetBounds().GetMax() == matVector3(3, 7, 5));
    EXPECT_FALSE(system.GetBounds().IsEmpty());
    // Also makes the transform adapter, which a new system lacks, so binding is not the one way to
    // get it.
    system.ResetDefaults();
    EXPECT_EQ(system.GetCullingRadius(), 4.0f);
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(0, 0, 0));
    EXPECT_NE(system.GetTransformAdapter(), nullptr);
}

TEST_F(ParticleSystemTest, ReflectedClassAndMasterType)
{
    // Compared as a list, so the order in which the properties are declared counts as much as
    // their names.
    const std::vector<std::string> expected = {"Position",       "Orientation",    "WarmupInterval", "WarmupCount",
                                               "Enabled",        "TransformAdapter", "CullingRadius", "CullingOriginX",
                                               "CullingOriginY", "CullingOriginZ"};
    proClass* cls = proClassRegistry::FindClass("pfxParticleSystem");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetParent(), proClassRegistry::FindClass("proObject"));
    std::vector<std::string> names;
    for (int i = 0; i < cls->GetPropertyCount(); ++i)
        names.push_back(cls->GetPropertyAt(i)->GetName());
    EXPECT_EQ(names, expected);
    proProperty* adapter = cls->FindProperty("TransformAdapter");
    ASSERT_NE(adapter, nullptr);
    proProperty* type = adapter->FindProperty("ObjectType");
    ASSERT_NE(type, nullptr);
    // ObjectType is a property of the property: the object it is read from is TransformAdapter
    // itself, not a system.
    EXPECT_EQ(type->ToString(adapter), "matTransformAdapter");
    for (const std::string& name : expected)
        EXPECT_EQ(cls->FindProperty(name.c_str())->FindProperty("Default"), nullptr) << name;

    assHandleMetaInterface* meta = assHandle<pfxParticleSystemMaster>::GetMetaInterface();
    EXPECT_STREQ(meta->GetTypeName(), "pfxParticleSystemMaster");
    EXPECT_EQ(meta->GetInterface(), meta);
    // The caller owns what CreateInstance returns.
    std::unique_ptr<assBase> made(meta->CreateInstance());
    auto* master = dynamic_cast<pfxParticleSystemMaster*>(made.get());
    ASSERT_NE(master, nullptr);
    // A master has a prototype from the start, empty until an asset is read, so callers need not
    // expect null here.
    EXPECT_EQ(master->GetPrototype()->GetGroupCount(), 0);
}

// Placing the system: an unchanged position leaves the transform alone but
// still tells; a translation adds one change a call.
TEST_F(ParticleSystemTest, PlacementProperties)
{
    pfxParticleSystem system;
    Notices notices;
    system.AddObserver(&notices, 0);
    auto* position = Property<matPropertyVector3Native>(system, "Position");
    ASSERT_NE(position, nullptr);
    // The tests below count from here, so they do not depend on how many changes the constructor
    // makes.
    const int32_t start = system.GetTransform().GetChangeCount();
    position->SetValue(&system, matVector3(0, 0, 0));
    EXPECT_EQ(system.GetTransform().GetChangeCount(), start);
    EXPECT_EQ(notices.names, std::vector<std::string>{"Position"});
    position->SetValue(&system, matVector3(0, 1, 0));
    EXPECT_EQ(system.GetTransform().GetChangeCount(), start + 1);
    EXPECT_TRUE(position->GetValue(&system) == matVector3(0, 1, 0));

    system.Translate(matVector3(1, 0, 0));
    system.Translate(matVector3(1, 0, 0));
    EXPECT_TRUE(system.GetPosition() == matVector3(2, 1, 0));
    // One change for the move to (0, 1, 0) and one for each Translate; the write of an equal
    // position added none.
    EXPECT_EQ(system.GetTransform().GetChangeCount(), start + 3);

    auto* orientation = Property<matPropertyQuaternionNative>(system, "Orientation");
    ASSERT_NE(orientation, nullptr);
    // Already of unit length (0.36 + 0.64 = 1), so it can be compared for equality after the round
    // trip.
    const matQuaternion turned(0.0f, 0.6f, 0.0f, 0.8f);
    orientation->SetValue(&system, turned);
    EXPECT_TRUE(system.GetOrientation() == turned);
    EXPECT_TRUE(orientation->GetValue(&system) == turned);

    // The warm-up settings are only stored; no warm-up runs.
    Property<proPropertyFloatNative>(system, "WarmupInterval")->SetValue(&system, 0.25f);
    // A negative count is kept as it is: the property neither clamps nor refuses it.
    Property<proPropertyIntNative>(system, "WarmupCount")->SetValue(&system, -5);
    EXPECT_EQ(system.GetWarmupInterval(), 0.25f);
    EXPECT_EQ(system.GetWarmupCount(), -5);
    EXPECT_EQ(system.GetElapsedTime(), 0.0f);
    // The two Position notices come from the two writes through the property; the Translate calls
    // in between sent none.
    EXPECT_EQ(notices.names, (std::vector<std::string>{"Position", "Position", "Orientation", "WarmupInterval",
                                                        "WarmupCount"}));
    system.RemoveObserver(&notices, 0);
}

// None before binding; a write keeps what is held and tells; once bound the
// adapter reads and writes the system's transform.
TEST_F(ParticleSystemTest, TransformAdapterProperty)
{
    Serve("spark.pfx", SparkAsset());
    pfxParticleSystem system;
    Notices notices;
    system.AddObserver(&notices, 0);
    auto* property = Property<proPropertyObjectNative>(system, "TransformAdapter");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->GetValue(&system), nullptr);
    // Lives on the test's stack and is destroyed before the system, so a system that took it over
    // would be left with a dangling pointer.
    matTransformAdapter stranger;
    property->SetValue(&system, &stranger);
    EXPECT_EQ(system.GetTransformAdapter(), nullptr);
    // Observers hear of the write even though the value did not change.
    EXPECT_EQ(notices.names, std::vector<std::string>{"TransformAdapter"});

    ASSERT_EQ(system.BindAsset(assId("spark.pfx")), 0);
    system.SetPosition(matVector3(3, 4, 5));
    auto* adapter = dynamic_cast<matTransformAdapter*>(property->GetValue(&system));
    ASSERT_NE(adapter, nullptr);
    auto* adapterPosition = Property<matPropertyVector3Native>(*adapter, "Position");
    ASSERT_NE(adapterPosition, nullptr);
    EXPECT_TRUE(adapterPosition->GetValue(adapter) == matVector3(3, 4, 5));
    adapterPosition->SetValue(adapter, matVector3(-1, 0, 2));
    EXPECT_TRUE(system.GetPosition() == matVector3(-1, 0, 2));
    // The same holds once an adapter exists: the write must not replace the one that points at
    // this system's transform.
    property->SetValue(&system, &stranger);
    EXPECT_EQ(system.GetTransformAdapter(), adapter);
    system.RemoveObserver(&notices, 0);
}

TEST_F(ParticleSystemTest, CullingProperties)
{
    pfxParticleSystem system;
    Notices notices;
    system.AddObserver(&notices, 0);
    auto* radius = Property<proPropertyFloatNative>(system, "CullingRadius");
    auto* x = Property<proPropertyFloatNative>(system, "CullingOriginX");
    auto* y = Property<proPropertyFloatNative>(system, "CullingOriginY");
    auto* z = Property<proPropertyFloatNative>(system, "CullingOriginZ");
    ASSERT_TRUE(radius && x && y && z);

    // Bounds flagged for refresh are rebuilt from the children (none) before
    // the radius goes round their centre.
    system.SetCullingOrigin(matVector3(5, 5, 5));
    system.SetBoundsDirty();
    radius->SetValue(&system, 2.0f);
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(0, 0, 0));
    EXPECT_EQ(radius->GetValue(&system), 2.0f);

    x->SetValue(&system, 1.0f);
    z->SetValue(&system, 3.0f);
    // Drops the notices of the earlier writes, so what is left shows that setting y tells of y
    // alone, although it moves the whole sphere.
    notices.names.clear();
    y->SetValue(&system, 5.0f);
    EXPECT_EQ(notices.names, std::vector<std::string>{"CullingOriginY"});
    EXPECT_EQ(x->GetValue(&system), 1.0f);
    EXPECT_EQ(y->GetValue(&system), 5.0f);
    EXPECT_EQ(z->GetValue(&system), 3.0f);
    EXPECT_EQ(radius->GetValue(&system), 2.0f);
    EXPECT_TRUE(system.GetBounds().GetMin() == matVector3(-1, 3, 1));
    EXPECT_TRUE(system.GetBounds().GetMax() == matVector3(3, 7, 5));
    EXPECT_FALSE(system.GetBounds().IsEmpty());

    // Attached: the parent is flagged, the system's own sphere stands.
    pfxParticleSystem parent;
    ASSERT_EQ(parent.Attach(-1, &system, -1, false), 0);
    parent.EditBounds();
    notices.names.clear();
    radius->SetValue(&system, 3.0f);
    EXPECT_TRUE(parent.AreBoundsDirty());
    EXPECT_FALSE(system.AreBoundsDirty());
    EXPECT_EQ(system.GetCullingRadius(), 3.0f);
    EXPECT_TRUE(system.GetCullingOrigin() == matVector3(1, 5, 3));
    EXPECT_EQ(notices.names, std::vector<std::string>{"CullingRadius"});
    // The parent is declared later and so destroyed first; the system is taken off while both are
    // still alive.
    parent.Detach(&system);
    system.RemoveObserver(&notices, 0);
}

// The groups tell first, in order, then the system.
TEST_F(ParticleSystemTest, EnabledPropertyTellsGroupsThenSystem)
{
    pfxParticleSystem system;
    pfxParticleGroup* groups[3];
    // NewGroup(0) inserts at the front, so filling from 2 down to 0 leaves groups[i] at index i of
    // the system. The expected order of notices relies on this.
    for (int i = 2; i >= 0; --i)
        groups[i] = system.NewGroup(0);
    OrderedNotices notices;
    system.AddObserver(&notices, 0);
    for (pfxParticleGroup* group : groups)
        group->AddObserver(&notices, 0);
    auto* enabled = Property<proPropertyBoolNative>(system, "Enabled");
    ASSERT_NE(enabled, nullptr);
    enabled->SetValue(&system, false);
    // The sender is compared by address, through GetReflected, since that is the object passed to
    // OnEvent.
    const std::vector<std::pair<proObject*, std::string>> expected = {
        {groups[0]->GetReflected(), "Enabled"},
        {groups[1]->GetReflected(), "Enabled"},
        {groups[2]->GetReflected(), "Enabled"},
        {system.GetReflected(), "Enabled"},
    };
    EXPECT_EQ(notices.seen, expected);
    EXPECT_FALSE(enabled->GetValue(&system));
    for (pfxParticleGroup* group : groups) {
        EXPECT_FALSE(group->GetEnabled());
        group->RemoveObserver(&notices, 0);
    }
    system.RemoveObserver(&notices, 0);
}

// Reading stops at the first group that fails; the groups before it stay
// and nothing of the failed one is kept.
TEST_F(ParticleSystemTest, BadChunks)
{
    // Too large a count is refused before any group is read, so even the good group in the chunk
    // is not kept. The pool limits are checked group by group: 600000 particles fit alone, and the
    // second 600000 would make 1,200,000, so one group stays. Likewise 400000 points of 96 bytes
    // fit once but not twice.
    struct Case {
        const char* what;
        Bytes file;
        // How many groups the system still holds after the failed read.
        int groups;
        // Null where the case asks for no particular message.
        const char* text;
    } cases[] = {
        {"a count of 2^32 - 1 over one group", Psys(4, Concat({{1}, Int32(-1), GroupChunk("a", 0), Taft(1)})), 0,
         "Particle system stores 4294967295 groups, more than 256"},
        {"a count of 257 over one group", Psys(4, Concat({{1}, Int32(257), GroupChunk("a", 0), Taft(1)})), 0,
         "Particle system stores 257 groups, more than 256"},
        {"a group of an unknown piece", Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0), Taft(1),
                                                        Chunk(pfxTag("XXXX"), 1, {1, 2, 3}), Taft(1)})),
         1, nullptr},
        {"an operator of an unknown tag",
         Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0), Taft(1), GroupChunk("b", 0), Chunk(pfxTag("XXXX"), 1, {1})})),
         1, "failed to create op for tag 0x58585858"},
        {"an operator that fails its read",
         Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0), Taft(1), GroupChunk("b", 0), Chunk(pfxTag("TAFT"), 9, {1})})),
         1, "Invalid chunk version unserializing pfxTerminateAfter"},
        {"pools of more than a million particles in all",
         Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0, 600000), Taft(1), GroupChunk("b", 0, 600000), Taft(1)})), 1,
         "Particle system asks for more than 1000000 particles"},
        // 80 + 16 bytes a point: 38,400,000 bytes a pool.
        {"two pools of 400000 points, 76800000 bytes",
         Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0, 400000), Taft(1), GroupChunk("b", 0, 400000), Taft(1)})), 1,
         "Particle system asks for 76800000 bytes, more than 67108864"},
        {"cut in the bounds", Psys(4, Concat({{1}, Int32(1), GroupChunk("a", 0), Taft(1), FloatBody({1, 2})})), 1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxParticleSystem system;
        EXPECT_LT(ReadSystem(system, c.file), 0);
        EXPECT_EQ(system.GetGroupCount(), c.groups);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        }
    }
}

// A group set inside a system counts the other groups' pools: with 400,000
// points (38,400,000 bytes) beside it, 299,050 more points fill the 64 MiB
// (67,108,800 bytes) and 299,051 (67,108,896) do not.
TEST_F(ParticleSystemTest, PoolBytesCountEveryGroupOfTheSystem)
{
    pfxParticleSystem system;
    ASSERT_EQ(ReadSystem(system, Psys(4, Concat({{1}, Int32(2), GroupChunk("a", 0, 400000), Taft(1),
                                                  GroupChunk("b", 0, 8), Taft(1), Sphere(matVector3(0, 0, 0), 4),
                                                  FloatBody({0}), Int32(0)}))),
              0);
    pfxParticleGroup* b = system.GetGroup(1);
    reports.messages.clear();
    reports.levels.clear();
    // 299051 x 96 = 28,708,896 bytes, which with the 38,400,000 of the other group is 32 over the
    // limit. The 8 points the group already has are not counted on top, since the new pool takes
    // their place.
    EXPECT_EQ(b->SetMaxParticles(299051), -1);
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "MaxParticles 299051 makes the system's pools take 67108896 bytes, more than 67108864");
    EXPECT_EQ(reports.levels[0], corLevelError);
    // A refused size leaves the old pool in force.
    EXPECT_EQ(b->GetMaxParticles(), 8);
    EXPECT_EQ(b->SetMaxParticles(299050), 0);
    EXPECT_EQ(b->GetMaxParticles(), 299050);
    // Alone, the same group may take it all.
    std::unique_ptr<pfxParticleGroup> alone(system.GetGroup(0)->Clone());
    EXPECT_EQ(alone->SetMaxParticles(699050), 0);
}

namespace {

// Counts the record look-ups made on it: each walks the system's records.
class LookupCountingSystem : public pfxParticleSystem {
public:
    // FindValue is virtual, so calls that the base class makes on itself while reading or binding
    // are counted too, not just those from the test.
    proValue* FindValue(const char* name) const override
    {
        ++lookups;
        return pfxParticleSystem::FindValue(name);
    }
    // Mutable because FindValue is const and still has to count.
    mutable int64_t lookups = 0;
};

} // namespace

// Reading or binding twice the groups makes about twice the record look-ups
// (four times, each a walk of twice the records, was the cost before).
TEST_F(ParticleSystemTest, GroupsReadAndBindInLookUpsLinearInTheirNumber)
{
    // Each pool holds one particle, so even 256 groups stay far below the particle and byte limits
    // and the group count is what grows. With one name for all, every group after the first needs
    // a new name.
    auto asset = [](int groups, bool oneName) {
        Bytes body = Concat({{1}, Int32(groups)});
        for (int i = 0; i < groups; ++i) {
            const std::string name = oneName ? "g" : "g" + std::to_string(i);
            body = Concat({body, GroupChunk(name.c_str(), 0, 1), Taft(1)});
        }
        return Psys(4, Concat({body, Sphere(matVector3(0, 0, 0), 4), FloatBody({0}), Int32(0)}));
    };
    struct Row {
        const char* what;
        bool oneName;
    } rows[] = {{"distinct names", false}, {"one name", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int64_t read[2] = {0, 0}, bound[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // 120 groups, then 240, both within the 256 a system may store.
            const int n = 120 << k;
            LookupCountingSystem system;
            ASSERT_EQ(ReadSystem(system, asset(n, row.oneName)), 0);
            ASSERT_EQ(system.GetGroupCount(), n);
            read[k] = system.lookups;
            // Made from the row and the count, so no binding can be handed the asset of another.
            const std::string name = std::string(row.oneName ? "one" : "many") + std::to_string(n) + ".pfx";
            Serve(name.c_str(), asset(n, row.oneName));
            LookupCountingSystem binding;
            ASSERT_EQ(binding.BindAsset(assId(name.c_str())), 0);
            ASSERT_EQ(binding.GetGroupCount(), n);
            bound[k] = binding.lookups;
            if (row.oneName) {
                // The names the system gives are unchanged: "g", then "g_0" on.
                EXPECT_EQ(binding.GetGroup(0)->GetName(), "g");
                // The first group keeps "g" and the numbers start at 0, so the last of 120 groups
                // is "g_118".
                EXPECT_EQ(binding.GetGroup(n - 1)->GetName(), "g_" + std::to_string(n - 2));
            }
        }
        // Doubling the groups doubles the count if the work is linear and makes it four times as
        // large if it is quadratic; a limit of three tells the two apart and leaves room for a
        // fixed share.
        EXPECT_LE(read[1], 3 * read[0]) << read[0] << " then " << read[1];
        EXPECT_LE(bound[1], 3 * bound[0]) << bound[0] << " then " << bound[1];
    }
    // The most groups a system stores read whole.
    pfxParticleSystem most;
    // 256 is the largest count accepted; BadChunks shows 257 refused.
    EXPECT_EQ(ReadSystem(most, asset(256, false)), 0);
    EXPECT_EQ(most.GetGroupCount(), 256);
}

// Warm-up runs only with a finite interval of 0 or more; a step of no
// finite length adds nothing to the system's age. One group that ends at
// once: the system ends on its first step after warm-up.
TEST_F(ParticleSystemTest, WarmupAndStepsOfNoFiniteLength)
{
    // An interval of 0 is accepted without a warning and its one step adds nothing. The other
    // three are refused as a whole, with one warning that prints the value, and the binding itself
    // still succeeds.
    struct Row {
        const char* what;
        float interval;
        float elapsed;        // after binding
        const char* warning;  // none when warm-up runs
    } rows[] = {
        {"half a second", 0.5f, 0.5f, nullptr},
        {"none", 0.0f, 0.0f, nullptr},
        {"NaN", std::nanf(""), 0.0f, "has warm-up interval nan; no warm-up is run"},
        {"infinite", INFINITY, 0.0f, "has warm-up interval inf; no warm-up is run"},
        {"negative", -0.5f, 0.0f, "has warm-up interval -0.500000; no warm-up is run"},
    };
    int served = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "brief" + std::to_string(served++) + ".pfx";
        Serve(name.c_str(), Psys(4, Concat({{1}, Int32(1), GroupChunk("a", 0), Taft(0), Sphere(matVector3(0, 0, 0), 4),
                                            FloatBody({row.interval}), Int32(1)})));
        reports.messages.clear();
        reports.levels.clear();
        pfxParticleSystem system;
        ASSERT_EQ(system.BindAsset(assId(name.c_str())), 0);
        EXPECT_EQ(system.GetElapsedTime(), row.elapsed);
        if (row.warning) {
            ASSERT_EQ(reports.messages.size(), 1u);
            EXPECT_EQ(reports.messages[0], "Particle system " + assId(name.c_str()).ToString() + " " + row.warning);
            EXPECT_EQ(reports.levels[0], corLevelWarning);
        } else {
            // The message is streamed only when the check fails, and then the list is not empty,
            // so reading element 0 is in range.
            EXPECT_TRUE(reports.messages.empty()) << reports.messages[0];
        }
        bool working = true;
        // The limit of 100 steps makes a system that never ends fail the check below instead of
        // hanging the test.
        for (int i = 0; i < 100 && working; ++i)
            working = system.Update(0.1f, false);
        EXPECT_FALSE(working) << "the system ends";
        // If a NaN interval had reached the clock, every later sum would be NaN too.
        EXPECT_TRUE(std::isfinite(system.GetElapsedTime()));
    }
    // Steps of NaN or infinite length leave the age as it was.
    Serve("steps.pfx", SparkAsset(1));
    // This asset has an emitter, so the system goes on working and each update below returns true.
    pfxParticleSystem system;
    ASSERT_EQ(system.BindAsset(assId("steps.pfx")), 0);
    ASSERT_EQ(system.GetElapsedTime(), 0.5f);
    for (float dt : {std::nanf(""), INFINITY, -INFINITY})
        EXPECT_TRUE(system.Update(dt, false));
    EXPECT_EQ(system.GetElapsedTime(), 0.5f);
    // An ordinary step still counts after the bad ones: 0.5 + 0.25 = 0.75, exact in binary.
    EXPECT_TRUE(system.Update(0.25f, false));
    EXPECT_EQ(system.GetElapsedTime(), 0.75f);
}

namespace {

// A phase group that draws the particle groups queued to it, in order, each
// through its own effect as the engine's groups do (the engine's translucent
// group needs the sub-phase files this fixture does not load).
class DrawingGroup : public mvtest::RecordingGroup {
public:
    DrawingGroup(gfxView* view, gfxDevice* engine) : RecordingGroup(view), m_engine(engine) {}
    int RenderPieceList() override
    {
        for (gfxDisplayListEntry* e : entries) {
            // A piece that is not a particle group ends the pass with -1, which keeps a wrong
            // entry from being passed over in silence.
            auto* group = dynamic_cast<pfxParticleGroup*>(e->piece);
            if (!group)
                return -1;
            mvtest::RenderPiece(*group, group->GetEffect(), m_engine, e->userValue);
        }
        return 0;
    }

private:
    gfxDevice* m_engine;
};

// Makes a DrawingGroup for each view that asks, and passes on the engine device, which it borrows
// and does not own.
class DrawingMapper : public mvtest::RecordingMapper {
public:
    explicit DrawingMapper(gfxDevice* engine) : m_engine(engine) {}
    gfxPhaseBase* CreateGroup(gfxView* view) override { return new DrawingGroup(view, m_engine); }

private:
    gfxDevice* m_engine;
};

// The smallest scene a view can draw: submitting it hands the display list to one body, which adds
// what is attached to it. Rays hit nothing. The body is borrowed and has to outlive the scene.
class OneBody : public gfxEnvironment {
public:
    explicit OneBody(gfxBodyBase* body) : m_body(body) {}
    int Submit(gfxDisplayList& list) override { return m_body->SubmitGeometry(list); }
    int IntersectRay(int, gfxPickRecord&, void*) override { return 0; }

private:
    gfxBodyBase* m_body;
};

} // namespace

// The whole road: an asset our writer stores, served, bound to a system on a
// body, run four frames and drawn by a 64 x 64 view whose scene is the body.
// The view and projection on the group's effect are the identity (there is
// no global effect for the view's camera here), so pixel (x, y), whose
// centre is at screen (x, y), lies at clip (x / 32 - 1, 1 - y / 32). A sprite
// of size 0.0625 spans 2 pixels either side of its centre: centred at
// screen (10.5, 10.5) it covers columns and rows 9..12. The emitter's rate
// of 4 over steps of 0.25 s gives one birth a frame (the carry stays 1.0,
// never above it), each at the next of the four points; with no velocity
// and an unbounded lifetime each stays where it was born.
TEST_F(ParticleSystemTest, AStoredEffectDrawsItsFourParticles)
{
    // Plain white, so the texture does not alter the particle's colour and each lit pixel can be
    // compared with it directly.
    resolver->files["white.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
    const int centres[4][2] = {{10, 10}, {50, 10}, {10, 50}, {50, 40}};
    // 0.5 x 255 = 127.5 goes up to 128, and 0.25 x 255 = 63.75 to 64.
    const matColor colour(1.0f, 0.5f, 0.25f, 1.0f);  // packs to 255, 128, 64

    pfxParticleSystem prototype;
    prototype.ResetDefaults();
    auto* group = new pfxParticleGroup;
    // Room for 8 particles where 4 are born, so the pool never limits the emission.
    ASSERT_EQ(group->Setup(pfxPrimitiveSprite, 8, assId("white.dds"), 5, 2, 1, 3, false, true), 0);
    group->SetBlendType(pfxBlendAdditive);
    auto* emit = new pfxEmit;
    emit->SetRoundingMode(pfxRoundAccumulate);
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(4));
    std::vector<pfxPointGenerator*> points;
    // Half a pixel is added before the change to clip space. For (10, 10): x = 10.5 / 32 - 1 =
    // -0.671875 and y = 1 - 10.5 / 32 = 0.671875.
    for (const auto& c : centres)
        points.push_back(new pfxConstPointGenerator(
            matVector3((float(c[0]) + 0.5f) / 32.0f - 1.0f, 1.0f - (float(c[1]) + 0.5f) / 32.0f, 0.5f)));
    emit->SetPoint(pfxEmit::kPoint, new pfxSequencePointGenerator(points, true));
    emit->SetPoint(pfxEmit::kVelocity, new pfxConstPointGenerator(matVector3(0, 0, 0)));
    emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(100000));
    emit->SetFloat(pfxEmit::kSize, new pfxConstFloatGenerator(0.0625f));
    emit->SetColor(new pfxConstColorGenerator(colour));
    auto* tree = new pfxCompositeParticleOperator;
    tree->AddOperator(emit);
    tree->AddOperator(new pfxMove);
    group->SetOperator(tree);
    prototype.AddGroup(group);

    std::set<std::pair<int, int>> expected;
    // From one below the centre to two above it: 10 gives 9 to 12, so each sprite has 4 x 4
    // pixels. A set drops duplicates, so the size of 64 also proves that no two sprites overlap.
    for (const auto& c : centres)
        for (int y = c[1] - 1; y <= c[1] + 2; ++y)
            for (int x = c[0] - 1; x <= c[0] + 2; ++x)
                expected.insert({x, y});
    ASSERT_EQ(expected.size(), 64u);

    gfxPhaseManager phases;
    phases.AddMapper(new DrawingMapper(engine.get()));
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode == stoChunkText ? "text" : "binary");
        // Starts at a failure value, so a writer that never sets it does not pass for a success.
        int written = -1;
        const Bytes file = WriteObject(mode, prototype, &written);
        ASSERT_EQ(written, 0);
        SaveFileSeed("four_sprites", mode, file);
        const std::string id = mode == stoChunkText ? "road_text.pfx" : "road.pfx";
        Serve(id.c_str(), file);

        gfxBody body;
        pfxParticleSystem system;
        ASSERT_EQ(body.Attach(-1, &system, -1, false), 0);
        ASSERT_EQ(system.BindAsset(assId(id.c_str())), 0) << (reports.messages.empty() ? "" : reports.messages[0]);
        ASSERT_EQ(system.GetGroupCount(), 1);
        pfxParticleGroup* drawn = system.GetGroup(0);
        // Four steps of 0.25 s, one birth each, end with the four particles counted below.
        for (int frame = 0; frame < 4; ++frame)
            EXPECT_TRUE(system.Update(0.25f, true));
        EXPECT_EQ(drawn->GetParticleCount(), 4);

        drawn->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        ID3DXEffect* fx = drawn->GetEffect().GetImpl()->GetDeviceEffect()->GetEffect();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // Set directly on the device effect behind the group, after its four updates and before
        // the view renders with it.
        ASSERT_EQ(fx->SetMatrix("gViewMatrix", &identity), D3D_OK);
        ASSERT_EQ(fx->SetMatrix("gViewProjectionMatrix", &identity), D3D_OK);
        OneBody scene(&body);
        gfxView view;
        view.SetSize(64, 64);
        view.SetEnvironment(&scene);
        // Opaque black, so each of the three channels of an unlit pixel is expected to be 0.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        EXPECT_EQ(view.BuildDisplayList(), 0);
        // One entry for the whole group, not one for each of its four particles.
        EXPECT_EQ(view.GetDisplayList().GetEntries().size(), 1u);
        EXPECT_EQ(view.Render(0, 0, gfxView::kKeepTargets), 0);
        dev->EndScene();
        const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
        // Stops here on a wrong size, as the loops below index the full 64 x 64 without further
        // checks.
        ASSERT_EQ(pixels.size(), 64u * 64u);
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t p = pixels[size_t(y * 64 + x)];
                const bool lit = expected.count({x, y}) > 0;
                const int want[3] = {lit ? 255 : 0, lit ? 128 : 0, lit ? 64 : 0};
                // Red, green and blue from the high bits down; the alpha byte on top is not
                // compared.
                const int got[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
                // Each channel may be off by one, since a value such as 127.5 can round either
                // way.
                bool near = true;
                for (int k = 0; k < 3; ++k)
                    near = near && std::abs(got[k] - want[k]) <= 1;
                // Each wrong pixel is counted, but only the first eight are printed, so a blank
                // picture does not flood the log.
                if (!near && wrong++ < 8)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << p;
            }
        EXPECT_EQ(wrong, 0);
        // The entries refer to the system's group, so the list is emptied before the system is
        // taken off the body.
        view.GetDisplayList().Reset();
        // The system is declared after the body and is destroyed first, so it is detached while
        // both still exist.
        body.Detach(&system);
    }
}
