/*
 * Keeps the list of running packages, updates them each frame, drops those that are no longer
 * registered, and passes on news of bodies removed or replaced. Calls into a package can list
 * further packages through Register, so the loops that make such calls go by index and hold a
 * reference of their own. The m_listed flag mirrors membership of the list, so it has to be
 * cleared wherever a package is taken out.
 */
#include "client/mv/specialfx/sfxmanager.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxaccessorybeamevent.h"
#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxaccessorytracerevent.h"
#include "client/mv/specialfx/sfxattachpackageevent.h"
#include "client/mv/specialfx/sfxaudioevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/sfxbonetrackerevent.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/specialfx/sfxlightevent.h"
#include "client/mv/specialfx/sfxmotionblurevent.h"
#include "client/mv/specialfx/sfxopacityevent.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "client/mv/specialfx/sfxparticleevent.h"
#include "client/mv/specialfx/sfxparticlepositionevent.h"
#include "client/mv/specialfx/sfxparticlesurfaceevent.h"
#include "client/mv/specialfx/sfxparticletowardsevent.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimeofdayevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "client/mv/specialfx/sfxtransportervfxevent.h"
#include "lumarc/graphics/gfxBody.h"

namespace Morvane {

SfxManager::SfxManager() { RegisterEventCreators(); }

SfxManager::~SfxManager()
{
    // Walked by index: stopping products may list further packages.
    for (size_t i = 0; i < m_packages.size(); ++i) {
        // A handle of its own, because a package listed during the call may make the vector
        // reallocate and move its elements.
        utlRefHandle<SfxPackage> package = m_packages[i];
        package->DeleteAllProducts();
    }
    std::vector<utlRefHandle<SfxPackage>> packages;
    // Swapped out so that a package listed while these are released goes into the now empty
    // m_packages and not into the vector being cleared.
    packages.swap(m_packages);
    for (utlRefHandle<SfxPackage>& package : packages)
        package->m_listed = false;
    packages.clear();
    // Packages listed during that release are unflagged and let go of as well.
    for (utlRefHandle<SfxPackage>& package : m_packages)
        package->m_listed = false;
    m_packages.clear();
}

// Maps each kind's tag to a function that makes an empty event, which then reads itself from the
// chunk. A new kind needs a line here, or its chunks find no creator.
void SfxManager::RegisterEventCreators()
{
    using Factory = stoAbstractUnserializationFactory<SfxEvent>;
    Factory::RegisterCreator(SfxAccessoryEvent::kTag, &CreateSfxEvent<SfxAccessoryEvent>);
    Factory::RegisterCreator(SfxAccessoryBeamEvent::kTag, &CreateSfxEvent<SfxAccessoryBeamEvent>);
    Factory::RegisterCreator(SfxAccessoryTracerEvent::kTag, &CreateSfxEvent<SfxAccessoryTracerEvent>);
    Factory::RegisterCreator(SfxAudioEvent::kTag, &CreateSfxEvent<SfxAudioEvent>);
    Factory::RegisterCreator(SfxBeamEvent::kTag, &CreateSfxEvent<SfxBeamEvent>);
    Factory::RegisterCreator(SfxBoneTrackerEvent::kTag, &CreateSfxEvent<SfxBoneTrackerEvent>);
    Factory::RegisterCreator(SfxCameraShakeEvent::kTag, &CreateSfxEvent<SfxCameraShakeEvent>);
    Factory::RegisterCreator(SfxOpacityEvent::kTag, &CreateSfxEvent<SfxOpacityEvent>);
    Factory::RegisterCreator(SfxAnimateOpacityEvent::kTag, &CreateSfxEvent<SfxAnimateOpacityEvent>);
    Factory::RegisterCreator(SfxLightEvent::kTag, &CreateSfxEvent<SfxLightEvent>);
    Factory::RegisterCreator(SfxMotionBlurEvent::kTag, &CreateSfxEvent<SfxMotionBlurEvent>);
    Factory::RegisterCreator(SfxParticleAttachEvent::kTag, &CreateSfxEvent<SfxParticleAttachEvent>);
    Factory::RegisterCreator(SfxParticleEvent::kTag, &CreateSfxEvent<SfxParticleEvent>);
    Factory::RegisterCreator(SfxParticlePositionEvent::kTag, &CreateSfxEvent<SfxParticlePositionEvent>);
    Factory::RegisterCreator(SfxParticleSurfaceEvent::kTag, &CreateSfxEvent<SfxParticleSurfaceEvent>);
    Factory::RegisterCreator(SfxParticleTowardsEvent::kTag, &CreateSfxEvent<SfxParticleTowardsEvent>);
    Factory::RegisterCreator(SfxProjectileEvent::kTag, &CreateSfxEvent<SfxProjectileEvent>);
    Factory::RegisterCreator(SfxStopEvent::kTag, &CreateSfxEvent<SfxStopEvent>);
    Factory::RegisterCreator(SfxCullingShapeTickleEvent::kTag, &CreateSfxEvent<SfxCullingShapeTickleEvent>);
    Factory::RegisterCreator(SfxTransporterVFXEvent::kTag, &CreateSfxEvent<SfxTransporterVFXEvent>);
    Factory::RegisterCreator(SfxTimerEvent::kTag, &CreateSfxEvent<SfxTimerEvent>);
    Factory::RegisterCreator(SfxTimeOfDayEvent::kTag, &CreateSfxEvent<SfxTimeOfDayEvent>);
    Factory::RegisterCreator(SfxAttachPackageEvent::kTag, &CreateSfxEvent<SfxAttachPackageEvent>);
}

// Takes a reference, so a listed package stays alive until Update or the destructor drops it. Null
// and packages already listed are ignored, which keeps a package from being updated twice in a
// frame.
void SfxManager::Register(SfxPackage* package)
{
    if (!package || package->m_listed)
        return;
    package->m_listed = true;
    m_packages.emplace_back(package);
}

// Works in two passes: first every package is updated, including those added on the way, then the
// list is compacted. Nothing is removed during the first pass, so no index shifts under it.
void SfxManager::Update(int32_t delta_ms)
{
    // By index: packages nested during the pass join it.
    for (size_t i = 0; i < m_packages.size(); ++i) {
        utlRefHandle<SfxPackage> package = m_packages[i];
        package->Update(delta_ms);
    }
    std::vector<utlRefHandle<SfxPackage>> leaving;
    // Compacts in place and keeps the order. If the second of three packages leaves, the third
    // moves into slot 1 and kept ends at 2.
    size_t kept = 0;
    for (size_t i = 0; i < m_packages.size(); ++i) {
        if (m_packages[i]->IsRegistered()) {
            if (kept != i)
                m_packages[kept] = m_packages[i];
            ++kept;
        } else {
            // Cleared so that a package still held elsewhere can be listed again later.
            m_packages[i]->m_listed = false;
            // This reference keeps the package alive when its slot is overwritten or cut off, so
            // nothing is deleted while the list is being rearranged.
            leaving.push_back(m_packages[i]);
        }
    }
    m_packages.resize(kept);
    // Released last: a package deleted here may stop others, which may list
    // packages again.
    leaving.clear();
}

void SfxManager::OnBodyRemoved(SceneBody* body)
{
    if (body && body->GetGfxBody())
        OnGfxBodyRemoved(body->GetGfxBody());
}

// Tells the packages about this body before going down to its children. A connection without a
// child ends at the null check above the loops.
void SfxManager::OnGfxBodyRemoved(gfxBodyBase* body)
{
    if (!body)
        return;
    for (size_t i = 0; i < m_packages.size(); ++i) {
        utlRefHandle<SfxPackage> package = m_packages[i];
        package->OnBodyRemoved(body);
    }
    for (int i = 0; i < body->GetNumConnections(); ++i)
        if (gfxConnection* connection = body->GetConnection(i))
            OnGfxBodyRemoved(connection->GetChild());
}

// Bodies attached to the old one are not walked here, unlike on removal.
void SfxManager::OnGfxBodyReplaced(SceneBody*, gfxBody* oldBody, gfxBody* newBody)
{
    for (size_t i = 0; i < m_packages.size(); ++i) {
        utlRefHandle<SfxPackage> package = m_packages[i];
        package->OnBodyReplaced(oldBody, newBody);
    }
}

}  // namespace Morvane
