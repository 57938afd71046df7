#include "graphics_fixture.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace gfxtest;

namespace {

int CountOf(IDirect3DDevice9* dev, D3DRESOURCETYPE type)
{
    auto live = mvd3d9::LiveDefaultPoolResources(dev);
    return int(std::count(live.begin(), live.end(), type));
}

const effVertexDecl& XYZ()
{
    static effVertexDecl d(D3DFVF_XYZ);
    return d;
}

// Counts its calls and writes the slice's index into every vertex x.
struct Refill : gfxVertexRestoreCallback {
    explicit Refill(int* calls, float value) : calls(calls), value(value) {}
    int Restore(gfxVertexBufferImpl* slice) override
    {
        ++*calls;
        Log().push_back("vb.restore");
        uint8_t* p = slice->Lock(0, slice->GetCount(), 0);
        if (!p)
            return -1;
        for (uint32_t i = 0; i < slice->GetCount(); ++i)
            std::memcpy(p + i * slice->GetStride(), &value, 4);
        slice->Unlock();
        return fail ? -1 : 0;
    }
    int* calls;
    float value;
    bool fail = false;
};

struct IndexRefill : gfxIndexRestoreCallback {
    int Restore(gfxIndexBufferImpl*) override { return Log().push_back("ib.restore"), 0; }
};

} // namespace

// First fit, exact fits removing their run, and one-neighbour merging.
TEST(BufferFreeList, TakeAndGiveTable)
{
    struct Op {
        char kind; // 'g' give, 't' take
        uint32_t a, b;
        int64_t taken; // for takes
        std::vector<gfxBufferRun> after;
    } ops[] = {
        {'g', 0, 100, 0, {{0, 100}}},
        {'t', 30, 0, 0, {{30, 70}}},                   // shrinks from the front
        {'t', 70, 0, 30, {}},                          // exact size removes the run
        {'t', 1, 0, -1, {}},                           // nothing fits
        {'g', 50, 10, 0, {{50, 10}}},
        {'g', 10, 10, 0, {{10, 10}, {50, 10}}},        // no neighbour: inserted in order
        {'g', 20, 10, 0, {{10, 20}, {50, 10}}},        // previous ends at its start: previous grows
        {'g', 40, 10, 0, {{10, 20}, {40, 20}}},        // next starts after it: next grows backwards
        {'g', 30, 10, 0, {{10, 20}, {30, 30}}},        // between two: merged with the following only
        {'t', 25, 0, 30, {{10, 20}, {55, 5}}},         // first run holding it wins
        {'t', 5, 0, 10, {{15, 15}, {55, 5}}},
    };
    gfxBufferFreeList list;
    for (const Op& op : ops) {
        SCOPED_TRACE(testing::Message() << op.kind << " " << op.a << "," << op.b);
        if (op.kind == 'g')
            list.Give(op.a, op.b);
        else
            EXPECT_EQ(list.Take(op.a), op.taken);
        EXPECT_EQ(list.Runs(), op.after);
    }
}

// Dynamic slices are each an entry of their own under one key: freeing N
// or 8N of them, newest first (the far end for a search from the oldest),
// finds each entry in one step.
TEST_F(DeviceTest, FreeingASliceFindsItsEntryInOneStepAtAnyCount)
{
    gfxVertexBufferFactory* factory = device->GetVertexBufferFactory();
    for (const size_t n : {200, 1600}) {
        SCOPED_TRACE(n);
        std::vector<gfxVertexBuffer> slices(n);
        for (gfxVertexBuffer& slice : slices)
            ASSERT_EQ(slice.Create(XYZ(), 4, gfxBufferDynamic, nullptr), 0);
        const auto key = factory->GetPool().m_map.find(gfxVertexBufferFactory::Key(gfxBufferDynamic, 12));
        ASSERT_NE(key, factory->GetPool().m_map.end());
        EXPECT_EQ(key->second.size(), n);
        const uint64_t before = factory->GetPool().m_searchSteps;
        for (size_t i = n; i-- > 0;)
            slices[i].Clear();
        EXPECT_EQ(factory->GetPool().m_searchSteps - before, n);
        EXPECT_TRUE(factory->GetPool().m_map.empty());
        EXPECT_EQ(CountOf(D3D(), D3DRTYPE_VERTEXBUFFER), 0);
    }
}

TEST_F(DeviceTest, VertexSlicesShareBuffersUntilTheLastOneGoes)
{
    const uint32_t perBuffer = 260000 / 12; // 21666 vertices of 12 bytes
    gfxVertexBufferFactory* factory = device->GetVertexBufferFactory();
    auto entries = [&](uint32_t flags) {
        auto it = factory->GetPool().m_map.find(gfxVertexBufferFactory::Key(flags, 12));
        return it == factory->GetPool().m_map.end() ? size_t(0) : it->second.size();
    };
    {
        gfxVertexBuffer a, b, c, big;
        ASSERT_EQ(a.Create(XYZ(), 100, 0, nullptr), 0);
        EXPECT_TRUE(capture.Saw("POOL_DEFAULT Vertex Buffer created, evicting managed resources prior to allocation!"));
        EXPECT_EQ(a->GetStart(), 0u);
        EXPECT_EQ(a->GetRecord()->capacity, perBuffer);
        ASSERT_EQ(b.Create(XYZ(), perBuffer - 100, 0, nullptr), 0); // exactly the rest
        EXPECT_EQ(b->GetStart(), 100u);
        EXPECT_EQ(b->GetRecord(), a->GetRecord());
        ASSERT_EQ(c.Create(XYZ(), 10, 0, nullptr), 0); // nothing left: a new buffer
        EXPECT_NE(c->GetRecord(), a->GetRecord());
        EXPECT_EQ(c->GetStart(), 0u);
        ASSERT_EQ(big.Create(XYZ(), perBuffer + 5, 0, nullptr), 0); // larger than a shared buffer: its own size
        EXPECT_EQ(big->GetRecord()->capacity, perBuffer + 5);
        EXPECT_EQ(entries(0), 3u);
        EXPECT_EQ(CountOf(D3D(), D3DRTYPE_VERTEXBUFFER), 3);
        // Copies share the slice; the last handle frees it.
        gfxVertexBuffer copy = a;
        a.Clear();
        EXPECT_EQ(copy->GetStart(), 0u);
        copy.Clear();
        b.Clear(); // the last slice of the first buffer
        EXPECT_EQ(entries(0), 2u);
        EXPECT_EQ(CountOf(D3D(), D3DRTYPE_VERTEXBUFFER), 2);
        // Dynamic slices never share.
        gfxVertexBuffer d1, d2;
        ASSERT_EQ(d1.Create(XYZ(), 8, gfxBufferDynamic, nullptr), 0);
        ASSERT_EQ(d2.Create(XYZ(), 8, gfxBufferNPatches, nullptr), 0); // n-patches adds the dynamic bit
        EXPECT_EQ(entries(gfxBufferDynamic), 1u);
        EXPECT_EQ(d1->GetRecord()->capacity, 8u);
        EXPECT_EQ(d2->GetRecord()->flags, int32_t(gfxBufferNPatches | gfxBufferDynamic));
        EXPECT_EQ(d2->GetRecord()->capacity, 8u);
    }
    EXPECT_EQ(CountOf(D3D(), D3DRTYPE_VERTEXBUFFER), 0);
    EXPECT_TRUE(factory->GetPool().m_map.empty());
    // A count of 0 fails and leaves the slice empty.
    gfxVertexBuffer none;
    EXPECT_EQ(none.Create(XYZ(), 0, 0, nullptr), -1);
    EXPECT_TRUE(capture.Saw("Failed to Allocate Vertex Buffer"));
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(DeviceTest, IndexSlicesPoolAndCopyWithAnOffset)
{
    gfxIndexBuffer a, b;
    ASSERT_EQ(a.Create(6, 0, nullptr), 0);
    EXPECT_TRUE(capture.Saw("POOL_DEFALT Index Buffer created, evicting mgd." + std::string(31, ' ') +
                            "resources prior to allocation!"));
    ASSERT_EQ(b.Create(10, 0, nullptr), 0);
    EXPECT_EQ(b->GetRecord(), a->GetRecord());
    EXPECT_EQ(b->GetStart(), 6u);
    EXPECT_EQ(a->GetRecord()->capacity, 50000u);
    const uint16_t tri[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(a.SetData(tri, 0), 0);
    ASSERT_EQ(b.CopyFrom(a, 4, 2, 0), 0); // 6 of them at 2, each + 4
    const uint16_t* p = b->Lock(0, 10, D3DLOCK_READONLY);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(p + 2, p + 8), (std::vector<uint16_t>{4, 5, 6, 6, 5, 7}));
    b->Unlock();
    // Binding records the slice start as the start index.
    b->SetIndices(1);
    EXPECT_EQ(gfxStreamState::Get().startIndex, 7u);
    EXPECT_EQ(gfxStreamState::Get().indexBuffer, b->GetRecord()->buffer);
    D3D()->SetIndices(nullptr);
}

TEST_F(DeviceTest, ResetRestoresOnlyDefaultPoolSlices)
{
    Initialize();
    int defaultCalls = 0, managedCalls = 0;
    gfxVertexBuffer def, managed;
    ASSERT_EQ(def.Create(XYZ(), 4, 0, new Refill(&defaultCalls, 1.0f)), 0);
    ASSERT_EQ(managed.Create(XYZ(), 4, gfxBufferManaged, new Refill(&managedCalls, 2.0f)), 0);
    EXPECT_EQ(defaultCalls, 1); // once right after allocation
    EXPECT_EQ(managedCalls, 1);
    float mark = 7.0f;
    uint8_t* p = managed->Lock(0, 1, 0);
    std::memcpy(p, &mark, 4);
    managed->Unlock();
    def->SetStreamSource(0);
    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_TRUE(mvd3d9::LastResetBlockers(D3D()).empty());
    EXPECT_EQ(defaultCalls, 2);
    EXPECT_EQ(managedCalls, 1);
    // Managed contents survive; the default slice was refilled by its callback.
    p = managed->Lock(0, 1, D3DLOCK_READONLY);
    float got;
    std::memcpy(&got, p, 4);
    managed->Unlock();
    EXPECT_EQ(got, 7.0f);
    p = def->Lock(0, 1, D3DLOCK_READONLY);
    std::memcpy(&got, p, 4);
    def->Unlock();
    EXPECT_EQ(got, 1.0f);
    // The reset forgot the stream bindings.
    EXPECT_EQ(gfxStreamState::Get().streams[0].buffer, nullptr);
}

// The release and restore order across factories, effects and observers,
// with a failure at each restore step; a later good reset always recovers.
TEST_F(DeviceTest, ResetOrderAndAFailureAtEachRestoreStep)
{
    Observer a("A");
    device->AddObserver(&a);
    Initialize();
    int calls = 0;
    gfxVertexBuffer vb;
    gfxIndexBuffer ib;
    ASSERT_EQ(vb.Create(XYZ(), 4, 0, new Refill(&calls, 1.0f)), 0);
    ASSERT_EQ(ib.Create(6, 0, new IndexRefill), 0);
    const std::vector<std::string> lost = {"texture.lost", "effect.lost", "global.lost", "A.lost"};
    const std::vector<std::string> restore = {"ib.restore", "vb.restore", "A.reset", "texture.reset",
                                              "effect.reset", "global.reset", "hooks.views", "font.reset"};
    struct Case {
        const char* step;
        std::function<void()> inject;
        const char* message;
        size_t restoredSteps; // of `restore`, before the failure stopped it
    } cases[] = {
        {"device reset", [&] { mvd3d9::InjectFailure(d3d, mvd3d9::Failure::Reset, 1); }, nullptr, 0},
        {"index buffers", [&] { mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDefaultPoolBuffer, 1); },
         "Failed to Reset() device on IB Factory", 0},
        // Without default-pool indices the failing buffer is the vertex factory's.
        {"vertex buffers",
         [&] {
             ib.Clear();
             mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDefaultPoolBuffer, 1);
         },
         "Failed to Reset() device on VB Factory", 0},
        {"textures", [] { FailingResets() = {"texture"}; }, "Failed to Reset() device on Texture Factory", 4},
        {"effects", [] { FailingResets() = {"effect"}; }, "Failed to Reset() device on Effect Factory", 5},
        {"global effect", [] { FailingResets() = {"global"}; }, "Failed to Reset() device on Global Effect", 6},
        {"none", [] {}, nullptr, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        capture.messages.clear();
        Log().clear();
        c.inject();
        int result = device->ResetWithCurrentSettings();
        EXPECT_EQ(result, c.restoredSteps == 8 ? 0 : -1);
        if (c.message) {
            EXPECT_TRUE(capture.Saw(c.message));
        }
        std::vector<std::string> got;
        for (auto& e : Log())
            if (e != "hooks.statecache")
                got.push_back(e);
        ASSERT_GE(got.size(), lost.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), lost);
        std::vector<std::string> want(restore.begin(), restore.begin() + ptrdiff_t(c.restoredSteps));
        EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()), want);
        // Whatever failed, the next good reset gives a working device.
        FailingResets().clear();
        mvd3d9::ClearFailures(d3d);
        ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
        if (!ib.IsValid()) {
            ASSERT_EQ(ib.Create(6, 0, new IndexRefill), 0);
        }
        EXPECT_EQ(device->BeginScene(), 0);
        EXPECT_EQ(device->Clear(gfxClearColour | gfxClearDepth, 0, 1.0f, 0), 0);
        EXPECT_EQ(device->EndScene(), 0);
        EXPECT_EQ(device->Present(), 0);
        EXPECT_NE(vb->GetRecord()->buffer, nullptr);
        EXPECT_NE(ib->GetRecord()->buffer, nullptr);
    }
    device->RemoveObserver(&a);
}

// A restore callback that frees another slice and allocates new ones while
// the factory restores: every surviving slice's buffer is made again and
// refilled, and a slice freed meanwhile is never restored.
TEST_F(DeviceTest, RestoreCallbacksMayFreeAndAllocateSlices)
{
    Initialize();
    const uint32_t perBuffer = 260000 / 12; // a full shared buffer of 12-byte vertices
    // Runs `action` when restored after a reset (not at allocation).
    struct Acting : Refill {
        Acting(int* calls, float value, std::function<void()> action) : Refill(calls, value), action(action) {}
        int Restore(gfxVertexBufferImpl* slice) override
        {
            const int r = Refill::Restore(slice);
            if (*calls > 1 && action)
                action();
            return r;
        }
        std::function<void()> action;
    };
    // Three full slices, one a buffer, in allocation order; the middle one's
    // callback frees the first or the last.
    for (int victim : {0, 2}) {
        SCOPED_TRACE(victim == 0 ? "frees an earlier slice" : "frees a later slice");
        int calls[3] = {0, 0, 0}, extraCalls = 0;
        gfxVertexBuffer slices[3];
        std::vector<gfxVertexBuffer> extra;
        auto action = [&] {
            slices[victim].Clear();
            for (int k = 0; k < 4; ++k) {
                extra.emplace_back();
                ASSERT_EQ(extra.back().Create(XYZ(), perBuffer, 0, new Refill(&extraCalls, 9.0f)), 0);
            }
        };
        for (int k = 0; k < 3; ++k) {
            std::function<void()> act;
            if (k == 1)
                act = action;
            ASSERT_EQ(slices[k].Create(XYZ(), perBuffer, 0, new Acting(&calls[k], float(k + 1), act)), 0);
        }
        ASSERT_NE(slices[0]->GetRecord(), slices[1]->GetRecord());
        ASSERT_NE(slices[1]->GetRecord(), slices[2]->GetRecord());
        ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
        // The earlier one was restored before it was freed; the later one
        // was freed before its turn.
        EXPECT_EQ(calls[victim], victim == 0 ? 2 : 1);
        EXPECT_FALSE(slices[victim].IsValid());
        EXPECT_EQ(extraCalls, 4) << "new slices are filled once, at allocation";
        std::vector<std::pair<gfxVertexBuffer*, float>> kept = {{&slices[1], 2.0f}, {&slices[2 - victim], float(3 - victim)}};
        for (gfxVertexBuffer& e : extra)
            kept.push_back({&e, 9.0f});
        for (auto& [slice, value] : kept) {
            ASSERT_NE((*slice)->GetRecord()->buffer, nullptr);
            const uint8_t* p = (*slice)->Lock(perBuffer - 1, 1, D3DLOCK_READONLY);
            ASSERT_NE(p, nullptr);
            float got;
            std::memcpy(&got, p, 4);
            (*slice)->Unlock();
            EXPECT_EQ(got, value);
        }
        EXPECT_EQ(calls[1], 2);
    }
}

TEST_F(DeviceTest, LockForAppendWrapsTheRing)
{
    gfxVertexBuffer ring;
    ASSERT_EQ(ring.Create(XYZ(), 10, gfxBufferDynamic | gfxBufferWriteOnly, nullptr), 0);
    gfxVertexBufferImpl* r = ring.Get();
    struct Step {
        uint32_t n, start;
    } steps[] = {{4, 10 - 10 + 0}, {4, 4}, {2, 8}, {3, 0}, {7, 3}, {1, 0}};
    // The slice starts as the whole buffer (0, 10): the next start is 10, so the first append wraps.
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "append " << s.n);
        ASSERT_NE(r->LockForAppend(s.n), nullptr);
        r->Unlock();
        EXPECT_EQ(r->GetStart(), s.start);
        EXPECT_EQ(r->GetCount(), s.n);
    }
    EXPECT_EQ(r->LockForAppend(11), nullptr); // more than the buffer
}

// The index form of the ring keeps the vertex form's rules: the start moves
// on by the last count, wraps to 0 when the region does not fit, and a
// refused lock or a slice without a buffer answers null. System-memory and
// dynamic index slices get buffers of their own size, so a ring never
// reaches another slice's indices.
TEST_F(DeviceTest, IndexLockForAppendWrapsTheRingInABufferOfItsOwn)
{
    gfxIndexBuffer ring, other;
    ASSERT_EQ(ring.Create(10, gfxBufferDynamic | gfxBufferWriteOnly, nullptr), 0);
    ASSERT_EQ(other.Create(10, gfxBufferDynamic | gfxBufferWriteOnly, nullptr), 0);
    EXPECT_NE(ring->GetRecord(), other->GetRecord());
    EXPECT_EQ(ring->GetRecord()->capacity, 10u);
    gfxIndexBuffer system, systemOther;
    ASSERT_EQ(system.Create(6, gfxBufferWriteOnly | gfxBufferSystemMemory, nullptr), 0);
    ASSERT_EQ(systemOther.Create(6, gfxBufferWriteOnly | gfxBufferSystemMemory, nullptr), 0);
    EXPECT_NE(system->GetRecord(), systemOther->GetRecord());
    EXPECT_EQ(system->GetRecord()->capacity, 6u);

    gfxIndexBufferImpl* r = ring.Get();
    struct Step {
        uint32_t n, start;
    } steps[] = {{4, 0}, {4, 4}, {2, 8}, {3, 0}, {7, 3}, {1, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "append " << s.n);
        uint16_t* p = r->LockForAppend(s.n);
        ASSERT_NE(p, nullptr);
        p[0] = uint16_t(s.start);
        r->Unlock();
        EXPECT_EQ(r->GetStart(), s.start);
        EXPECT_EQ(r->GetCount(), s.n);
    }
    EXPECT_EQ(r->LockForAppend(11), nullptr) << "more than the buffer";
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::LockIndexBuffer, 1);
    EXPECT_EQ(r->LockForAppend(2), nullptr) << "a refused lock";
    EXPECT_EQ(r->GetStart(), 0u) << "a refused lock leaves the region";
    ASSERT_NE(r->LockForAppend(2), nullptr);
    r->Unlock();
    EXPECT_EQ(r->GetStart(), 1u);
    // The draw's start index is the region's.
    r->SetIndices(0);
    EXPECT_EQ(gfxStreamState::Get().startIndex, 1u);
    gfxIndexBufferImpl empty;
    EXPECT_EQ(empty.LockForAppend(1), nullptr) << "no buffer";
}

TEST_F(DeviceTest, StreamSourceRecordsTheBaseVertexAndFiltersRebinds)
{
    for (bool offsets : {false, true}) {
        SCOPED_TRACE(offsets ? "stream offsets" : "base vertex");
        gfxStreamState::Get().Clear();
        device->GetOptions().streamOffsets = offsets; // slices copy it when they are made
        gfxVertexBuffer a, b;
        ASSERT_EQ(a.Create(XYZ(), 5, 0, nullptr), 0);
        ASSERT_EQ(b.Create(XYZ(), 7, 0, nullptr), 0);
        mvd3d9::ResetCallCounts(D3D());
        a->SetStreamSource(0);
        b->SetStreamSource(0);
        gfxStreamState& s = gfxStreamState::Get();
        EXPECT_EQ(s.vertexCount, 7u);
        EXPECT_EQ(s.baseVertex, offsets ? 0u : 5u);
        IDirect3DVertexBuffer9* bound = nullptr;
        UINT offset = 0, stride = 0;
        D3D()->GetStreamSource(0, &bound, &offset, &stride);
        EXPECT_EQ(offset, offsets ? 5u * 12 : 0u);
        EXPECT_EQ(stride, 12u);
        bound->Release();
        // One buffer: without offsets the second bind is filtered.
        EXPECT_EQ(mvd3d9::CallCount(D3D(), mvd3d9::Call::SetStreamSource), offsets ? 2u : 1u);
        D3D()->SetStreamSource(0, nullptr, 0, 0);
    }
    gfxStreamState::Get().Clear();
    gfxStreamState::Get().streamOffsets = false;
}

TEST_F(DeviceTest, CopyWithSemanticsConvertsToHalfFloatsAndBuildsTheTangentFrame)
{
    // Source: position, normal, uv on a unit quad whose u runs along y and v along x.
    struct Src {
        float p[3], n[3], uv[2];
    } quad[4] = {{{0, 0, 0}, {0, 0, 1}, {0, 0}},
                 {{1, 0, 0}, {0, 0, 1}, {0, 1}},
                 {{0, 1, 0}, {0, 0, 1}, {1, 0}},
                 {{1, 1, 0}, {0, 0, 1}, {1, 1}}};
    effVertexDecl srcDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    gfxVertexBuffer src;
    ASSERT_EQ(src.Create(srcDecl, 4, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(src.SetData(quad, 0, 0), 0);

    // Destination: a half-float position, the normal, uv, both tangents and a binormal.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT16_4, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 1},
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BINORMAL, 0},
        D3DDECL_END()};
    effVertexDecl dstDecl;
    ASSERT_EQ(dstDecl.SetElements(7, elements), 0);
    dstDecl.ComputeOffsets();
    gfxVertexBuffer dst;
    ASSERT_EQ(dst.Create(dstDecl, 4, gfxBufferManaged, nullptr), 0);
    const uint16_t tris[6] = {0, 1, 2, 2, 1, 3};
    // The tangent frame needs position 0 FLOAT3-or-half reads: the half position still reads back as floats.
    ASSERT_EQ(dst.CopyWithSemantics(src, 0, tris, 6), 0);

    const effVertexDecl& d = dst->GetDeclaration();
    const uint8_t* v = dst->Lock(0, 4, D3DLOCK_READONLY);
    ASSERT_NE(v, nullptr);
    auto f3 = [&](int vertex, int usage, int index) {
        const D3DVERTEXELEMENT9* e = d.FindElement(index, usage);
        D3DXVECTOR3 r;
        std::memcpy(&r, v + vertex * dst->GetStride() + e->Offset, 12);
        return r;
    };
    // Halves of (1, 1, 0) and w = 1: 0x3C00 0x3C00 0x0000 0x3C00.
    uint16_t half[4];
    std::memcpy(half, v + 3 * dst->GetStride() + d.FindElement(0, D3DDECLUSAGE_POSITION)->Offset, 8);
    EXPECT_EQ(std::vector<uint16_t>(half, half + 4), (std::vector<uint16_t>{0x3C00, 0x3C00, 0x0000, 0x3C00}));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // dP/du = +y, dP/dv = +x; their cross product (0, 0, -1) faces away
        // from the normal and is turned round.
        EXPECT_EQ(f3(i, D3DDECLUSAGE_TANGENT, 0), D3DXVECTOR3(0, 1, 0));
        EXPECT_EQ(f3(i, D3DDECLUSAGE_TANGENT, 1), D3DXVECTOR3(1, 0, 0));
        EXPECT_EQ(f3(i, D3DDECLUSAGE_BINORMAL, 0), D3DXVECTOR3(0, 0, 1));
        EXPECT_EQ(f3(i, D3DDECLUSAGE_NORMAL, 0), D3DXVECTOR3(0, 0, 1));
    }
    dst->Unlock();
    // Indices from outside are checked against the slice.
    const uint16_t bad[3] = {0, 1, 9};
    EXPECT_EQ(dst->ComputeTangentFrame(bad, 3), -1);
    // A half-float destination of a non-FLOAT3 source copies nothing; equal types copy without a note.
    const D3DVERTEXELEMENT9 halfUv[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT16_4, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
    effVertexDecl halfUvDecl;
    ASSERT_EQ(halfUvDecl.SetElements(3, halfUv), 0);
    gfxVertexBuffer a;
    ASSERT_EQ(a.Create(halfUvDecl, 4, gfxBufferManaged, nullptr), 0);
    std::vector<uint8_t> ones(4 * 20, 0xFF);
    ASSERT_EQ(a.SetData(ones.data(), 0, 0), 0);
    capture.messages.clear();
    ASSERT_EQ(a.CopyWithSemantics(src, 0, nullptr, 0), 0);
    EXPECT_FALSE(capture.Saw("truncation may occur"));
    const uint8_t* pa = a->Lock(0, 4, D3DLOCK_READONLY);
    float pos[3];
    std::memcpy(pos, pa + 3 * 20, 12);
    EXPECT_EQ(D3DXVECTOR3(pos[0], pos[1], pos[2]), D3DXVECTOR3(1, 1, 0));
    EXPECT_EQ(std::vector<uint8_t>(pa + 12, pa + 20), std::vector<uint8_t>(8, 0xFF));
    a->Unlock();
    // Different types copy the smaller size, with a note.
    ASSERT_EQ(a.CopyWithSemantics(dst, 0, nullptr, 0), 0);
    EXPECT_TRUE(capture.Saw("CopyWithSemantics() elements not the same type, truncation may occur."));
}

TEST_F(DeviceTest, TangentFrameNeedsItsElements)
{
    struct Case {
        std::vector<D3DVERTEXELEMENT9> elements;
        int result;
        const char* message;
    } cases[] = {
        {{{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}},
         0, nullptr},
        {{{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0}},
         -1, "Must at least generate Tangent and BiTangent"},
        {{{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
          {0, 24, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 1}},
         -1, "Vertex does not contain any texture coords"},
        {{{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
          {0, 20, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0}, {0, 32, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 1},
          {0, 44, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BINORMAL, 0}},
         -1, "Vertex does not contain a normal, can't generate BiNormal"},
    };
    for (Case& c : cases) {
        c.elements.push_back(D3DDECL_END());
        effVertexDecl decl;
        ASSERT_EQ(decl.SetElements(int(c.elements.size()), c.elements.data()), 0);
        decl.ComputeOffsets();
        gfxVertexBuffer vb;
        ASSERT_EQ(vb.Create(decl, 3, gfxBufferManaged, nullptr), 0);
        const uint16_t tri[3] = {0, 1, 2};
        capture.messages.clear();
        EXPECT_EQ(vb->ComputeTangentFrame(tri, 3), c.result);
        if (c.message) {
            EXPECT_TRUE(capture.Saw(c.message)) << c.message;
        }
    }
}

namespace {

// Writes a chunk through `write` in the mode and reads it back with `read`.
template <class Write, class Read>
int RoundTrip(int mode, Write write, Read read, std::vector<uint8_t>* bytes = nullptr)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode);
        EXPECT_EQ(write(writer), 0);
    }
    if (bytes)
        bytes->assign(file.GetData(), file.GetData() + file.GetLength());
    stoFileMemory in(file.GetData(), file.GetLength());
    stoChunkReader reader(&in);
    return read(reader);
}

} // namespace

TEST_F(DeviceTest, VertAndIndxChunksRoundTripInBothForms)
{
    struct V {
        float p[3];
        DWORD colour;
        float uv[2];
    } verts[3] = {{{1, 2, 3}, 0xFF102030, {0.25f, 0.5f}},
                  {{-4, 5.5f, 6}, 0x80FFFFFF, {1, 0}},
                  {{7, 8, -9}, 0x00000001, {0, 1}}};
    effVertexDecl decl(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const uint16_t indices[5] = {0, 1, 2, 65535, 7};
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode == stoChunkBinary ? "binary" : "text");
        gfxVertexBuffer vb, back;
        ASSERT_EQ(vb.Create(decl, 3, gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(vb.SetData(verts, 0, 0), 0);
        ASSERT_EQ(RoundTrip(mode, [&](stoChunkWriter& w) { return vb->Serialize(w); },
                            [&](stoChunkReader& r) { return back.Unserialize(r); }),
                  0);
        ASSERT_EQ(back.GetCount(), 3u);
        EXPECT_EQ(back->GetRecord()->flags, int32_t(gfxBufferManaged));
        EXPECT_TRUE(back->GetDeclaration().SameElements(decl));
        const uint8_t* p = back->Lock(0, 3, D3DLOCK_READONLY);
        EXPECT_EQ(std::memcmp(p, verts, sizeof verts), 0);
        back->Unlock();

        gfxIndexBuffer ib, ibBack;
        ASSERT_EQ(ib.Create(5, 0, nullptr), 0);
        ASSERT_EQ(ib.SetData(indices, 0), 0);
        ASSERT_EQ(RoundTrip(mode, [&](stoChunkWriter& w) { return ib->Serialize(w); },
                            [&](stoChunkReader& r) { return ibBack.Unserialize(r); }),
                  0);
        ASSERT_EQ(ibBack.GetCount(), 5u);
        const uint16_t* q = ibBack->Lock(0, 5, D3DLOCK_READONLY);
        EXPECT_EQ(std::vector<uint16_t>(q, q + 5), std::vector<uint16_t>(indices, indices + 5));
        ibBack->Unlock();
    }
}

TEST_F(DeviceTest, VertVersionOneIsPlanarAndOtherVersionsAreRefused)
{
    // Version 1: the declaration, the count, then each element for every vertex.
    effVertexDecl decl(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    auto write = [&](uint32_t version) {
        return [&decl, version](stoChunkWriter& w) {
            w.BeginChunk(assFourCC('V', 'E', 'R', 'T'), version);
            decl.Serialize(w);
            uint32_t count = 2;
            w.WriteUint32(&count);
            const float positions[6] = {1, 2, 3, 4, 5, 6};
            w.WriteFloatArray(6, positions);
            int32_t colours[2] = {int32_t(0xFF00FF00), 0x12345678};
            w.WriteInt32(&colours[0]);
            w.WriteInt32(&colours[1]);
            return w.EndChunk();
        };
    };
    gfxVertexBuffer vb;
    ASSERT_EQ(RoundTrip(stoChunkBinary, write(1), [&](stoChunkReader& r) { return vb.Unserialize(r); }), 0);
    ASSERT_EQ(vb.GetCount(), 2u);
    const uint8_t* p = vb->Lock(0, 2, D3DLOCK_READONLY);
    struct V {
        float p[3];
        uint32_t c;
    } got[2];
    std::memcpy(got, p, sizeof got);
    vb->Unlock();
    EXPECT_EQ(got[1].p[0], 4.0f);
    EXPECT_EQ(got[1].p[2], 6.0f);
    EXPECT_EQ(got[0].c, 0xFF00FF00u);
    EXPECT_EQ(got[1].c, 0x12345678u);

    gfxVertexBuffer v3;
    EXPECT_EQ(RoundTrip(stoChunkBinary, write(3), [&](stoChunkReader& r) { return v3.Unserialize(r); }), -1);
    EXPECT_TRUE(capture.Saw("Invalid chunk version unserializing gfxVertexBufferImpl"));
    gfxIndexBuffer ib;
    EXPECT_EQ(RoundTrip(stoChunkBinary, write(2), [&](stoChunkReader& r) { return ib.Unserialize(r); }), -1);
    EXPECT_TRUE(capture.Saw("Invalid TAG unserializing gfxIndexBufferImpl"));
}

namespace {

// A version 1 'VERT' chunk: a version 1 'DECL' of (type, usage code) pairs,
// the count, then per element the values of every vertex, the element's
// index plus the vertex's as each value, and `trailing` bytes after them.
std::function<int(stoChunkWriter&)> PlanarChunk(std::vector<std::pair<uint16_t, uint16_t>> elements, uint32_t count,
                                                uint32_t trailing = 0)
{
    return [elements, count, trailing](stoChunkWriter& w) {
        w.BeginChunk(assFourCC('V', 'E', 'R', 'T'), 1);
        w.BeginChunk(assFourCC('D', 'E', 'C', 'L'), 1);
        const int32_t n = int32_t(elements.size());
        w.WriteInt32(&n);
        for (size_t i = 0; i < elements.size(); ++i) {
            const uint16_t values[4] = {elements[i].first, 0, elements[i].second, uint16_t(i % 8)};
            w.WriteUint16Array(4, values);
        }
        w.EndChunk();
        w.WriteUint32(&count);
        for (size_t i = 0; i < elements.size(); ++i) {
            const uint16_t usage = elements[i].second;
            if (usage == 9 || usage == 10 || usage == 11 || usage == 13 || usage == 14 || usage == 15)
                continue; // not stored
            if (usage == 2 || usage == 5 || usage == 6 || usage == 12) { // blend indices and colours
                for (uint32_t v = 0; v < count; ++v) {
                    const int32_t value = int32_t(1000 * i + v);
                    w.WriteInt32(&value);
                }
                continue;
            }
            const uint32_t floats = effVertexDecl::GetTypeSize(elements[i].first) / 4;
            std::vector<float> values(size_t(floats) * count, float(i));
            for (uint32_t v = 0; v < count; ++v)
                values[size_t(v) * floats] = float(1000 * i + v);
            w.WriteFloatArray(int(values.size()), values.data());
        }
        const uint8_t zero = 0;
        for (uint32_t i = 0; i < trailing; ++i)
            w.WriteByte(&zero);
        return w.EndChunk();
    };
}

} // namespace

// Seventeen float4 elements: summed in 8 bits the last one would start at 0
// and make a 16-byte vertex that the others, at 16 to 240, write past. The
// layout is refused and the slice after the one it would have taken keeps
// its vertices.
TEST_F(DeviceTest, VertVersionOneLayoutPastItsVertexIsRefused)
{
    effVertexDecl sixteen(D3DFVF_XYZ);
    {
        const D3DVERTEXELEMENT9 one[2] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
        sixteen.SetElements(2, one);
    }
    gfxVertexBuffer first, neighbour;
    ASSERT_EQ(first.Create(sixteen, 100, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(neighbour.Create(sixteen, 100, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(neighbour->GetRecord(), first->GetRecord());
    ASSERT_EQ(neighbour->GetStart(), 100u);
    std::vector<float> mark(400, 7.0f);
    ASSERT_EQ(neighbour.SetData(mark.data(), 0, 0), 0);
    first.Clear(); // the hostile slice would take its place

    const std::vector<std::pair<uint16_t, uint16_t>> wide(17, {uint16_t(D3DDECLTYPE_FLOAT4), uint16_t(7)});
    gfxVertexBuffer vb;
    EXPECT_EQ(RoundTrip(stoChunkBinary, PlanarChunk(wide, 100), [&](stoChunkReader& r) { return vb.Unserialize(r); }),
              -1);
    EXPECT_TRUE(capture.Saw("Vertex layout past 255 bytes unserializing effVertexDecl"));
    EXPECT_EQ(vb.GetCount(), 0u);
    const uint8_t* p = neighbour->Lock(0, 100, D3DLOCK_READONLY);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, mark.data(), mark.size() * 4), 0);
    neighbour->Unlock();
}

// Version 1 stores no binormals, tessellation factors, transformed
// positions, fog, depth or samples: a file holding them is as long as the
// other elements make it, and reads.
TEST_F(DeviceTest, VertVersionOneSizesByTheElementsItStores)
{
    const struct {
        const char* name;
        uint16_t usage;
    } absent[] = {{"binormal", 9}, {"tessellation factor", 10}, {"transformed position", 11},
                  {"fog", 13},     {"depth", 14},                {"sample", 15}};
    for (const auto& a : absent) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(std::string(a.name) + (mode == stoChunkBinary ? ", binary" : ", text"));
            // Position float3 (code 0), the absent element as float4, a colour (code 5).
            const std::vector<std::pair<uint16_t, uint16_t>> elements = {
                {uint16_t(D3DDECLTYPE_FLOAT3), 0}, {uint16_t(D3DDECLTYPE_FLOAT4), a.usage},
                {uint16_t(D3DDECLTYPE_D3DCOLOR), 5}};
            gfxVertexBuffer vb;
            ASSERT_EQ(RoundTrip(mode, PlanarChunk(elements, 100), [&](stoChunkReader& r) { return vb.Unserialize(r); }),
                      0);
            ASSERT_EQ(vb.GetCount(), 100u);
            const effVertexDecl& d = vb->GetDeclaration();
            const D3DVERTEXELEMENT9* position = d.FindElement(0, D3DDECLUSAGE_POSITION);
            const D3DVERTEXELEMENT9* colour = d.FindElement(2, D3DDECLUSAGE_COLOR);
            ASSERT_NE(position, nullptr);
            ASSERT_NE(colour, nullptr);
            EXPECT_EQ(vb->GetStride(), 32u); // 12 + 16 + 4
            const uint8_t* p = vb->Lock(0, 100, D3DLOCK_READONLY);
            ASSERT_NE(p, nullptr);
            for (uint32_t v : {0u, 99u}) {
                float x[3];
                int32_t c;
                std::memcpy(x, p + v * 32 + position->Offset, sizeof x);
                std::memcpy(&c, p + v * 32 + colour->Offset, sizeof c);
                EXPECT_EQ(x[0], float(v)) << v;
                EXPECT_EQ(x[2], 0.0f) << v;
                EXPECT_EQ(c, int32_t(2000 + v)) << v;
            }
            vb->Unlock();
        }
    }
}

// A version 1 buffer whose elements are all left out stores nothing for a
// vertex, so its chunk's bytes cannot bound its count: it holds no vertices.
// Else a file of a few bytes could ask for any number, and one of n bytes for
// n vertices of 16 bytes each (up to 271 with more elements).
TEST_F(DeviceTest, VertVersionOneStoringNothingHoldsNoVertices)
{
    const std::vector<std::pair<uint16_t, uint16_t>> binormal = {{uint16_t(D3DDECLTYPE_FLOAT4), 9}};
    const struct {
        uint32_t count, trailing;
        const char* refusal;
    } cases[] = {
        {1000000, 0, "Vertex count 1000000 exceeds the chunk's size"},
        {64, 64, "Vertex count 64 exceeds the chunk's size"}, // a byte a vertex after the count
    };
    for (const auto& c : cases) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(testing::Message() << c.count << " vertices, " << c.trailing << " bytes after, "
                                            << (mode == stoChunkBinary ? "binary" : "text"));
            capture.messages.clear();
            gfxVertexBuffer vb;
            EXPECT_EQ(RoundTrip(mode, PlanarChunk(binormal, c.count, c.trailing),
                                [&](stoChunkReader& r) { return vb.Unserialize(r); }),
                      -1);
            EXPECT_TRUE(capture.Saw(c.refusal));
            EXPECT_EQ(vb.GetCount(), 0u);
        }
    }
}

TEST_F(DeviceTest, ShutdownReportsSlicesStillAllocated)
{
    gfxVertexBuffer vb;
    gfxIndexBuffer ib;
    ASSERT_EQ(vb.Create(XYZ(), 3, 0, nullptr), 0);
    ASSERT_EQ(ib.Create(9, 0, nullptr), 0);
    device->Shutdown();
    EXPECT_TRUE(capture.Saw("VBFactory Shutdown - Slice still allocated! (3 Vertices)"));
    EXPECT_TRUE(capture.Saw("IBFactory Shutdown - Slice still allocated! (9 Indices)"));
    EXPECT_EQ(vb->GetRecord(), nullptr);
}
