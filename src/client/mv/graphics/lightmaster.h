#pragma once
// The game's light manager, one per world scene, made through the engine's
// light-manager factory by the game's creation policy; made current for the
// scene being submitted. Each submission advances its frame number, and the
// triages it serves are rebuilt at most once per frame number.
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/math/matTransform.h"

#include <cstdint>

class gfxDisplayList;
class gfxView;

namespace Morvane {

class BodyContainer;
class LightTriage;

class LightMaster : public gfxLightManagerBase {
public:
    static constexpr uint32_t kTag = 0x4D564C4Du; // 'MVLM'

    // Takes its frame triage from the light-manager factory (none without one).
    LightMaster();
    // Gives the frame triage back.
    ~LightMaster() override;
    LightMaster(const LightMaster&) = delete;
    LightMaster& operator=(const LightMaster&) = delete;

    uint32_t GetTag() const override { return kTag; }
    // A body's triage, once per frame number (never the frame triage).
    void UpdateTriage(gfxLightTriageBase* triage) override;
    // Becoming or leaving the current manager changes nothing.
    void SetCurrent(bool current) override { (void)current; }

    uint32_t GetFrameNumber() const { return m_frameNumber; }
    void AdvanceFrameNumber() { ++m_frameNumber; }

    // The frame triage for the view, once per frame number; the view's
    // frustum and camera are taken every time.
    virtual void UpdateFrameLightTriage(gfxView* view);
    // The lights the view sees into the list; non-zero on failure.
    virtual int SubmitLights(gfxDisplayList& list, BodyContainer* container);

    LightTriage* GetFrameLightTriage() const { return m_pFrameLightTriage; }
    const matTransform& GetFrameTransform() const { return m_frameTransform; }

private:
    // The triage refilled with the lights gathered for it.
    void AddLightsToTriage(LightTriage& triage);

    uint32_t m_frameNumber = 0;
    gfxLightTriageBase* m_frameTriageBase = nullptr; // as the factory made it
    LightTriage* m_pFrameLightTriage = nullptr;      // the same when it is the game's
    matTransform m_frameTransform;
};

// The game's creation policy: light masters and the game's light triages.
// Installed through the device settings before the engine starts.
class MyLightCreationPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    static MyLightCreationPolicy& Instance();
    gfxLightManagerBase* CreateLightManager() override;
    void DestroyLightManager(gfxLightManagerBase* manager) override;
    gfxLightTriageBase* CreateLightTriage() override;
    void DestroyLightTriage(gfxLightTriageBase* triage) override;

private:
    MyLightCreationPolicy() = default;
};

} // namespace Morvane
