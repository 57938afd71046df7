#include "client/mv/graphics/animationmanager.h"

#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/graphics/animationblender.h"

#include <algorithm>

namespace Morvane {

AnimationManager* AnimationManager::s_instance = nullptr;

AnimationManager::AnimationManager() { s_instance = this; }

AnimationManager::~AnimationManager()
{
    m_blenders.clear();
    if (s_instance == this)
        s_instance = nullptr;
}

void AnimationManager::Register(AnimationBlender* blender)
{
    m_blenders.push_back(blender);
    // A new blender may take the place of one that went during this pass.
    if (m_passDepth > 0)
        m_removedInPass.erase(std::remove(m_removedInPass.begin(), m_removedInPass.end(), blender),
                              m_removedInPass.end());
}

void AnimationManager::Unregister(AnimationBlender* blender)
{
    m_blenders.remove(blender);
    if (m_passDepth > 0)
        m_removedInPass.push_back(blender);
}

void AnimationManager::Update(float)
{
    if (m_blenders.empty())
        return;
    // Marker listeners called from a blender's update may play, remove or
    // destroy animations and blenders: walk a copy, skipping the departed.
    // The script calls they queue wait for the end of the pass.
    EntityManager::CallHold hold;
    const std::vector<AnimationBlender*> pass(m_blenders.begin(), m_blenders.end());
    ++m_passDepth;
    for (AnimationBlender* blender : pass) {
        if (std::find(m_removedInPass.begin(), m_removedInPass.end(), blender) != m_removedInPass.end())
            continue;
        blender->UpdateFrame();
    }
    if (--m_passDepth == 0)
        m_removedInPass.clear();
}

} // namespace Morvane
