#include "client/mv/graphics/lightmaster.h"

#include "client/mv/graphics/lighttriage.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

LightMaster::LightMaster()
{
    if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
        m_frameTriageBase = factory->CreateLightTriage();
    if (m_frameTriageBase && m_frameTriageBase->GetTag() == LightTriage::kTag)
        m_pFrameLightTriage = static_cast<LightTriage*>(m_frameTriageBase);
}

LightMaster::~LightMaster()
{
    if (!m_frameTriageBase)
        return;
    // Without the factory (it goes with the device) the triage is deleted
    // here, as every policy makes its triages with new.
    if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
        factory->DestroyLightTriage(m_frameTriageBase);
    else
        delete m_frameTriageBase;
}

void LightMaster::AddLightsToTriage(LightTriage& triage)
{
    // No lights are gathered yet: a triage holding any is emptied.
    if (triage.GetNumTriagedLights() != 0)
        triage.RemoveAllLights();
}

void LightMaster::UpdateFrameLightTriage(gfxView* pView)
{
    MV_REQUIRE(m_pFrameLightTriage && m_pFrameLightTriage->GetTag() == LightTriage::kTag);
    MV_REQUIRE(pView);
    if (!pView)
        return;
    pView->UpdateFrustum();
    m_frameTransform = pView->GetCamera();
    if (!m_pFrameLightTriage || m_pFrameLightTriage->GetFrameStamp() == m_frameNumber)
        return;
    m_pFrameLightTriage->SetFrameStamp(m_frameNumber);
    AddLightsToTriage(*m_pFrameLightTriage);
}

void LightMaster::UpdateTriage(gfxLightTriageBase* pTriageBase)
{
    MV_REQUIRE(pTriageBase && pTriageBase->GetTag() == LightTriage::kTag);
    if (!pTriageBase || pTriageBase->GetTag() != LightTriage::kTag || pTriageBase == m_frameTriageBase)
        return;
    auto* triage = static_cast<LightTriage*>(pTriageBase);
    if (triage->GetFrameStamp() == m_frameNumber)
        return;
    triage->SetFrameStamp(m_frameNumber);
    AddLightsToTriage(*triage);
}

int LightMaster::SubmitLights(gfxDisplayList& list, BodyContainer* container)
{
    // No lights are kept yet, so there is nothing to submit.
    (void)list;
    (void)container;
    return 0;
}

MyLightCreationPolicy& MyLightCreationPolicy::Instance()
{
    static MyLightCreationPolicy policy;
    return policy;
}

gfxLightManagerBase* MyLightCreationPolicy::CreateLightManager()
{
    return new LightMaster;
}

void MyLightCreationPolicy::DestroyLightManager(gfxLightManagerBase* manager)
{
    delete manager;
}

gfxLightTriageBase* MyLightCreationPolicy::CreateLightTriage()
{
    return new LightTriage;
}

void MyLightCreationPolicy::DestroyLightTriage(gfxLightTriageBase* triage)
{
    delete triage;
}

} // namespace Morvane
