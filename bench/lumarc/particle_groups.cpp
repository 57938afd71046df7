// Particle groups: the five vertex builders over 10,000 particles against a
// plain loop writing the same bytes into an array; a removing walk over
// 10,000 particles of which half die against a plain remove-if over an array
// of the same records; the sorted group's changing walk against the plain
// group's.
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleGroupSorted.h"
#include "ostrel2/math/matColor.h"
#include "bench_quiet.h"
#include "bench_window_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Serves as pool capacity, fill count and item count at once, so a group filled with this many
// particles is exactly full.
constexpr int kParticles = 10000;

void Device()
{
    // The setup runs once, on the first call. The environment variable is set before
    // Direct3DCreate9, and the final 0 keeps a value the user has already set. The device wrapper
    // and the declaration factory are created without keeping a pointer, so nothing here ever
    // frees them.
    static bool made = [] {
        setenv("MV_HEADLESS", "1", 0);
        static mvbench::QuietReports quiet;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = mvbench::CreateWindowedDevice(d3d, 16);
        new gfxDevice(dev, d3d);
        // Gives up the reference returned by Direct3DCreate9, after the last use of the pointer in
        // this function.
        d3d->Release();
        new effVertexDeclFactory;
        return true;
    }();
    (void)made;
}

// Indexed by primitive kind, 0 to 4, in step with kVertices and with the strides in
// BM_BuildVerticesPlain. A change to a layout has to be carried into that stride and into the
// plain loop's writes.
const char* const kLayouts[] = {
    "position0 float3 diffuse d3dcolor",
    "position0 float3 diffuse d3dcolor",
    "position0 float3 blendweight float1 diffuse d3dcolor tex0 float1 tex1 float1 tex2 float1",
    "position0 float3 position1 float3 blendweight float1 diffuse d3dcolor tex0 float1 tex1 float1 tex2 float1",
    "position0 float3 blendweight float1 diffuse d3dcolor tex0 float3 tex1 float1 tex2 float1 tex3 float1 tangent float3",
};
const int kVertices[] = {1, 2, 4, 4, 4};

// Depends on the index alone, so the group and the plain array hold identical data. Index 1234
// gives position (34, 12, 1), vertical velocity 2 - 3 = -1 and alpha 0; even indices get alpha 0
// and odd ones alpha 1, which is what halves the pool in the removing walks.
pfxParticle MakeParticle(int i)
{
    pfxParticle p{};
    p.Pos = matVector3(float(i % 100), float(i / 100), 1.0f);
    p.Pos2 = matVector3(p.Pos.x, p.Pos.y + 1.0f, 1.0f);
    p.Vel = matVector3(0.5f, float(i % 7) - 3.0f, 1.0f);
    p.Color = matColor(0.5f, 0.25f, 1.0f, float(i % 2));
    p.Size = 0.5f;
    p.Rotation = 0.125f;
    p.Stretch = 0.0f;
    return p;
}

// A group of the kind with its vertex buffer made from the kind's layout
// (the benchmark loads no effect files).
class BenchGroup : public pfxParticleGroup {
public:
    // The device has to exist before the vertex buffer is made. The buffer is sized for a full
    // pool, 40,000 vertices for the kinds with four corners. The results of NewParticle are
    // dereferenced unchecked, which relies on taking no more particles than the capacity given to
    // Setup.
    explicit BenchGroup(int type)
    {
        Device();
        Setup(type, kParticles, assId(), 5, 2, 1, 3, true, true);
        effVertexDecl declaration;
        effDeviceEffect::ParseVertexDecl(kLayouts[type], declaration);
        m_streams[0].Create(declaration, uint32_t(kVertices[type] * kParticles), 3, nullptr);
        for (int i = 0; i < kParticles; ++i)
            *NewParticle() = MakeParticle(i);
    }
};

void BM_BuildVertices(benchmark::State& state)
{
    BenchGroup group(int(state.range(0)));
    for (auto _ : state) {
        group.Update(0.016f, true);
        benchmark::DoNotOptimize(group.GetNumFaces());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
// The range includes both ends, so kinds 0 to 4 each run once and every value is a valid index
// into the tables above.
BENCHMARK(BM_BuildVertices)->DenseRange(0, 4);

template <class T>
void Put(uint8_t*& out, const T& value)
{
    memcpy(out, &value, sizeof value);
    out += sizeof value;
}

uint32_t Pack(const matColor& c)
{
    matColorInt packed;
    packed.FromColor(c);
    return packed.value;
}

// The same bytes written straight into an array.
void BM_BuildVerticesPlain(benchmark::State& state)
{
    const int type = int(state.range(0));
    std::vector<pfxParticle> particles;
    for (int i = 0; i < kParticles; ++i)
        particles.push_back(MakeParticle(i));
    // Bytes per vertex, which must equal the sum of the writes below: kind 3 has two positions
    // (24), size, colour, corner, rotation and stretch (4 each), so 44. The buffer is sized from
    // this with no bounds check in the loop; kind 4 needs 10,000 * 4 * 56 = 2,240,000 bytes.
    const size_t strides[] = {16, 16, 32, 44, 56};
    std::vector<uint8_t> bytes(size_t(kParticles) * size_t(kVertices[type]) * strides[type]);
    for (auto _ : state) {
        uint8_t* out = bytes.data();
        for (const pfxParticle& p : particles) {
            const uint32_t color = Pack(p.Color);
            const float size = p.Size > 0 ? p.Size : 0;
            // Rotation is held in turns and written in radians: 0.125 becomes about 0.785.
            const float rotation = p.Rotation * 6.2831855f;
            if (type == 0) {
                Put(out, p.Pos);
                Put(out, color);
            } else if (type == 1) {
                Put(out, p.Pos);
                Put(out, color);
                matVector3 d = p.Vel;
                // A copy is normalised so that the line's second vertex lies 0.1 from the first,
                // whatever the speed.
                d.Normalize();
                Put(out, matVector3(p.Pos.x + d.x * 0.1f, p.Pos.y + d.y * 0.1f, p.Pos.z + d.z * 0.1f));
                Put(out, color);
            } else {
                matVector3 n = p.Vel, t(1, 0, 0);
                if (type == 4) {
                    n.Normalize();
                    // Swapping x and z with one sign changed gives a horizontal vector at right
                    // angles to n. Dropping y shortens it, hence the second normalisation; it
                    // cannot be zero here because every velocity has x = 0.5.
                    t = matVector3(-n.z, 0, n.x);
                    t.Normalize();
                }
                // The four corners repeat the same data and differ only in the corner number.
                for (int c = 0; c < 4; ++c) {
                    Put(out, p.Pos);
                    if (type == 3)
                        Put(out, p.Pos2);
                    Put(out, size);
                    Put(out, color);
                    if (type == 4)
                        Put(out, n);
                    Put(out, float(c));
                    Put(out, rotation);
                    Put(out, p.Stretch);
                    if (type == 4)
                        Put(out, t);
                }
            }
        }
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_BuildVerticesPlain)->DenseRange(0, 4);

// Half of the particles (alpha 0) die; the pool is refilled each round in
// both versions.
void BM_RemovingWalk(benchmark::State& state)
{
    BenchGroup group(pfxPrimitivePoint);
    std::vector<pfxParticle> fill;
    for (int i = 0; i < kParticles; ++i)
        fill.push_back(MakeParticle(i));
    for (auto _ : state) {
        // The pool is full at this point in the first round, from the constructor, so it must be
        // emptied before the refill can take new particles.
        group.Reset();
        for (const pfxParticle& p : fill)
            *group.NewParticle() = p;
        group.BeginIteration();
        // The index moves only when a particle is kept. A kill lowers the count instead, so each
        // pass closes the gap by one either way, and the walk ends with index and count both at
        // 5,000.
        for (int i = 0; i < group.GetParticleCount();) {
            if (group.CurrentParticle()->Color.a == 0.0f) {
                group.KillCurrentParticle();
            } else {
                group.NextParticle();
                ++i;
            }
        }
        benchmark::DoNotOptimize(group.GetParticleCount());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_RemovingWalk);

void BM_RemovingWalkPlain(benchmark::State& state)
{
    std::vector<pfxParticle> fill, pool(kParticles);
    for (int i = 0; i < kParticles; ++i)
        fill.push_back(MakeParticle(i));
    for (auto _ : state) {
        std::copy(fill.begin(), fill.end(), pool.begin());
        // Moves the survivors to the front in order but leaves the vector's size alone, so the
        // next round's copy still fits.
        auto end = std::remove_if(pool.begin(), pool.end(), [](const pfxParticle& p) { return p.Color.a == 0.0f; });
        benchmark::DoNotOptimize(end);
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_RemovingWalkPlain);

template <class G>
void ChangingWalk(benchmark::State& state, G& group)
{
    for (int i = 0; i < kParticles; ++i)
        *group.NewParticle() = MakeParticle(i);
    for (auto _ : state) {
        group.BeginIteration();
        for (int i = 0; i < group.GetParticleCount(); ++i) {
            // The pointer is fetched before the walk moves on, so the writes below land on the
            // particle just visited. The pool is filled once, and positions keep drifting from one
            // iteration to the next.
            pfxParticle* p = group.CurrentParticle();
            group.NextParticle();
            p->Pos.x += p->Vel.x * 0.016f;
            p->Pos.y += p->Vel.y * 0.016f;
            p->Pos.z += p->Vel.z * 0.016f;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_ChangingWalkSorted(benchmark::State& state)
{
    // These groups are built directly rather than through BenchGroup, so the device must be made
    // explicitly. Both walks use the same Setup arguments, leaving the group class as the
    // difference.
    Device();
    pfxParticleGroupSorted group;
    group.Setup(pfxPrimitivePoint, kParticles, assId(), 5, 2, 1, 3, true, true);
    ChangingWalk(state, group);
}
BENCHMARK(BM_ChangingWalkSorted);

void BM_ChangingWalkPlainGroup(benchmark::State& state)
{
    Device();
    pfxParticleGroup group;
    group.Setup(pfxPrimitivePoint, kParticles, assId(), 5, 2, 1, 3, true, true);
    ChangingWalk(state, group);
}
BENCHMARK(BM_ChangingWalkPlainGroup);

} // namespace
