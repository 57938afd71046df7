/*
 * Builds extra pieces that make a mesh's vertex normals, its open edges and the parts of a shadow
 * volume visible. The normals path copies a piece, writes each vertex twice and draws the pairs as
 * lines; further pieces can then be appended to the same line list. The two caches work on indices
 * instead: they lock a piece's buffers, sort its edges or triangles into index lists, and turn
 * each list into a clone that draws it with one of the cache's effects. Each cache's Build
 * prepares those effects, so it belongs before the first Submit. Submit then compares the
 * remembered buffers with the current ones, rebuilds on a difference, and passes the current
 * transform, skeleton and light triage on to the derived pieces.
 */
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxToolVisPieces.h"
#include "compat/d3d9/d3d9.h"

#include <cmath>
#include <cstring>

namespace {

// Position, normal and a single float of texture coordinate, which FillPairs sets to 0 or 1 to
// tell a line's base from its tip.
constexpr uint32_t kNormalsFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0);

// Relies on list, strip and fan having consecutive face type values in that order.
bool IsTriangleType(int faceType) { return faceType >= gfxFaceTriList && faceType <= gfxFaceTriFan; }

// Index-entry steps of a triangle's corners by face type.
bool Steps(int faceType, int& a, int& b, int& c)
{
    // Corner k of triangle t sits at entry t * step + k. Triangle 2 therefore reads entries 6, 7,
    // 8 in a list, 2, 3, 4 in a strip and 0, 3, 4 in a fan, whose first corner stays at entry 0.
    switch (faceType) {
    case gfxFaceTriList:
        a = b = c = 3;
        return true;
    case gfxFaceTriStrip:
        a = b = c = 1;
        return true;
    case gfxFaceTriFan:
        a = 0;
        b = c = 1;
        return true;
    default:
        return false;
    }
}

bool Near(const float* p, const float* q)
{
    // The tolerance holds for each axis separately, so this is a box test and not a distance. A
    // NaN coordinate fails the comparison and counts as not near.
    return std::fabs(p[0] - q[0]) <= 0.000001f && std::fabs(p[1] - q[1]) <= 0.000001f &&
           std::fabs(p[2] - q[2]) <= 0.000001f;
}

// A copy of `source` drawing `indices` as `faceType` with `effect`; null
// when empty or the buffer cannot be made.
gfxGeometryPiece* DerivedPiece(gfxGeometryPiece& source, const std::vector<uint16_t>& indices, int faceType,
                               const effEffect& effect)
{
    // An empty list is an ordinary result, such as a closed mesh without open edges; callers store
    // the null and skip it when drawing.
    if (indices.empty())
        return nullptr;
    // The clone belongs to the caller, who deletes it; on a buffer failure below it is deleted
    // here.
    gfxGeometryPiece* n = source.Clone();
    if (!n)
        return nullptr;
    n->SetFlags(gfxPieceRefreshPending | gfxPieceNoVisNormals);
    n->GetEffect() = effect;
    n->RefreshDeformation();
    gfxIndexBuffer buffer;
    // The new buffer is complete before the clone's geometry is touched, so a failure only has the
    // clone to dispose of.
    if (buffer.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr) < 0 ||
        buffer.SetData(indices.data(), uint32_t(indices.size())) < 0) {
        delete n;
        return nullptr;
    }
    n->GetIndexBuffer().Clear();
    // Callers pass a line list or a triangle list, so 12 indices make 6 lines or 4 triangles.
    // Strips and fans have already been unrolled into separate triangles by then.
    const int per = faceType == gfxFaceLineList ? 2 : 3;
    // Only the indices are replaced. Their values are vertex numbers of `source`, so they are
    // valid only over the vertices of that piece.
    n->SetGeometry(nullptr, buffer.Get(), int(indices.size()) / per, faceType, source.GetNumWeightsPerVertex());
    return n;
}

} // namespace

float gfxVisNormalLineLength(float radius)
{
    // Radius 10 gives ln 10 + 1 = 3.30 and a length of about 0.165; radius 0.1 gives -1.30, which
    // is raised to 0.1 for a length of 0.005.
    float l = std::log(radius) + 1.0f;
    // Written as a negated comparison so that the NaN from a negative radius also ends at 0.1, as
    // does the minus infinity from radius 0.
    if (!(l > 0.1f))
        l = 0.1f;
    return 0.05f * l;
}

bool gfxVisCollectOpenEdges(int faceType, int numFaces, const uint16_t* indices, uint32_t entryCount,
                            std::vector<uint16_t>& out)
{
    // Edges are written only after all the triangles have been read, so `out` stays empty whenever
    // false is returned.
    out.clear();
    int a, b, c;
    if (!Steps(faceType, a, b, c))
        return false;
    std::unordered_map<uint32_t, int> uses(100);
    // An unordered_map has no dependable iteration order; this list keeps the edges in the order
    // they were first seen.
    std::vector<uint32_t> order;
    auto corner = [&](uint32_t entry) -> uint32_t { return indices ? indices[entry] : entry; };
    for (int t = 0; t < numFaces; ++t) {
        const uint32_t e[3] = {uint32_t(t) * uint32_t(a), uint32_t(t) * uint32_t(b) + 1,
                               uint32_t(t) * uint32_t(c) + 2};
        // The first corner needs no test: its entry is below the second's for each of the three
        // face types.
        if (e[2] >= entryCount || e[1] >= entryCount)
            return false;
        const uint32_t v[3] = {corner(e[0]), corner(e[1]), corner(e[2])};
        for (int k = 0; k < 3; ++k) {
            // Sorting the two ends makes neighbours that walk a shared edge in opposite directions
            // count the same edge.
            uint32_t lo = v[k], hi = v[(k + 1) % 3];
            if (lo > hi)
                std::swap(lo, hi);
            // Both ends share one 32-bit key, the smaller in the high half: edge 7-3 becomes
            // 0x00030007.
            const uint32_t key = (lo << 16) | (hi & 0xFFFF);
            if (uses[key]++ == 0)
                order.push_back(key);
        }
    }
    for (uint32_t key : order) {
        // Triangles 0,1,2 and 2,1,3 use edge 1-2 twice, so it is dropped and the result is 0,1,
        // 0,2, 1,3, 2,3. An edge used three or more times is kept as well, and written once.
        if (uses[key] == 2)
            continue;
        out.push_back(uint16_t(key >> 16));
        out.push_back(uint16_t(key & 0xFFFF));
    }
    return true;
}

namespace {

// The skinned copy's layout: the position with one stored weight, or two
// when the piece stores more than one, the four index bytes, the normal
// and the one-float end mark.
effVertexDecl SkinnedNormalsLayout(const gfxVertexBufferImpl& source)
{
    const D3DVERTEXELEMENT9* weights = source.GetDeclaration().FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const bool two = weights && weights->Type >= D3DDECLTYPE_FLOAT2 && weights->Type <= D3DDECLTYPE_FLOAT4;
    // D3DFVF_LASTBETA_UBYTE4 turns the last beta into the index bytes, so XYZB2 leaves one float
    // weight and XYZB3 leaves two.
    return effVertexDecl((two ? D3DFVF_XYZB3 : D3DFVF_XYZB2) | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1 |
                         D3DFVF_TEXCOORDSIZE1(0));
}

// Every vertex of `buffer` twice in a row: vertex i becomes 2i and 2i + 1,
// so a target still lines up with the doubled base. False when a buffer
// cannot be made or read.
bool DoubleVertices(gfxVertexBuffer& buffer)
{
    gfxVertexBufferImpl* source = buffer.Get();
    // Nothing to double (a target the morph passes over anyway).
    if (!source || source->GetCount() == 0)
        return true;
    const uint32_t count = source->GetCount(), stride = source->GetStride();
    // Keeps 2 * count within a signed 32-bit range.
    if (count > 0x7FFFFFFFu / 2)
        return false;
    gfxVertexBuffer doubled;
    if (doubled.Create(source->GetDeclaration(), 2 * count, gfxBufferManaged, nullptr) < 0)
        return false;
    const uint8_t* from = source->Lock(0, count, D3DLOCK_READONLY);
    if (!from)
        return false;
    uint8_t* to = doubled->Lock(0, 2 * count, 0);
    if (!to) {
        source->Unlock();
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(to + size_t(2 * i) * stride, from + size_t(i) * stride, stride);
        std::memcpy(to + size_t(2 * i + 1) * stride, from + size_t(i) * stride, stride);
    }
    source->Unlock();
    doubled->Unlock();
    // The handle changes over only after the whole copy is done; each failure above returns with
    // `buffer` still on its old vertices.
    buffer = doubled;
    return true;
}

// Source vertices 0 .. count - 1 as pairs from vertex `first` of `stream`:
// copied by semantic into the back half of the range, then spread from the
// front, vertex i becoming first + 2i (texture coordinate 0) and
// first + 2i + 1 (1). False when the copy or the lock fails.
bool FillPairs(gfxVertexBuffer& stream, uint32_t first, const gfxVertexBuffer& source, uint32_t count)
{
    // The range from `first` must have room for 2 * count vertices. Copying by semantic lets
    // source and stream have different layouts, which a plain byte copy could not.
    if (stream.CopyWithSemantics(source, first + count, nullptr, 0) < 0)
        return false;
    const uint32_t stride = stream->GetStride();
    const D3DVERTEXELEMENT9* tex = stream->GetDeclaration().FindElement(0, D3DDECLUSAGE_TEXCOORD);
    uint8_t* bytes = stream->Lock(first, 2 * count, 0);
    // The lock may have succeeded although the layout has no texture coordinate, so it is released
    // only when it was really taken.
    if (!bytes || !tex) {
        if (bytes)
            stream->Unlock();
        return false;
    }
    // Front to back: vertex i's pair never reaches a source vertex still unread.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* base = bytes + size_t(2 * i) * stride;
        // With count 3 the sources lie in slots 3, 4, 5: slot 3 fills 0 and 1, slot 4 fills 2 and
        // 3, slot 5 fills 4 and 5. Slots 3 to 5 are overwritten only once they have been read;
        // going from back to front would lose slot 4 before its turn.
        std::memmove(base, bytes + size_t(count + i) * stride, stride);
        std::memcpy(base + stride, base, stride);
        const float zero = 0.0f, one = 1.0f;
        // The coordinates are written last because the vertex copies above overwrite the whole
        // stride, this element included.
        std::memcpy(base + tex->Offset, &zero, sizeof zero);
        std::memcpy(base + stride + tex->Offset, &one, sizeof one);
    }
    stream->Unlock();
    return true;
}

} // namespace

gfxGeometryPiece* gfxVisBuildNormalsPiece(gfxGeometryPiece* piece, int boneCount)
{
    if (!piece || !piece->GetStream(0).Get())
        return nullptr;
    const uint32_t v = uint32_t(piece->GetNumVertices());
    // Two vertices are made from each source vertex, so the limit is half the signed 32-bit range.
    if (v == 0 || v > 0x7FFFFFFFu / 2)
        return nullptr;
    effEffect local;
    local.Load(assId("LumVisibleNormal.fx"));
    // The line length comes from the radius, so stale bounds have to be renewed before it is read.
    if (piece->BoundsDirty())
        piece->UpdateBounds();
    const float length = gfxVisNormalLineLength(piece->GetBounds().GetRadius());
    local.SetNamedValue("LineLength", length);
    const float lineColor[4] = {0.5f, 1.0f, 0.5f, 1.0f};
    local.SetVector("LineColor", lineColor);

    // A copy of the piece's own class, so that the lines are deformed as the
    // piece is: skinned ones follow the bones, morphed ones the weights.
    gfxGeometryPiece* n = nullptr;
    gfxGeometryPieceMorphed* morphed = nullptr;
    bool morphOnProcessor = false;
    effVertexDecl layout(kNormalsFVF);
    auto* skinnedSource = dynamic_cast<gfxGeometryPieceSkinned*>(piece);
    auto* morphedSource = dynamic_cast<gfxGeometryPieceMorphed*>(piece);
    // The cast also accepts derived classes, so the tag is compared too; a piece whose tag is
    // neither of the two is copied as a plain gfxGeometryPiece.
    if (skinnedSource && piece->GetTypeTag() == gfxGeometryPieceSkinned::kTag) {
        auto* skinned = new gfxGeometryPieceSkinned(*skinnedSource);
        // Skinning mode is chosen only if the bones fit the device's matrix array; the copy gets
        // the skinned layout either way, so its weights and indices are kept.
        if (boneCount <= effDeviceServices::Get().settings.MatrixArraySize)
            local.SetTransformMode(TM_SKINNING);
        layout = SkinnedNormalsLayout(*piece->GetStream(0).Get());
        skinned->SetFlags(gfxPieceBoundsDirty);
        n = skinned;
    } else if (morphedSource && piece->GetTypeTag() == gfxGeometryPieceMorphed::kTag) {
        morphed = new gfxGeometryPieceMorphed(*morphedSource);
        // A refused morphing mode is remembered, because the copy then needs processor morphing
        // prepared once its doubled stream is in place.
        morphOnProcessor = local.SetTransformMode(TM_MORPHING) < 0;
        n = morphed;
        if (morphed->HasPackedTargets()) {
            // Packed targets are elements of the vertex itself. Adding them to the layout lets
            // FillPairs carry them over and double them with the rest.
            layout.AddMorphElements(piece->GetNumWeightsPerVertex());
        } else {
            for (gfxVertexBuffer& target : morphed->GetTargetStreams())
                if (!DoubleVertices(target)) {
                    delete n;
                    return nullptr;
                }
        }
    } else {
        n = new gfxGeometryPiece(*piece);
    }
    n->SetSkeleton(piece->GetSkeleton());
    n->SetTransform(piece->GetTransform()); // rebinds a stale bone first
    n->SetFlags(gfxPieceRefreshPending | gfxPieceNoVisNormals);
    n->GetEffect() = local;
    n->GetEffect().Share();

    gfxVertexBuffer stream;
    // FillPairs needs the layout to contain a texture coordinate, which both the plain and the
    // skinned layout provide.
    if (stream.Create(layout, 2 * v, gfxBufferManaged, nullptr) < 0 || !FillPairs(stream, 0, piece->GetStream(0), v)) {
        delete n;
        return nullptr;
    }
    // The lines are drawn without indices: line i takes vertices 2i and 2i + 1, just as FillPairs
    // lays them out, so v vertices give v lines.
    n->GetIndexBuffer().Clear();
    // A second stream holds one entry per source vertex: it cannot go with
    // the doubled first.
    n->GetStream(1).Clear();
    // This comes after the transform and effect are set and before any processor morphing is
    // prepared, since that preparation depends on the new vertex count.
    n->SetGeometry(stream.Get(), nullptr, int(v), gfxFaceLineList, piece->GetNumWeightsPerVertex());
    // A processor-morphed copy's own buffers were made for the source's
    // vertex count: they are made again for the doubled stream.
    if (morphed && (morphOnProcessor || morphed->IsSoftwareMorphed()) && morphed->PrepareForSoftwareMorphing() < 0) {
        delete n;
        return nullptr;
    }
    return n;
}

int gfxVisAppendNormals(gfxGeometryPiece* piece, gfxGeometryPiece* normals)
{
    if (!piece || !normals || !piece->GetStream(0).Get() || !normals->GetStream(0).Get())
        return -1;
    auto* morphed = dynamic_cast<gfxGeometryPieceMorphed*>(normals);
    // Target buffers hold one entry per vertex the lines had: they cannot
    // follow vertices of another piece.
    if (morphed && !morphed->HasPackedTargets() && !morphed->GetTargetStreams().empty())
        return -1;
    gfxVertexBufferImpl* old = normals->GetStream(0).Get();
    const uint32_t have = old->GetCount(), add = uint32_t(piece->GetNumVertices());
    if (add == 0)
        return 0;
    // Written as a division so the test itself cannot overflow; it keeps have + 2 * add within a
    // signed 32-bit range.
    if (add > (0x7FFFFFFFu - have) / 2)
        return -1;
    gfxVertexBuffer stream;
    // The old lines and the new ones go into a fresh stream with the old layout. Until SetGeometry
    // below, a failure leaves `normals` drawing its former stream.
    if (stream.Create(old->GetDeclaration(), have + 2 * add, gfxBufferManaged, nullptr) < 0)
        return -1;
    // A stream without vertices is not locked, and the new pairs then start at vertex 0.
    const uint8_t* from = have ? old->Lock(0, have, D3DLOCK_READONLY) : nullptr;
    if (have && !from)
        return -1;
    const int written = have ? stream.SetData(from, have, 0) : 0;
    if (have)
        old->Unlock();
    // The new pairs start right after the old vertices: with 6 old vertices and 2 added ones,
    // slots 6 to 9 are filled, and 3 lines become 5.
    if (written < 0 || !FillPairs(stream, have, piece->GetStream(0), add))
        return -1;
    normals->SetGeometry(stream.Get(), nullptr, normals->GetNumFaces() + int(add), gfxFaceLineList,
                         normals->GetNumWeightsPerVertex());
    normals->SetFlags(gfxPieceRefreshPending);
    // A processor-morphed copy's output was made for the old count.
    if (morphed && morphed->IsSoftwareMorphed())
        return morphed->PrepareForSoftwareMorphing() < 0 ? -1 : 0;
    return 0;
}

// ---- edge ghost ----

gfxVisEdgeGhostCache::~gfxVisEdgeGhostCache()
{
    // The map owns the edge pieces but not the source pieces, which serve only as keys.
    for (auto& e : m_pieces)
        delete e.second.edges;
    m_pieces.clear();
    m_effect.Release();
}

int gfxVisEdgeGhostCache::Build()
{
    static const gfxVisColor kBlack = {"MatDiffuse", {0.0f, 0.0f, 0.0f, 1.0f}};
    // A failed load is reported as -1, yet the values are still set and the effect still shared.
    int result = m_effect.Load(assId("LumToolMaterialNoMap.fx")) < 0 ? -1 : 0;
    m_effect.SetNamedValue("DepthBias", 0.001f);
    m_effect.SetNamedValue("GhostAlpha", 0.1f);
    m_effect.SetVector("MatDiffuse", kBlack.value);
    m_effect.SetVector("MatSpecular", kBlack.value);
    const float emissive[4] = {1.0f, 0.4f, 0.4f, 1.0f};
    m_effect.SetVector("MatEmissive", emissive);
    m_effect.Share();
    return result;
}

gfxVisEdgeGhostCache::Entry gfxVisEdgeGhostCache::Describe(gfxGeometryPiece& piece)
{
    Entry e;
    e.stream = piece.GetStream(0).Get();
    e.indices = piece.GetIndexBuffer().Get();
    // The stamp shows a change inside a vertex buffer whose address has stayed the same. The
    // stored addresses are only compared, never followed.
    e.stamp = piece.GetStream(0).IsValid() ? piece.GetStream(0)->GetChangeStamp() : 0;
    e.faces = piece.GetNumFaces();
    return e;
}

gfxGeometryPiece* gfxVisEdgeGhostCache::MakeEdgePiece(gfxGeometryPiece& piece)
{
    if (!IsTriangleType(piece.GetFaceType()) || piece.GetNumFaces() <= 0)
        return nullptr;
    std::vector<uint16_t> edges;
    gfxIndexBuffer& source = piece.GetIndexBuffer();
    // An index buffer that exists but is empty is treated like none: the corners are then the
    // vertex numbers, bounded by the vertex count.
    if (source.IsValid() && source.GetCount() > 0) {
        const uint16_t* indices = source->Lock(0, source.GetCount(), D3DLOCK_READONLY);
        if (!indices)
            return nullptr;
        const bool ok = gfxVisCollectOpenEdges(piece.GetFaceType(), piece.GetNumFaces(), indices, source.GetCount(),
                                               edges);
        // Unlocks before the result is looked at, so the buffer is released on failure too.
        source->Unlock();
        if (!ok)
            return nullptr;
    } else if (!gfxVisCollectOpenEdges(piece.GetFaceType(), piece.GetNumFaces(), nullptr,
                                       uint32_t(piece.GetNumVertices()), edges)) {
        return nullptr;
    }
    if (edges.empty())
        return nullptr;
    return DerivedPiece(piece, edges, gfxFaceLineList, m_effect);
}

gfxGeometryPiece* gfxVisEdgeGhostCache::Find(gfxGeometryPiece* piece) const
{
    // Looks up by address alone and does not compare buffers, so until the next Submit the result
    // may still show the piece's earlier geometry.
    auto found = m_pieces.find(piece);
    return found == m_pieces.end() ? nullptr : found->second.edges;
}

void gfxVisEdgeGhostCache::Evict(gfxGeometryPiece* piece)
{
    // The pointer is only a key here and is not followed. A pointer obtained earlier from Find
    // dangles after this.
    auto found = m_pieces.find(piece);
    if (found == m_pieces.end())
        return;
    delete found->second.edges;
    m_pieces.erase(found);
}

int gfxVisEdgeGhostCache::Submit(gfxDisplayList* list, gfxGeometryPiece* piece)
{
    if (!piece)
        return 0;
    const Entry now = Describe(*piece);
    auto found = m_pieces.find(piece);
    if (found != m_pieces.end() && (found->second.stream != now.stream || found->second.indices != now.indices ||
                                    found->second.stamp != now.stamp || found->second.faces != now.faces)) {
        delete found->second.edges;
        // The stale entry has to go first, because emplace does not replace an entry whose key is
        // already present.
        m_pieces.erase(found);
        found = m_pieces.end();
    }
    if (found == m_pieces.end()) {
        Entry e = now;
        // A null result is stored as well, so a closed mesh is not searched again at each Submit,
        // but only after its description changes or it is evicted.
        e.edges = MakeEdgePiece(*piece);
        found = m_pieces.emplace(piece, e).first;
    }
    gfxGeometryPiece* edges = found->second.edges;
    if (!edges)
        return 0;
    // Borrowed from the piece as it stands now, never from the one first seen here.
    edges->SetSkeleton(piece->GetSkeleton());
    edges->SetTransform(piece->GetTransform());
    edges->SetLightTriage(piece->GetLightTriage());
    return edges->Submit(list);
}

bool gfxVisSplitDegenerateTriangles(int faceType, int numFaces, const uint16_t* indices, uint32_t entryCount,
                                    const float* positions, uint32_t positionStride, uint32_t vertexCount,
                                    std::vector<uint16_t>& proper, std::vector<uint16_t>& degenerate)
{
    // Both lists receive whole triangles, three indices each, whatever the source face type. When
    // false is returned they may hold the triangles sorted so far, so the caller must discard
    // them.
    proper.clear();
    degenerate.clear();
    int a, b, c;
    if (!Steps(faceType, a, b, c) || !positions)
        return false;
    // Positions are stepped in floats: a stride of 32 bytes is 8 floats, so vertex 3 starts at
    // float 24. The byte stride must be a multiple of sizeof(float), which Fill checks beforehand.
    const size_t stride = positionStride / sizeof(float);
    for (int t = 0; t < numFaces; ++t) {
        const uint32_t e[3] = {uint32_t(t) * uint32_t(a), uint32_t(t) * uint32_t(b) + 1,
                               uint32_t(t) * uint32_t(c) + 2};
        if (e[1] >= entryCount || e[2] >= entryCount)
            return false;
        uint16_t v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = indices ? indices[e[k]] : uint16_t(e[k]);
            // Index values are used to read positions here, so each one is tested before a pointer
            // is formed from it. gfxVisCollectOpenEdges only compares the numbers and needs no
            // such test.
            if (v[k] >= vertexCount)
                return false;
        }
        const float* p0 = positions + v[0] * stride;
        const float* p1 = positions + v[1] * stride;
        const float* p2 = positions + v[2] * stride;
        // One near pair of corners is enough for the degenerate list. A repeated index such as
        // 4,5,5, common where strips are joined, goes there because the two corners share one
        // position.
        std::vector<uint16_t>& into = (!Near(p0, p1) && !Near(p2, p0) && !Near(p2, p1)) ? proper : degenerate;
        into.insert(into.end(), v, v + 3);
    }
    return true;
}

// ---- shadow-volume view ----

gfxVisShadowVolumeCache::~gfxVisShadowVolumeCache()
{
    for (auto& e : m_pieces)
        Free(e.second);
    m_pieces.clear();
}

void gfxVisShadowVolumeCache::Free(Record& r)
{
    delete r.faces;
    delete r.degenerate;
    delete r.edges;
    // Clearing the pointers leaves a record that can be freed again without harm.
    r.faces = r.degenerate = r.edges = nullptr;
}

int gfxVisShadowVolumeCache::Build()
{
    const float black[4] = {0, 0, 0, 1}, edge[4] = {1.0f, 0.2f, 0.2f, 1.0f};
    const float green[4] = {0, 1, 0, 0.5f}, blue[4] = {0, 0, 1, 0.5f};
    // One failed load makes the result -1, but the remaining effects are still loaded and set up.
    int result = m_edgeEffect.Load(assId("LumToolMaterialNoMap.fx")) < 0 ? -1 : 0;
    m_edgeEffect.SetNamedValue("DepthBias", 0.001f);
    m_edgeEffect.SetNamedValue("GhostAlpha", 0.1f);
    m_edgeEffect.SetVector("MatDiffuse", black);
    m_edgeEffect.SetVector("MatSpecular", black);
    m_edgeEffect.SetVector("MatEmissive", edge);
    m_edgeEffect.Share();
    // Proper and degenerate triangles use the same effect file and differ only in colour, green
    // for the first and blue for the second.
    const std::pair<effEffect*, const float*> faces[] = {{&m_faceEffect, green}, {&m_degenerateEffect, blue}};
    for (const auto& f : faces) {
        if (f.first->Load(assId("LumVisibleShadowVolume.fx")) < 0)
            result = -1;
        f.first->SetVector("SolidColor", f.second);
        f.first->SetVector("WireColor", f.second);
        f.first->Share();
    }
    return result;
}

const gfxVisShadowVolumeCache::Record* gfxVisShadowVolumeCache::Find(gfxGeometryPiece* shadow) const
{
    auto found = m_pieces.find(shadow);
    // The pointer leads into the map. Adding other records does not move it, but it dangles once
    // Submit drops this record as stale.
    return found == m_pieces.end() ? nullptr : &found->second;
}

void gfxVisShadowVolumeCache::Fill(Record& r, gfxGeometryPiece& shadow)
{
    // Noted before any early return: a shadow that cannot be processed keeps a record with null
    // pieces, and is tried again only when its stream or stamp changes.
    r.stream = shadow.GetStream(0).Get();
    r.stamp = shadow.GetStream(0).IsValid() ? shadow.GetStream(0)->GetChangeStamp() : 0;
    gfxVertexBufferImpl* stream = shadow.GetStream(0).Get();
    if (!stream || !IsTriangleType(shadow.GetFaceType()) || shadow.GetNumFaces() <= 0)
        return;
    const D3DVERTEXELEMENT9* position = stream->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION);
    // The positions are read through a float pointer stepped in whole floats, so both the stride
    // and the position's offset must be multiples of sizeof(float).
    if (!position || stream->GetStride() % sizeof(float) != 0 || position->Offset % sizeof(float) != 0)
        return;
    const uint32_t vertices = stream->GetCount();
    const uint8_t* bytes = stream->Lock(0, vertices, D3DLOCK_READONLY);
    if (!bytes)
        return;
    gfxIndexBuffer& index = shadow.GetIndexBuffer();
    const bool indexed = index.IsValid() && index.GetCount() > 0;
    const uint16_t* indices = indexed ? index->Lock(0, index.GetCount(), D3DLOCK_READONLY) : nullptr;
    std::vector<uint16_t> proper, degenerate, edges;
    // Null indices are normal for a piece without an index buffer, but mean a failed lock for an
    // indexed one.
    bool ok = !indexed || indices;
    if (ok) {
        const uint32_t entries = indexed ? index.GetCount() : vertices;
        // Both passes must succeed, as a shadow is shown with all its parts or not at all when its
        // buffers are inconsistent.
        ok = gfxVisSplitDegenerateTriangles(shadow.GetFaceType(), shadow.GetNumFaces(), indices, entries,
                                            reinterpret_cast<const float*>(bytes + position->Offset),
                                            stream->GetStride(), vertices, proper, degenerate) &&
             gfxVisCollectOpenEdges(shadow.GetFaceType(), shadow.GetNumFaces(), indices, entries, edges);
    }
    // Both locks are released on success and failure alike, before the clones are made; by then
    // the results are in the local vectors.
    if (indices)
        index->Unlock();
    stream->Unlock();
    if (!ok)
        return;
    // Each piece is null if its list is empty or its buffer fails, independently of the other two.
    r.edges = DerivedPiece(shadow, edges, gfxFaceLineList, m_edgeEffect);
    r.faces = DerivedPiece(shadow, proper, gfxFaceTriList, m_faceEffect);
    r.degenerate = DerivedPiece(shadow, degenerate, gfxFaceTriList, m_degenerateEffect);
}

int gfxVisShadowVolumeCache::Submit(gfxDisplayList* list, gfxGeometryPiece* shadow)
{
    if (!shadow)
        return 0;
    auto found = m_pieces.find(shadow);
    const void* stream = shadow->GetStream(0).Get();
    const uint32_t stamp = shadow->GetStream(0).IsValid() ? shadow->GetStream(0)->GetChangeStamp() : 0;
    if (found != m_pieces.end() && (found->second.stream != stream || found->second.stamp != stamp)) {
        Free(found->second);
        m_pieces.erase(found);
        found = m_pieces.end();
    }
    if (found == m_pieces.end()) {
        // An empty record is inserted first and filled in place, so it remains even if Fill
        // returns early.
        found = m_pieces.emplace(shadow, Record()).first;
        Fill(found->second, *shadow);
    }
    int result = 0;
    for (gfxGeometryPiece* p : {found->second.edges, found->second.faces, found->second.degenerate}) {
        if (!p)
            continue;
        // The derived pieces outlive a single frame's pose, so these are taken again from the
        // shadow at each Submit, without a rebuild.
        p->SetSkeleton(shadow->GetSkeleton());
        p->SetTransform(shadow->GetTransform());
        p->SetLightTriage(shadow->GetLightTriage());
        const int r = p->Submit(list);
        // A failure does not stop the remaining pieces; the last negative code is the one
        // returned.
        if (r < 0)
            result = r;
    }
    return result;
}
