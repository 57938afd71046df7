#pragma once
// The motion-blur event ('MOTB'): a trail of afterimages behind a moving
// body. Its product copies the body at an interval for a while; each copy is
// a scene body of its own that slides from the pose of the copy before it to
// the pose it was made at, fades out, and goes when its life is over.
#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matTransform.h"

#include <deque>

namespace Morvane {

class WorldSceneManager;

class SfxMotionBlurEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x4D4F5442;  // 'MOTB'
    static constexpr uint32_t kVersion = 1;

    SfxMotionBlurEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    uint8_t location = 0;
    uint8_t hardpoint = 0;
    int32_t spawnDuration = 500;  // milliseconds
    int32_t spawnInterval = 10;
    int32_t imageLife = 1000;
    float imageScale = 1.0f;
    bool additive = true;
};

class SfxMotionBlurProduct : public SfxProduct {
public:
    // Copies alive at once in one trail: a long spawning time with a long
    // life would otherwise keep thousands of whole bodies; the oldest goes
    // first.
    static constexpr size_t kMaxImages = 64;

    struct Image {
        utlRefHandle<SceneBody> body;
        matTransform start;
        matTransform end;
        int32_t spawnTime = 0;
        int32_t expiryTime = 0;
    };

    SfxMotionBlurProduct(WorldSceneManager* scene, SceneBody* body, gfxBody* blurred, const SfxMotionBlurEvent& event);
    ~SfxMotionBlurProduct() override;

    const char* GetTypeName() const override { return "SfxMotionBlurProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    const std::deque<Image>& GetImages() const { return m_images; }
    int32_t GetRemaining() const { return m_remaining; }

private:
    void Spawn(int32_t time);
    void RemoveImage(Image& image);

    WorldSceneManager* m_scene;
    utlRefHandle<SceneBody> m_body;
    gfxBodySafePtr m_blurred;
    matTransform m_lastTransform;
    int32_t m_remaining;
    int32_t m_spawnInterval;
    int32_t m_imageLife;
    float m_imageScale;
    bool m_additive;
    int32_t m_lastSpawnTime = 0;
    std::deque<Image> m_images;
};

}  // namespace Morvane
