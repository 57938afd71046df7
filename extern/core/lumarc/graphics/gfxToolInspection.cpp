#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxToolVisPieces.h"
#include "compat/d3d9/d3d9.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kNormalsFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0);

bool IsTriangleType(int faceType) { return faceType >= gfxFaceTriList && faceType <= gfxFaceTriFan; }

} // namespace

float gfxVisNormalLineLength(float radius)
{
    float l = std::log(radius) + 1.0f;
    if (!(l > 0.1f))
        l = 0.1f;
    return 0.05f * l;
}

bool gfxVisCollectOpenEdges(int faceType, int numFaces, const uint16_t* indices, uint32_t entryCount,
                            std::vector<uint16_t>& out)
{
    out.clear();
    int a, b, c;
    switch (faceType) {
    case gfxFaceTriList:
        a = b = c = 3;
        break;
    case gfxFaceTriStrip:
        a = b = c = 1;
        break;
    case gfxFaceTriFan:
        a = 0;
        b = c = 1;
        break;
    default:
        return false;
    }
    std::unordered_map<uint32_t, int> uses(100);
    std::vector<uint32_t> order;
    auto corner = [&](uint32_t entry) -> uint32_t { return indices ? indices[entry] : entry; };
    for (int t = 0; t < numFaces; ++t) {
        const uint32_t e[3] = {uint32_t(t) * uint32_t(a), uint32_t(t) * uint32_t(b) + 1,
                               uint32_t(t) * uint32_t(c) + 2};
        if (e[2] >= entryCount || e[1] >= entryCount)
            return false;
        const uint32_t v[3] = {corner(e[0]), corner(e[1]), corner(e[2])};
        for (int k = 0; k < 3; ++k) {
            uint32_t lo = v[k], hi = v[(k + 1) % 3];
            if (lo > hi)
                std::swap(lo, hi);
            const uint32_t key = (lo << 16) | (hi & 0xFFFF);
            if (uses[key]++ == 0)
                order.push_back(key);
        }
    }
    for (uint32_t key : order) {
        if (uses[key] == 2)
            continue;
        out.push_back(uint16_t(key >> 16));
        out.push_back(uint16_t(key & 0xFFFF));
    }
    return true;
}

gfxGeometryPiece* gfxVisBuildNormalsPiece(gfxGeometryPiece* piece, int boneCount)
{
    (void)boneCount; // skinned and morphed copies keep their own layouts once those pieces ask for them
    if (!piece)
        return nullptr;
    effEffect local;
    local.Load(assId("LumVisibleNormal.fx"));
    if (piece->BoundsDirty())
        piece->UpdateBounds();
    const float length = gfxVisNormalLineLength(piece->GetBounds().GetRadius());
    local.SetNamedValue("LineLength", length);
    const float lineColor[4] = {0.5f, 1.0f, 0.5f, 1.0f};
    local.SetVector("LineColor", lineColor);

    gfxGeometryPiece* source = piece->GetStream(0).Get() ? piece : nullptr;
    if (!source)
        return nullptr;
    auto* n = new gfxGeometryPiece(*piece);
    n->SetSkeleton(piece->GetSkeleton());
    n->SetTransform(piece->GetTransform()); // rebinds a stale bone first
    n->SetFlags(gfxPieceRefreshPending | gfxPieceNoVisNormals);
    n->GetEffect() = local;
    n->GetEffect().Share();

    const uint32_t v = uint32_t(piece->GetNumVertices());
    const effVertexDecl layout(kNormalsFVF);
    gfxVertexBuffer stream;
    if (v == 0 || v > 0x7FFFFFFFu / 2 || stream.Create(layout, 2 * v, gfxBufferManaged, nullptr) < 0 ||
        stream.CopyWithSemantics(piece->GetStream(0), v, nullptr, 0) < 0) {
        delete n;
        return nullptr;
    }
    const uint32_t stride = stream->GetStride();
    const D3DVERTEXELEMENT9* tex = stream->GetDeclaration().FindElement(0, D3DDECLUSAGE_TEXCOORD);
    uint8_t* bytes = stream->Lock(0, 2 * v, 0);
    if (!bytes || !tex) {
        if (bytes)
            stream->Unlock();
        delete n;
        return nullptr;
    }
    // Front to back: vertex i's pair never reaches a source vertex still unread.
    for (uint32_t i = 0; i < v; ++i) {
        uint8_t* base = bytes + size_t(2 * i) * stride;
        std::memmove(base, bytes + size_t(v + i) * stride, stride);
        std::memcpy(base + stride, base, stride);
        const float zero = 0.0f, one = 1.0f;
        std::memcpy(base + tex->Offset, &zero, sizeof zero);
        std::memcpy(base + stride + tex->Offset, &one, sizeof one);
    }
    stream->Unlock();
    n->GetIndexBuffer().Clear();
    n->GetStream(1).Clear();
    n->SetGeometry(stream.Get(), nullptr, int(v), gfxFaceLineList, piece->GetNumWeightsPerVertex());
    return n;
}

// ---- edge ghost ----

gfxVisEdgeGhostCache::~gfxVisEdgeGhostCache()
{
    for (auto& e : m_pieces)
        delete e.second.edges;
    m_pieces.clear();
    m_effect.Release();
}

int gfxVisEdgeGhostCache::Build()
{
    static const gfxVisColor kBlack = {"MatDiffuse", {0.0f, 0.0f, 0.0f, 1.0f}};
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
    if (source.IsValid() && source.GetCount() > 0) {
        const uint16_t* indices = source->Lock(0, source.GetCount(), D3DLOCK_READONLY);
        if (!indices)
            return nullptr;
        const bool ok = gfxVisCollectOpenEdges(piece.GetFaceType(), piece.GetNumFaces(), indices, source.GetCount(),
                                               edges);
        source->Unlock();
        if (!ok)
            return nullptr;
    } else if (!gfxVisCollectOpenEdges(piece.GetFaceType(), piece.GetNumFaces(), nullptr,
                                       uint32_t(piece.GetNumVertices()), edges)) {
        return nullptr;
    }
    if (edges.empty())
        return nullptr;
    gfxGeometryPiece* n = piece.Clone();
    if (!n)
        return nullptr;
    n->SetFlags(gfxPieceRefreshPending | gfxPieceNoVisNormals);
    n->GetEffect() = m_effect;
    n->RefreshDeformation();
    gfxIndexBuffer lines;
    if (lines.Create(uint32_t(edges.size()), gfxBufferManaged, nullptr) < 0 ||
        lines.SetData(edges.data(), uint32_t(edges.size())) < 0) {
        delete n;
        return nullptr;
    }
    n->GetIndexBuffer().Clear();
    n->SetGeometry(nullptr, lines.Get(), int(edges.size() / 2), gfxFaceLineList, piece.GetNumWeightsPerVertex());
    return n;
}

gfxGeometryPiece* gfxVisEdgeGhostCache::Find(gfxGeometryPiece* piece) const
{
    auto found = m_pieces.find(piece);
    return found == m_pieces.end() ? nullptr : found->second.edges;
}

void gfxVisEdgeGhostCache::Evict(gfxGeometryPiece* piece)
{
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
        m_pieces.erase(found);
        found = m_pieces.end();
    }
    if (found == m_pieces.end()) {
        Entry e = now;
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
