// Operations that rework a piece's vertex and index data: transforming and
// optimising the vertices, view-dependent triangle orders (directional index
// buffers) and the choice among them, and merging compatible pieces.
#include "compat/d3d9/dxerr.h"
#include "compat/d3dx9/d3dx9mesh.h"
#include "lumarc/graphics/gfxBufferLock.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Reworks a piece's geometry on the CPU: buffers are locked, read or rewritten in system memory,
// and unlocked when the lock object leaves its scope. DirectionSet supplies view directions shared
// by BuildDirectionalIndices, which sorts the triangles once per direction into separate index
// buffers, and SelectDirection, which chooses the current one for a view. SortTrianglesForView
// needs those buffers too, since it re-sorts the first of them in place. CanCombineWith compares
// formats and effects, while StoreCombinedPieces checks sizes and joins the data into new buffers.
// Operations that move or replace vertices mark the piece's bounds as stale.
constexpr const char* kSource = "gfxGeometryPiece";
constexpr uint32_t kSkinnedTag = assFourCC('G', 'S', 'K', 'N');
constexpr uint32_t kMorphedTag = assFourCC('G', 'M', 'P', 'H');
constexpr uint32_t kCombinedFlags = gfxBufferManaged;

void ReportD3D(HRESULT hr, const char* message)
{
    COR_REPORT(kSource, corLevelError, "%s - %s\r\n%s", DXGetErrorStringA(hr), DXGetErrorDescriptionA(hr), message);
}

// A direction of a set: the normalised sum of one sphere face's corners,
// then the corners.
struct Direction {
    // Unit length, so BuildDirectionalIndices can scale it by a distance to place its eye point.
    // The corners serve the ray test in SelectDirection.
    matVector3 direction;
    matVector3 corner[3];
};

// Builds a set on its first request and keeps it in a static, so later calls return the same
// vector and an index into it keeps its meaning between building buffers and selecting one. The
// set must be 0 to 3, as nothing is checked here: BuildDirectionalIndices rejects other values and
// SelectDirection clamps them.
const std::vector<Direction>& DirectionSet(int set)
{
    static std::vector<Direction> sets[4];
    static const int kCounts[4] = {4, 8, 20, 32};
    // Sets 0 to 2 ask for the plain solids with 4, 8 and 20 faces. Set 3 starts from the
    // octahedron again but asks for 32 faces, which is each of its 8 faces split into 4.
    static const int kLevels[4] = {gfxSphereBuilder::eTETRAHEDRON, gfxSphereBuilder::eOCTAHEDRON,
                                   gfxSphereBuilder::eICOSAHEDRON, gfxSphereBuilder::eOCTAHEDRON};
    std::vector<Direction>& out = sets[set];
    if (out.empty()) {
        gfxSphereBuilder sphere;
        sphere.SetLevel(kLevels[set]);
        sphere.Build(kCounts[set]);
        const auto* vertices = static_cast<const gfxShapeVertex*>(sphere.GetVertices());
        const uint16_t* indices = sphere.GetIndices();
        for (int f = 0; f < sphere.GetNumFaces(); ++f) {
            Direction d;
            for (int k = 0; k < 3; ++k)
                d.corner[k] = vertices[indices[f * 3 + k]].position;
            d.direction = d.corner[0] + d.corner[1] + d.corner[2];
            d.direction.Normalize();
            out.push_back(d);
        }
    }
    return out;
}

// Finds an element whose first 12 bytes can be read and written as three floats. Elements outside
// stream 0 or in another format, packed ones included, give null, and callers then skip the
// element or give up. For a four-float element the fourth value is left untouched by WriteTriple.
const D3DVERTEXELEMENT9* FloatTriple(const effVertexDecl& declaration, int usage, int usageIndex)
{
    const D3DVERTEXELEMENT9* e = declaration.FindElement(usageIndex, usage);
    if (!e || e->Stream != 0 || (e->Type != D3DDECLTYPE_FLOAT3 && e->Type != D3DDECLTYPE_FLOAT4))
        return nullptr;
    return e;
}

matVector3 ReadTriple(const uint8_t* p)
{
    float f[3];
    // Copied by bytes because the address comes from a byte offset into a vertex, and a cast to a
    // float pointer would assume an alignment and type that the raw data doesn't promise.
    std::memcpy(f, p, sizeof f);
    return {f[0], f[1], f[2]};
}

void WriteTriple(uint8_t* p, const matVector3& v)
{
    const float f[3] = {v.x, v.y, v.z};
    std::memcpy(p, f, sizeof f);
}

// Uses the row-vector convention, so (1, 0, 0) yields the first row of the matrix. The fourth row,
// the translation, is left out because moving a piece must not bend its normals or tangents.
matVector3 TransformDirection(const matVector3& v, const matMatrix4x4& m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

using IndexLock = gfxSliceLock<gfxIndexBufferImpl, uint16_t>;
using VertexLock = gfxSliceLock<gfxVertexBufferImpl, uint8_t>;

} // namespace

// Gives the piece its own copy of stream 0 when other holders share the buffer, so that writing to
// it can't change their geometry. Returns 0 if the stream was already unshared or has been copied,
// and -1 if there is none or the copy fails. Stream 1 isn't considered.
int gfxGeometryPiece::MakeStreamPrivate()
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream || stream->GetRefCount() <= 1)
        return stream ? 0 : -1;
    gfxVertexBufferImpl* copy = gfxVertexBufferImpl::Clone(stream, nullptr); // comes with one reference
    if (!copy)
        return -1;
    m_streams[0].Set(copy);
    // The handle now holds its own reference, so the one that came with the clone is dropped here.
    // Keeping it would leak the buffer and make the count read as shared on the next call.
    copy->Release();
    return 0;
}

// Applies the matrix in place to the positions as points and to the normal, both tangents and the
// binormal as directions. Skinned and morphed pieces are refused before anything is touched.
// Elements that FloatTriple doesn't accept stay unchanged.
int gfxGeometryPiece::TransformVertices(const matMatrix4x4& matrix)
{
    const uint32_t tag = GetTypeTag();
    if (tag == kSkinnedTag || tag == kMorphedTag) {
        COR_REPORT(kSource, corLevelError, "Unimplemented code reached");
        return -1;
    }
    if (MakeStreamPrivate() < 0)
        return -1;
    // Fetched only after MakeStreamPrivate, which may have replaced the buffer. The element
    // pointers below belong to this stream's declaration, so they must come from the buffer that
    // is going to be written.
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    const effVertexDecl& layout = stream->GetDeclaration();
    const D3DVERTEXELEMENT9* position = FloatTriple(layout, D3DDECLUSAGE_POSITION, 0);
    const D3DVERTEXELEMENT9* directions[] = {
        FloatTriple(layout, D3DDECLUSAGE_NORMAL, 0), FloatTriple(layout, D3DDECLUSAGE_TANGENT, 0),
        FloatTriple(layout, D3DDECLUSAGE_TANGENT, 1), FloatTriple(layout, D3DDECLUSAGE_BINORMAL, 0)};
    VertexLock lock(stream, 0);
    // An empty stream has nothing to map and counts as success; missing data for a stream with
    // vertices is a failure.
    if (!lock.data)
        return stream->GetCount() ? -1 : 0;
    const uint32_t stride = stream->GetStride();
    for (uint32_t i = 0; i < stream->GetCount(); ++i) {
        uint8_t* v = lock.data + size_t(i) * stride;
        if (position)
            WriteTriple(v + position->Offset, matVector3::TransformCoord(ReadTriple(v + position->Offset), matrix));
        for (const D3DVERTEXELEMENT9* e : directions)
            if (e)
                WriteTriple(v + e->Offset, TransformDirection(ReadTriple(v + e->Offset), matrix));
    }
    m_flags |= gfxPieceBoundsDirty;
    return 0;
}

// Copies the piece into a temporary D3DX mesh, lets D3DX reorder it according to the caller's
// flags, and copies the result back into the same buffers. Needs a single-stream indexed triangle
// list and a live device. Returns 0 only when both vertices and indices have been written back.
int gfxGeometryPiece::Optimize(uint32_t flags)
{
    if (m_streams[1].IsValid()) {
        COR_REPORT(kSource, corLevelInfo, "Multi-Stream objects are not supported by the optimizer yet.");
        return -1;
    }
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    gfxIndexBufferImpl* index = m_index.Get();
    gfxDevice* device = gfxDevice::Get();
    // The face count is widened before multiplying so that a huge value can't wrap and pass the
    // test. With 100 faces the index buffer must hold at least 300 entries; entries beyond those
    // are neither optimised nor rewritten.
    if (!stream || !index || m_faceType != gfxFaceTriList || m_numFaces <= 0 ||
        uint64_t(m_numFaces) * 3 > index->GetCount() || !device)
        return -1;
    const uint32_t vertices = stream->GetCount();
    const uint32_t stride = stream->GetStride();
    ID3DXMesh* mesh = nullptr;
    // Created without the 32-bit index option, so the mesh uses 16-bit indices like the piece. The
    // index copies in both directions rely on this when they count two bytes per index.
    HRESULT hr = D3DXCreateMesh(DWORD(m_numFaces), vertices, D3DXMESH_SYSTEMMEM, stream->GetDeclaration().GetElements(),
                                device->GetD3DDevice(), &mesh);
    if (FAILED(hr) || !mesh) {
        ReportD3D(hr, "Failed to create mesh for vertex optimization.");
        return -1;
    }
    const uint32_t indexCount = uint32_t(m_numFaces) * 3;
    int result = -1;
    {
        // These read locks live in their own block so that they are released before the same
        // buffers are locked for writing further down.
        VertexLock vin(stream, D3DLOCK_READONLY);
        IndexLock iin(index, D3DLOCK_READONLY);
        void* vout = nullptr;
        void* iout = nullptr;
        bool copied = false;
        if (vin.data && iin.data && SUCCEEDED(mesh->LockVertexBuffer(0, &vout)) && vout) {
            std::memcpy(vout, vin.data, size_t(vertices) * stride);
            mesh->UnlockVertexBuffer();
            if (SUCCEEDED(mesh->LockIndexBuffer(0, &iout)) && iout) {
                std::memcpy(iout, iin.data, size_t(indexCount) * 2);
                mesh->UnlockIndexBuffer();
                copied = true;
            }
        }
        if (!copied) {
            mesh->Release();
            return -1;
        }
    }
    // D3DX writes three neighbours per triangle, one for each edge, hence three entries per face.
    // The zero epsilon passed below joins only vertices whose positions coincide exactly.
    std::vector<DWORD> adjacency(size_t(m_numFaces) * 3);
    hr = mesh->GenerateAdjacency(0.0f, adjacency.data());
    if (FAILED(hr)) {
        ReportD3D(hr, "Failed to generate adjacency information.");
    } else if (FAILED(hr = mesh->OptimizeInplace(flags, adjacency.data(), nullptr, nullptr, nullptr))) {
        ReportD3D(hr, "Optimization Failed.");
    } else {
        // Compaction may leave fewer vertices; the piece's slice keeps its size.
        const uint32_t kept = std::min<uint32_t>(mesh->GetNumVertices(), vertices);
        void* vsrc = nullptr;
        void* isrc = nullptr;
        VertexLock vout(stream, 0);
        if (vout.data && SUCCEEDED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &vsrc)) && vsrc) {
            std::memcpy(vout.data, vsrc, size_t(kept) * stride);
            mesh->UnlockVertexBuffer();
            IndexLock iout(index, 0);
            if (iout.data && SUCCEEDED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &isrc)) && isrc) {
                std::memcpy(iout.data, isrc, size_t(indexCount) * 2);
                mesh->UnlockIndexBuffer();
                result = 0;
            }
        }
        m_flags |= gfxPieceBoundsDirty;
    }
    mesh->Release();
    return result;
}

// Prepares one index buffer per direction of the set, each listing the triangles from farthest to
// nearest as seen from that side. The vertices are shared by all of them and don't change. Fails
// for anything but an indexed triangle list with float positions, and for an index that names no
// vertex.
int gfxGeometryPiece::BuildDirectionalIndices(int directionSet)
{
    if (directionSet < 0 || directionSet > 3)
        return -1;
    m_directionSet = directionSet;
    const std::vector<Direction>& directions = DirectionSet(directionSet);
    if (m_faceType != gfxFaceTriList)
        return -1;
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    gfxIndexBufferImpl* index = m_index.Get();
    if (!stream || !index)
        return -1;
    const D3DVERTEXELEMENT9* position = FloatTriple(stream->GetDeclaration(), D3DDECLUSAGE_POSITION, 0);
    if (!position)
        return -1;
    const phyBoundingBox& bounds = GetBounds();
    struct Triangle {
        uint16_t index[3];
        matVector3 centroid;
    };
    std::vector<Triangle> triangles;
    {
        IndexLock indices(index, D3DLOCK_READONLY);
        VertexLock vertices(stream, D3DLOCK_READONLY);
        if (!indices.data || !vertices.data)
            return -1;
        const uint32_t count = index->GetCount() / 3;
        triangles.reserve(count);
        for (uint32_t t = 0; t < count; ++t) {
            Triangle tri;
            matVector3 sum(0, 0, 0);
            for (int k = 0; k < 3; ++k) {
                tri.index[k] = indices.data[t * 3 + k];
                if (tri.index[k] >= stream->GetCount())
                    return -1; // names no vertex
                sum += ReadTriple(vertices.data + size_t(tri.index[k]) * stream->GetStride() + position->Offset);
            }
            tri.centroid = sum * (1.0f / 3.0f);
            triangles.push_back(tri);
        }
    }
    std::vector<gfxIndexBuffer> buffers(directions.size());
    std::vector<float> keys(triangles.size());
    std::vector<uint32_t> order(triangles.size());
    for (size_t i = 0; i < directions.size(); ++i) {
        // The eye stands ten bounding radii from the centre, well outside the piece. With centre
        // (0, 0, 0), radius 2 and direction (0, 0, 1) it is at z = 20: a centroid at z = -1 gets
        // key 21 and one at z = 1 gets key 19, so the one at -1 is drawn first.
        const matVector3 eye = bounds.GetCentre() + directions[i].direction * (10.0f * bounds.GetRadius());
        for (size_t t = 0; t < triangles.size(); ++t)
            keys[t] = (triangles[t].centroid - eye).Magnitude();
        std::iota(order.begin(), order.end(), 0u);
        // Stable, so triangles at equal distance keep their original relative order and the result
        // is the same on each build.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
        if (buffers[i].Create(index->GetCount(), kCombinedFlags, nullptr) < 0)
            return -1;
        IndexLock out(buffers[i].Get(), 0);
        if (!out.data)
            return -1;
        for (size_t t = 0; t < order.size(); ++t)
            std::memcpy(out.data + t * 3, triangles[order[t]].index, 6);
        // Indices past the last whole triangle stay as they were.
        for (uint32_t e = uint32_t(order.size()) * 3; e < index->GetCount(); ++e)
            out.data[e] = 0;
    }
    // Swapped in only once every direction has been built, so a failure part way leaves the
    // earlier buffers in place. The current direction restarts at 0, which is valid for any set.
    m_directional = std::move(buffers);
    m_currentDirection = 0;
    return 0;
}

// Sets the current direction by testing a ray from the origin against the faces of the direction
// set, where the first face hit wins. Without a view or without directional buffers the earlier
// choice stays.
void gfxGeometryPiece::SelectDirection(gfxView* view)
{
    if (!view || m_directional.empty())
        return;
    matTransform* transform = GetTransform();
    const phyBoundingBox& bounds = GetBounds();
    matVector3 camera = view->GetCamera().GetPosition();
    // The bounds and the directional orders are in the piece's own space, so the camera is brought
    // there too. Without a transform the two spaces are taken as the same.
    if (transform)
        camera = matVector3::TransformCoord(camera, transform->GetInverseMatrix());
    const matVector3 offset = camera - bounds.GetCentre();
    const matVector3 origin(0, 0, 0);
    const std::vector<Direction>& directions = DirectionSet(std::clamp(m_directionSet, 0, 3));
    int chosen = -1;
    for (size_t i = 0; i < directions.size() && chosen < 0; ++i) {
        const Direction& d = directions[i];
        float t;
        // Based on the second corner: from inside the direction sphere the
        // ray meets the face it leaves through from behind.
        if (matIntersectRayTriangle(d.corner[1], d.corner[0], d.corner[2], origin, -offset, &t))
            chosen = int(i);
    }
    if (chosen < 0) {
        COR_REPORT(kSource, corLevelAssertionFailed, "Could not find matching directional index for this view");
        chosen = 0;
    }
    // The face number doubles as the buffer number, because BuildDirectionalIndices fills the
    // buffers in the order of the set. The limit keeps it inside the array if the set has more
    // faces than there are buffers.
    m_currentDirection = std::min(chosen, int(m_directional.size()) - 1);
}

// Sorts the first directional buffer in place by the exact view depth of each triangle's centroid,
// largest depth first. It costs a full pass over the triangles and a sort per call, whereas
// SelectDirection only picks a ready-made order. BuildDirectionalIndices must have run before.
int gfxGeometryPiece::SortTrianglesForView(gfxView* view)
{
    if (!view || m_directional.empty() || !m_directional[0].IsValid())
        return -1;
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    const D3DVERTEXELEMENT9* position = FloatTriple(stream->GetDeclaration(), D3DDECLUSAGE_POSITION, 0);
    if (!position)
        return -1;
    matMatrix4x4 toView = view->GetCamera().GetInverseMatrix();
    // Piece to world comes first and world to view second, following the row-vector order. Without
    // a transform the camera's inverse alone is used.
    if (matTransform* t = GetTransform())
        matMatrixMultiply(t->GetMatrix(), view->GetCamera().GetInverseMatrix(), toView);
    gfxIndexBufferImpl* index = m_directional[0].Get();
    IndexLock indices(index, 0);
    VertexLock vertices(stream, D3DLOCK_READONLY);
    if (!indices.data || !vertices.data)
        return -1;
    const uint32_t count = index->GetCount() / 3;
    std::vector<float> depth(count);
    std::vector<uint32_t> order(count);
    // The sorted triangles go back into the buffer they came from, so they have to be read from a
    // copy; otherwise early writes would destroy triangles still to be moved. Since all indices
    // are checked before the first write, a bad one leaves the buffer as it was.
    std::vector<uint16_t> copy(indices.data, indices.data + size_t(count) * 3);
    for (uint32_t t = 0; t < count; ++t) {
        matVector3 sum(0, 0, 0);
        for (int k = 0; k < 3; ++k) {
            const uint16_t i = copy[t * 3 + k];
            if (i >= stream->GetCount())
                return -1;
            sum += ReadTriple(vertices.data + size_t(i) * stream->GetStride() + position->Offset);
        }
        depth[t] = matVector3::TransformCoord(sum * (1.0f / 3.0f), toView).z;
    }
    std::iota(order.begin(), order.end(), 0u);
    // Depths 5, 9 and 7 give the order 1, 2, 0. Equal depths keep the order left by the previous
    // call, so such triangles don't swap places from frame to frame.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return depth[a] > depth[b]; });
    for (uint32_t t = 0; t < count; ++t)
        std::memcpy(indices.data + t * 3, copy.data() + size_t(order[t]) * 3, 6);
    return 0;
}

// Tells whether two pieces can share one draw: same type, same vertex layout in both streams and
// the same effect. Sizes aren't looked at here; StoreCombinedPieces applies the vertex limit.
bool gfxGeometryPiece::CanCombineWith(const gfxGeometryPiece& other) const
{
    // Only indexed triangle lists: concatenated strips or fans would gain
    // bridging triangles, and a piece without indices would add none.
    if (GetTypeTag() != other.GetTypeTag() || m_faceType != other.m_faceType || m_faceType != gfxFaceTriList)
        return false;
    if (!m_index.IsValid() || !other.m_index.IsValid())
        return false;
    const gfxVertexBufferImpl* a = m_streams[0].Get();
    const gfxVertexBufferImpl* b = other.m_streams[0].Get();
    if (!a || !b || !a->GetDeclaration().SameElements(b->GetDeclaration()))
        return false;
    const gfxVertexBufferImpl* a1 = m_streams[1].Get();
    const gfxVertexBufferImpl* b1 = other.m_streams[1].Get();
    // Both pieces must have a second stream or neither, and when both do, the layouts must match
    // as well.
    if ((a1 != nullptr) != (b1 != nullptr) || (a1 && !a1->GetDeclaration().SameElements(b1->GetDeclaration())))
        return false;
    const effEffectImpl* ea = m_effect.GetImpl();
    const effEffectImpl* eb = other.m_effect.GetImpl();
    // Two pieces without an effect match through the pointer comparison; one with and one without
    // don't.
    return ea == eb || (ea && eb && ea->IsSameInstance(*eb));
}

// Joins the pieces' vertices and indices into new buffers for this piece, whose own streams serve
// as the format template and so must exist already. Pieces without a first stream are skipped. The
// new buffers are filled completely before they are installed, so a failure leaves this piece's
// streams and indices unchanged.
int gfxGeometryPiece::StoreCombinedPieces(const std::vector<gfxGeometryPiece*>& pieces, uint32_t vertexCount,
                                          uint32_t indexCount)
{
    gfxVertexBufferImpl* target0 = m_streams[0].Get();
    gfxVertexBufferImpl* target1 = m_streams[1].Get();
    if (!target0)
        return -1;
    // What the pieces hold, checked against the sizes asked for: a short
    // buffer would be overrun.
    uint32_t vertices = 0, indices = 0;
    for (const gfxGeometryPiece* p : pieces) {
        const gfxVertexBufferImpl* s = p->m_streams[0].Get();
        if (!s)
            continue;
        // Vertices are copied as raw bytes, so the strides must agree. The second stream needs at
        // least as many vertices as the first, because the first stream's count governs both
        // copies.
        if (s->GetStride() != target0->GetStride() ||
            (target1 && (!p->m_streams[1].IsValid() || p->m_streams[1]->GetStride() != target1->GetStride() ||
                         p->m_streams[1]->GetCount() < s->GetCount())))
            return -1;
        vertices += s->GetCount();
        indices += p->m_index.GetCount();
    }
    // A vertex count of zero asks for an exact fit, and the index count passed in is then replaced
    // too. Other sizes may be larger than needed but not smaller.
    if (vertexCount == 0) {
        vertexCount = vertices;
        indexCount = indices;
    }
    // Indices are 16 bits wide and reach 65535 at most, so 65536 vertices are the most that can be
    // addressed.
    if (vertexCount < vertices || indexCount < indices || vertexCount == 0 || vertices > 0x10000)
        return -1;

    gfxVertexBuffer out0, out1;
    gfxIndexBuffer outIndex;
    if (out0.Create(target0->GetDeclaration(), vertexCount, kCombinedFlags, nullptr) < 0 ||
        (target1 && out1.Create(target1->GetDeclaration(), vertexCount, kCombinedFlags, nullptr) < 0) ||
        (indexCount && outIndex.Create(indexCount, kCombinedFlags, nullptr) < 0))
        return -1;
    VertexLock w0(out0.Get(), 0);
    VertexLock w1(target1 ? out1.Get() : nullptr, 0);
    IndexLock wi(indexCount ? outIndex.Get() : nullptr, 0);
    if (!w0.data || (target1 && !w1.data) || (indexCount && !wi.data))
        return -1;

    uint32_t vertexAt = 0, indexAt = 0;
    int32_t faces = 0;
    std::vector<uint8_t> remap;
    for (gfxGeometryPiece* p : pieces) {
        gfxVertexBufferImpl* s0 = p->m_streams[0].Get();
        if (!s0)
            continue;
        const uint32_t count = s0->GetCount();
        remap.clear();
        // Lets the piece's bones join this piece's palette and fills the table from old to new
        // bone numbers. An empty table means the bone indices are kept as they are. It is cleared
        // before each piece so that no mapping carries over from the last one.
        if (MergeCombinedBones(*p, remap) < 0)
            return -1;
        {
            VertexLock r0(s0, D3DLOCK_READONLY);
            if (count && !r0.data) {
                COR_REPORT(kSource, corLevelError, "StoreCombinedPieces() unable to lock source VB!");
                return -1;
            }
            const uint32_t stride = target0->GetStride();
            uint8_t* dst = w0.data + size_t(vertexAt) * stride;
            if (count)
                std::memcpy(dst, r0.data, size_t(count) * stride);
            const D3DVERTEXELEMENT9* bones = out0->GetDeclaration().FindElement(0, D3DDECLUSAGE_BLENDINDICES);
            if (!remap.empty() && bones && bones->Stream == 0 && uint32_t(bones->Offset) + 4 <= stride)
                for (uint32_t i = 0; i < count; ++i)
                    for (int k = 0; k < 4; ++k) {
                        uint8_t& b = dst[size_t(i) * stride + bones->Offset + size_t(k)];
                        // With a table of 0, 3, 5, a stored bone 2 becomes 5, while a bone 7 lies
                        // outside the table and becomes 0. Only the copied vertices are changed,
                        // so the source piece keeps its own numbering.
                        b = b < remap.size() ? remap[b] : 0;
                    }
        }
        if (target1) {
            VertexLock r1(p->m_streams[1].Get(), D3DLOCK_READONLY);
            if (count && !r1.data) {
                COR_REPORT(kSource, corLevelError, "StoreCombinedPieces() unable to lock source VB!");
                return -1;
            }
            if (count)
                std::memcpy(w1.data + size_t(vertexAt) * target1->GetStride(), r1.data,
                            size_t(count) * target1->GetStride());
        }
        const uint32_t pieceIndices = p->m_index.GetCount();
        if (pieceIndices) {
            IndexLock ri(p->m_index.Get(), D3DLOCK_READONLY);
            if (!ri.data) {
                COR_REPORT(kSource, corLevelError, "StoreCombinedPieces() unable to lock source IB!");
                return -1;
            }
            for (uint32_t i = 0; i < pieceIndices; ++i) {
                if (ri.data[i] >= count)
                    return -1; // would name another piece's vertex
                // Shifts the index by the vertices already stored: after a first piece of 100
                // vertices, index 7 of the second becomes 107. The sum fits 16 bits because the
                // total was limited above.
                wi.data[indexAt + i] = uint16_t(ri.data[i] + vertexAt);
            }
        }
        vertexAt += count;
        indexAt += pieceIndices;
        faces += p->m_numFaces;
    }
    m_numFaces = faces;
    m_flags |= gfxPieceBoundsDirty;
    // The second stream and the index buffer are assigned even when none was created, which leaves
    // those handles empty.
    m_streams[0] = out0;
    m_streams[1] = out1;
    m_index = outIndex;
    return 0;
}
