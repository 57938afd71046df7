/*
 * Turns the triangle meshes of geometry pieces into closed shadow-volume meshes: near-equal
 * vertices are merged, each face gets its own flat normal across sharp edges, and degenerate quads
 * join the split edges so that a volume can be stretched open there. Static, skinned and morphed
 * pieces are first read into plain vertex and index lists, run through gfxShadowBridge, reordered
 * for the vertex cache, and written into a clone of the source piece that draws with the shadow
 * projection effect. The bridge works on several position streams at once, so a morphed piece is
 * judged in its rest pose and in each target's pose together. Result codes steer the flow: 0 is
 * built, 1 is nothing to build, -1 is bad input and -2 means too many vertices, which makes the
 * static path retry with fewer pieces. Volumes handed back belong to the caller.
 */
#include "lumarc/graphics/gfxShadowVolume.h"

#include "compat/d3dx9/d3dx9mesh.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr const char* kSource = "graphics/gfxShadowVolume";
// One marker for an empty slot, the end of a chain and a vertex without a match. Being the largest
// uint32_t, it also lets the first candidate win a plain "smaller than the earliest so far" test.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// A volume is built once, with its body, and has no restore callback to
// build it again: its buffers are managed, so that a device reset keeps them.
constexpr uint32_t kVolumeFlags = gfxBufferManaged;

// Scrambles a key so that neighbouring values spread over the table. Each step can be undone (a
// shift folded in by xor, a multiply by an odd number), so two different inputs never give the
// same output.
uint64_t Mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The result is a power of two, so that size - 1 serves as the probe mask, and at least twice the
// entries, so that a linear probe always ends at an empty slot. For 100 entries the loop goes 16,
// 32, 64, 128, 256.
size_t TableSize(size_t entries)
{
    size_t n = 16;
    while (n < entries * 2)
        n <<= 1;
    return n;
}

// The grid cell of one coordinate, clamped so that far-off values share the
// outermost cells instead of overflowing.
int64_t Cell(double value, double cell)
{
    const double c = std::floor(value / cell);
    // The limit stays below the int64_t maximum of about 9.2e18, which keeps the cast defined and
    // leaves room for the lo + 2 that Merge adds.
    constexpr double kLimit = 4.0e18;
    return int64_t(std::clamp(c, -kLimit, kLimit));
}

// Two coordinates agree when they differ by at most 0.000001, or by at most `scaled` times the
// larger magnitude. With `scaled` 0.0001, values near 100 may differ by 0.01 while values near 0
// need the absolute bound. A NaN fails both comparisons and so agrees with nothing.
bool Agree(float p, float q, float scaled)
{
    const float diff = std::fabs(p - q);
    return diff <= 0.000001f || diff <= scaled * std::max(std::fabs(p), std::fabs(q));
}

// The cross product of the two edges leaving p0, scaled to length 1, so the winding decides the
// side it points to: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
void FaceNormal(const float* p0, const float* p1, const float* p2, float* n)
{
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A degenerate triangle keeps a zero normal rather than a NaN one.
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            n[i] /= length;
}

} // namespace

// Finds for each vertex the earliest kept vertex that agrees with it in every stream, then
// rewrites the triangles with those numbers. A hash grid over the first stream limits the
// candidates. Vertices that coincide at rest but part in a morph target stay separate, because all
// streams are compared. On an index out of range it returns false before touching the object's own
// lists.
bool gfxShadowBridge::Merge(const float* const* streams, int streamCount, uint32_t vertexCount,
                            const uint32_t* indices, uint32_t indexCount, float combineDistance)
{
    std::vector<uint8_t> used(vertexCount, 0);
    for (uint32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= vertexCount) {
            COR_REPORT(kSource, corLevelError, "Failed removing Redundant verts");
            return false;
        }
        used[indices[i]] = 1;
    }
    // The combine distance is squared before use as a relative tolerance: 0.01 becomes 0.0001 of
    // the coordinate's magnitude.
    const float scaled = combineDistance * combineDistance;
    const float* base = streams[0];
    // Every match lies within the largest tolerance of its axis: a vertex
    // looks in the cells its tolerance box touches (one, mostly, in cells of
    // 16 tolerances).
    double cell[3], reach[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The tolerance grows with the coordinate, so the largest finite value among the used
        // vertices sets the grid of this axis. With `scaled` 0.0001 and a largest value of 50, the
        // tolerance is 0.005, the cell 0.08 and the reach 0.005005.
        float largest = 0.0f;
        for (uint32_t v = 0; v < vertexCount; ++v) {
            const float c = std::fabs(base[v * 3 + uint32_t(axis)]);
            if (used[v] && std::isfinite(c))
                largest = std::max(largest, c);
        }
        double tolerance = double(scaled) * double(largest);
        // Written as a negated comparison so that a NaN product also falls back to the absolute
        // bound of Agree.
        if (!(tolerance > 0.000001))
            tolerance = 0.000001;
        if (!std::isfinite(tolerance))
            tolerance = 1.0e30;
        // The small surplus covers rounding, so that a match lying exactly at the tolerance is
        // still inside the searched box.
        reach[axis] = tolerance * 1.001;
        cell[axis] = tolerance * 16.0;
    }
    const size_t size = TableSize(vertexCount);
    std::vector<uint64_t> keys(size, 0);
    std::vector<uint32_t> heads(size, kNone);
    std::vector<uint32_t> chain(vertexCount, kNone);
    // The hash itself is the stored key. Should two cells ever hash alike, they merely share a
    // chain, because the exact comparison in `same` still decides what merges.
    auto keyOf = [](int64_t x, int64_t y, int64_t z) {
        return Mix(uint64_t(x) * 0x9E3779B97F4A7C15ULL ^ Mix(uint64_t(y) + 0x632BE59BD9B4E019ULL) ^
                   Mix(uint64_t(z) * 0x85EBCA77C2B2AE63ULL + 1)) |
               1; // 0 marks an empty slot
    };
    // Gives the slot that holds the key, or the empty slot where it belongs; the caller tells them
    // apart by keys[s].
    auto find = [&](uint64_t key) {
        size_t s = size_t(key) & (size - 1);
        while (keys[s] != 0 && keys[s] != key)
            s = (s + 1) & (size - 1);
        return s;
    };
    auto same = [&](uint32_t a, uint32_t b) {
        for (int s = 0; s < streamCount; ++s)
            for (int axis = 0; axis < 3; ++axis)
                if (!Agree(streams[s][a * 3 + uint32_t(axis)], streams[s][b * 3 + uint32_t(axis)], scaled))
                    return false;
        return true;
    };

    m_redirect.assign(vertexCount, kNone);
    uint32_t dropped = 0;
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const float* p = base + size_t(v) * 3;
        m_redirect[v] = v;
        // A vertex with a coordinate that is not finite equals nothing.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        int64_t lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = Cell(double(p[axis]) - reach[axis], cell[axis]);
            // The cap holds the search to three cells per axis, 27 in all, whatever rounding does
            // to the far bound.
            hi[axis] = std::min(Cell(double(p[axis]) + reach[axis], cell[axis]), lo[axis] + 2);
        }
        const int64_t cx = Cell(p[0], cell[0]), cy = Cell(p[1], cell[1]), cz = Cell(p[2], cell[2]);
        // The lowest matching number wins, not the first one met: chains run from newest to oldest
        // and several cells may be searched, so each chain is walked to its end.
        uint32_t earliest = kNone;
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t z = lo[2]; z <= hi[2]; ++z) {
                    const size_t s = find(keyOf(x, y, z));
                    if (keys[s] == 0)
                        continue;
                    for (uint32_t c = heads[s]; c != kNone; c = chain[c])
                        if (c < earliest && same(c, v))
                            earliest = c;
                }
        if (earliest != kNone) {
            // The match is a vertex that was itself kept, since dropped ones never enter the grid.
            // One lookup in m_redirect is therefore always enough, with no chain of redirections
            // to follow.
            m_redirect[v] = earliest;
            ++dropped;
            continue;
        }
        // Only vertices the triangles use are kept for later ones to merge into.
        if (!used[v])
            continue;
        // A kept vertex is filed in the one cell it lies in; later vertices reach it by searching
        // around themselves.
        const uint64_t key = keyOf(cx, cy, cz);
        const size_t s = find(key);
        keys[s] = key;
        chain[v] = heads[s];
        heads[s] = v;
    }

    m_triangles.clear();
    m_triangles.reserve(indexCount);
    // Counts the vertices left after merging, including those that no triangle uses.
    m_vertexCount = vertexCount - dropped;
    for (uint32_t t = 0; t + 2 < indexCount; t += 3) {
        const uint32_t a = m_redirect[indices[t]], b = m_redirect[indices[t + 1]], c = m_redirect[indices[t + 2]];
        // A triangle with two corners merged into one has no area and would confuse the edge
        // matching: with vertex 2 merged into 1, the triangle 0, 1, 2 becomes 0, 1, 1 and is
        // dropped.
        if (a != b && b != c && a != c)
            m_triangles.insert(m_triangles.end(), {a, b, c});
    }
    return true;
}

// Walks the triangles once, pairing each edge with an earlier one that runs the opposite way. A
// soft pair shares output vertices, a sharp pair keeps separate ones and gets degenerate triangles
// between them. An edge that finds no partner is stored for later triangles, and one that never
// finds a partner stays open. Returns false as soon as one more output vertex would exceed the
// limit, with the output lists then only partly filled.
bool gfxShadowBridge::Bridge(const float* const* streams, int streamCount, float sharpEdgeDegrees)
{
    // Edges are compared by the cosine of the angle between the face normals. At 45 degrees the
    // limit is about 0.707, so a cube's edges, with a dot product of 0, count as sharp.
    const float limit = std::cos(sharpEdgeDegrees * 0.017453292f);
    const size_t triangleCount = m_triangles.size() / 3;
    const uint32_t normalFloats = uint32_t(streamCount) * 3;
    m_sources.clear();
    m_normals.clear();
    m_out.clear();
    m_sources.reserve(m_triangles.size());
    m_normals.reserve(m_triangles.size() * normalFloats);
    m_out.reserve(m_triangles.size() * 2);
    m_edges.clear();
    m_edges.reserve(m_triangles.size());
    // Sized in full before the loop, because `n` points into it and the edge records refer to it
    // by offset. Each triangle owns one normal per stream.
    m_faceNormals.resize(triangleCount * normalFloats);
    const size_t size = TableSize(m_triangles.size());
    m_slots.assign(size, kNone);
    // A slot holds the first record ever stored under its key; later records
    // of that key chain from it, and a taken record only leaves the chain.
    auto slotOf = [&](uint64_t key) {
        size_t s = size_t(Mix(key)) & (size - 1);
        while (m_slots[s] != kNone && m_edges[m_slots[s]].key != key)
            s = (s + 1) & (size - 1);
        return s;
    };
    // Per slot's first record: the first and last live records of its chain.
    std::vector<uint32_t> heads, tails;
    heads.reserve(m_triangles.size());
    tails.reserve(m_triangles.size());

    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t* c = &m_triangles[t * 3];
        float* n = &m_faceNormals[t * normalFloats];
        for (int s = 0; s < streamCount; ++s)
            FaceNormal(streams[s] + size_t(c[0]) * 3, streams[s] + size_t(c[1]) * 3, streams[s] + size_t(c[2]) * 3,
                       n + s * 3);
        // All three edges are looked up before any vertex is chosen, because each corner depends
        // on the two edges that meet there.
        bool matched[3] = {false, false, false}, sharp[3] = {false, false, false};
        uint32_t theirA[3] = {kNone, kNone, kNone}, theirB[3] = {kNone, kNone, kNone};
        for (int k = 0; k < 3; ++k) {
            // Neighbours with the same winding run along a shared edge in opposite directions, so
            // the partner of 2 to 1 is the stored edge 1 to 2.
            const uint64_t opposite = uint64_t(c[(k + 1) % 3]) << 32 | c[k];
            const size_t s = slotOf(opposite);
            if (m_slots[s] == kNone)
                continue;
            uint32_t& head = heads[m_slots[s]];
            if (head == kNone)
                continue;
            const Edge& e = m_edges[head];
            matched[k] = true;
            theirA[k] = e.a;
            theirB[k] = e.b;
            const float* theirs = &m_faceNormals[e.normal];
            // One sharp stream is enough: an edge that is flat at rest but folds in a morph target
            // must be split as well. A face with a zero normal gives 0 and counts as sharp
            // whenever the limit is above 0.
            for (int st = 0; st < streamCount && !sharp[k]; ++st) {
                const float* a = n + st * 3;
                const float* b = theirs + st * 3;
                sharp[k] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < limit;
            }
            // Takes the record out of its chain, so that an edge is paired once only. With several
            // triangles on one edge they pair up in the order they were stored.
            head = e.next;
        }
        uint32_t mine[3];
        for (int k = 0; k < 3; ++k) {
            // The corner is the start of edge k and the end of the edge before it, so either soft
            // neighbour can supply the vertex. Edge k is asked first; if both could supply
            // different vertices, the gap on the other edge is closed below.
            const int before = (k + 2) % 3;
            // The stored edge ran from this edge's end to its start.
            if (matched[k] && !sharp[k])
                mine[k] = theirB[k];
            else if (matched[before] && !sharp[before])
                mine[k] = theirA[before];
            else {
                // Checked before adding, so the list never grows past the limit that 16-bit
                // indices set.
                if (m_sources.size() >= kMaxVertices)
                    return false;
                mine[k] = uint32_t(m_sources.size());
                // A new output vertex remembers its merged source vertex and takes this face's
                // normal in every stream. Triangles that later share it over a soft edge keep this
                // normal; nothing is averaged.
                m_sources.push_back(c[k]);
                m_normals.insert(m_normals.end(), n, n + normalFloats);
            }
        }
        m_out.insert(m_out.end(), mine, mine + 3);
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = mine[k], b = mine[(k + 1) % 3];
            if (matched[k]) {
                // The partner's ends in this edge's terms: b2 lies where b lies and a2 where a
                // lies. Say triangle 0, 1, 2 made vertices 0, 1, 2, and triangle 2, 1, 3 meets it
                // sharply with new vertices 3, 4, 5. Then a = 3, b = 4, b2 = 1, a2 = 2, and the
                // triangles 4, 3, 1 and 2, 1, 3 fill the edge. They have no area until the two
                // sides are moved apart.
                const uint32_t b2 = theirA[k], a2 = theirB[k];
                if (b != b2 && a != a2)
                    m_out.insert(m_out.end(), {b, a, b2, a2, b2, a});
                else if (a != a2)
                    m_out.insert(m_out.end(), {b, a, a2});
                else if (b != b2)
                    m_out.insert(m_out.end(), {b, a, b2});
                continue;
            }
            // The key uses merged vertex numbers, which neighbours share, while the record keeps
            // the output vertices a and b, which they may not.
            const uint64_t key = uint64_t(c[k]) << 32 | c[(k + 1) % 3];
            const size_t s = slotOf(key);
            const uint32_t index = uint32_t(m_edges.size());
            m_edges.push_back({key, a, b, uint32_t(t * normalFloats), kNone});
            heads.push_back(kNone);
            tails.push_back(kNone);
            if (m_slots[s] == kNone) {
                m_slots[s] = index;
                heads[index] = tails[index] = index;
            } else {
                // Appended at the tail, so that the earliest stored edge of a key is taken first.
                const uint32_t first = m_slots[s];
                // The chain was emptied by earlier matches, so the new record restarts it; the old
                // tail has been taken and must not be linked.
                if (heads[first] == kNone)
                    heads[first] = index;
                else
                    m_edges[tails[first]].next = index;
                tails[first] = index;
            }
        }
    }
    return true;
}

// Merges, then bridges. The output lists are emptied first, so a run that stops before bridging
// leaves them empty. They hold a complete volume only when the result is kBuilt.
int gfxShadowBridge::Run(const float* const* streams, int streamCount, uint32_t vertexCount,
                         const uint32_t* indices, uint32_t indexCount, float combineDistance, float sharpEdgeDegrees)
{
    m_sources.clear();
    m_normals.clear();
    m_out.clear();
    if (!Merge(streams, streamCount, vertexCount, indices, indexCount, combineDistance))
        return kFailed;
    if (m_vertexCount < 3) {
        COR_REPORT(kSource, corLevelInfo, "Shadow contains no vertices");
        return kNothingToBridge;
    }
    if (m_triangles.size() < 3) {
        COR_REPORT(kSource, corLevelInfo, "Shadow contains no faces");
        return kNothingToBridge;
    }
    if (!Bridge(streams, streamCount, sharpEdgeDegrees))
        return kTooManyVertices;
    return kBuilt;
}

namespace {

// Merges the pieces into one working mesh, bridges it and writes the finished layout.
int BuildMesh(const gfxShadowSource* pieces, int count, float combineDistance, float sharpEdgeDegrees,
              gfxShadowMesh& out)
{
    // Summed in 64 bits so that many large pieces cannot wrap around and pass the limit below.
    uint64_t vertices = 0, indices = 0;
    for (int i = 0; i < count; ++i) {
        vertices += pieces[i].vertexCount;
        indices += pieces[i].indexCount;
    }
    if (vertices == 0 || indices == 0)
        return 1;
    // The working mesh's indices are 16 bits as well.
    if (vertices > gfxShadowBridge::kMaxVertices)
        return -2;
    COR_REPORT(kSource, corLevelInfo, "Initial Mesh Piece Contains: %d verts, %d faces", int(vertices),
               int(indices / 3));
    std::vector<float> positions;
    std::vector<const gfxShadowSourceVertex*> sources;
    std::vector<uint32_t> working;
    positions.reserve(vertices * 3);
    sources.reserve(vertices);
    working.reserve(indices);
    for (int i = 0; i < count; ++i) {
        const gfxShadowSource& p = pieces[i];
        // Indices count from the piece's own first vertex, so they move up by the vertices already
        // gathered: after a piece of 10 vertices, index 3 of the next becomes 13.
        const uint32_t offset = uint32_t(sources.size());
        for (uint32_t v = 0; v < p.vertexCount; ++v) {
            positions.insert(positions.end(), p.vertices[v].position, p.vertices[v].position + 3);
            sources.push_back(&p.vertices[v]);
        }
        for (uint32_t k = 0; k < p.indexCount; ++k)
            working.push_back(uint32_t(p.indices[k]) + offset);
    }
    // An index at or past its own piece's vertices would reach into the next piece.
    for (int i = 0; i < count; ++i)
        for (uint32_t k = 0; k < pieces[i].indexCount; ++k)
            if (pieces[i].indices[k] >= pieces[i].vertexCount) {
                COR_REPORT(kSource, corLevelError, "Failed removing Redundant verts");
                return -1;
            }

    gfxShadowBridge bridge;
    // A single stream: static and skinned pieces are bridged in the pose their vertices are stored
    // in.
    const float* streams[1] = {positions.data()};
    const int r = bridge.Run(streams, 1, uint32_t(vertices), working.data(), uint32_t(working.size()),
                             combineDistance, sharpEdgeDegrees);
    if (r == gfxShadowBridge::kNothingToBridge)
        return 1;
    if (r == gfxShadowBridge::kFailed)
        return -1;
    if (r == gfxShadowBridge::kTooManyVertices)
        return -2;

    const std::vector<uint32_t>& from = bridge.GetSources();
    const std::vector<float>& normals = bridge.GetNormals();
    out.vertices.resize(from.size());
    for (size_t v = 0; v < from.size(); ++v) {
        // Weights and bones come from the vertex that survived the merge, as merging compares
        // positions only. The source's normals are not used; the bridge's face normals replace
        // them.
        const gfxShadowSourceVertex& s = *sources[from[v]];
        gfxShadowVertex& d = out.vertices[v];
        std::memcpy(d.position, s.position, sizeof d.position);
        d.weights[0] = s.weights[0];
        d.weights[1] = s.weights[1];
        std::memcpy(d.bones, s.bones, sizeof d.bones);
        std::memcpy(d.normal, &normals[v * 3], sizeof d.normal);
    }
    out.indices.assign(bridge.GetIndices().begin(), bridge.GetIndices().end());
    COR_REPORT(kSource, corLevelInfo, "After adding degenerate quads at sharp edges: %d verts, %d faces",
               int(out.vertices.size()), int(out.GetFaceCount()));
    // The result can be ignored, because a failed optimisation leaves the mesh as it was, complete
    // and merely in a slower order.
    gfxOptimizeShadowMesh(out);
    return 0;
}

} // namespace

// Empties `out` before building, so any result other than 0 leaves an empty mesh.
int gfxBuildStaticShadowMesh(const gfxShadowSource* pieces, int count, float combineDistance,
                             float sharpEdgeDegrees, gfxShadowMesh& out)
{
    COR_REPORT(kSource, corLevelInfo, "Creating Static Shadow Volume Object:");
    out = gfxShadowMesh();
    return BuildMesh(pieces, count, combineDistance, sharpEdgeDegrees, out);
}

// Appends the finished meshes to `out` without clearing it and returns how many were added. Runs
// with nothing to build or with bad indices add nothing and do not stop the others.
int gfxBuildStaticShadowMeshes(const gfxShadowSource* pieces, int count, float combineDistance,
                               float sharpEdgeDegrees, std::vector<gfxShadowMesh>& out)
{
    int made = 0;
    // The lambda receives itself as an argument because a lambda cannot name itself. Halving ends
    // at one piece: 5 pieces split into 2 and 3, and a single piece that still does not fit is
    // reported and left out.
    auto build = [&](auto& self, int first, int n) -> void {
        gfxShadowMesh mesh;
        const int r = gfxBuildStaticShadowMesh(pieces + first, n, combineDistance, sharpEdgeDegrees, mesh);
        if (r == 0) {
            out.push_back(std::move(mesh));
            ++made;
        } else if (r == -2 && n > 1) {
            self(self, first, n / 2);
            self(self, first + n / 2, n - n / 2);
        } else if (r == -2) {
            COR_REPORT(kSource, corLevelError,
                       "Shadow volume of %d verts, %d faces needs more than 65535 verts, left without one",
                       int(pieces[first].vertexCount), int(pieces[first].indexCount / 3));
        }
    };
    // Runs of pieces whose working mesh fits 16-bit indices; a run whose
    // bridged volume does not fit is halved.
    int first = 0;
    while (first < count) {
        // The first piece is taken whatever its size, so the loop always advances; one that is too
        // large alone fails in the build and is reported there. Pieces of 30000, 30000 and 10000
        // vertices give one run of two pieces, as 70000 would not fit, and then a run of one.
        uint64_t vertices = pieces[first].vertexCount;
        int n = 1;
        while (first + n < count && vertices + pieces[first + n].vertexCount <= gfxShadowBridge::kMaxVertices)
            vertices += pieces[first + n++].vertexCount;
        build(build, first, n);
        first += n;
    }
    return made;
}

// Always one piece in, one mesh out. There is no splitting, so a piece whose bridged volume
// exceeds the limit is reported and gets no volume.
int gfxBuildSkinnedShadowMesh(const gfxShadowSource& piece, float combineDistance, float sharpEdgeDegrees,
                              gfxShadowMesh& out)
{
    out = gfxShadowMesh();
    if (piece.vertexCount < 3) {
        COR_REPORT(kSource, corLevelInfo, "Shadow contains no vertices");
        return 1;
    }
    if (piece.indexCount < 3) {
        COR_REPORT(kSource, corLevelInfo, "Shadow contains no faces");
        return 1;
    }
    COR_REPORT(kSource, corLevelInfo, "Creating Skinned Shadow Volume Object:");
    const int r = BuildMesh(&piece, 1, combineDistance, sharpEdgeDegrees, out);
    if (r == -2)
        COR_REPORT(kSource, corLevelError,
                   "Shadow volume of %d verts, %d faces needs more than 65535 verts, left without one",
                   int(piece.vertexCount), int(piece.indexCount / 3));
    return r;
}

namespace {

// The vertex-cache order of an indexed triangle list, compacted: new
// indices and, for each new vertex, the old one. False (reported) on failure.
bool CacheOrder(std::vector<uint16_t>& indices, uint32_t vertexCount, std::vector<uint32_t>& oldOfNew)
{
    // The optimiser reads only the indices; the vertices are placeholders.
    static const D3DVERTEXELEMENT9 kLayout[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    gfxDevice* device = gfxDevice::Get();
    const DWORD faces = DWORD(indices.size() / 3);
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* remap = nullptr;
    // Starts as a failure, so that having no device or an empty mesh takes the same way out as a
    // failed call.
    HRESULT hr = E_FAIL;
    if (device && faces > 0 && vertexCount > 0)
        hr = D3DXCreateMesh(faces, vertexCount, D3DXMESH_SYSTEMMEM, kLayout, device->GetD3DDevice(), &mesh);
    void* data = nullptr;
    if (SUCCEEDED(hr) && SUCCEEDED(hr = mesh->LockIndexBuffer(0, &data))) {
        // The mesh is created without the 32-bit option, so its index buffer holds 16-bit values
        // and the copy matches.
        std::memcpy(data, indices.data(), size_t(faces) * 3 * sizeof(uint16_t));
        mesh->UnlockIndexBuffer();
        hr = mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_COMPACT | D3DXMESHOPT_DEVICEINDEPENDENT,
                                   nullptr, nullptr, nullptr, &remap);
    }
    if (SUCCEEDED(hr) && remap && SUCCEEDED(hr = mesh->LockIndexBuffer(0, &data))) {
        // The caller's list is overwritten only here, once the optimiser has succeeded.
        indices.assign(static_cast<const uint16_t*>(data), static_cast<const uint16_t*>(data) + size_t(faces) * 3);
        mesh->UnlockIndexBuffer();
        const auto* order = static_cast<const uint32_t*>(remap->GetBufferPointer());
        oldOfNew.assign(order, order + mesh->GetNumVertices());
    }
    if (remap)
        remap->Release();
    if (mesh)
        mesh->Release();
    // An empty order also covers a success that brought no remap buffer.
    if (FAILED(hr) || oldOfNew.empty()) {
        COR_REPORT(kSource, corLevelWarning, "Unable to optimize shadow mesh");
        return false;
    }
    return true;
}

} // namespace

// Works on a copy of the indices and replaces both lists together at the end, so that indices and
// vertices never disagree. On failure it returns -1 with the mesh unchanged.
int gfxOptimizeShadowMesh(gfxShadowMesh& mesh)
{
    std::vector<uint16_t> indices = mesh.indices;
    std::vector<uint32_t> oldOfNew;
    if (!CacheOrder(indices, uint32_t(mesh.vertices.size()), oldOfNew))
        return -1;
    std::vector<gfxShadowVertex> vertices(oldOfNew.size());
    // The order lists old numbers by new position: with 4, 0, 2 the new vertex 0 is the old vertex
    // 4.
    for (size_t v = 0; v < oldOfNew.size(); ++v)
        vertices[v] = mesh.vertices[oldOfNew[v]];
    mesh.vertices = std::move(vertices);
    mesh.indices = std::move(indices);
    return 0;
}

namespace {

// The type tags that BuildShadowVolumes treats one piece at a time; pieces with other tags are
// merged as static ones.
constexpr uint32_t kSkinnedTag = assFourCC('G', 'S', 'K', 'N');
constexpr uint32_t kMorphedTag = assFourCC('G', 'M', 'P', 'H');

// Reads the two builder settings from the render target cache, or from a default-constructed one
// when no cache exists, so volumes can be built without it.
void Settings(float& combine, float& angle)
{
    const gfxRenderTargetCache* cache = gfxRenderTargetCache::Get();
    const gfxRenderTargetCache defaults;
    combine = cache ? cache->shadowCombineDistance : defaults.shadowCombineDistance;
    angle = cache ? cache->sharpEdgeAngle : defaults.sharpEdgeAngle;
}

// A skinned volume keeps its vertices' skinning in the form stored pieces
// carry it, whatever the shadow effect's layout names: the weights (one
// fewer than the source's influences, at most the two a volume vertex
// holds) and the four index bytes. Drawing gives the skinning technique the
// types it declares; processor skinning reads this form.
void KeepSkinElements(effVertexDecl& decl, const gfxGeometryPiece& source)
{
    const gfxVertexBufferImpl* stream = source.GetStream(0).Get();
    // Four influences give min(3, 2) = 2 stored weights and so a FLOAT2; one influence gives 0 and
    // no weight element at all.
    const int stored = stream ? std::min(stream->GetDeclaration().GetBonesPerVertex() - 1, 2) : 0;
    const D3DVERTEXELEMENT9* indices = decl.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    const bool bytes = indices && (indices->Type == D3DDECLTYPE_D3DCOLOR || indices->Type == D3DDECLTYPE_UBYTE4);
    // Copied out before the skin elements are removed, since the removal takes away the element
    // `indices` points to.
    const BYTE indexType = bytes ? indices->Type : BYTE(D3DDECLTYPE_UBYTE4);
    decl.RemoveSkinElements();
    if (stored > 0)
        decl.AddElement({0, 0, BYTE(stored == 2 ? D3DDECLTYPE_FLOAT2 : D3DDECLTYPE_FLOAT1), D3DDECLMETHOD_DEFAULT,
                         D3DDECLUSAGE_BLENDWEIGHT, 0});
    decl.AddElement({0, 0, indexType, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0});
}

// Copies `bytes` of `from` into each vertex's element of `usage`.
void PutElement(const effVertexDecl& decl, int usage, uint8_t* out, uint32_t stride, const gfxShadowMesh& mesh,
                size_t offset, uint32_t bytes)
{
    // A layout without this element is left alone, so MakePiece can offer every attribute to any
    // layout.
    const D3DVERTEXELEMENT9* e = decl.FindElement(0, usage);
    if (!e)
        return;
    // The smaller size wins, so a FLOAT1 weight element takes the first 4 of the 8 weight bytes
    // and its neighbour in the vertex is not overwritten.
    const uint32_t n = std::min(bytes, effVertexDecl::GetTypeSize(e->Type));
    for (size_t v = 0; v < mesh.vertices.size(); ++v)
        std::memcpy(out + v * stride + e->Offset, reinterpret_cast<const uint8_t*>(&mesh.vertices[v]) + offset, n);
}

// The meshes of several pieces, kept while the builder reads them.
struct SourceSet {
    std::vector<std::vector<gfxShadowSourceVertex>> vertices;
    std::vector<std::vector<uint16_t>> indices;
    std::vector<gfxShadowSource> sources;

    void Read(gfxGeometryPiece* const* pieces, size_t count)
    {
        // The outer vectors get their full size before any pointer is taken, because `sources`
        // points into the inner ones. The set must therefore outlive the build that reads it.
        // Pieces that cannot be read are skipped, so `sources` may be shorter than the piece list.
        vertices.resize(count);
        indices.resize(count);
        for (size_t i = 0; i < count; ++i)
            if (pieces[i] && gfxShadowVolume::ReadSource(*pieces[i], vertices[i], indices[i])) {
                gfxShadowSource s;
                s.vertices = vertices[i].data();
                s.vertexCount = uint32_t(vertices[i].size());
                s.indices = indices[i].data();
                s.indexCount = uint32_t(indices[i].size());
                sources.push_back(s);
            }
    }
};

} // namespace

// Copies a piece's position, weights and bones from stream 0 along with its triangle list. Only
// triangle lists with FLOAT3 positions are accepted. When the first checks fail, both lists come
// back empty; when the index buffer cannot be locked, the vertices are filled but the indices are
// empty, which the callers treat as no faces.
bool gfxShadowVolume::ReadSource(gfxGeometryPiece& piece, std::vector<gfxShadowSourceVertex>& vertices,
                                 std::vector<uint16_t>& indices)
{
    vertices.clear();
    indices.clear();
    gfxVertexBufferImpl* stream = piece.GetStream(0).Get();
    if (!stream || piece.GetFaceType() != gfxFaceTriList || piece.GetNumFaces() <= 0)
        return false;
    const effVertexDecl& decl = stream->GetDeclaration();
    const D3DVERTEXELEMENT9* position = decl.FindElement(0, D3DDECLUSAGE_POSITION);
    if (!position || position->Type != D3DDECLTYPE_FLOAT3)
        return false;
    const D3DVERTEXELEMENT9* weights = decl.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const D3DVERTEXELEMENT9* bones = decl.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    const uint32_t count = stream->GetCount(), stride = stream->GetStride();
    // An empty stream is never locked and counts as unreadable.
    const uint8_t* in = count ? stream->Lock(0, count, D3DLOCK_READONLY) : nullptr;
    if (!in)
        return false;
    vertices.resize(count);
    for (uint32_t v = 0; v < count; ++v) {
        const uint8_t* at = in + size_t(v) * stride;
        gfxShadowSourceVertex& out = vertices[v];
        // Starts from the struct's defaults, so pieces without weight or bone elements still give
        // defined values.
        out = gfxShadowSourceVertex();
        std::memcpy(out.position, at + position->Offset, sizeof out.position);
        // Copies no more than the element holds or the field can take, whichever is less.
        if (weights)
            std::memcpy(out.weights, at + weights->Offset,
                        std::min<size_t>(sizeof out.weights, effVertexDecl::GetTypeSize(weights->Type)));
        if (bones)
            std::memcpy(out.bones, at + bones->Offset,
                        std::min<size_t>(sizeof out.bones, effVertexDecl::GetTypeSize(bones->Type)));
    }
    stream->Unlock();
    const uint32_t wanted = uint32_t(piece.GetNumFaces()) * 3;
    gfxIndexBufferImpl* index = piece.GetIndexBuffer().Get();
    if (!index) {
        // A plain list: its vertices in order.
        for (uint32_t i = 0; i < std::min(wanted, count); ++i)
            indices.push_back(uint16_t(i));
        // 16-bit indices can name vertices 0 to 65535, so 65536 vertices are the most an unindexed
        // list can have.
        return count <= 0x10000;
    }
    // The face count may claim more than the buffer holds, so the read is cut to the buffer's
    // length.
    const uint32_t n = std::min(wanted, index->GetCount());
    const uint16_t* idx = n ? index->Lock(0, n, D3DLOCK_READONLY) : nullptr;
    if (!idx)
        return false;
    indices.assign(idx, idx + n);
    index->Unlock();
    return true;
}

// Clones the source and gives the clone the shadow effect, the volume flags and the mesh as its
// geometry. Returns null on failure, with the clone deleted; otherwise the caller owns the piece.
gfxGeometryPiece* gfxShadowVolume::MakePiece(const gfxGeometryPiece& source, const gfxShadowMesh& mesh, bool skinned)
{
    gfxGeometryPiece* piece = source.Clone();
    if (!piece)
        return nullptr;
    // A volume is never picked nor shown with normals.
    piece->SetFlags(gfxPiecePickTreeDisabled | gfxPieceNotPickable | gfxPieceNoVisNormals);
    // Loaded before the layout is chosen, because the layout comes from this effect's current
    // technique.
    piece->GetEffect().Load(assId("LumShadowProjection.fx"));
    // The shadow effect's layout, a skinned volume's with its skinning; a
    // skinned volume without one keeps one weight, its bones and the normal.
    effVertexDecl decl;
    const effEffectImpl* effect = piece->GetEffect().GetImpl();
    const effTechnique* technique = effect ? effect->GetCurrentTechnique() : nullptr;
    if (technique && technique->vertexDecl.GetElementCount() > 0) {
        decl = technique->vertexDecl;
        if (skinned)
            KeepSkinElements(decl, source);
    } else {
        // Tightly packed fallbacks: 12 + 12 = 24 bytes plain, 12 + 4 + 4 + 12 = 32 bytes skinned.
        const D3DVERTEXELEMENT9 plain[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}};
        const D3DVERTEXELEMENT9 skin[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
            {0, 16, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
            {0, 20, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}};
        if (skinned)
            decl.SetElements(4, skin);
        else
            decl.SetElements(2, plain);
    }
    gfxVertexBuffer vertices;
    gfxIndexBuffer indices;
    const uint32_t count = uint32_t(mesh.vertices.size());
    uint8_t* out = nullptr;
    // The lock is tried only after the buffer was created, as the second half of the test runs
    // only when the first half did not fail.
    if (vertices.Create(decl, count, kVolumeFlags, nullptr) < 0 || !(out = vertices->Lock(0, count, 0))) {
        delete piece;
        return nullptr;
    }
    const uint32_t stride = vertices->GetStride();
    // The layout may ask for elements the volume has no data for; zeroing first gives them a
    // defined value.
    std::memset(out, 0, size_t(count) * stride);
    PutElement(decl, D3DDECLUSAGE_POSITION, out, stride, mesh, offsetof(gfxShadowVertex, position), 12);
    PutElement(decl, D3DDECLUSAGE_BLENDWEIGHT, out, stride, mesh, offsetof(gfxShadowVertex, weights), 8);
    PutElement(decl, D3DDECLUSAGE_BLENDINDICES, out, stride, mesh, offsetof(gfxShadowVertex, bones), 4);
    PutElement(decl, D3DDECLUSAGE_NORMAL, out, stride, mesh, offsetof(gfxShadowVertex, normal), 12);
    vertices->Unlock();
    if (indices.Create(uint32_t(mesh.indices.size()), kVolumeFlags, nullptr) < 0 ||
        indices.SetData(mesh.indices.data(), uint32_t(mesh.indices.size())) < 0) {
        delete piece;
        return nullptr;
    }
    // The clone's second stream was made for the source's vertices, and the volume has a different
    // number in a different order.
    piece->GetStream(1).Clear();
    piece->SetGeometry(vertices.Get(), indices.Get(), int(mesh.GetFaceCount()), gfxFaceTriList,
                       skinned ? source.GetNumWeightsPerVertex() : 0);
    return piece;
}

// Puts all pieces into one volume or none; unlike BuildShadowVolumes it does not split a set that
// is too large. The first piece serves as the template for the result, so it must not be null,
// while later null entries are skipped.
gfxGeometryPiece* gfxShadowVolume::CreateStaticShadowVolume(gfxGeometryPiece* const* pieces, int count)
{
    if (count <= 0 || !pieces[0])
        return nullptr;
    SourceSet set;
    set.Read(pieces, size_t(count));
    float combine, angle;
    Settings(combine, angle);
    gfxShadowMesh mesh;
    const int r = gfxBuildStaticShadowMesh(set.sources.data(), int(set.sources.size()), combine, angle, mesh);
    if (r == -2)
        COR_REPORT(kSource, corLevelError, "Shadow volume of %d pieces needs more than 65535 verts, left without one",
                   count);
    return r == 0 ? MakePiece(*pieces[0], mesh, false) : nullptr;
}

gfxGeometryPiece* gfxShadowVolume::CreateSkinnedShadowVolume(gfxGeometryPiece* piece)
{
    std::vector<gfxShadowSourceVertex> vertices;
    std::vector<uint16_t> indices;
    if (!piece)
        return nullptr;
    // The result is not needed: a piece that gave no vertices or no indices is turned away by the
    // builder, and the answer is then null.
    ReadSource(*piece, vertices, indices);
    gfxShadowSource s;
    s.vertices = vertices.data();
    s.vertexCount = uint32_t(vertices.size());
    s.indices = indices.data();
    s.indexCount = uint32_t(indices.size());
    float combine, angle;
    Settings(combine, angle);
    gfxShadowMesh mesh;
    return gfxBuildSkinnedShadowMesh(s, combine, angle, mesh) == 0 ? MakePiece(*piece, mesh, true) : nullptr;
}

// Replaces the contents of `volumes`, which owns its pieces: the old ones are deleted first, then
// new ones are added group by group. A piece that yields no volume is simply left out, so the two
// lists need not match in length or order.
void gfxShadowVolume::BuildShadowVolumes(const std::vector<gfxGeometryPiece*>& pieces,
                                         std::vector<gfxGeometryPiece*>& volumes)
{
    for (gfxGeometryPiece* v : volumes)
        delete v;
    volumes.clear();
    // Groups: the first piece of each decides its type and bone binding.
    std::vector<std::vector<gfxGeometryPiece*>> groups;
    for (gfxGeometryPiece* p : pieces) {
        if (!p)
            continue;
        // Pieces are joined only when they share type and bone, as one volume follows one bone.
        // Static pieces on bones 2, 5 and 2 form two groups: the first with the third, and the
        // second alone.
        auto it = std::find_if(groups.begin(), groups.end(), [p](const std::vector<gfxGeometryPiece*>& g) {
            return g[0]->GetTypeTag() == p->GetTypeTag() && g[0]->GetBoneId() == p->GetBoneId();
        });
        if (it == groups.end())
            groups.push_back({p});
        else
            it->push_back(p);
    }
    for (const std::vector<gfxGeometryPiece*>& g : groups) {
        const uint32_t tag = g[0]->GetTypeTag();
        if (tag == kMorphedTag || tag == kSkinnedTag) {
            // Skinned and morphed pieces are never merged with each other; each gets a volume of
            // its own.
            for (gfxGeometryPiece* p : g)
                if (gfxGeometryPiece* v = tag == kMorphedTag ? CreateMorphedShadowVolume(p) : CreateSkinnedShadowVolume(p))
                    volumes.push_back(v);
            continue;
        }
        // Static pieces: as many volumes as keep every one within 16-bit indices.
        SourceSet set;
        set.Read(g.data(), g.size());
        float combine, angle;
        Settings(combine, angle);
        std::vector<gfxShadowMesh> meshes;
        gfxBuildStaticShadowMeshes(set.sources.data(), int(set.sources.size()), combine, angle, meshes);
        for (const gfxShadowMesh& m : meshes)
            if (gfxGeometryPiece* v = MakePiece(*g[0], m, false))
                volumes.push_back(v);
    }
}

namespace {

// A slice of `count` vertices of `decl` holding `bytes`; empty on failure.
gfxVertexBuffer MakeSlice(const effVertexDecl& decl, uint32_t count, const std::vector<uint8_t>& bytes)
{
    gfxVertexBuffer slice;
    // Clearing on failure lets the caller test the slice with IsValid instead of carrying a result
    // code.
    if (slice.Create(decl, count, kVolumeFlags, nullptr) < 0 || slice.SetData(bytes.data(), count, 0) < 0)
        slice.Clear();
    return slice;
}

// A morphed piece's bytes as the builder reads them.
struct MorphedMesh {
    // `positions` holds one entry more than there are targets: entry 0 is the rest pose and entry
    // t + 1 belongs to target t, or to tags[t] in the packed form. The bridge's streams and
    // normals use the same numbering.
    std::vector<uint8_t> base;
    uint32_t stride = 0;
    uint32_t count = 0;
    std::vector<std::vector<uint8_t>> targets; // (offset, normal) vertices, streamed form
    std::vector<std::vector<float>> positions; // base, then each target's absolute positions
    std::vector<uint8_t> tags;                 // packed form: the targets the streams after the base stand for
};

// A slice with fewer vertices than asked for is refused, so that every later lookup by base vertex
// number stays within the copied bytes.
bool ReadBytes(gfxVertexBufferImpl* slice, uint32_t count, std::vector<uint8_t>& out)
{
    if (!slice || slice->GetCount() < count)
        return false;
    const uint8_t* p = slice->Lock(0, count, D3DLOCK_READONLY);
    if (!p)
        return false;
    out.assign(p, p + size_t(count) * slice->GetStride());
    slice->Unlock();
    return true;
}

} // namespace

// Bridges the rest pose and the full pose of every target together, then writes a morphed piece
// whose base and targets each carry their own face normals. Packed pieces hold the target offsets
// inside the base vertex, others in one extra stream per target; both become lists of absolute
// positions for the bridge. Any failure returns null, and otherwise the caller owns the result.
gfxGeometryPiece* gfxShadowVolume::CreateMorphedShadowVolume(gfxGeometryPiece* piece)
{
    auto* morphed = dynamic_cast<gfxGeometryPieceMorphed*>(piece);
    if (!morphed)
        return nullptr;
    if (piece->GetNumVertices() < 3) {
        COR_REPORT(kSource, corLevelInfo, "Shadow contains no vertices");
        return nullptr;
    }
    std::vector<gfxShadowSourceVertex> unused;
    std::vector<uint16_t> indices16;
    ReadSource(*piece, unused, indices16);
    if (indices16.size() < 3) {
        COR_REPORT(kSource, corLevelInfo, "Shadow contains no faces");
        return nullptr;
    }
    COR_REPORT(kSource, corLevelInfo, "Creating Skinned Shadow Volume Object:");
    MorphedMesh m;
    // Indices are filled only after a stream and a FLOAT3 position were found, so having some
    // proves that both exist and neither is tested again here.
    gfxVertexBufferImpl* baseSlice = piece->GetStream(0).Get();
    m.count = uint32_t(unused.size());
    m.stride = baseSlice->GetStride();
    if (!ReadBytes(baseSlice, m.count, m.base))
        return nullptr;
    const effVertexDecl& decl = baseSlice->GetDeclaration();
    const uint32_t positionAt = decl.FindElement(0, D3DDECLUSAGE_POSITION)->Offset;
    COR_REPORT(kSource, corLevelInfo, "Initial Mesh Piece Contains: %d verts, %d faces", int(m.count),
               int(indices16.size() / 3));
    auto basePosition = [&](uint32_t v, float* out) { std::memcpy(out, &m.base[v * m.stride + positionAt], 12); };
    m.positions.emplace_back(size_t(m.count) * 3);
    for (uint32_t v = 0; v < m.count; ++v)
        basePosition(v, &m.positions[0][v * 3]);

    const bool packed = morphed->HasPackedTargets();
    const int slots = std::max(piece->GetNumWeightsPerVertex(), 0);
    const D3DVERTEXELEMENT9* tagElement = decl.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    const D3DVERTEXELEMENT9* normalElement = decl.FindElement(0, D3DDECLUSAGE_NORMAL);
    if (packed) {
        // Slot s holds its offset at 12 (s + 1) and is tagged with its target
        // by byte s of the blend indices; its normal follows the base normal.
        const uint32_t run = 12u * uint32_t(slots + 1);
        if (!tagElement || !normalElement || positionAt + run > m.stride ||
            tagElement->Offset + uint32_t(slots) > m.stride || normalElement->Offset + run > m.stride)
            return nullptr;
        for (uint32_t v = 0; v < m.count; ++v)
            for (int s = 0; s < slots; ++s) {
                const uint8_t tag = m.base[v * m.stride + tagElement->Offset + uint32_t(s)];
                // Tags outside 1 to 6 get no stream of their own; when the normals are written,
                // their slots fall back to the base normal.
                if (tag >= 1 && tag <= 6 && std::find(m.tags.begin(), m.tags.end(), tag) == m.tags.end())
                    m.tags.push_back(tag);
            }
        // Sorting fixes the stream order whatever order the vertices named the tags in: tags met
        // as 3, 1 become streams 1 and 2 for tags 1 and 3.
        std::sort(m.tags.begin(), m.tags.end());
        for (uint8_t tag : m.tags) {
            // Starts from the rest pose, so vertices that do not carry this tag stay where they
            // are.
            std::vector<float> p = m.positions[0];
            for (uint32_t v = 0; v < m.count; ++v)
                for (int s = 0; s < slots; ++s)
                    if (m.base[v * m.stride + tagElement->Offset + uint32_t(s)] == tag) {
                        float d[3];
                        std::memcpy(d, &m.base[v * m.stride + positionAt + 12u * uint32_t(s + 1)], 12);
                        for (int k = 0; k < 3; ++k)
                            p[v * 3 + uint32_t(k)] += d[k];
                        // Only the first slot with the tag counts for a vertex.
                        break;
                    }
            m.positions.push_back(std::move(p));
        }
    } else {
        // Each target stream: (offset, normal) per base vertex.
        for (const gfxVertexBuffer& t : morphed->GetTargetStreams()) {
            m.targets.emplace_back();
            std::vector<uint8_t>& bytes = m.targets.back();
            // ReadBytes refuses a null slice, so the stride is read only from a stream that
            // exists. An offset and a normal take 24 bytes.
            if (!ReadBytes(t.Get(), m.count, bytes) || t->GetStride() < 24)
                return nullptr;
            std::vector<float> p = m.positions[0];
            const uint32_t stride = t->GetStride();
            for (uint32_t v = 0; v < m.count; ++v) {
                float d[3];
                std::memcpy(d, &bytes[v * stride], 12);
                for (int k = 0; k < 3; ++k)
                    p[v * 3 + uint32_t(k)] += d[k];
            }
            m.positions.push_back(std::move(p));
        }
    }

    // Pointers into m.positions, collected after the last entry was added so that none is moved by
    // a growing list.
    std::vector<const float*> streams;
    for (const std::vector<float>& p : m.positions)
        streams.push_back(p.data());
    const std::vector<uint32_t> working(indices16.begin(), indices16.end());
    float combine, angle;
    Settings(combine, angle);
    gfxShadowBridge bridge;
    const int r = bridge.Run(streams.data(), int(streams.size()), m.count, working.data(),
                             uint32_t(working.size()), combine, angle);
    // Only this outcome is reported here; the bridge has already reported the others itself.
    if (r == gfxShadowBridge::kTooManyVertices)
        COR_REPORT(kSource, corLevelError,
                   "Shadow volume of %d verts, %d faces needs more than 65535 verts, left without one", int(m.count),
                   int(indices16.size() / 3));
    if (r != gfxShadowBridge::kBuilt)
        return nullptr;

    const std::vector<uint32_t>& from = bridge.GetSources();
    const std::vector<float>& normals = bridge.GetNormals();
    // The normals of one output vertex stand together, stream after stream: with a base and two
    // targets that is 9 floats, and the second target's normal starts at float 6.
    const size_t perVertex = streams.size() * 3;
    std::vector<uint16_t> out(bridge.GetIndices().begin(), bridge.GetIndices().end());
    COR_REPORT(kSource, corLevelInfo, "After adding degenerate quads at sharp edges: %d verts, %d faces",
               int(from.size()), int(out.size() / 3));
    std::vector<uint32_t> order;
    if (!CacheOrder(out, uint32_t(from.size()), order)) {
        // Without the optimiser the volume keeps the bridge's own order, expressed as an order
        // that maps each vertex to itself, so the code below needs no second path.
        order.resize(from.size());
        for (size_t v = 0; v < order.size(); ++v)
            order[v] = uint32_t(v);
    }
    const uint32_t n = uint32_t(order.size());
    // Three numberings meet here: `v` is the final vertex, order[v] the bridge's vertex, and
    // from[order[v]] the vertex of the source piece. Normals are looked up by the second,
    // positions and offsets by the third.
    auto normalOf = [&](uint32_t v, size_t stream) { return &normals[order[v] * perVertex + stream * 3]; };

    gfxGeometryPiece* volume = piece->Clone();
    // Relies on Clone returning the same class as the source, which the dynamic_cast at the top
    // has established as a morphed piece.
    auto* result = static_cast<gfxGeometryPieceMorphed*>(volume);
    volume->SetFlags(gfxPiecePickTreeDisabled | gfxPieceNotPickable | gfxPieceNoVisNormals);
    volume->GetEffect().Load(assId("LumShadowProjection.fx"));
    gfxVertexBuffer baseOut;
    std::vector<gfxVertexBuffer> targetsOut;
    if (packed) {
        // The piece's own layout; every normal slot takes its target's face normal.
        std::vector<uint8_t> bytes(size_t(n) * m.stride);
        for (uint32_t v = 0; v < n; ++v) {
            uint8_t* at = &bytes[size_t(v) * m.stride];
            const uint32_t src = from[order[v]];
            // The whole source vertex is copied first, so that tags, offsets and any other
            // elements carry over; then only the normals are overwritten.
            std::memcpy(at, &m.base[src * m.stride], m.stride);
            std::memcpy(at + normalElement->Offset, normalOf(v, 0), 12);
            for (int s = 0; s < slots; ++s) {
                const uint8_t tag = at[tagElement->Offset + uint32_t(s)];
                auto it = std::find(m.tags.begin(), m.tags.end(), tag);
                // Stream 0 is the rest pose, hence the + 1 for a tag that was found and 0 for one
                // that was not.
                const size_t stream = it == m.tags.end() ? 0 : size_t(it - m.tags.begin()) + 1;
                std::memcpy(at + normalElement->Offset + 12u * uint32_t(s + 1), normalOf(v, stream), 12);
            }
        }
        baseOut = MakeSlice(decl, n, bytes);
    } else {
        const D3DVERTEXELEMENT9 layout[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}};
        effVertexDecl pair;
        pair.SetElements(2, layout);
        std::vector<uint8_t> bytes(size_t(n) * 24);
        for (uint32_t v = 0; v < n; ++v) {
            basePosition(from[order[v]], reinterpret_cast<float*>(&bytes[size_t(v) * 24]));
            std::memcpy(&bytes[size_t(v) * 24 + 12], normalOf(v, 0), 12);
        }
        baseOut = MakeSlice(pair, n, bytes);
        // `bytes` is reused for each target, as position and normal together overwrite all 24
        // bytes of every vertex. The offsets are copied unchanged, still relative to the base
        // position.
        for (size_t t = 0; t < m.targets.size(); ++t) {
            const uint32_t stride = morphed->GetTargetStreams()[t]->GetStride();
            for (uint32_t v = 0; v < n; ++v) {
                std::memcpy(&bytes[size_t(v) * 24], &m.targets[t][from[order[v]] * stride], 12);
                std::memcpy(&bytes[size_t(v) * 24 + 12], normalOf(v, t + 1), 12);
            }
            targetsOut.push_back(MakeSlice(pair, n, bytes));
            // Clearing the base makes one failed target fail the whole volume through the single
            // test below.
            if (!targetsOut.back().IsValid())
                baseOut.Clear();
        }
    }
    gfxIndexBuffer index;
    if (!baseOut.IsValid() || index.Create(uint32_t(out.size()), kVolumeFlags, nullptr) < 0 ||
        index.SetData(out.data(), uint32_t(out.size())) < 0) {
        delete volume;
        return nullptr;
    }
    volume->GetStream(1).Clear();
    // The clone's target streams match the source's vertices, so they must be replaced. For a
    // packed piece the new list is empty, as its targets live in the base vertex.
    result->GetTargetStreams() = std::move(targetsOut);
    // The weights per vertex are kept from the source, since they give the number of slots in the
    // packed form.
    volume->SetGeometry(baseOut.Get(), index.Get(), int(out.size() / 3), gfxFaceTriList,
                        piece->GetNumWeightsPerVertex());
    return volume;
}
