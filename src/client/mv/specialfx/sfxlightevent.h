#pragma once
// The light event ('SLIT'): a temporary point or spot light on each target,
// attached to the target's body (or the mesh at a hard point, at one of its
// connection points), whose colour, range, falloff, intensity and cone
// angles follow nine key tracks on clocks of their own until its lifetime
// has passed, it is stopped, or its body or light goes away.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"

#include <array>

namespace Morvane {

class LightProperties;
class WorldSceneManager;

class SfxLightEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x534C4954;  // 'SLIT'
    static constexpr uint32_t kVersion = 4;
    static constexpr size_t kTrackCount = 9;
    // The range below which the light is switched off.
    static constexpr float kOffRange = 0.06f;

    enum TrackIndex : size_t { Red, Green, Blue, Alpha, Range, Falloff, Intensity, Penumbra, Cone };

    struct Track {
        ModifierTrack keys;
        bool loop = false;
        // Kept as read and written back; nothing reads it.
        float spareValue = 1.0f;
    };

    SfxLightEvent();

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override;

    // 'LISP' for a spot light, else 'LIPT'.
    uint32_t GetLightTag() const;
    // The track's value at a clock in milliseconds.
    float Evaluate(size_t track, uint32_t clock_ms) const;

    uint8_t location = 0;
    uint8_t attachPoint = 0;
    uint8_t hardpoint = 0;
    uint32_t lifetime = 0;  // milliseconds; 0: until stopped
    float priority = 1.0f;
    bool castsShadows = false;
    uint32_t shadowQuality = 0;
    float shadowBiasPercent = 0.1f;
    matVector3 position{0.0f, 0.0f, 0.0f};
    matVector3 offset{0.0f, 0.0f, 0.0f};
    assId globeMapFile;
    float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;  // degrees
    std::array<Track, kTrackCount> tracks;
    uint8_t lightKind = 0;  // 1: spot light
};

class SfxLightProduct : public SfxProduct, public Light::Observer {
public:
    // Takes the binder; the light is attached at once and given the tracks'
    // values at time 0.
    SfxLightProduct(SfxPackage* package, WorldSceneManager* scene, gfxBody* target, Light* light,
                    LightProperties* properties, const SfxLightEvent& event);
    ~SfxLightProduct() override;

    const char* GetTypeName() const override { return "SfxLightProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;
    void OnDestroy(Light* light) override;

    Light* GetLight() const { return m_light; }
    uint32_t GetElapsed() const { return m_elapsed; }
    uint32_t GetClock(size_t track) const { return m_clocks[track]; }

private:
    void ApplyTracks();
    // The light destroyed through the scene's master and the binder deleted.
    void EndLight();
    void OnBodyGone(const gfxBodyBase* body);

    WorldSceneManager* m_scene;
    gfxBodySafePtr m_target;
    gfxBodySafePtr m_carrier;
    Light* m_light;
    LightProperties* m_properties;
    const SfxLightEvent* m_event;
    uint32_t m_elapsed = 0;
    std::array<uint32_t, SfxLightEvent::kTrackCount> m_clocks{};
};

}  // namespace Morvane
