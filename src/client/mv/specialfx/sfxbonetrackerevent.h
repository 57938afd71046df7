#pragma once
// The bone-tracker event ('BONE'): a named bone of the package's body (a
// head, a turret) turns toward each target, by a share of the yaw and pitch
// measured from its default pose, within limits and a turn rate; a target
// outside the tracking cone sends it back toward the default pose.
#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/util/utlStringTable.h"

namespace Morvane {

class SfxBoneTrackerEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x424F4E45;  // 'BONE'
    static constexpr uint32_t kVersion = 5;

    SfxBoneTrackerEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    uint8_t location = 0;
    utlStringId boneId;
    uint8_t correctionPoint = 0;
    uint8_t targetPoint = 0;
    float yawPercent = 1.0f;
    float pitchPercent = 1.0f;
    uint8_t yawTrackLimit = 180;  // degrees
    uint8_t pitchTrackLimit = 180;
    uint8_t yawLimit = 180;
    uint8_t pitchLimit = 180;
    uint16_t rateLimit = 360;  // degrees a second
};

class SfxBoneTrackerProduct : public SfxProduct {
public:
    SfxBoneTrackerProduct(const VfxPoint& target, SceneBody* tracker, const SfxBoneTrackerEvent& event);

    const char* GetTypeName() const override { return "SfxBoneTrackerProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    // Radians.
    float GetYaw() const { return m_yaw; }
    float GetPitch() const { return m_pitch; }
    bool HasBone() const { return m_bone >= 0; }
    // The stored limits: radians, and radians a millisecond for the rate.
    float GetYawLimit() const { return m_yawLimit; }
    float GetRateLimit() const { return m_rateLimit; }

private:
    void BindBone();
    // The turn of the bone now from its default pose.
    void MeasurePresent();
    // The correction point's orientation, or null without one.
    const phyCPDefinitionImpl* Correction() const;

    VfxPoint m_target;
    utlRefHandle<SceneBody> m_tracker;
    utlStringId m_boneId;
    uint8_t m_correctionName;
    int m_bone = -1;
    int m_parent = -1;
    phyCPDefinition m_correction;
    float m_yawPercent, m_pitchPercent;
    float m_yawTrackLimit, m_pitchTrackLimit, m_yawLimit, m_pitchLimit;
    float m_rateLimit;
    float m_yaw = 0.0f, m_pitch = 0.0f;
};

}  // namespace Morvane
