// Particle systems: Update of 20 systems of 2,000 particles, each group run
// by {emitter, set size, accelerate, move}, with and without vertices,
// against a plain loop doing the same arithmetic over an array of particle
// records; binding a stored 10-group system against building the same ten
// groups in code; reading a 100-group 'PSYS' in binary against text; and a
// 10-group system written and read as property-object XML (document text,
// every setting by name) against its binary 'PSYS' chunk. The XML read gives
// the system's reflected objects, its groups as owned children; the chunk
// read gives a system with its groups.
#include "particle_bench_device.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "lumarc/particle/pfxSetAttribute.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "ostrel2/properties/proPropertyObject.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Most benchmarks here build their input from one recipe: a point group driven by an emitter, a
// size setter, gravity and a move. Each one that makes a particle system first reaches TheWorld(),
// directly or through StoredSystem or TenGroups, so the device and registry exist before a group
// does. Filling pools and preparing input bytes or text happens ahead of the timed loop. The loops
// that read a system back check what they got, so a failed read reports an error instead of a very
// fast time.
constexpr int kSystems = 20;
constexpr int kParticles = 2000;
constexpr float kStep = 0.016f;
const matVector3 kGravity(0.0f, -9.8f, 0.0f);

// The device and the particle factory registry, made once.
struct World : mvbench::ParticleBenchDevice {
    // The base device and the registry member are both constructed before this body runs, so the
    // factories go into a live registry with the device already up.
    World()
    {
        RegisterParticleFactories(registry);
    }
    pfxFactoryRegistry registry;
};

// Left to the end of the process: the groups' effects outlive the runs.
World& TheWorld()
{
    static World* world = new World;
    return *world;
}

// Returns a new composite that both group builders hand to SetOperator. The operators are added in
// the order the plain loop does its steps, so a particle moves with the velocity that gravity has
// just changed. Reordering them here would make the two sides compute different things.
pfxParticleOperator* MakeTree(float rate)
{
    auto* emit = new pfxEmit;
    emit->SetRoundingMode(pfxRoundAccumulate);
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(rate));
    // Very long against the step: 100000 / 0.016 is 6.25 million updates.
    emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(100000.0f));
    auto* tree = new pfxCompositeParticleOperator;
    tree->AddOperator(emit);
    tree->AddOperator(new pfxSetSizeAttribute(new pfxConstFloatGenerator(0.5f)));
    tree->AddOperator(new pfxAccelerate(kGravity));
    tree->AddOperator(new pfxMove);
    return tree;
}

// Gives the same particle for the same index, so both update benchmarks start from equal data.
// Positions form a grid 100 wide; index 1234 lands at x 34, y 12, with a y velocity of 1234 % 7 -
// 3 = -1. AgeRate is not set here, and the constant pool sizes depend on it being zero: with a
// positive rate ages would reach 1 and particles would drop out.
pfxParticle MakeParticle(int i)
{
    pfxParticle p{};
    p.Pos = matVector3(float(i % 100), float(i / 100), 1.0f);
    p.Vel = matVector3(0.5f, float(i % 7) - 3.0f, 1.0f);
    p.Color = matColor(0.5f, 0.25f, 1.0f, 1.0f);
    p.Size = 0.5f;
    p.Growth = 0.01f;
    p.Spin = 0.1f;
    return p;
}

// A point group whose pool is full of particles that never age, so the
// emitter finds no room and the pool keeps its size.
pfxParticleGroup* FullGroup()
{
    auto* group = new pfxParticleGroup;
    // Setup sets the pool's capacity, so it comes before the loop. NewParticle's result is written
    // through at once, so the loop must not ask for more than the capacity given here.
    group->Setup(pfxPrimitivePoint, kParticles, assId(), 5, 2, 1, 3, true, true);
    for (int i = 0; i < kParticles; ++i)
        *group->NewParticle() = MakeParticle(i);
    group->SetOperator(MakeTree(100.0f));
    return group;
}

// Argument 0 updates without vertices, 1 with them. The systems live across iterations, so
// particles keep falling from where the last update left them; their values change but their
// number does not.
void BM_SystemsUpdate(benchmark::State& state)
{
    TheWorld();
    const bool geometry = state.range(0) != 0;
    std::vector<std::unique_ptr<pfxParticleSystem>> systems;
    for (int i = 0; i < kSystems; ++i) {
        systems.push_back(std::make_unique<pfxParticleSystem>());
        systems.back()->AddGroup(FullGroup());
    }
    for (auto _ : state)
        for (auto& system : systems)
            benchmark::DoNotOptimize(system->Update(kStep, geometry));
    // One item is one particle, 20 x 2,000 = 40,000 per iteration, as in the plain loop, so the
    // two item rates compare directly.
    state.SetItemsProcessed(state.iterations() * kSystems * kParticles);
}
BENCHMARK(BM_SystemsUpdate)->Arg(0)->Arg(1);

// The same arithmetic over plain records: size set, gravity, move, the
// death test.
void BM_SystemsUpdatePlain(benchmark::State& state)
{
    std::vector<std::vector<pfxParticle>> pools(kSystems);
    for (auto& pool : pools)
        for (int i = 0; i < kParticles; ++i)
            pool.push_back(MakeParticle(i));
    for (auto _ : state) {
        for (auto& pool : pools) {
            // The index advances only when the particle survives. A dead one is overwritten by the
            // last record, which has not been updated yet this step and so must be handled at the
            // same index. If the dead one is itself the last, it is copied onto itself and popped,
            // and the loop ends.
            for (size_t i = 0; i < pool.size();) {
                pfxParticle& p = pool[i];
                p.Size = 0.5f;
                // Velocity changes before position uses it: one step adds -9.8 x 0.016 = -0.1568
                // to y, and the move on the next line already includes that.
                p.Vel = p.Vel + kGravity * kStep;
                p.Pos = p.Pos + p.Vel * kStep;
                p.Age = p.Age + kStep * p.AgeRate;
                // Size was reset to 0.5 at the top of the step, so growth never builds up; each
                // step ends at 0.5 + 0.016 x 0.01 = 0.50016.
                p.Size = p.Size + kStep * p.Growth;
                p.Rotation = p.Rotation + kStep * p.Spin;
                if (p.Age >= 1.0f) {
                    p = pool.back();
                    pool.pop_back();
                } else {
                    ++i;
                }
            }
            benchmark::DoNotOptimize(pool.data());
        }
        // Makes the compiler treat the particle writes as seen, so it cannot drop them or merge
        // steps across iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSystems * kParticles);
}
BENCHMARK(BM_SystemsUpdatePlain);

// A point group of 200 particles run by the bench tree.
pfxParticleGroup* MakeGroup()
{
    // Unlike FullGroup, no particles are spawned here, so the pool starts empty and the load,
    // build and write benchmarks deal with a group's settings and operators.
    auto* group = new pfxParticleGroup;
    group->Setup(pfxPrimitivePoint, 200, assId(), 5, 2, 1, 3, true, true);
    group->SetOperator(MakeTree(50.0f));
    return group;
}

// Builds a system of the given number of groups and returns its chunk, binary or text by mode. The
// bytes are copied out because the memory file ends with this function.
std::vector<uint8_t> StoredSystem(int groups, int mode)
{
    TheWorld();
    pfxParticleSystem system;
    system.ResetDefaults();
    for (int i = 0; i < groups; ++i)
        system.AddGroup(MakeGroup());
    stoFileMemory file(4096);
    {
        // The inner block destroys the writer before the file's data and length are read, so
        // anything it still writes on the way out is in the copy.
        stoChunkWriter writer(&file, mode);
        system.Serialize(writer);
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

void BM_BindAsset(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = StoredSystem(10, stoChunkBinary);
    TheWorld().resolver->files["bench.pfx"] = std::string(bytes.begin(), bytes.end());
    // Bound once before timing and kept alive through the loop, so one-off work of the first bind
    // stays out of the measurement. It also serves as the check after the loop that all ten groups
    // arrived.
    pfxParticleSystem warm;
    warm.BindAsset(assId("bench.pfx"));
    for (auto _ : state) {
        pfxParticleSystem system;
        benchmark::DoNotOptimize(system.BindAsset(assId("bench.pfx")));
    }
    state.SetItemsProcessed(state.iterations() * 10);
    if (warm.GetGroupCount() != 10)
        state.SkipWithError("the stored system did not bind");
}
BENCHMARK(BM_BindAsset);

// The counterpart to BM_BindAsset: ten groups per iteration, with the system's construction and
// destruction inside the timing in both.
void BM_BuildInCode(benchmark::State& state)
{
    TheWorld();
    for (auto _ : state) {
        pfxParticleSystem system;
        system.ResetDefaults();
        for (int i = 0; i < 10; ++i)
            system.AddGroup(MakeGroup());
        benchmark::DoNotOptimize(system.GetGroupCount());
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_BuildInCode);

void BM_ReadSystem(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const std::vector<uint8_t> bytes = StoredSystem(100, mode);
    for (auto _ : state) {
        // A new file and reader each time start again at the first byte; the stored bytes outlive
        // them all.
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        pfxParticleSystem system;
        if (system.Unserialize(reader) < 0 || system.GetGroupCount() != 100) {
            state.SkipWithError("the stored system did not read");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    // Text and binary chunks of the same system differ in size, so compare the two modes by groups
    // per second; bytes per second only describes each format's own throughput.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadSystem)->Arg(stoChunkBinary)->Arg(stoChunkText);

// The ten-group system of the pairs below, made once.
pfxParticleSystem& TenGroups()
{
    TheWorld();
    // Made after TheWorld() has run and never deleted, so the write benchmarks time only the
    // writing of an existing system.
    static pfxParticleSystem* system = [] {
        auto* s = new pfxParticleSystem;
        s->ResetDefaults();
        for (int i = 0; i < 10; ++i)
            s->AddGroup(MakeGroup());
        return s;
    }();
    return *system;
}

std::string AsXml(pfxParticleSystem& system)
{
    TiXmlDocument doc;
    // LinkEndChild passes the element to the document, which frees it. The writer needs this root
    // to hang its output on, and the XML reader later steps past it to the first child.
    doc.LinkEndChild(new TiXmlElement("root"));
    {
        TinyXMLproWriter writer(doc.RootElement());
        system.Write(&writer);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    // CStr points into the local printer's buffer; the conversion to std::string copies the text
    // before the printer goes away.
    return printer.CStr();
}

void BM_WriteTenGroupsXml(benchmark::State& state)
{
    pfxParticleSystem& system = TenGroups();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = AsXml(system);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_WriteTenGroupsXml);

void BM_WriteTenGroupsChunk(benchmark::State& state)
{
    pfxParticleSystem& system = TenGroups();
    size_t bytes = 0;
    for (auto _ : state) {
        stoFileMemory file(4096);
        {
            stoChunkWriter writer(&file, stoChunkBinary);
            if (system.Serialize(writer) < 0) {
                state.SkipWithError("the system did not write");
                break;
            }
        }
        // Read after the writer's block has closed, so the length covers the finished chunk. Each
        // iteration writes the same system, so the last length stands for all in the byte rate.
        bytes = size_t(file.GetLength());
        benchmark::DoNotOptimize(file.GetData());
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_WriteTenGroupsChunk);

// The text parsed and every object made again.
void BM_ReadTenGroupsXml(benchmark::State& state)
{
    const std::string text = AsXml(TenGroups());
    for (auto _ : state) {
        TiXmlDocument doc;
        doc.Parse(text.c_str());
        // Starts below the root that AsXml added. If the text did not parse there is no root, and
        // the reader gets null.
        TinyXMLproReader reader(doc.RootElement() ? doc.RootElement()->FirstChild() : nullptr);
        bool reference = true;
        std::unique_ptr<proObject> back(reader.ReadObject(reference));
        // Groups are numbered from 0, so Group_9 is the tenth. Finding it with a real particle
        // group as its value shows that the read got to the end, not just that some object came
        // back.
        auto* last = back ? dynamic_cast<proPropertyObject*>(back->FindProperty("Group_9")) : nullptr;
        if (!last || !dynamic_cast<pfxParticleGroup*>(last->GetValue(back.get()))) {
            state.SkipWithError("the system's XML did not read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ReadTenGroupsXml);

// Reads ten groups, like the XML read, so that the two item rates can be set side by side;
// BM_ReadSystem uses a hundred.
void BM_ReadTenGroupsChunk(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = StoredSystem(10, stoChunkBinary);
    for (auto _ : state) {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        pfxParticleSystem system;
        if (system.Unserialize(reader) < 0 || system.GetGroupCount() != 10) {
            state.SkipWithError("the stored system did not read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadTenGroupsChunk);

} // namespace
