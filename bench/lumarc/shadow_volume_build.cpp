// Shadow-volume build of a 10,082-triangle height field (shared vertices,
// some edges sharp) through the builder's merge and bridge, beside a plain
// loop doing the same edge work with ordered maps.
#include "lumarc/graphics/gfxShadowVolume.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace {

// Both benchmarks take the same terraced grid and a 2 degree limit between smooth and sharp edges,
// and both report out_faces, so their results can be compared as well as their speed. The grid is
// built once and only read afterwards. The plain loop goes triangle by triangle: it looks for
// neighbours already seen across each edge, picks or creates output vertices, then fills the gaps
// along matched edges. An edge with no neighbour yet waits in a map for a later triangle.
constexpr int kSide = 72; // 71 x 71 quads, two triangles each

// Three floats per vertex and three indices per triangle: 72 x 72 = 5,184 vertices and 71 x 71 x 6
// = 30,246 indices.
struct Field {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
};

const Field& TheField()
{
    static const Field field = [] {
        Field f;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // Terraces: flat runs with steps, so both smooth and sharp edges occur.
                const float h = std::floor(2.0f * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f));
                f.positions.insert(f.positions.end(), {float(x), float(y), h});
            }
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                // Relies on the vertices being stored row by row. For x = 1, y = 0 the corners are
                // a 1, b 2, c 73, d 74, giving triangles (1, 2, 74) and (1, 74, 73). The shared
                // diagonal runs 74 to 1 in the first and 1 to 74 in the second, the opposite
                // directions that edge matching needs.
                const uint32_t a = uint32_t(y * kSide + x), b = a + 1, c = a + kSide, d = c + 1;
                f.indices.insert(f.indices.end(), {a, b, d, a, d, c});
            }
        return f;
    }();
    return field;
}

void BM_ShadowBridge(benchmark::State& state)
{
    const Field& f = TheField();
    const float* streams[1] = {f.positions.data()};
    // One bridge serves all iterations, whereas the plain loop makes its maps and vectors anew
    // each time.
    gfxShadowBridge bridge;
    size_t out = 0;
    for (auto _ : state) {
        bridge.Run(streams, 1, uint32_t(f.positions.size() / 3), f.indices.data(), uint32_t(f.indices.size()),
                   0.001f, 2.0f);
        out = bridge.GetIndices().size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["triangles"] = double(f.indices.size() / 3);
    state.counters["out_faces"] = double(out / 3);
    // The invariant rate gives triangles per second over all iterations, and the invert flag turns
    // that into seconds per triangle.
    state.counters["ns_per_triangle"] =
        benchmark::Counter(double(f.indices.size() / 3), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

// The same work the plain way: exact-position merge and the directed-edge
// table in ordered maps, new vertices per corner, bridging triangles.
void BM_PlainEdgeLoop(benchmark::State& state)
{
    const Field& f = TheField();
    const float limit = std::cos(2.0f * 0.017453292f);
    size_t out = 0;
    for (auto _ : state) {
        const size_t n = f.positions.size() / 3;
        std::map<std::array<float, 3>, uint32_t> first;
        std::vector<uint32_t> redirect(n);
        for (uint32_t v = 0; v < n; ++v) {
            const std::array<float, 3> p = {f.positions[v * 3], f.positions[v * 3 + 1], f.positions[v * 3 + 2]};
            // emplace keeps an existing entry, so each vertex maps to the first one at exactly its
            // position. In this grid no two vertices share x and y, so each maps to itself, but
            // the lookup is still paid for.
            redirect[v] = first.emplace(p, v).first->second;
        }
        // A directed edge waiting for its neighbour: the normal of the triangle that left it, and
        // the output vertices at its start (a) and end (b).
        struct Edge {
            float n[3];
            uint32_t a, b;
        };
        std::map<std::pair<uint32_t, uint32_t>, Edge> edges;
        std::vector<uint32_t> sources, indices;
        for (size_t t = 0; t < f.indices.size(); t += 3) {
            uint32_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = redirect[f.indices[t + size_t(k)]];
            const float* p0 = &f.positions[c[0] * 3];
            const float* p1 = &f.positions[c[1] * 3];
            const float* p2 = &f.positions[c[2] * 3];
            const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            float nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
            const float len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
            // No division by zero on this grid: each triangle's normal has a z of 1 before
            // scaling, so len is at least 1.
            for (float& x : nn)
                x /= len;
            bool smooth[3] = {};
            Edge found[3];
            bool matched[3] = {};
            for (int k = 0; k < 3; ++k) {
                // With consistent winding the neighbour runs along the shared edge the other way,
                // hence the swapped key. The entry is copied before being erased, and erasing it
                // means an edge pairs only two triangles.
                auto it = edges.find({c[(k + 1) % 3], c[k]});
                if (it == edges.end())
                    continue;
                matched[k] = true;
                found[k] = it->second;
                smooth[k] = nn[0] * found[k].n[0] + nn[1] * found[k].n[1] + nn[2] * found[k].n[2] >= limit;
                edges.erase(it);
            }
            uint32_t mine[3];
            for (int k = 0; k < 3; ++k) {
                const int before = (k + 2) % 3;
                // The neighbour's edge runs from this triangle's corner k + 1 to corner k, so its
                // b sits at corner k. Failing that, the edge arriving at corner k is tried, where
                // the neighbour's a sits there. With no smooth neighbour on either side the corner
                // gets a new output vertex.
                if (matched[k] && smooth[k])
                    mine[k] = found[k].b;
                else if (matched[before] && smooth[before])
                    mine[k] = found[before].a;
                else {
                    mine[k] = uint32_t(sources.size());
                    sources.push_back(c[k]);
                }
            }
            indices.insert(indices.end(), mine, mine + 3);
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = mine[k], b = mine[(k + 1) % 3];
                // If the edge's two output vertices equal the neighbour's, nothing is added. One
                // differing end leaves a gap of one triangle, and two differing ends leave a quad
                // that takes two.
                if (matched[k]) {
                    if (b != found[k].a)
                        indices.insert(indices.end(), {b, a, found[k].a});
                    if (a != found[k].b)
                        indices.insert(indices.end(), {found[k].b, found[k].a, a});
                } else {
                    // Keyed by merged corners so a neighbour can find it, but holding output
                    // vertices so it can share or bridge to them. Edges on the grid's border are
                    // never matched and stay here.
                    edges[{c[k], c[(k + 1) % 3]}] = Edge{{nn[0], nn[1], nn[2]}, a, b};
                }
            }
        }
        out = indices.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["out_faces"] = double(out / 3);
    state.counters["ns_per_triangle"] =
        benchmark::Counter(double(f.indices.size() / 3), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

BENCHMARK(BM_ShadowBridge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainEdgeLoop)->Unit(benchmark::kMicrosecond);

} // namespace
