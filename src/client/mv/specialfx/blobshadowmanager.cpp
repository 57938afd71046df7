/*
 * Draws ground shadows for registered casters as one batch of quads on one shared scene body.
 * AddBlobShadow creates that body on demand and files the caster under an id; Update then walks
 * the map, builds four vertices and six indices per visible caster and appends them to the shared
 * piece's buffers. RemoveBodyReferences has to hear of bodies leaving the world, because m_piece
 * is a plain pointer that is meaningful only while m_body holds its body.
 */
#include "client/mv/specialfx/blobshadowmanager.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/dynamicquadmanager.h"
#include "client/mv/specialfx/vfxbody.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <cstring>

namespace Morvane {

// Static, so ids are unique across managers and are not handed out twice. Counting starts at 0,
// which leaves -1 free as the failure value.
int64_t FuzzyBlobShadowManager::s_nextId = 0;

namespace {

// What a buffer can hold: its Direct3D buffer's size, which the appended
// regions move through (the slice's own count is the last region's).
template <class Slice>
uint32_t Capacity(const Slice* slice)
{
    // Any missing link counts as capacity 0, so the comparison in Update leads to Create.
    return slice && slice->GetRecord() && slice->GetRecord()->buffer ? slice->GetRecord()->capacity : 0;
}

}  // namespace

FuzzyBlobShadowManager::FuzzyBlobShadowManager(WorldSceneManager* world) : m_world(world)
{
    m_effect.Load(assId("MVSurfaceTrace.fx"));
}

FuzzyBlobShadowManager::~FuzzyBlobShadowManager()
{
    vfx::EndBody(m_body);
    m_piece = nullptr;
    m_effect.Release();
    m_blobs.clear();
}

// The piece starts with no buffers and no faces; Update creates the buffers once it knows how many
// quads there are.
void FuzzyBlobShadowManager::MakeSharedBody()
{
    auto* piece = new gfxGeometryPiece;
    piece->GetEffect() = m_effect;
    if (piece->GetEffect().IsValid()) {
        vfx::SetDiffuseTexture(piece, assId("vfx_shadow_blob.dds"));
        // Zero times the source plus the frame times the source colour: a texel of 0.25 over a
        // frame value of 0.8 leaves 0.2, and a white texel changes nothing.
        piece->GetEffect().SetNamedValue("SrcBlend", vfx::kBlendZero);
        piece->GetEffect().SetNamedValue("DestBlend", vfx::kBlendSourceColour);
    }
    piece->SetGeometry(nullptr, nullptr, 0, gfxFaceTriList, 0);
    phyBoundingBox box;
    box.SetSphere(matVector3(0, 0, 0), 5.0f);
    piece->SetBounds(box);
    m_body = vfx::MakeBody(m_world, piece, 3);
    m_piece = piece;
}

int64_t FuzzyBlobShadowManager::AddBlobShadow(SceneBody* caster)
{
    if (!caster)
        return -1;
    if (!m_body.IsValid())
        MakeSharedBody();
    BlobShadowInstance blob;
    blob.caster = caster;
    // Starts the smoothing at the caster's present ground normal, so the first frames don't swing
    // over from the default (0, 1, 0).
    blob.normal = caster->GetNormal();
    const int64_t id = s_nextId++;
    m_blobs.emplace(id, blob);
    return id;
}

void FuzzyBlobShadowManager::Update()
{
    SceneBody* shared = m_body.Get();
    gfxBody* sharedBody = shared ? shared->GetGfxBody() : nullptr;
    if (!sharedBody || !m_piece)
        return;
    // Vertices are relative to the shared body's position, so it is subtracted from each caster's
    // position below.
    const matVector3 o = sharedBody->GetTransform().GetPosition();
    std::vector<VfxTexturedVertex> vertices;
    std::vector<uint16_t> indices;
    int faces = 0;
    uint32_t base = 0;
    for (auto& [id, blob] : m_blobs) {
        SceneBody* caster = blob.caster.Get();
        WorldSceneManager* world = caster ? caster->GetWorld() : nullptr;
        gfxBody* body = caster ? caster->GetGfxBody() : nullptr;
        // A blob skipped here keeps its smoothed normal and goes on from it when its caster is
        // next seen.
        if (!world || !body || caster->GetVisibilityStamp() != world->GetFrameCounter())
            continue;
        // Sixteen-bit indices name at most 65,536 vertices.
        if (base + 4 > 65536u)
            break;
        const float s = body->GetBounds().GetRadius() * body->GetTransform().GetScale().x;
        const matVector3 d = body->GetTransform().GetPosition() - o;
        const matVector3& ground = caster->GetNormal();
        matVector3& n = blob.normal;
        // n refers to the stored normal, so this step carries over between frames. With n.x at 0
        // and ground.x at 1, it gives 0.15, then 0.2775.
        n = matVector3(n.x + (ground.x - n.x) * 0.15f, n.y + (ground.y - n.y) * 0.15f, n.z + (ground.z - n.z) * 0.15f);
        // t1 is perpendicular to n, and t2 is n cross t1. For n = (0, 1, 0) they are (0, 0, -1)
        // and (-1, 0, 0), which span the flat ground.
        const matVector3 t1(0.0f, n.z, -n.y);
        const matVector3 t2(n.y * t1.z - n.z * t1.y, n.z * t1.x - n.x * t1.z, n.x * t1.y - n.y * t1.x);
        // Raises the quad 0.03 along the normal, so that it doesn't lie in the same plane as the
        // ground.
        const matVector3 lift(0.03f * n.x, 0.03f * n.y, 0.03f * n.z);
        const auto corner = [&](float a, float b, float u, float v) {
            vertices.push_back({d.x + a * s * t1.x + b * s * t2.x + lift.x, d.y + a * s * t1.y + b * s * t2.y + lift.y,
                                d.z + a * s * t1.z + b * s * t2.z + lift.z, u, v});
        };
        corner(-1, -1, 0, 0);
        corner(1, -1, 1, 0);
        corner(-1, 1, 0, 1);
        corner(1, 1, 1, 1);
        // Two triangles sharing the edge between corners 1 and 2. The second quad has base 4 and
        // yields 5, 4, 6, 5, 6, 7.
        for (uint32_t k : {1u, 0u, 2u, 1u, 2u, 3u})
            indices.push_back(uint16_t(base + k));
        base += 4;
        faces += 2;
    }
    if (faces > 0) {
        // One quad is 2 faces, 6 indices and 4 vertices, so these counts equal the sizes of the
        // two vectors copied below.
        const uint32_t indexCount = uint32_t(faces) * 3, vertexCount = uint32_t(faces) * 2;
        gfxIndexBuffer& ib = m_piece->GetIndexBuffer();
        if (Capacity(ib.Get()) < indexCount)
            ib.Create(indexCount, vfx::kBufferFlags, nullptr);
        gfxVertexBuffer& vb = m_piece->GetStream(0);
        if (Capacity(vb.Get()) < vertexCount)
            vb.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_TEX1), vertexCount, vfx::kBufferFlags, nullptr);
        if (ib.IsValid())
            if (uint16_t* out = ib->LockForAppend(indexCount)) {
                std::memcpy(out, indices.data(), indices.size() * sizeof(uint16_t));
                ib->Unlock();
            }
        if (vb.IsValid())
            if (void* out = vb->LockForAppend(vertexCount)) {
                std::memcpy(out, vertices.data(), vertices.size() * sizeof(VfxTexturedVertex));
                vb->Unlock();
            }
    }
    m_piece->SetFaceType(gfxFaceTriList);
    // Also runs with 0 faces, which keeps the last frame's quads from being drawn again when no
    // caster is visible.
    m_piece->SetNumFaces(faces);
}

void FuzzyBlobShadowManager::RemoveBodyReferences(gfxBodyBase* body)
{
    if (!body)
        return;
    // The world taking the shared body away (a change of zone, the end):
    // it is let go, and the next blob makes another.
    if (vfx::Draws(m_body, body)) {
        m_body.Set(nullptr);
        m_piece = nullptr;
    }
    for (auto it = m_blobs.begin(); it != m_blobs.end();) {
        if (vfx::Draws(it->second.caster, body))
            it = m_blobs.erase(it);
        else
            ++it;
    }
}

// The pointer leads into the map's own entry: adding other blobs leaves it valid, erasing this one
// does not.
const BlobShadowInstance* FuzzyBlobShadowManager::FindBlob(int64_t id) const
{
    const auto it = m_blobs.find(id);
    return it == m_blobs.end() ? nullptr : &it->second;
}

}  // namespace Morvane
