// Terrain sample reads through the manager (the last-touched fast path, and
// a map lookup when reads alternate between pieces) against the same reads
// from one flat array; the piece load's sample decoding against copying the
// same bytes; piece acquisition from one and from three threads against a
// mutex-guarded map of counted pieces; filling and unpacking a compressed
// patch against a plain one of the same rectangle; packing a cell's entries
// on a kept deflate state, as the compressed patch does, against zlib's
// one-shot compress2, which sets up and frees a state each time; a cell's
// normals summed from each edge's term made once, as the compressed patch
// makes them, against the term made again from each end; samples made from
// their records with the slots had at once, as TerrainSample does, against a
// checked call for each slot.
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainmanagerbase.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Morvane::TerrainManagerBase;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainSampleCompressed;

// A power of two on purpose of the index arithmetic below: the loops take a column with i & (kSide
// - 1) and a row with i >> 7, and 7 must remain the base-2 logarithm of this value.
constexpr int kSide = 128;

// A 2 x 2 terrain of 128-sample pieces whose files are made on first use.
struct Terrain {
    class Dir : public TerrainManagerBase {
    public:
        Dir() : TerrainManagerBase(true) {}
        ~Dir() override
        {
            // Free is called while the object is still a Dir. In the base destructor the override
            // of GetOutputDirectory would no longer be reached, and dir would already be gone.
            if (IsInitialized())
                Free();
        }
        bool GetOutputDirectory(std::string& out) override
        {
            out = dir;
            return true;
        }
        std::string dir;
    };
    Terrain()
    {
        thrEnableThreading();
        // The process id in the name keeps two runs at the same time from writing into each
        // other's files.
        dir = "/tmp/mv_bench_terrain_" + std::to_string(::getpid()) + "/";
        stoFileUtils::CreateDirectory(dir.c_str(), false);
        assSearchPaths::Instance().AddPath(dir.c_str(), ".*");
        assets = std::make_unique<assManager>();
        assets->AddResolver(new assFileNameResolver());
        uint32_t words[4] = {1, 2, 12, 12};
        // The grid has 256 samples a side, so the last sample lies at coordinate 255, which is 2 *
        // kSide - 1.
        float extents[7] = {0, 0, 0, 2 * kSide - 1, 100, 2 * kSide - 1, 1};
        int32_t counts[4] = {kSide, kSide, 2, 2};
        // The header is 16 bytes of words, 28 of extents and 16 of counts, which puts the blocks
        // at offsets 0, 16 and 44 and makes 60 in all. A change in one array's length moves the
        // offsets after it.
        std::vector<uint8_t> header(60);
        std::memcpy(header.data(), words, 16);
        std::memcpy(header.data() + 16, extents, 28);
        std::memcpy(header.data() + 44, counts, 16);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the manager is initialized.
        std::ofstream(dir + "t00000001_0.thd", std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), 60);
        // Must be set before Initialize, since GetOutputDirectory hands out whatever dir holds at
        // that moment.
        manager.dir = dir;
        TerrainManagerBase::InitParams params;
        params.cacheLimit = 8388608;
        params.terrainId = 1;
        manager.Initialize(params);
        flat.resize(size_t(4) * kSide * kSide);
        // Reading every sample once touches all four pieces, so their files are made here and not
        // inside a timed loop. The flat array is stored by rows of 256: the sample at x 3, y 2
        // goes to index 2 * 256 + 3 = 515.
        for (int y = 0; y < 2 * kSide; ++y)
            for (int x = 0; x < 2 * kSide; ++x)
                manager.GetSample(TerrainPoint(x, y), flat[size_t(y) * 2 * kSide + size_t(x)]);
    }
    std::string dir;
    std::unique_ptr<assManager> assets;
    Dir manager;
    std::vector<TerrainSampleCompressed> flat;
};

Terrain& Shared()
{
    // Allocated once and never deleted, so no destructor of the manager or the assets runs at
    // exit. The initialization of a local static is thread-safe, which matters because the
    // threaded benchmarks call this from each thread.
    static Terrain* terrain = new Terrain();
    return *terrain;
}

void BM_ManagerGetSampleOnePiece(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainSample s;
    int i = 0;
    for (auto _ : state) {
        // Walks the first piece row by row and starts over after 16,384 reads. For i = 130 the
        // column is 130 & 127 = 2 and the row is 130 >> 7 = 1, so neither ever reaches 128, where
        // the next piece begins.
        t.manager.GetSample(TerrainPoint(i & (kSide - 1), (i >> 7) & (kSide - 1)), s);
        benchmark::DoNotOptimize(s);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerGetSampleOnePiece);

void BM_ManagerGetSampleAlternatingPieces(benchmark::State& state)
{
    // An odd i adds 128 to the column and lands in the piece to the right, an even one stays in
    // the left. For i = 128 the read is at column 0, row 1; for i = 129 it is at column 1 + 128 =
    // 129, row 1.
    Terrain& t = Shared();
    TerrainSample s;
    int i = 0;
    for (auto _ : state) {
        // Every read goes to the other piece: the map lookup each time.
        t.manager.GetSample(TerrainPoint((i & (kSide - 1)) + (i & 1) * kSide, (i >> 7) & (kSide - 1)), s);
        benchmark::DoNotOptimize(s);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerGetSampleAlternatingPieces);

void BM_FlatArrayGetSample(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainSample s;
    int i = 0;
    for (auto _ : state) {
        const int x = i & (kSide - 1), y = (i >> 7) & (kSide - 1);
        // Visits the same points in the same order as the one-piece manager loop. The sample is
        // also built in full from its record, so the difference between the two lies in finding
        // the record.
        const TerrainSampleCompressed& c = t.flat[size_t(y) * 2 * kSide + size_t(x)];
        s = TerrainSample(matVector3(float(x), float(c.GetHeight()) * 0.0244f, float(y)), c);
        benchmark::DoNotOptimize(s);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlatArrayGetSample);

void BM_ManagerGetInterpolatedSample(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainSample s;
    int i = 0;
    for (auto _ : state) {
        // The columns and rows go no further than 119.3 and 119.6, so the far corner of a cell is
        // at most 120 and all four corners lie in the first piece.
        t.manager.GetInterpolatedSample(float(i % 120) + 0.3f, float((i / 120) % 120) + 0.6f, s);
        benchmark::DoNotOptimize(s);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerGetInterpolatedSample);

void BM_FlatArrayInterpolatedSample(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainSample s;
    int i = 0;
    for (auto _ : state) {
        const float x = float(i % 120) + 0.3f, z = float((i / 120) % 120) + 0.6f;
        // Truncation equals rounding down here only because the coordinates are never negative.
        const int fx = int(x), fz = int(z);
        const float u = x - float(fx), v = z - float(fz);
        auto h = [&](int px, int pz) { return float(t.flat[size_t(pz) * 2 * kSide + size_t(px)].GetHeight()); };
        // Blends along z on the left and right columns, then along x between the two results. With
        // left heights 10 and 20, right heights 30 and 40, v = 0.6 and u = 0.3, a is 16, b is 36
        // and the height is 22. The heights are raw record values, and the layers come from the
        // corner (fx, fz) alone.
        const float a = h(fx, fz) + v * (h(fx, fz + 1) - h(fx, fz));
        const float b = h(fx + 1, fz) + v * (h(fx + 1, fz + 1) - h(fx + 1, fz));
        s = TerrainSample(matVector3(x, a + u * (b - a), z), t.flat[size_t(fz) * 2 * kSide + size_t(fx)]);
        benchmark::DoNotOptimize(s);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlatArrayInterpolatedSample);

std::vector<uint8_t> PackedPiece()
{
    std::vector<uint8_t> bytes(size_t(12) * kSide * kSide);
    // A fixed byte pattern, so the decoding and the copying benchmark work on identical input. At
    // 12 bytes a sample the piece takes 196,608 bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37 + (i >> 5));
    // Clears the last two bytes of each 12-byte sample. The size is a multiple of 12, so i + 1
    // stays inside the vector.
    for (size_t i = 10; i < bytes.size(); i += 12)
        bytes[i] = bytes[i + 1] = 0;
    return bytes;
}

void BM_InitSamples128(benchmark::State& state)
{
    Shared();  // live pieces keep the sample-buffer pool, as in a running terrain
    const std::vector<uint8_t> bytes = PackedPiece();
    Morvane::TerrainPiece::InitParams params;
    params.width = params.height = kSide;
    params.yStepSize = 0.1f;
    params.sampleFreq = 1.0f;
    for (auto _ : state) {
        // A new piece for each pass, so its construction and destruction are part of the measured
        // time.
        Morvane::TerrainPiece piece;
        benchmark::DoNotOptimize(piece.Initialize(params, 2, bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_InitSamples128);

void BM_CopyPackedBytes128(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = PackedPiece();
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        // Together with the escaped pointer this makes the compiler treat the copied bytes as
        // read; otherwise the memcpy could be dropped as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyPackedBytes128);

// A 330-unit segment down onto the terrain: the edge walk (every edge with
// refinement, every 4th edge) against marching it in 0.05-unit steps.
const matVector3 kRayStart(2.0f, 90.0f, 3.0f);
const matVector3 kRayEnd(250.0f, -50.0f, 170.0f);

void BM_IntersectRayEveryEdge(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        // The call takes end as a variable it may change, so it is set afresh for each pass to
        // trace the full segment.
        matVector3 end = kRayEnd;
        benchmark::DoNotOptimize(t.manager.IntersectRay(kRayStart, end, 0, true));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_IntersectRayEveryEdge);

void BM_IntersectRayFourEdges(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        matVector3 end = kRayEnd;
        benchmark::DoNotOptimize(t.manager.IntersectRay(kRayStart, end, 4, true));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_IntersectRayFourEdges);

void BM_FineMarchAlongTheSegment(benchmark::State& state)
{
    Terrain& t = Shared();
    const matVector3 d = kRayEnd - kRayStart;
    const float length = d.Magnitude();
    const matVector3 u = d * (1.0f / length);
    for (auto _ : state) {
        matVector3 hit = kRayEnd;
        // At 0.05 a step the full segment takes about 6,600 samples. The march stops at the first
        // point on or under the ground, which can lie up to one step past the true crossing.
        // Points where no sample is had are passed over, and without a crossing hit keeps the
        // segment's end.
        for (float s = 0.0f; s < length; s += 0.05f) {
            const matVector3 p = kRayStart + u * s;
            TerrainSample g;
            if (t.manager.GetInterpolatedSample(p.x, p.z, g) && g.position.y >= p.y) {
                hit = p;
                break;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_FineMarchAlongTheSegment);

// Acquire and release, alternating between two pieces so that the fast path
// and the map lookup both run; with three threads the main thread and two
// readers contend for the cache mutex.
void BM_AcquireReleasePiece(benchmark::State& state)
{
    Terrain& t = Shared();
    // Starting at the thread's index spreads the threads over the two pieces: threads 0 and 2
    // begin with piece 0, thread 1 with piece 1.
    int i = state.thread_index();
    for (auto _ : state) {
        Morvane::TerrainPiece* piece = t.manager.AcquirePiece(i & 1);
        benchmark::DoNotOptimize(piece);
        // Each successful acquire is matched by one release, so the counts return to where they
        // were after every pass.
        if (piece)
            piece->Release();
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used because a thread blocked on the mutex burns no CPU time, and contention
// would otherwise hardly show.
BENCHMARK(BM_AcquireReleasePiece)->Threads(1)->Threads(3)->UseRealTime();

// The plain way: a map of counted pieces behind one mutex.
void BM_MutexMapAcquireRelease(benchmark::State& state)
{
    struct Counted {
        std::atomic<int> refs{0};
    };
    // The mutex and the map are static so that all threads of a run share them.
    static std::mutex mutex;
    static std::unordered_map<int32_t, Counted> pieces(100);
    // Only the first thread fills the map. The library holds the threads at a barrier when the
    // timed loop starts, so both entries exist before any lookup.
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> guard(mutex);
        pieces[0];
        pieces[1];
    }
    int i = state.thread_index();
    for (auto _ : state) {
        Counted* piece;
        {
            std::lock_guard<std::mutex> guard(mutex);
            auto it = pieces.find(i & 1);
            // The pointer stays good after the lock is released: an unordered_map does not move
            // its elements, and no entry is ever erased. Only the lookup and the increment need
            // the mutex; the decrement below is atomic by itself.
            piece = it == pieces.end() ? nullptr : &it->second;
            if (piece)
                piece->refs.fetch_add(1, std::memory_order_acq_rel);
        }
        benchmark::DoNotOptimize(piece);
        if (piece)
            piece->refs.fetch_sub(1, std::memory_order_acq_rel);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexMapAcquireRelease)->Threads(1)->Threads(3)->UseRealTime();

// A 64 x 64 rectangle across all four pieces.
const TerrainPoint kPatchMin(96, 96);
// Both corners are included, so 96 to 159 is 64 samples a side. The pieces meet at 128, which
// leaves 32 samples on either side of each seam.
const TerrainPoint kPatchMax(159, 159);

void BM_CompressedPatchInit(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        Morvane::TerrainPatchRectCompressed patch;
        patch.SetExtents(kPatchMin, kPatchMax);
        benchmark::DoNotOptimize(t.manager.InitializePatch(&patch));
        // Freed within the loop, so each pass fills a new patch from nothing and the time covers
        // making, filling and freeing it.
        patch.Free();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CompressedPatchInit);

void BM_CompressedPatchLock(benchmark::State& state)
{
    Terrain& t = Shared();
    Morvane::TerrainPatchRectCompressed patch;
    patch.SetExtents(kPatchMin, kPatchMax);
    // Filled once before the loop, so that only Lock and Unlock are timed.
    t.manager.InitializePatch(&patch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(patch.Lock());
        patch.Unlock();
    }
    patch.Free();
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CompressedPatchLock);

// The plain patch of the same rectangle, with its normals as the compressed one has.
void BM_PlainPatchInit(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        Morvane::TerrainPatchRect patch;
        patch.SetExtents(kPatchMin, kPatchMax);
        // Has to come before InitializePatch, which does the filling; asked for later, the normals
        // would not be part of the timed work.
        patch.SetNormalsWanted(true);
        benchmark::DoNotOptimize(t.manager.InitializePatch(&patch));
        patch.Free();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_PlainPatchInit);

// The unpacked entries of a 33 x 33 rectangle (a cell of 32 steps), as the
// compressed patch packs them.
const std::vector<uint8_t>& CellEntries()
{
    static const std::vector<uint8_t> entries = [] {
        Terrain& t = Shared();
        Morvane::TerrainPatchRectCompressed patch;
        // From 112 to 144 inclusive is 33 samples a side, with the seam at 128 in the middle, so
        // the entries come from all four pieces.
        patch.SetExtents(TerrainPoint(112, 112), TerrainPoint(144, 144));
        t.manager.InitializePatch(&patch);
        // The buffer starts zeroed. Each record is copied to the start of its entry, so any bytes
        // of an entry beyond the record remain zero, and a failed Lock leaves the whole buffer
        // zero at the same size.
        std::vector<uint8_t> out(size_t(33 * 33) * Morvane::TerrainPatchRectCompressed::kEntrySize);
        if (patch.Lock()) {
            std::vector<TerrainSampleCompressed> records;
            patch.CopyRecords(records);
            for (size_t i = 0; i < records.size() && i < 33 * 33; ++i)
                std::memcpy(&out[i * Morvane::TerrainPatchRectCompressed::kEntrySize], &records[i],
                            sizeof(TerrainSampleCompressed));
            patch.Unlock();
        }
        patch.Free();
        return out;
    }();
    return entries;
}

void BM_PackCellOneShot(benchmark::State& state)
{
    const std::vector<uint8_t>& in = CellEntries();
    std::vector<uint8_t> out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        // compress2 reads the buffer's capacity from size and writes the packed length back into
        // it. Without a reset on each pass, the second call would see only the first result's
        // length as its room.
        uLongf size = uLongf(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &size, in.data(), uLong(in.size()), 1));
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_PackCellOneShot);

void BM_PackCellKeptState(benchmark::State& state)
{
    const std::vector<uint8_t>& in = CellEntries();
    std::vector<uint8_t> out(compressBound(uLong(in.size())));
    // Zeroing the stream leaves its allocator fields null, which tells deflateInit to use zlib's
    // own allocation.
    z_stream stream{};
    deflateInit(&stream, 1);
    for (auto _ : state) {
        // deflate only reads its input; the cast is there because next_in is not declared const by
        // default.
        stream.next_in = const_cast<Bytef*>(in.data());
        stream.avail_in = uInt(in.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        // With all the input present and compressBound bytes of room, a single Z_FINISH call
        // completes the stream.
        benchmark::DoNotOptimize(deflate(&stream, Z_FINISH));
        benchmark::DoNotOptimize(stream.total_out);
        // Keeps the allocated state and the level but clears the counters, which is why total_out
        // is read before it. Without the reset the finished stream could not take the next pass's
        // input.
        deflateReset(&stream);
    }
    deflateEnd(&stream);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_PackCellKeptState);

// The positions of a 64 x 64 cell and its one-sample rim.
constexpr int kRim = 66;

const std::vector<matVector3>& RimPositions()
{
    static const std::vector<matVector3> positions = [] {
        Terrain& t = Shared();
        std::vector<matVector3> out(size_t(kRim) * kRim);
        for (int z = 0; z < kRim; ++z)
            for (int x = 0; x < kRim; ++x) {
                TerrainSample sample;
                // The cell is the patch rectangle from 96 to 159, so the rim starts at 95 and ends
                // at 160. Row and column 1 to 64 are the cell's own points, each with all eight
                // neighbours in the array.
                t.manager.GetSample(TerrainPoint(95 + x, 95 + z), sample);
                out[size_t(z) * kRim + size_t(x)] = sample.position;
            }
        return out;
    }();
    return positions;
}

matVector3 UnitOf(const matVector3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector is returned as it is, since the division below would turn it into NaNs.
    if (length == 0.0f)
        return matVector3(0.0f, 0.0f, 0.0f);
    const float inverse = 1.0f / length;
    return matVector3(v.x * inverse, v.y * inverse, v.z * inverse);
}

// Gives a vector perpendicular to the edge d, tilted up from it in the same vertical plane. Each
// part is a product of two components of d, so reversing d changes nothing: (1, 1, 0) and (-1, -1,
// 0) both give (-1, 1, 0). That is what lets the two ends of an edge share one term.
matVector3 TermOf(const matVector3& d) { return matVector3(-d.x * d.y, d.x * d.x + d.z * d.z, -d.y * d.z); }

// The plain way: every point makes the terms of its eight neighbours.
void BM_CellNormalsEachEnd(benchmark::State& state)
{
    const std::vector<matVector3>& p = RimPositions();
    static const int kOffsets[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    std::vector<matVector3> normals(size_t(64) * 64);
    for (auto _ : state) {
        size_t i = 0;
        for (int r = 1; r <= 64; ++r)
            for (int c = 1; c <= 64; ++c, ++i) {
                const matVector3& centre = p[size_t(r) * kRim + size_t(c)];
                matVector3 sum(0.0f, 0.0f, 0.0f);
                for (const auto& o : kOffsets) {
                    const matVector3 term = TermOf(p[size_t(r + o[1]) * kRim + size_t(c + o[0])] - centre);
                    // The term is zero when the two points differ only in height, and such a
                    // neighbour adds nothing. Over the cell this way makes 64 * 64 * 8 = 32,768
                    // terms.
                    if (term.MagnitudeSquared() > 0.0f)
                        sum += UnitOf(term);
                }
                // The y part of a term is never negative, so terms cannot cancel each other's y. A
                // zero here means nothing was added, and the normal falls back to straight up.
                normals[i] = sum.y != 0.0f ? UnitOf(sum) : matVector3(0.0f, 1.0f, 0.0f);
            }
        benchmark::DoNotOptimize(normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CellNormalsEachEnd);

// The patch's way: the four edges leaving each rim point east, north-east,
// north and north-west are made once, and both ends add them.
void BM_CellNormalsEachEdgeOnce(benchmark::State& state)
{
    const std::vector<matVector3>& p = RimPositions();
    static const int kSteps[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
    const ptrdiff_t row = kRim;
    const struct {
        int direction;
        // One entry per neighbour: which of the four directions its edge has, and where that edge
        // starts relative to the point. The western neighbour's edge runs east from k - 1, hence
        // {0, -1}; the north-western one leaves the point itself, hence {3, 0}. The order matches
        // kOffsets, so both ways add the same terms in the same sequence.
        ptrdiff_t from;
    } kNeighbours[8] = {{0, -1}, {3, 0}, {2, 0}, {1, 0}, {0, 0}, {3, 1 - row}, {2, -row}, {1, -1 - row}};
    struct Edge {
        matVector3 unit{0.0f, 0.0f, 0.0f};
        bool used = false;
    };
    // Kept outside the loop so that the storage is reused from pass to pass.
    std::vector<Edge> edges[4];
    std::vector<matVector3> normals(size_t(64) * 64);
    for (auto _ : state) {
        for (int e = 0; e < 4; ++e) {
            // Marks every edge unused again. Edges that would leave the array, and those with a
            // zero term, are not written below and must not carry over.
            edges[e].assign(p.size(), Edge());
            const int sx = kSteps[e][0], sz = kSteps[e][1];
            for (int r = 0; r + sz < kRim; ++r)
                for (int c = std::max(0, -sx); c + std::max(0, sx) < kRim; ++c) {
                    const size_t k = size_t(r) * kRim + size_t(c);
                    const matVector3 term = TermOf(p[size_t(r + sz) * kRim + size_t(c + sx)] - p[k]);
                    if (term.MagnitudeSquared() > 0.0f)
                        edges[e][k] = {UnitOf(term), true};
                }
        }
        size_t i = 0;
        for (int r = 1; r <= 64; ++r)
            for (int c = 1; c <= 64; ++c, ++i) {
                const ptrdiff_t k = ptrdiff_t(r) * row + c;
                matVector3 sum(0.0f, 0.0f, 0.0f);
                for (const auto& o : kNeighbours) {
                    // The offsets can be negative, hence the signed index. The lowest case is the
                    // point at row 1, column 1: k = 67 and from = -67 give index 0.
                    const Edge& edge = edges[o.direction][size_t(k + o.from)];
                    if (edge.used)
                        sum += edge.unit;
                }
                normals[i] = sum.y != 0.0f ? UnitOf(sum) : matVector3(0.0f, 1.0f, 0.0f);
            }
        benchmark::DoNotOptimize(normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CellNormalsEachEdgeOnce);

// TerrainSample's own making from a record: the slots at once.
void BM_SamplesFromRecords(benchmark::State& state)
{
    const std::vector<TerrainSampleCompressed>& flat = Shared().flat;
    std::vector<TerrainSample> out(size_t(64) * 64);
    for (auto _ : state) {
        // Both record benchmarks read the first 4,096 records, which are the first 16 rows of the
        // flat array.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = TerrainSample(matVector3(0.0f, 0.0f, 0.0f), flat[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_SamplesFromRecords);

// The plain way: a checked call for each slot.
void BM_SamplesFromRecordsSlotBySlot(benchmark::State& state)
{
    const std::vector<TerrainSampleCompressed>& flat = Shared().flat;
    std::vector<TerrainSample> out(size_t(64) * 64);
    for (auto _ : state) {
        for (size_t i = 0; i < out.size(); ++i) {
            TerrainSample& s = out[i];
            // Fills the position, flags, texture layers and game layers one by one, in place in
            // the output, where the other loop assigns a whole sample built by the constructor.
            s.position = matVector3(0.0f, 0.0f, 0.0f);
            for (int k = 0; k < 4; ++k)
                s.flags[k] = flat[i].GetFlag(k);
            for (int k = 0; k < TerrainSampleCompressed::kMaxTextureLayers; ++k)
                s.textureLayers[k] = flat[i].GetTextureLayer(k);
            for (int k = 0; k < TerrainSampleCompressed::kMaxGameLayers; ++k)
                s.gameLayers[k] = flat[i].GetGameLayer(k);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_SamplesFromRecordsSlotBySlot);

}  // namespace
