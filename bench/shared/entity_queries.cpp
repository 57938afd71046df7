// The entity body's range tests over 10,000 bodies against a plain loop of
// squared distances over their positions, and the connection-point lookup in
// a 64-point group (every lookup parses the names again) against a lookup in
// a table parsed once: the ratio says whether caching the parse is worth it.
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/game/entitybodybase.h"

#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Body : public Morvane::EntityBodyBase {
public:
    // The members are not constructed yet when the base receives their addresses, so the base
    // constructor may keep the pointers but must not read through them.
    explicit Body(uint64_t id) : EntityBodyBase(&transform, &skeleton, nullptr, nullptr, id, 0) {}
    bool HasCollisionVolume() const override { return false; }
    void SetPosition(const matVector3& p) override { transform.SetPosition(p); }
    void SetOrientation(const matQuaternion& q) override { transform.SetOrientation(q); }
    void SetScale(float s) override { transform.SetUniformScale(s); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }
    matTransform transform;
    phySkeleton skeleton;
};

constexpr int kBodies = 10000;

// Entry i of both lists is the same body. The pointers a body keeps to its own members stay valid
// when the world is moved, as each body has its own heap block.
struct World {
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<matVector3> positions;
    std::unique_ptr<Body> origin = std::make_unique<Body>(0);
};

const World& MakeWorld()
{
    static const World world = [] {
        World w;
        uint32_t seed = 12345;
        auto next = [&seed] {
            // A linear congruential step; unsigned arithmetic wraps at 2^32 by definition. The
            // upper 24 bits fit a float exactly and give a value from -50 up to, but not
            // including, 50. The fixed seed repeats the layout in each run.
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24) * 100.0f - 50.0f;
        };
        for (int i = 0; i < kBodies; ++i) {
            auto body = std::make_unique<Body>(uint64_t(i + 1));
            const matVector3 p(next(), next() * 0.1f, next());
            body->transform.SetPosition(p);
            body->skeleton.SetBoundingRadius(0.5f);
            w.positions.push_back(p);
            w.bodies.push_back(std::move(body));
        }
        w.origin->skeleton.SetBoundingRadius(0.5f);
        return w;
    }();
    return world;
}

void BM_InRadiusOf(benchmark::State& state)
{
    const World& w = MakeWorld();
    for (auto _ : state) {
        int inside = 0;
        for (const auto& body : w.bodies)
            inside += body->InRadiusOf(*w.origin, 10.0f);
        // Handing the count over keeps the compiler from dropping the loop as unused work.
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}

void BM_InViewCone(benchmark::State& state)
{
    const World& w = MakeWorld();
    const matVector3 origin(0, 0, 0), direction(0, 0, -1);
    for (auto _ : state) {
        int inside = 0;
        for (const auto& body : w.bodies)
            inside += body->InViewCone(origin, direction, 20.0f, 0.4f);
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}

// The plain way: squared distances over a position array.
void BM_PlainSquaredDistance(benchmark::State& state)
{
    // The positions lie side by side in one array, while the bodies are separate heap blocks, so
    // memory access is part of the difference to BM_InRadiusOf.
    const World& w = MakeWorld();
    // The 10 units of BM_InRadiusOf plus the two bounding radii of 0.5.
    const float reach = 11.0f;
    for (auto _ : state) {
        int inside = 0;
        for (const matVector3& p : w.positions)
            inside += p.x * p.x + p.y * p.y + p.z * p.z <= reach * reach;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}

const char* const kPrefixes[] = {"HPS_", "HPP_", "DPS_", "DPP_", "PPS_", "SPP_"};
const char* const kNames[] = {"Head", "Left_Hand", "Right_Hand", "Backpack", "Sword", "VFX1", "LIT4", "Satchel"};

phyCPDefinitionGroup& MakeGroup()
{
    static phyCPDefinitionGroup group = [] {
        phyCPDefinitionGroup g;
        g.Create();
        // Each name covers eight points in a row, and each run of eight meets all six prefixes:
        // point 56 is DPS_Satchel, since 56 % 6 is 2 and 56 / 8 is 7.
        for (int i = 0; i < 64; ++i) {
            phyCPDefinition point;
            point.Set(new phyCPDefinitionImpl);
            point->m_id = i;
            point->m_attributes = {{"cpName", std::string(kPrefixes[i % 6]) + kNames[i / 8]}};
            g->m_points.push_back(point);
        }
        return g;
    }();
    return group;
}

void BM_FindConnectionPoint(benchmark::State& state)
{
    const phyCPDefinitionGroup& group = MakeGroup();
    // The index below alternates between 7 and 6, Satchel and LIT4, which belong to points 48 to
    // 63. A scan in order passes at least 48 points before a match.
    int i = 0;
    for (auto _ : state) {
        // The last points of the group: a walk over most of it.
        const int32_t name = Morvane::ConnectionPointUtil::GetCPNameByText(kNames[7 - (i++ & 1)]);
        benchmark::DoNotOptimize(Morvane::ConnectionPointUtil::FindConnectionPoint(&group, 4, 2, name));
    }
    state.SetItemsProcessed(state.iterations());
}

// One point with its name already parsed. The pointer is borrowed from the group, which is static
// and outlives the table.
struct Parsed {
    int32_t type, usage, name;
    const phyCPDefinitionImpl* point;
};

void BM_FindInParsedTable(benchmark::State& state)
{
    const phyCPDefinitionGroup& group = MakeGroup();
    std::vector<Parsed> table;
    for (const phyCPDefinition& p : group->m_points) {
        Parsed row{0, 0, 0, p.Get()};
        // The parse happens here, before timing starts, and points for which ParseName returns
        // false get no row.
        if (Morvane::ConnectionPointUtil::ParseName(*p.Get(), row.type, row.usage, row.name))
            table.push_back(row);
    }
    int i = 0;
    for (auto _ : state) {
        // Kept inside the timed loop as in BM_FindConnectionPoint, so the two differ in the search
        // alone.
        const int32_t name = Morvane::ConnectionPointUtil::GetCPNameByText(kNames[7 - (i++ & 1)]);
        const phyCPDefinitionImpl* found = nullptr;
        for (const Parsed& row : table) {
            if (row.type == 4 && row.usage == 2 && row.name == name) {
                found = row.point;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_InRadiusOf);
BENCHMARK(BM_InViewCone);
BENCHMARK(BM_PlainSquaredDistance);
BENCHMARK(BM_FindConnectionPoint);
BENCHMARK(BM_FindInParsedTable);

}  // namespace
