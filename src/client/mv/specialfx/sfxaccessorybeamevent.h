#pragma once
// The accessory beam event ('ACBM'): a beam between two hard points of a
// body, or of the meshes it holds (a blade's two ends), built with the beam
// event's segment builder and handed to the segmented-beam manager. The two
// ends are made once a trigger and re-bound for every target pair, so
// every segment of one trigger ends up on the last pair's bodies.
#include "client/mv/specialfx/sfxbeamevent.h"

namespace Morvane {

class SfxAccessoryBeamEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x4143424D;  // 'ACBM'
    static constexpr uint32_t kVersion = 5;

    SfxAccessoryBeamEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override;

    int32_t location = 0;
    assId texture;  // nothing is made while it is empty
    int32_t duration = 500;
    int32_t accessoryCP1 = 11;  // Right_Hand
    int32_t attachCP1 = 28;     // VFX1
    int32_t accessoryCP2 = 11;
    int32_t attachCP2 = 29;  // VFX2
    float tileRate = 1.0f;
    float animRate = 0.0f;
    float speed = 8.0f;
    float scale = 1.0f;
    float width = 0.5f;
    uint32_t mappingMode = 0;
    int32_t maxDivisions = 6;
    float forkFactor = 0.0f;
    float forkSpread = 2.0f;
    float forkDampen = 0.75f;
    float forkSpreadLength = 0.25f;
};

class SfxAccessoryBeamProduct : public SfxBeamProduct {
public:
    explicit SfxAccessoryBeamProduct(int64_t beamId) : SfxBeamProduct(beamId) {}
    const char* GetTypeName() const override { return "SfxAccessoryBeamProduct"; }
};

}  // namespace Morvane
