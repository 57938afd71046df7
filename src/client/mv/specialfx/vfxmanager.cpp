/*
 * Drives five effect managers as one. Update turns the client's running time into the elapsed time
 * that ages the effects and steps the managers in a fixed order, while the listener callback makes
 * all five let go of a body that leaves the world. Anchors keep plain body pointers, so that purge
 * has to happen while the body still exists.
 */
#include "client/mv/specialfx/vfxmanager.h"

#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"

namespace Morvane {

VfxManager* VfxManager::s_instance = nullptr;

VfxManager::VfxManager(WorldSceneManager* world) : m_world(world)
{
    s_instance = this;
    m_motionBlur = new MotionBlurManager(world);
    m_traces = new SurfaceTraceManager(world);
    m_quads = new DynamicQuadManager(world);
    m_blobs = new FuzzyBlobShadowManager(world);
    m_beams = new SegmentedBeamManager(world);
}

VfxManager::~VfxManager()
{
    m_motionBlur->Clear();
    delete m_motionBlur;
    delete m_traces;
    delete m_quads;
    delete m_blobs;
    delete m_beams;
    // A newer manager may have published itself since, and its pointer must survive this one.
    if (s_instance == this)
        s_instance = nullptr;
}

void VfxManager::Update(float time)
{
    const float elapsed = time - m_lastTime;
    // Stored after the difference is taken: calls at 2.0 and 2.5 pass on 0.5.
    m_lastTime = time;
    m_motionBlur->UpdateSources(time, elapsed);
    m_motionBlur->UpdateAfterimages(time);
    m_traces->Update(elapsed);
    m_quads->Update(elapsed);
    m_blobs->Update();
    m_beams->Update(time, elapsed);
}

void VfxManager::OnBodyRemoved(SceneBody* body)
{
    if (body)
        if (gfxBody* engine = body->GetGfxBody())
            RemoveBodyReferences(engine);
}

void VfxManager::RemoveBodyReferences(gfxBodyBase* body)
{
    if (!body)
        return;
    m_motionBlur->RemoveBody(body);
    m_traces->RemoveBodyReferences(body);
    m_quads->RemoveBodyReferences(body);
    m_blobs->RemoveBodyReferences(body);
    m_beams->RemoveBodyReferences(body);
    std::vector<gfxBodyBase*> attached;
    body->CollectDescendants(attached);
    // Each child gets the same five calls, since an effect may ride an attachment and not its
    // parent.
    for (gfxBodyBase* child : attached) {
        m_motionBlur->RemoveBody(child);
        m_traces->RemoveBodyReferences(child);
        m_quads->RemoveBodyReferences(child);
        m_blobs->RemoveBodyReferences(child);
        m_beams->RemoveBodyReferences(child);
    }
}

void VfxManager::MotionBlur(gfxBody* body, float duration, float interval, float afterimageLife, float scale)
{
    m_motionBlur->AddBody(body, duration, interval, afterimageLife, scale);
}

void VfxManager::StopMotionBlur(gfxBody* body) { m_motionBlur->RemoveBody(body); }

}  // namespace Morvane
