#pragma once
// The opacity events. 'OPAC' is the old kind: it keeps its chunk and only
// warns when fired. 'AOPC' multiplies a scene body's opacity by a key track
// (the target's, or the mesh's mounted at one of its hard points), and
// gives the body its own opacity back at the end when asked to.
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"

namespace Morvane {

class SfxOpacityEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x4F504143;  // 'OPAC'
    static constexpr uint32_t kVersion = 2;

    SfxOpacityEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    uint8_t location = 0;
    // Kept as read and written back; nothing plays them.
    float opacity = 0.5f;
    int32_t firstTime = 100;
    int32_t middleTime = 1000;
    int32_t lastTime = 100;
};

class SfxAnimateOpacityEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x414F5043;  // 'AOPC'
    static constexpr uint32_t kVersion = 3;

    SfxAnimateOpacityEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    uint8_t location = 0;
    bool restoreOpacity = true;
    ModifierTrack track;
    uint32_t duration = 0;  // milliseconds; 0: until stopped
    uint8_t hardpoint = 0;
};

class SfxAnimateOpacityProduct : public SfxProduct {
public:
    // The least factor a body is faded to, of its own opacity.
    static constexpr float kLeastFactor = 0.001f;

    // createdBody: the product made the scene body for a mounted mesh; it
    // puts it into the package's scene now and takes it out at the end.
    SfxAnimateOpacityProduct(SfxPackage* package, SceneBody* body, bool createdBody, const ModifierTrack* track,
                             uint32_t duration, bool restoreOpacity);
    ~SfxAnimateOpacityProduct() override;

    const char* GetTypeName() const override { return "SfxAnimateOpacityProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    SceneBody* GetBody() const { return m_body.Get(); }
    float GetFactor() const { return m_factor; }

private:
    bool HasLiveBody() const;
    void ApplyTrack();
    void Finish();

    utlRefHandle<SfxPackage> m_package;
    utlRefHandle<SceneBody> m_body;
    bool m_createdBody;
    const ModifierTrack* m_track;
    uint32_t m_duration;
    bool m_restoreOpacity;
    float m_factor = 1.0f;
    // The whole effect's time, which the duration is held against, and the
    // track's own clock, which starts again each time the track has played:
    // one counter for both would restart the duration with every loop.
    int64_t m_elapsed = 0;
    int64_t m_trackClock = 0;
};

}  // namespace Morvane
