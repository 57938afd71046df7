#include "client/mv/specialfx/vfxmanager.h"

#include "lumarc/graphics/gfxBody.h"

#include <vector>

namespace Morvane {

void MotionBlurManager::AddBody(gfxBody* body, float duration, float interval, float afterimageLife, float scale)
{
    if (!body)
        return;
    MotionBlurSource& source = m_sources[body];
    source.pose = body->GetTransform();
    source.unlimited = duration <= 0.0f;
    source.remainingTime = duration;
    source.interval = interval;
    source.afterimageLife = afterimageLife;
    source.scale = scale;
    source.lastSpawn = 0.0f;
}

void MotionBlurManager::RemoveBody(gfxBodyBase* body) { m_sources.erase(body); }

const MotionBlurSource* MotionBlurManager::FindSource(const gfxBodyBase* body) const
{
    const auto it = m_sources.find(body);
    return it == m_sources.end() ? nullptr : &it->second;
}

VfxManager* VfxManager::s_instance = nullptr;

VfxManager::VfxManager(WorldSceneManager* world) : m_world(world), m_motionBlur(world) { s_instance = this; }

VfxManager::~VfxManager()
{
    m_motionBlur.Clear();
    if (s_instance == this)
        s_instance = nullptr;
}

void VfxManager::MotionBlur(gfxBody* body, float duration, float interval, float afterimageLife, float scale)
{
    m_motionBlur.AddBody(body, duration, interval, afterimageLife, scale);
}

void VfxManager::StopMotionBlur(gfxBody* body) { m_motionBlur.RemoveBody(body); }

void VfxManager::RemoveBodyReferences(gfxBodyBase* body)
{
    if (!body)
        return;
    m_motionBlur.RemoveBody(body);
    std::vector<gfxBodyBase*> attached;
    body->CollectDescendants(attached);
    for (gfxBodyBase* child : attached)
        m_motionBlur.RemoveBody(child);
}

}  // namespace Morvane
