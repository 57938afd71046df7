#pragma once
// Audio emitters: sound sources placed in a map. Each plays its audio set as
// one endless loop (both delays below one second) or one sound at a time
// with a random pause, starting a sound only while the listener is within
// its range. AudioEmitterProperties is the reflected view through which
// editors and the emitter file read and write an emitter's settings.
// Main thread only.
#include "client/mv/audio/audiobase.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane {

class AudioEmitterManager;

class AudioEmitter {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnPositionChanged(AudioEmitter* emitter) = 0;
        virtual void OnDistanceChanged(AudioEmitter* emitter) = 0;
    };

    AudioEmitter();
    // Copies the settings; no sound and no listeners.
    AudioEmitter(const AudioEmitter& other);
    AudioEmitter& operator=(const AudioEmitter&) = delete;
    virtual ~AudioEmitter();

    // Elapsed milliseconds since the previous step.
    void Update(uint32_t elapsed);

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    void SetAudioSetID(uint32_t id);
    void SetPosition(const matVector3& position);
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);
    void SetVolume(float volume);
    void SetFadeOutTime(float seconds);
    void SetFadeInTime(float seconds) { m_fadeInTime = seconds; }
    void SetMinDelay(float seconds) { m_minDelay = seconds; }
    void SetMaxDelay(float seconds) { m_maxDelay = seconds; }
    void SetName(const std::string& name) { m_name = name; }
    // A listed emitter's manager files it under the new UID.
    void SetUID(uint64_t uid);

    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);
    void ClearListeners() { m_listeners.clear(); }

    // Draws the next countdown (0 for a looping emitter).
    void ChooseDelay();
    // True unless the point lies beyond MaxDistance.
    bool IsInRange(const float* point) const;
    void StopSound();
    void ApplySoundParams();

    const std::string& GetName() const { return m_name; }
    uint64_t GetUID() const { return m_uid; }
    uint32_t GetAudioSetID() const { return m_audioSetId; }
    const utlRefHandle<AudioBase>& GetSound() const { return m_sound; }
    float GetMinDistance() const { return m_minDistance; }
    float GetMaxDistance() const { return m_maxDistance; }
    float GetVolume() const { return m_volume; }
    float GetFadeInTime() const { return m_fadeInTime; }
    float GetFadeOutTime() const { return m_fadeOutTime; }
    const matVector3& GetPosition() const { return m_position; }
    bool IsLooping() const { return m_loop; }
    float GetMinDelay() const { return m_minDelay; }
    float GetMaxDelay() const { return m_maxDelay; }
    float GetCountdown() const { return m_countdown; }
    const std::vector<Listener*>& GetListeners() const { return m_listeners; }

private:
    friend class AudioEmitterManager;

    void TryStartSound();
    // Position, the two distances in ascending order, fade-in and volume.
    void PushSoundParams();

    bool m_enabled = true;
    std::string m_name;
    uint64_t m_uid = 0;
    uint32_t m_audioSetId = 0;
    utlRefHandle<AudioBase> m_sound;
    float m_minDistance = 0.25f;
    float m_maxDistance = 8.0f;
    float m_volume = 1.0f;
    float m_fadeInTime = 0.0f;
    float m_fadeOutTime = 0.0f;
    matVector3 m_position{0.0f, 0.0f, 0.0f};
    bool m_loop = true;
    float m_minDelay = 0.0f;
    float m_maxDelay = 0.0f;
    float m_countdown = 0.0f;
    std::vector<Listener*> m_listeners;
    AudioEmitterManager* m_owner = nullptr;  // while listed; never copied
};

// The emitter's persistent settings as eleven reflected properties. Values
// read from files or editors that are not finite, or lie outside a
// setting's range, are refused or held to it, so an emitter never holds a
// NaN or a negative distance or time.
class AudioEmitterProperties : public proObject {
    PRO_DECLARE_CLASS()
    explicit AudioEmitterProperties(AudioEmitter* emitter = nullptr) : m_emitter(emitter) {}
    AudioEmitterProperties(const AudioEmitterProperties&) = delete;
    AudioEmitterProperties& operator=(const AudioEmitterProperties&) = delete;

    AudioEmitter* GetEmitter() const { return m_emitter; }

    std::string GetName() const;
    void SetName(const std::string& name);
    std::string GetUID() const;
    void SetUID(const std::string& text);
    uint32_t GetAudioSetID() const;
    void SetAudioSetID(uint32_t id);
    matVector3 GetPosition() const;
    void SetPosition(const matVector3& position);
    float GetMinDistance() const;
    void SetMinDistance(float distance);
    float GetMaxDistance() const;
    void SetMaxDistance(float distance);
    float GetVolume() const;
    void SetVolume(float volume);
    float GetFadeInTime() const;
    void SetFadeInTime(float seconds);
    float GetFadeOutTime() const;
    void SetFadeOutTime(float seconds);
    float GetMinDelay() const;
    void SetMinDelay(float seconds);
    float GetMaxDelay() const;
    void SetMaxDelay(float seconds);

    // The UID text rule: leading white space, an optional sign, decimal
    // digits (saturating at 2^64 - 1); no digits give 0; a minus sign
    // negates modulo 2^64.
    static uint64_t ParseUID(const char* text);

private:
    AudioEmitter* m_emitter;
};

}  // namespace Morvane
