#pragma once
// The single owner of the sound system inside the client: starts it with the
// "Audio" settings, opens the digital driver, keeps the sound catalogue the
// scripts register, the global volumes and the 3D listener, and is serviced
// once per frame on the main thread. With audio disabled (or a failed start)
// it stays uninitialised: volumes, listener and the service do nothing but
// keep the clock.
#include "client/mv/audio/audiobase.h"
#include "client/mv/audio/audioset.h"
#include "compat/mss/mss.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/util/utlRefCount.h"
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class matQuaternion;

namespace Morvane {

struct AudioSettings {
    std::string redistPath = ".\\";
    bool enabled = true;
    int32_t sampleCacheSizeKB = 32768;
    int32_t maxHandles = 64;
    int32_t playbackFrequency = 44100;
    int32_t playbackBits = 16;
    int32_t playbackChannels = 2;  // read, no effect: the driver follows the system's speakers
};

class AudioCacheEntry;
struct AudioRequestRegistry;

// The five ranking keys of a request, read when the registry ranks it.
struct AudioRank {
    uint8_t priority = 0;
    float audibility = 0.0f;
    float distanceSquared = 0.0f;
    bool fadingOut = false;
    uint32_t requestId = 0;

    static AudioRank Of(const AudioBase& audio);
    // True when this request ranks below `other`.
    bool operator<(const AudioRank& other) const;
};

class AudioManager : public Singleton<AudioManager> {
public:
    class AudioBaseObserver : public AudioBase::Observer {
    public:
        void OnHandleReleased(AudioBase* audio) override;
        void OnDestroyed(AudioBase* audio) override;
    };

    AudioManager();
    virtual ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    bool Initialize(const AudioSettings& settings);
    // Elapsed milliseconds since the previous frame; the clock advances even
    // when uninitialised.
    void ServiceAudio(uint32_t elapsed);

    // Each is clamped to [0, 1]; nothing happens while uninitialised.
    void SetMasterVolume(float volume);
    void SetMusicVolume(float volume);
    void SetEffectsVolume(float volume);
    float GetMasterVolume() const { return m_masterVolume; }
    float GetMusicVolume() const { return m_musicVolume; }
    float GetEffectsVolume() const { return m_effectsVolume; }

    // Position first, then orientation.
    void SetListener(float x, float y, float z, const matQuaternion& orientation);
    const float* GetListenerPosition() const { return m_listenerPosition; }

    // The driver's DirectSound object, null while uninitialised.
    IDirectSound* GetDirectSound() const;

    bool AddSound(const Sound& sound);
    bool AddAudioCategory(const AudioCategory& category);
    bool AddAudioSet(int32_t setId, const std::string& name, int32_t categoryId, bool loop, uint8_t selectionType,
                     float minDistance, float maxDistance, float loopDelay);
    // The member's set id, values and weight come from `member`; its sound
    // is the registered one with `soundId`.
    bool AddAudioSetMember(int32_t soundId, const AudioSetMember& member);
    AudioSet* FindAudioSet(int32_t setId) const;
    Sound* FindSound(int32_t soundId) const;
    // Unique to this manager among all made in the process: a set found in
    // it stays at its address until the manager goes (sets are never
    // replaced or removed), so callers may keep the pointer with this.
    uint64_t GetInstanceSerial() const { return m_instanceSerial; }
    AudioCategory* FindAudioCategory(int32_t categoryId) const;

    // By audio set id: a stream, 3D or 2D object by the set's category; the
    // shared 3D dummy while uninitialised; null for an unknown set.
    utlRefHandle<AudioBase> CreateAudioRequest(uint32_t setId);
    utlRefHandle<AudioBase> GetAudio2D(const std::string& soundName);
    utlRefHandle<AudioBase> GetAudio3D(const std::string& soundName, float minDistance, float maxDistance);
    utlRefHandle<AudioBase> GetAudioStream(const std::string& fileName);
    bool Play(const utlRefHandle<AudioBase>& audio);
    uint32_t RegisterRequest(const utlRefHandle<AudioBase>& audio);
    void UnregisterRequest(const utlRefHandle<AudioBase>& audio);
    bool AllocateSampleHandle(AudioBase* audio, HSAMPLE& handle, int32_t format);
    bool AllocateStreamHandle(const std::string& fileName, AudioBase* audio, HSTREAM& handle);
    AudioBase::Observer* GetObserver() { return &m_observer; }

    // The entry when its data is ready and a requester asks; otherwise null
    // (a call without requester only starts or completes the load).
    AudioCacheEntry* GetCacheEntry(const assId& id, const utlRefHandle<AudioBase>& requester);
    void TouchCacheEntry(const assId& id);
    void FlushCache(AudioBase* requester);
    bool VerifyCacheReference(AudioBase* audio, const assId& id) const;
    void RemoveCacheReference(AudioBase* audio);
    uint32_t GetCacheUsedBytes() const { return m_cacheUsed; }
    size_t GetCacheEntryCount() const { return m_cache.size(); }
    const std::list<assId>& GetCacheUseList() const { return m_cacheUseList; }

    // The active requests, highest ranked first.
    std::vector<AudioBase*> GetRankedRequests() const;
    size_t GetRequestCount() const;
    bool IsRegistered(uint32_t requestId) const { return m_audioIDMap.count(requestId) != 0; }
    uint32_t GetCurrentSampleHandles() const { return m_currentSampleHandles; }
    uint32_t GetCategoryHandles(int32_t categoryId) const;
    static constexpr float kMinimumAudibility = 1.0f / 64.0f;

    bool IsInitialized() const { return m_initialized; }
    uint32_t GetClock() const { return m_clock; }
    uint32_t GetMaxHandles() const { return m_maxHandles; }
    uint32_t GetCacheLimit() const { return m_cacheLimit; }
    uint32_t GetCategoryHandleLimit(int32_t categoryId) const;
    HDIGDRIVER GetDriver() const { return m_driver; }

private:
    void UpdatePriorities();
    void RemoveFinishedRequests();
    // Re-reads every request's keys through the registry.
    void RefreshRanks();

    AudioBaseObserver m_observer;
    AILMEMALLOCCB m_previousAllocate = nullptr;
    AILMEMFREECB m_previousFree = nullptr;
    HDIGDRIVER m_driver = nullptr;
    uint32_t m_cacheUsed = 0;
    std::unordered_map<assId, AudioCacheEntry*, assIdHash> m_cache;
    std::list<assId> m_cacheUseList;
    // Each listed id's place, so a touch never walks the list.
    std::unordered_map<assId, std::list<assId>::iterator, assIdHash> m_cacheUsePlaces;
    uint32_t m_currentSampleHandles = 0;
    std::unordered_map<uint32_t, utlRefHandle<AudioBase>> m_audioIDMap;
    AudioRequestRegistry* m_pAudioRequestMgr = nullptr;
    uint32_t m_cacheLimit = 0;
    float m_listenerPosition[3] = {0.0f, 0.0f, 0.0f};
    float m_listenerOrientation[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t m_maxHandles = 0;
    std::unordered_map<int32_t, uint32_t> m_categoryHandles;
    std::unordered_map<int32_t, uint32_t> m_categoryHandleLimits;
    uint32_t m_clock = 0;
    float m_masterVolume = 1.0f;
    float m_effectsVolume = 1.0f;
    float m_musicVolume = 1.0f;
    bool m_initialized = false;
    std::map<int32_t, Sound*> m_sounds;
    std::map<int32_t, AudioCategory*> m_categories;
    std::map<int32_t, AudioSet*> m_audioSets;
    uint64_t m_instanceSerial;
    // Records replaced under their id: set members may still point to them.
    std::vector<Sound*> m_replacedSounds;
    std::vector<AudioCategory*> m_replacedCategories;
};

}  // namespace Morvane
