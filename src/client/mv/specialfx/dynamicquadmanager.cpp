/*
 * Keeps textured quads stretched between four moving anchor points. AddQuad builds a piece with a
 * four-vertex buffer and a scene body for it, and Update moves the corners, refreshes the bounds
 * and rewrites the vertices. Expiry is one shared signal: StopQuad and RemoveBodyReferences only
 * clear the unlimited flag and set a negative time, and the next Update does the actual removal.
 */
#include "client/mv/specialfx/dynamicquadmanager.h"

#include "client/mv/specialfx/vfxbody.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <algorithm>
#include <vector>

namespace Morvane {

int64_t DynamicQuadManager::s_nextId = 0;

namespace {

// The null test matters because a point riding on nothing may report a null body, which would
// otherwise equal a null argument.
bool RidesOn(const VfxPoint& p, const gfxBodyBase* body) { return body && p.GetBody() == body; }

}  // namespace

DynamicQuadManager::DynamicQuadManager(WorldSceneManager* world) : m_world(world)
{
    m_effect.Load(assId("MVDiffMapNoLight.fx"));
}

DynamicQuadManager::~DynamicQuadManager()
{
    for (auto& entry : m_quads)
        vfx::EndBody(entry.second.sceneBody);
    m_effect.Release();
    m_quads.clear();
}

// A duration of 0 or less makes the quad unlimited, so it stays until it is stopped or loses a
// body it depends on.
int64_t DynamicQuadManager::AddQuad(const VfxPoint& c0, const VfxPoint& c1, const VfxPoint& c2, const VfxPoint& c3,
                                    const assId& texture, float duration)
{
    auto* piece = new gfxGeometryPiece;
    piece->GetEffect() = m_effect;
    vfx::SetDiffuseTexture(piece, texture);
    piece->GetStream(0).Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_TEX1), 4, vfx::kBufferFlags, nullptr);
    // A strip of 2 faces uses exactly the 4 vertices created above, so no index buffer is needed.
    piece->SetGeometry(nullptr, nullptr, 2, gfxFaceTriStrip, 0);
    phyBoundingBox box;
    box.SetSphere(matVector3(0, 0, 0), 5.0f);
    piece->SetBounds(box);

    DynamicQuadInstance quad;
    quad.unlimited = duration <= 0.0f;
    quad.remainingTime = duration;
    quad.sceneBody = vfx::MakeBody(m_world, piece, 9);
    quad.piece = piece;
    quad.corners[0] = VfxPoint(c0);
    quad.corners[1] = VfxPoint(c1);
    quad.corners[2] = VfxPoint(c2);
    quad.corners[3] = VfxPoint(c3);
    const int64_t id = s_nextId++;
    m_quads.emplace(id, quad);
    return id;
}

void DynamicQuadManager::Update(float elapsed)
{
    std::vector<int64_t> ended;
    for (auto& [id, quad] : m_quads) {
        // Tested before the time is taken off. With 0.05 left and steps of 0.03, the quad is drawn
        // at 0.02 and at -0.01, then ended on the third update. A NaN time fails the comparison
        // and ends a limited quad too.
        if (!(quad.remainingTime >= 0.0f || quad.unlimited)) {
            ended.push_back(id);
            continue;
        }
        quad.remainingTime -= elapsed;
        matVector3 at[4];
        for (int k = 0; k < 4; ++k)
            at[k] = quad.corners[k].UpdatePosition();
        SceneBody* scene = quad.sceneBody.Get();
        gfxBody* body = scene ? scene->GetGfxBody() : nullptr;
        if (!body)
            continue;
        // Starting from a real corner rather than the origin keeps the box tight around the quad.
        matVector3 lo = at[0], hi = at[0];
        for (const matVector3& p : at) {
            lo = matVector3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = matVector3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        vfx::Moved(scene, quad.piece, lo, hi);
        quad.piece->SetFaceType(gfxFaceTriStrip);
        gfxVertexBufferImpl* stream = quad.piece->GetStream(0).Get();
        uint8_t* out = stream ? stream->Lock(0, 4, 0) : nullptr;
        // Without a lock the buffer keeps its former vertices, and the quad is tried again next
        // update.
        if (!out)
            continue;
        const matVector3 origin = body->GetTransform().GetPosition();
        // In strip order the triangles are 0-1-2 and 1-2-3, so corners 0 and 3 get opposite
        // texture corners.
        static constexpr float kUV[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        VfxTexturedVertex v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = {at[k].x - origin.x, at[k].y - origin.y, at[k].z - origin.z, kUV[k][0], kUV[k][1]};
        std::copy(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + sizeof v, out);
        stream->Unlock();
    }
    // Removal waits until the loop over the map is done. The handle is copied first, so the entry
    // is already gone from the map when the body is ended.
    for (int64_t id : ended) {
        auto it = m_quads.find(id);
        if (it == m_quads.end())
            continue;
        utlRefHandle<SceneBody> body = it->second.sceneBody;
        m_quads.erase(it);
        vfx::EndBody(body);
    }
}

void DynamicQuadManager::RemoveBodyReferences(gfxBodyBase* body)
{
    if (!body)
        return;
    for (auto& [id, quad] : m_quads) {
        bool anchored = false;
        for (const VfxPoint& c : quad.corners)
            anchored = anchored || RidesOn(c, body);
        // One lost anchor is enough: all four corners freeze, including those on other bodies. The
        // negative time makes the next Update end the quad before it touches the corners again.
        if (anchored) {
            quad.unlimited = false;
            quad.remainingTime = -1.0f;
            for (VfxPoint& c : quad.corners)
                c.Freeze();
        }
        if (vfx::Draws(quad.sceneBody, body)) {
            quad.unlimited = false;
            quad.remainingTime = -1.0f;
            // The world is already taking this body, so the handle is emptied and the later
            // EndBody gets nothing to end.
            quad.sceneBody.Set(nullptr);
        }
    }
}

// Only marks the quad; HasQuad still reports it until the next Update. An unknown id is ignored.
void DynamicQuadManager::StopQuad(int64_t id)
{
    const auto it = m_quads.find(id);
    if (it == m_quads.end())
        return;
    it->second.unlimited = false;
    it->second.remainingTime = -1.0f;
}

const DynamicQuadInstance* DynamicQuadManager::FindQuad(int64_t id) const
{
    const auto it = m_quads.find(id);
    return it == m_quads.end() ? nullptr : &it->second;
}

}  // namespace Morvane
