/*
 * Draws ribbons that trail behind pairs of moving points. AddTrace builds an empty triangle strip
 * with its own scene body, and each Update records where the two points are, drops old samples and
 * rewrites the strip from the rest. StopTrace and RemoveBodyReferences only mark a trace as ended;
 * the next Update erases it and ends its body.
 */
#include "client/mv/specialfx/surfacetracemanager.h"

#include "client/mv/specialfx/vfxbody.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Morvane {

// Shared by all managers and only counted up, so an ID is not used again after its trace has
// ended.
int64_t SurfaceTraceManager::s_nextId = 0;

namespace {

matVector3 Min(const matVector3& a, const matVector3& b)
{
    return matVector3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}
matVector3 Max(const matVector3& a, const matVector3& b)
{
    return matVector3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

}  // namespace

SurfaceTraceManager::SurfaceTraceManager(WorldSceneManager* world) : m_world(world)
{
    m_effect.Load(assId("MVDiffMapNoLight.fx"));
}

SurfaceTraceManager::~SurfaceTraceManager()
{
    for (auto& entry : m_traces)
        vfx::EndBody(entry.second.sceneBody);
    m_effect.Release();
    m_traces.clear();
}

int64_t SurfaceTraceManager::AddTrace(const VfxPoint& a, const VfxPoint& b, const assId& texture, float duration,
                                      float fadeTime)
{
    auto* piece = new gfxGeometryPiece;
    piece->GetEffect() = m_effect;
    vfx::SetDiffuseTexture(piece, texture);
    // Two vertices for each sample; Update keeps to kMaxSamples so that the strip fits.
    piece->GetStream(0).Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_TEX1), uint32_t(kMaxSamples * 2),
                               vfx::kBufferFlags, nullptr);
    piece->SetGeometry(nullptr, nullptr, 0, gfxFaceTriStrip, 0);
    phyBoundingBox box;
    // Stands in until the first Update passes on the box of the real samples.
    box.SetSphere(matVector3(0, 0, 0), 5.0f);
    piece->SetBounds(box);

    SurfaceTraceInstance trace;
    trace.unlimited = duration <= 0.0f;
    trace.remainingTime = duration;
    trace.fadeTime = fadeTime;
    trace.sceneBody = vfx::MakeBody(m_world, piece, 2);
    trace.piece = piece;
    trace.a = VfxPoint(a);
    trace.b = VfxPoint(b);
    const int64_t id = s_nextId++;
    m_traces.emplace(id, std::move(trace));
    return id;
}

void SurfaceTraceManager::Update(float elapsed)
{
    std::vector<int64_t> ended;
    std::vector<VfxTexturedVertex> vertices;
    for (auto& [id, trace] : m_traces) {
        // Tested before the time is taken off: a duration of 1 with steps of 0.4 is at -0.2 after
        // three updates and ends in the fourth. The IDs are collected because erasing here would
        // break the loop.
        if (!(trace.remainingTime >= 0.0f || trace.unlimited)) {
            ended.push_back(id);
            continue;
        }
        trace.remainingTime -= elapsed;
        const matVector3 a = trace.a.UpdatePosition();
        const matVector3 b = trace.b.UpdatePosition();
        SceneBody* scene = trace.sceneBody.Get();
        gfxBody* body = scene ? scene->GetGfxBody() : nullptr;
        if (!body)
            continue;
        // The oldest samples are in front. A full list loses one as well, which leaves room for
        // the sample added below.
        while (!trace.samples.empty() &&
               (trace.samples.size() >= kMaxSamples || trace.samples.front().age > trace.fadeTime))
            trace.samples.pop_front();
        const matVector3 origin = body->GetTransform().GetPosition();
        trace.samples.push_back({a - origin, b - origin, 0.0f});

        // u runs from 1 at the oldest sample to 0 at the newest: five samples give 1, 0.75, 0.5,
        // 0.25 and 0.
        const float step = trace.samples.size() > 1 ? 1.0f / float(trace.samples.size() - 1) : 0.0f;
        float u = 1.0f;
        // A strip of n vertices has n - 2 triangles, so five samples give -2 + 10 = 8. A single
        // sample gives 0 and draws nothing.
        int primitives = -2;
        vertices.clear();
        matVector3 lo = trace.samples.front().a, hi = lo;
        for (SurfaceTraceSample& s : trace.samples) {
            s.age += elapsed;
            lo = Min(Min(lo, s.a), s.b);
            hi = Max(Max(hi, s.a), s.b);
            vertices.push_back({s.a.x, s.a.y, s.a.z, u, 0.0f});
            vertices.push_back({s.b.x, s.b.y, s.b.z, u, 1.0f});
            primitives += 2;
            u -= step;
        }
        if (primitives > 0) {
            trace.piece->SetFaceType(gfxFaceTriStrip);
            gfxVertexBufferImpl* stream = trace.piece->GetStream(0).Get();
            const uint32_t count = uint32_t(primitives + 2);
            if (uint8_t* out = stream ? stream->Lock(0, count, 0) : nullptr) {
                std::memcpy(out, vertices.data(), size_t(count) * sizeof(VfxTexturedVertex));
                stream->Unlock();
            }
        }
        trace.piece->SetNumFaces(std::max(primitives, 0));
        vfx::Moved(scene, trace.piece, lo, hi);
    }
    for (int64_t id : ended) {
        auto it = m_traces.find(id);
        if (it == m_traces.end())
            continue;
        // The handle is copied because erase destroys the entry's own; EndBody then runs when the
        // map no longer lists the trace.
        utlRefHandle<SceneBody> body = it->second.sceneBody;
        m_traces.erase(it);
        vfx::EndBody(body);
    }
}

void SurfaceTraceManager::RemoveBodyReferences(gfxBodyBase* body)
{
    if (!body)
        return;
    for (auto& [id, trace] : m_traces) {
        // Losing either end finishes the whole trace. Both points are frozen, and the negative
        // time makes the next Update end it before it asks for their positions.
        if (trace.a.GetBody() == body || trace.b.GetBody() == body) {
            trace.unlimited = false;
            trace.remainingTime = -1.0f;
            trace.a.Freeze();
            trace.b.Freeze();
        }
        if (vfx::Draws(trace.sceneBody, body)) {
            trace.unlimited = false;
            trace.remainingTime = -1.0f;
            // The drawn body itself is going, so the trace lets go of it here.
            trace.sceneBody.Set(nullptr);
        }
    }
}

// An unknown ID is ignored. The ribbon goes as a whole at the next Update, without waiting for its
// samples to age.
void SurfaceTraceManager::StopTrace(int64_t id)
{
    const auto it = m_traces.find(id);
    if (it == m_traces.end())
        return;
    it->second.unlimited = false;
    it->second.remainingTime = -1.0f;
}

const SurfaceTraceInstance* SurfaceTraceManager::FindTrace(int64_t id) const
{
    const auto it = m_traces.find(id);
    // The pointer holds only until Update erases the trace.
    return it == m_traces.end() ? nullptr : &it->second;
}

}  // namespace Morvane
