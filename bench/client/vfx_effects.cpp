// The procedural effects' frames against the plain way of the same work, in
// one run, pair by pair:
// - BeamUpdate: the beam manager's update of 50 beams of 4 segments of 6
//   divisions with noise (segments refreshed, inner points shaken, vertices
//   and indices built and copied into the buffers, bounds and body), against
//   PlainBeamVertices: the same vertices built from the same points in a
//   loop, without noise and without the buffer locks.
// - TraceUpdate: 100 traces of 100 samples (points sampled, the oldest
//   dropped, the strip copied into its buffer) against PlainTraceVertices:
//   the same 100 arrays of 200 vertices filled in a loop.
// - BlobUpdate: 500 drawn casters (normals smoothed, quads built and
//   appended to the shared buffers) against PlainBlobVertices: the same 500
//   quads of vertices and indices filled in a loop.
// - AfterimageSpawn: one afterimage of a 20-piece body spawned and ended
//   (copy, scene body, world) against BareBodyCopy: the copy constructor and
//   delete alone.
#include "../lumarc/particle_bench_device.h"

#include "client/mv/graphics/noise.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "ostrel2/math/matRandom.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Times one frame of beams, traces, blob shadows and afterimages, each beside a loop that makes
// like data by hand. A single fixture, built by the first benchmark that asks for it, holds the
// effects and is never rebuilt, so each benchmark goes on from the state the earlier ones left.
// The plain beam and blob loops read their positions from that same fixture, while the plain trace
// loop works from constants. Beam and afterimage updates also share one running clock.
constexpr int kBeams = 50, kSegments = 4, kDivisions = 6;
constexpr int kTraces = 100, kSamples = 100;
constexpr int kCasters = 500;
constexpr int kPieces = 20;

struct Vfx {
    Vfx()
    {
        static mvbench::ParticleBenchDevice device;
        if (!gfxVertexBufferFactory::Get())
            new gfxVertexBufferFactory(1 << 20);
        if (!gfxIndexBufferFactory::Get())
            new gfxIndexBufferFactory(1 << 20);
        for (const char* name : {"MVBeam.fx", "MVDiffMapNoLight.fx", "MVSurfaceTrace.fx"})
            device.resolver->Add(name, mvbench::InlinedEffect(name));
        // Both generators start from fixed seeds, so each run begins with the same random state.
        // The std::rand seed goes in before the noise tables are built, so that whatever they draw
        // from it repeats too.
        std::srand(4357);
        Morvane::InitNoiseTables();
        Morvane::g_MersenneTwister.Seed(4357u);
        vfx = new Morvane::VfxManager(&world);
        world.AddListener(vfx);
        for (int b = 0; b < kBeams; ++b) {
            std::vector<Morvane::VfxSegment::Ptr> segments;
            for (int s = 0; s < kSegments; ++s) {
                // Beam b lies at z = b, and its segment s spans x from 3s to 3s + 3 while y rises
                // from 0 to 0.5. Segment 1 of beam 2 thus runs from (3, 0, 2) to (6, 0.5, 2), with
                // end points of its own rather than shared with its neighbours.
                const matVector3 from(float(s * 3), 0.0f, float(b)), to(float(s * 3 + 3), 0.5f, float(b));
                Morvane::VfxSegment::Ptr segment(new Morvane::VfxSegment(
                    Morvane::VfxPoint::Ptr(new Morvane::VfxPoint(from)), Morvane::VfxPoint::Ptr(new Morvane::VfxPoint(to))));
                segment->Subdivide(kDivisions);
                segments.push_back(segment);
                beamSegments.push_back(segment);
            }
            vfx->AddBeam(segments, assId(), 0.0f, 1.0f, 1.0f, 2.0f, 0.3f, 0.25f, 0);
        }
        // Trace t is the edge from (t, 0, 0) to (t, 1, 0), the same two positions the plain trace
        // loop writes for each sample.
        for (int t = 0; t < kTraces; ++t)
            vfx->AddTrace(Morvane::VfxPoint(matVector3(float(t), 0, 0)), Morvane::VfxPoint(matVector3(float(t), 1, 0)),
                          assId(), 0.0f, 1.0e9f);
        // Filled to their 100 samples.
        for (int f = 0; f < kSamples; ++f)
            vfx->GetTraceManager().Update(0.001f);
        for (int c = 0; c < kCasters; ++c) {
            auto* engine = new gfxBody;
            // Rows of 25 along x, 20 rows along z: caster 26 stands at (1, 0, 1).
            engine->SetPosition(matVector3(float(c % 25), 0.0f, float(c / 25)));
            auto* caster = new Morvane::SceneBody;
            caster->Acquire();
            caster->SetGfxBody(engine);
            world.AddBody(caster);
            caster->SetVisibilityStamp(world.GetFrameCounter());
            casters.push_back(caster);
            vfx->AddBlobShadow(caster);
        }
        runner = new gfxBody;
        for (int p = 0; p < kPieces; ++p) {
            auto* piece = new gfxGeometryPiece;
            gfxShapeBoxBuilder box;
            box.SetAndBuild(matVector3(float(p), 0, 0), matVector3(1, 1, 1), 1.0f);
            piece->SetFromShapeBuilder(box);
            runner->AddPiece(piece);
        }
    }
    Morvane::WorldSceneManager world;
    Morvane::VfxManager* vfx = nullptr;
    // Flat, in beam order: segment s of beam b is at b * kSegments + s, so beam 2's last segment
    // is at 2 * 4 + 3 = 11.
    std::vector<Morvane::VfxSegment::Ptr> beamSegments;
    std::vector<Morvane::SceneBody*> casters;
    gfxBody* runner = nullptr;
    float time = 1.0f;
};

Vfx& TheVfx()
{
    // On the heap and never deleted, so nothing of it is torn down during static destruction at
    // exit. The first caller pays for the building, ahead of its timed loop.
    static Vfx* vfx = new Vfx;
    return *vfx;
}

void BM_BeamUpdate(benchmark::State& state)
{
    Vfx& v = TheVfx();
    for (auto _ : state)
        v.vfx->GetBeamManager().Update(v.time += 0.016f, 0.016f);
    state.SetItemsProcessed(state.iterations() * kBeams);
}
BENCHMARK(BM_BeamUpdate);

void BM_PlainBeamVertices(benchmark::State& state)
{
    Vfx& v = TheVfx();
    std::vector<Morvane::BeamVertex> vertices;
    std::vector<uint16_t> indices;
    for (auto _ : state) {
        for (int b = 0; b < kBeams; ++b) {
            vertices.clear();
            indices.clear();
            uint16_t base = 0;
            for (int s = 0; s < kSegments; ++s) {
                const auto& points = v.beamSegments[size_t(b * kSegments + s)]->GetPoints();
                // The 0.25 is shared out over the gaps between points, so seven points would give
                // 0.25 / 6, about 0.042. The division needs at least two points in a segment.
                const float step = 0.25f / float(points.size() - 1);
                matVector3 q = points[0]->GetCurrent();
                // The first point has none before it, so one is made by mirroring the second
                // through it: points at x = 0 and 0.5 give r at -0.5. The first stretch then has a
                // previous point in line with it.
                matVector3 r = q - (points[1]->GetCurrent() - q);
                for (size_t i = 1; i < points.size(); ++i) {
                    const matVector3 c = points[i]->GetCurrent();
                    for (int k = 0; k < 4; ++k) {
                        // Even corners sit at the stretch's start q and carry the point before it,
                        // r; odd corners sit at its end c and carry q. Each corner thus holds its
                        // own position and that of the point before.
                        const matVector3& at = k & 1 ? c : q;
                        const matVector3& next = k & 1 ? q : r;
                        vertices.push_back({{at.x, at.y, at.z}, {next.x, next.y, next.z}, 0.25f, 1.0f, float(k), step,
                                            float(i) * step});
                    }
                    // Two triangles, 1-0-2 and 1-2-3, sharing the edge between corners 1 and 2.
                    for (uint16_t k : {1, 0, 2, 1, 2, 3})
                        indices.push_back(uint16_t(base + k));
                    // base grows by four a stretch and starts again at 0 for each beam, since the
                    // arrays are cleared, which keeps it small for 16 bits.
                    base = uint16_t(base + 4);
                    r = q;
                    q = c;
                }
            }
            benchmark::DoNotOptimize(vertices.data());
            benchmark::DoNotOptimize(indices.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBeams);
}
BENCHMARK(BM_PlainBeamVertices);

void BM_TraceUpdate(benchmark::State& state)
{
    Vfx& v = TheVfx();
    for (auto _ : state)
        v.vfx->GetTraceManager().Update(0.001f);
    state.SetItemsProcessed(state.iterations() * kTraces);
}
BENCHMARK(BM_TraceUpdate);

void BM_PlainTraceVertices(benchmark::State& state)
{
    std::vector<Morvane::VfxTexturedVertex> vertices(size_t(kTraces) * kSamples * 2);
    for (auto _ : state) {
        for (int t = 0; t < kTraces; ++t) {
            Morvane::VfxTexturedVertex* out = &vertices[size_t(t) * kSamples * 2];
            float u = 1.0f;
            // 99 gaps between 100 samples: u starts at 1 on the first pair and comes down to about
            // 0 on the last.
            const float step = 1.0f / float(kSamples - 1);
            for (int s = 0; s < kSamples; ++s) {
                out[2 * s] = {float(t), 0.0f, 0.0f, u, 0.0f};
                out[2 * s + 1] = {float(t), 1.0f, 0.0f, u, 1.0f};
                u -= step;
            }
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * kTraces);
}
BENCHMARK(BM_PlainTraceVertices);

void BM_BlobUpdate(benchmark::State& state)
{
    Vfx& v = TheVfx();
    for (auto _ : state)
        v.vfx->GetBlobShadowManager().Update();
    state.SetItemsProcessed(state.iterations() * kCasters);
}
BENCHMARK(BM_BlobUpdate);

void BM_PlainBlobVertices(benchmark::State& state)
{
    Vfx& v = TheVfx();
    std::vector<Morvane::VfxTexturedVertex> vertices(size_t(kCasters) * 4);
    std::vector<uint16_t> indices(size_t(kCasters) * 6);
    for (auto _ : state) {
        for (int c = 0; c < kCasters; ++c) {
            const matVector3 d = v.casters[size_t(c)]->GetGfxBody()->GetTransform().GetPosition();
            const float s = 1.0f;
            Morvane::VfxTexturedVertex* out = &vertices[size_t(c) * 4];
            // Corners one unit out from the body in x and z, raised by 0.03: the caster at (1, 0,
            // 0) gets x of 2 and 0 and z of 1 and -1.
            out[0] = {d.x + s, d.y + 0.03f, d.z + s, 0, 0};
            out[1] = {d.x + s, d.y + 0.03f, d.z - s, 1, 0};
            out[2] = {d.x - s, d.y + 0.03f, d.z + s, 0, 1};
            out[3] = {d.x - s, d.y + 0.03f, d.z - s, 1, 1};
            uint16_t* ix = &indices[size_t(c) * 6];
            // The last caster's base is 499 * 4 = 1996, so the highest index, 1999, fits 16 bits.
            const uint16_t base = uint16_t(c * 4);
            const uint16_t order[6] = {1, 0, 2, 1, 2, 3};
            for (int k = 0; k < 6; ++k)
                ix[k] = uint16_t(base + order[k]);
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * kCasters);
}
BENCHMARK(BM_PlainBlobVertices);

void BM_AfterimageSpawn(benchmark::State& state)
{
    Vfx& v = TheVfx();
    Morvane::MotionBlurManager& blur = v.vfx->GetMotionBlurManager();
    for (auto _ : state) {
        // A lifetime of 0: spawned and ended in the one update.
        blur.AddBody(v.runner, 0.0f, 0.0f, 0.0f, 1.0f);
        blur.Update(v.time += 0.016f, 0.016f);
    }
    blur.RemoveBody(v.runner);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AfterimageSpawn);

void BM_BareBodyCopy(benchmark::State& state)
{
    Vfx& v = TheVfx();
    for (auto _ : state) {
        auto* copy = new gfxBody(*v.runner);
        // Lets the pointer escape, as a compiler may otherwise drop a matching new and delete
        // altogether.
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBodyCopy);

}  // namespace
