#pragma once
// The audio event ('SND '): on each target a sound — an audio request by id,
// or a positional sound picked at random from a list — placed at a
// connection point of the target (or of the mesh at one of its hard
// points), which its product keeps moving with that point until the sound
// ends, the product is stopped or the body goes; a sound ended early can
// fade out.
#include "client/mv/audio/audiobase.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matVector3.h"

#include <vector>

namespace Morvane {

class SfxAudioEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x534E4420;  // 'SND '
    static constexpr uint32_t kVersion = 8;
    // The stored count is one byte.
    static constexpr size_t kMaxSounds = 255;

    SfxAudioEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override {}

    // False, the list unchanged, once it holds kMaxSounds.
    bool AddSound(const assId& sound);
    void ClearSounds() { m_sounds.clear(); }
    const std::vector<assId>& GetSounds() const { return m_sounds; }
    // An index into the sounds, uniform: the high word of r x n with r from
    // the shared generator. The list must not be empty.
    size_t PickSound() const;
    // The world position of the sound on body: at soundPoint of the mesh at
    // hardpoint, or of body.
    matVector3 PlaceSound(SfxPackage* package, gfxBody* body) const;

    uint8_t location = 0;
    float volume = 1.0f;
    bool looping = false;
    uint8_t priority = 3;
    int32_t minDistance = 6;
    int32_t maxDistance = 50;
    int32_t audioId = 0;  // not 0: this request instead of the sounds
    uint8_t soundPoint = 0;
    uint8_t hardpoint = 0;
    bool fadeOutOnStop = true;
    float fadeOutTime = 1000.0f;  // milliseconds

private:
    std::vector<assId> m_sounds;
};

class SfxAudioProduct : public SfxProduct {
public:
    SfxAudioProduct(SfxPackage* package, gfxBody* body, const utlRefHandle<AudioBase>& audio,
                    const SfxAudioEvent* event);
    ~SfxAudioProduct() override;

    const char* GetTypeName() const override { return "SfxAudioProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    AudioBase* GetAudio() const { return m_audio.Get(); }
    gfxBody* GetBody() const { return m_body.Get(); }

private:
    void EndEarly();

    utlRefHandle<SfxPackage> m_package;
    gfxBodySafePtr m_body;
    utlRefHandle<AudioBase> m_audio;
    const SfxAudioEvent* m_event;
};

}  // namespace Morvane
