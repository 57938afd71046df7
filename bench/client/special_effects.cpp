// The special-effect machinery against the plain way, in one run:
// - the manager's frame over 200 packages of 4 products each, 1,000 frames
//   of 16 ms, against calling the same products' Update from one vector
//   (the package and manager share of a frame);
// - reading a 200-event package in binary and text form against walking
//   the same chunks with the chunk reader alone (the events' own reading
//   and the registry's share);
// - updating 10,000 seven-point segments whose ends move each frame against
//   a plain loop of the same lerps.
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "client/mv/specialfx/vfxsegment.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::SfxPackage;

constexpr int kPackages = 200;
constexpr int kProductsEach = 4;
// One benchmark iteration is 1,000 frames over 200 × 4 products, so 800,000 product updates. Both
// frame benchmarks report that figure as their items, which lets their rates be compared directly.
constexpr int kFrames = 1000;

// Does the least work a product can show for an update, one addition, so the measured time is
// mostly the cost of reaching it.
class Counting : public Morvane::SfxProduct {
public:
    const char* GetTypeName() const override { return "Counting"; }
    void Update(const Morvane::SfxTime& time) override { sum += time.delta_ms; }
    void Stop(int32_t, int32_t) override {}
    void OnBodyRemoved(gfxBodyBase*) override {}
    void OnBodyReplaced(gfxBody*, gfxBody*) override {}
    int64_t sum = 0;
};

void BM_SfxManagerFrames(benchmark::State& state)
{
    // Declared before the packages so that it is destroyed after them: locals go in reverse order,
    // and the handles below are released while the manager still exists.
    Morvane::SfxManager manager;
    std::vector<utlRefHandle<SfxPackage>> packages;
    for (int p = 0; p < kPackages; ++p) {
        packages.emplace_back(new SfxPackage);
        for (int i = 0; i < kProductsEach; ++i)
            packages.back()->AddProduct(new Counting);
    }
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f)
            manager.Update(16);
    // Reading a result of the last frame after the loop keeps the updates from being discarded as
    // unused.
    benchmark::DoNotOptimize(packages.back()->GetTime().time_ms);
    state.SetItemsProcessed(state.iterations() * kFrames * kPackages * kProductsEach);
    for (auto& p : packages)
        p->Unload();
}
BENCHMARK(BM_SfxManagerFrames)->Unit(benchmark::kMillisecond);

// Keeps the virtual call through the base pointer, so the difference from the manager's run is the
// package and manager work, not the dispatch.
void BM_ProductsFromOneVector(benchmark::State& state)
{
    std::vector<std::unique_ptr<Morvane::SfxProduct>> products;
    for (int i = 0; i < kPackages * kProductsEach; ++i)
        products.push_back(std::make_unique<Counting>());
    Morvane::SfxTime time;
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) {
            // The clock carries on across iterations, each adding 16,000 ms, while the delta stays
            // at 16.
            time.time_ms += 16;
            time.delta_ms = 16;
            for (auto& p : products)
                p->Update(time);
        }
    // The downcast holds because every element was made as a Counting above.
    benchmark::DoNotOptimize(static_cast<Counting*>(products.back().get())->sum);
    state.SetItemsProcessed(state.iterations() * kFrames * kPackages * kProductsEach);
}
BENCHMARK(BM_ProductsFromOneVector)->Unit(benchmark::kMillisecond);

// Builds the bytes that both reading benchmarks share: odd indices become timer events and even
// ones stop events. Markers run from 0 to 60 and then repeat, so event 61 has marker 0 and event
// 199 has marker 16; all fit the single byte the chunk walk reads.
std::string Package(int mode)
{
    // BM_PackageRead does not register creators itself; it relies on this call having run when it
    // fetches its bytes.
    Morvane::SfxManager::RegisterEventCreators();
    Morvane::SfxPackageMaster master;
    for (int i = 0; i < 200; ++i) {
        if (i % 2) {
            auto* timer = new Morvane::SfxTimerEvent;
            timer->SetMarker(uint32_t(i % 61));
            master.AddEvent(timer);
        } else {
            auto* stop = new Morvane::SfxStopEvent;
            stop->SetMarker(uint32_t(i % 61));
            master.AddEvent(stop);
        }
    }
    stoFileMemory file(4096);
    {
        // The inner block destroys the writer before the length is taken, so anything it writes on
        // closing is counted.
        stoChunkWriter writer(&file, mode);
        master.Serialize(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    // Writing left the position at the end; without going back to the start the read below would
    // find nothing.
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// The bytes are made once, outside the timing. Each iteration has a fresh file, reader and master,
// so building and destroying them is timed along with the parse.
void BM_PackageRead(benchmark::State& state)
{
    const std::string bytes = Package(int(state.range(0)));
    for (auto _ : state) {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        Morvane::SfxPackageMaster master;
        benchmark::DoNotOptimize(master.Unserialize(reader));
    }
    state.SetLabel(state.range(0) == stoChunkText ? "text" : "binary");
}
BENCHMARK(BM_PackageRead)->Arg(stoChunkBinary)->Arg(stoChunkText);

// The same chunks entered and left, with the marker byte read.
void BM_ChunkWalk(benchmark::State& state)
{
    const std::string bytes = Package(int(state.range(0)));
    for (auto _ : state) {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        // Enters the package's own chunk; the loop then steps through the event chunks inside it,
        // and the last EndChunk pairs with this call.
        reader.BeginChunk();
        int chunks = 0;
        // The failure test ends the walk if the reader breaks down before reaching the chunk's
        // end.
        while (!reader.HasFailed() && !reader.AtChunkEnd()) {
            reader.BeginChunk();
            uint8_t marker = 0;
            reader.ReadByte(&marker);
            reader.EndChunk();
            ++chunks;
        }
        reader.EndChunk();
        benchmark::DoNotOptimize(chunks);
    }
    state.SetLabel(state.range(0) == stoChunkText ? "text" : "binary");
}
BENCHMARK(BM_ChunkWalk)->Arg(stoChunkBinary)->Arg(stoChunkText);

constexpr int kSegments = 10000;

void BM_SegmentUpdate(benchmark::State& state)
{
    std::vector<Morvane::VfxSegment> segments;
    std::vector<Morvane::VfxPoint::Ptr> ends;
    segments.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        auto a = boost::make_shared<Morvane::VfxPoint>(matVector3(float(i % 100), 0, 0));
        auto b = boost::make_shared<Morvane::VfxPoint>(matVector3(float(i % 100), 6, 0));
        segments.emplace_back(a, b);
        segments.back().Subdivide(6);
        // Keeps a shared pointer to the end point, so the timed loop can move it without going
        // through the segment.
        ends.push_back(b);
    }
    float t = 0.0f;
    for (auto _ : state) {
        // Advances once per iteration, so all segments get the same new z and no pass repeats the
        // previous one's input.
        t += 0.01f;
        for (int i = 0; i < kSegments; ++i) {
            ends[size_t(i)]->SetFixedPosition(matVector3(float(i % 100), 6, t));
            matVector3 s, e;
            segments[size_t(i)].Update(s, e);
        }
    }
    // Index 3 is the middle of the seven points.
    benchmark::DoNotOptimize(segments.back().GetPoints()[3]->GetCurrent().z);
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_SegmentUpdate);

void BM_PlainLerps(benchmark::State& state)
{
    // Five inner points plus the two ends match the seven points of a segment cut in six.
    struct Plain {
        matVector3 start, end;
        matVector3 inner[5];
    };
    std::vector<Plain> runs(kSegments);
    for (int i = 0; i < kSegments; ++i)
        runs[size_t(i)] = {matVector3(float(i % 100), 0, 0), matVector3(float(i % 100), 6, 0), {}};
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.01f;
        for (int i = 0; i < kSegments; ++i) {
            Plain& r = runs[size_t(i)];
            r.end = matVector3(float(i % 100), 6, t);
            float f = 1.0f / 6.0f;
            // The fraction is built up by addition from 1/6 to 5/6. At k = 2 it is about 0.5, so
            // with t = 0.01 that point has y near 3 and z near 0.005.
            for (int k = 0; k < 5; ++k, f += 1.0f / 6.0f)
                r.inner[k] = matVector3(r.start.x + (r.end.x - r.start.x) * f, r.start.y + (r.end.y - r.start.y) * f,
                                        r.start.z + (r.end.z - r.start.z) * f);
        }
        // Makes the compiler treat the stored points as observed, so a pass is not dropped because
        // the next one overwrites it.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(runs.back().inner[2].z);
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_PlainLerps);

}  // namespace
