#pragma once
// The camera-shake event ('CAM!'), which hands each target's world position
// and four shake values to the process-wide camera-shake hook, and the
// culling-shape tickle ('TCKL'), whose product keeps an animated body's
// bounds current while it runs: its blender poses every frame, and every
// few updates the pieces' bounds are recomputed and the body re-placed in
// the scene's body container, so animation that carries it into view is
// not culled by stale bounds.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "ostrel2/math/matVector3.h"

namespace Morvane {

class WorldSceneManager;

// Position, inner radius, intensity there, outer radius, intensity there.
using CameraShakeCallback = void (*)(const matVector3& position, float shake1, float shake2, float shake3,
                                     float shake4);
// None at start; null removes it.
void SetCameraShakeCallback(CameraShakeCallback callback);
CameraShakeCallback GetCameraShakeCallback();

class SfxCameraShakeEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x43414D21;  // 'CAM!'
    static constexpr uint32_t kVersion = 1;

    SfxCameraShakeEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    uint8_t location = 2;
    float shake1 = 1.0f;
    float shake2 = 0.5f;
    float shake3 = 8.0f;
    float shake4 = 0.0f;
};

class SfxCullingShapeTickleEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x54434B4C;  // 'TCKL'
    static constexpr uint32_t kVersion = 2;

    SfxCullingShapeTickleEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    // The bounds are refreshed on every limit-th update.
    int32_t limit = 1;
};

class SfxCullingShapeTickleProduct : public SfxProduct {
public:
    SfxCullingShapeTickleProduct(WorldSceneManager* scene, int32_t limit, SceneBody* body, AnimationBlender* blender);
    ~SfxCullingShapeTickleProduct() override;

    const char* GetTypeName() const override { return "SfxCullingShapeTickleProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody*, gfxBody*) override {}

    int32_t GetPeriod() const { return m_period; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    int32_t m_period;
    uint32_t m_updateCount = 0;
    WorldSceneManager* m_scene;
    utlRefHandle<SceneBody> m_body;
    AnimationBlenderSmartPtr m_blender;
};

}  // namespace Morvane
