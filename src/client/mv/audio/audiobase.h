#pragma once
// Audio objects: one request to play a sound, non-positional (Audio2D),
// positional (Audio3D) or streamed (AudioStream). The audio manager creates
// and registers them and decides each frame which of them may hold one of
// the sound system's limited handles; owners configure them and call Play.
// Samples play from the manager's data cache, streams read their file
// through the file callbacks. Objects are reference counted: the last
// release stops them, tells the observers and returns them to their pool.
#include "compat/mss/mss.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/memory/utlBlockAllocator.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane {

class AudioSet;
class AudioSetMember;

constexpr uint32_t INVALID_REQUEST_ID = 0;

// Told when an object's play ends (Finished or, after it, Orphaned: once).
class AudioCompleted {
public:
    virtual ~AudioCompleted() = default;
    virtual void OnAudioCompleted() = 0;
};

struct AudioParams {
    uint8_t loop = 0;
    uint8_t priority = 0;
    AudioCompleted* completed = nullptr;  // owned by the object once given
    float selection = -1.0f;
};

class AudioBase : public utlRefCount {
public:
    enum State : int32_t { Dormant = 0, Pending = 1, Playing = 2, Finished = 3, Orphaned = 4 };

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void OnHandleReleased(AudioBase* audio) = 0;
        virtual void OnDestroyed(AudioBase* audio) = 0;
    };

    AudioBase();
    ~AudioBase() override;
    AudioBase(const AudioBase&) = delete;
    AudioBase& operator=(const AudioBase&) = delete;

    void OnFirstReference() override {}
    void OnLastRelease() override { Destroy(); }
    virtual void Destroy();

    virtual std::string GetDistanceInfo() const { return std::string(); }
    virtual float ComputeAudibility(const float* listener);
    virtual float GetCategoryVolume() const = 0;
    virtual void SetPosition(float, float, float) {}
    virtual void SetMinDistance(float) {}
    virtual void SetMaxDistance(float) {}
    virtual float GetDistanceSquared() const { return 0.0f; }
    // A negative time keeps the stored fade-in time.
    virtual void Play(float fadeInTime = -1.0f);
    virtual void Stop() = 0;
    virtual bool IsDone() const;
    virtual bool HasSampleHandle() const { return GetSampleHandle() != nullptr; }
    virtual bool IsPlaybackDone() const { return true; }
    virtual HSAMPLE GetSampleHandle() const = 0;
    virtual void ReleaseSampleHandle() = 0;
    virtual bool SetupAudioHandle() = 0;
    virtual bool _Play(float fadeInTime) = 0;
    virtual void ApplyVolume();
    virtual void Apply3DSettings() {}
    virtual bool FadeIn(float time);
    virtual bool IsDummy() const { return false; }

    bool InitFromAudioSet(AudioSet* set);
    bool InitFromName(const std::string& name);

    void SetVolume(float volume, float pan = 0.5f);
    void FadeOut(float time);
    void SetAudioParams(const AudioParams& params);
    void RegisterObserver(Observer* observer);
    void UnregisterObserver(Observer* observer);

    float GetRampLevel() const;
    bool IsFadeComplete() const;
    void Preempt();
    void Update(uint32_t elapsed);
    bool PrepareFromAudioSet();
    void SetState(State state);

    const char* GetStateName() const;
    std::string GetDebugText() const;

    State GetState() const { return m_state; }
    uint8_t GetPriority() const { return m_priority; }
    const std::string& GetName() const { return m_name; }
    float GetVolume() const { return m_volume; }
    float GetAppliedVolume() const { return m_appliedVolume; }
    float GetAudibility() const { return m_audibility; }
    void SetAudibility(float audibility) { m_audibility = audibility; }
    float GetPan() const { return m_pan; }
    float GetFadeInTime() const { return m_fadeInTime; }
    // Milliseconds, used by the next play that keeps the stored time.
    void SetFadeInTime(float time) { m_fadeInTime = time; }
    float GetDelay() const { return m_delay; }
    void SetDelay(float seconds) { m_delay = seconds; }
    bool IsLooping() const { return m_loop; }
    bool IsMusic() const { return m_music; }
    void SetIsMusic(bool music) { m_music = music; }
    bool Is3D() const { return m_3D; }
    bool IsFadingOut() const { return m_fadingOut; }
    void SetSelection(float value) { m_selection = value; }
    // The object's set as the current manager knows it: null without a
    // manager, or when the set is not registered with it (a second start).
    AudioSet* GetAudioSet() const;
    bool HasAudioSet() const { return m_hasAudioSet; }
    int32_t GetAudioSetId() const { return m_audioSetId; }
    // The sound id of the member chosen at the last start (0 before one).
    int32_t GetChosenSoundId() const { return m_chosenSoundId; }
    int32_t GetCategoryId() const;
    uint32_t GetRequestId() const { return m_requestId; }
    void SetRequestId(uint32_t id) { m_requestId = id; }
    uint32_t GetPlayCount() const { return m_playCount; }
    uint32_t GetFirstEligibleTime() const { return m_firstEligible; }
    void SetFirstEligibleTime(uint32_t time) { m_firstEligible = time; }
    const assId& GetCachedAssId() const { return m_cachedAssId; }
    void ClearCachedAssId() { m_cachedAssId = assId(); }
    bool HasCompletion() const { return m_pCompleted != nullptr; }
    bool IsDestroyed() const { return m_bIsDestroyed; }

protected:
    // The sound volume of the chosen member (1 without one).
    float GetSoundVolume() const;
    // The set's loop delay, 0 while the set does not resolve.
    float GetLoopDelay() const;
    // Finishes a non-looping object that gets no handle.
    bool FinishUnlessLooping();

    State m_state = Dormant;
    uint8_t m_priority = 0;
    std::string m_name = "UNCHOSEN";
    assId m_cachedAssId;
    AudioCompleted* m_pCompleted = nullptr;
    float m_volume = 1.0f;
    float m_appliedVolume = 1.0f;
    float m_audibility = 1.0f;
    float m_pan = 0.5f;
    float m_fadeInTime = 0.0f;
    float m_delay = 0.0f;  // seconds
    bool m_loop = false;
    bool m_music = false;
    bool m_3D = false;
    bool m_fadingOut = false;
    float m_selection = -1.0f;
    // The set by id and copies of the chosen member's values: the catalogue's
    // records move when members are added and go with their manager, while an
    // owner may keep the object past both.
    bool m_hasAudioSet = false;
    int32_t m_audioSetId = 0;
    mutable AudioSet* m_foundSet = nullptr;  // the set as last found, in manager m_foundIn
    mutable uint64_t m_foundIn = 0;
    bool m_hasChosen = false;
    int32_t m_chosenSoundId = 0;
    float m_chosenVolume = 1.0f;
    uint32_t m_requestId = INVALID_REQUEST_ID;
    uint32_t m_playCount = 0;
    uint32_t m_firstEligible = 0;
    bool m_bIsDestroyed = false;
    // The completion object hears of one end per play, not of both states.
    bool m_completionTold = false;
    std::vector<Observer*> m_observers;
};

class AudioSampleBase : public AudioBase {
public:
    ~AudioSampleBase() override;
    float GetCategoryVolume() const override;
    void Stop() override;
    bool IsPlaybackDone() const override;
    HSAMPLE GetSampleHandle() const override { return m_hSample; }
    void ReleaseSampleHandle() override;
    bool SetupAudioHandle() override;
    // The cached bytes of the named sound, or null while they load.
    const void* GetAudioData(const std::string& name);

protected:
    // Takes a handle of the format unless one is held; false (and a
    // non-looping object Finished) when none is granted.
    bool EnsureHandle(int32_t format);
    HSAMPLE m_hSample = nullptr;
};

class Audio2D : public AudioSampleBase, public utlBlockAllocator<Audio2D, 100, 4> {
public:
    using utlBlockAllocator<Audio2D, 100, 4>::operator new;
    using utlBlockAllocator<Audio2D, 100, 4>::operator delete;
    explicit Audio2D(AudioSet* set);
    explicit Audio2D(const std::string& name);
    bool _Play(float fadeInTime) override;

protected:
    Audio2D() = default;
};

class Audio3D : public AudioSampleBase, public utlBlockAllocator<Audio3D, 100, 4> {
public:
    using utlBlockAllocator<Audio3D, 100, 4>::operator new;
    using utlBlockAllocator<Audio3D, 100, 4>::operator delete;
    explicit Audio3D(AudioSet* set);
    Audio3D(const std::string& name, float minDistance, float maxDistance);

    std::string GetDistanceInfo() const override;
    float ComputeAudibility(const float* listener) override;
    void SetPosition(float x, float y, float z) override;
    void SetMinDistance(float distance) override { m_minDistance = distance; }
    void SetMaxDistance(float distance) override { m_maxDistance = distance; }
    float GetDistanceSquared() const override { return m_distanceSquared; }
    bool _Play(float fadeInTime) override;
    void Apply3DSettings() override;
    bool IsWithinMaxDistance(const float* listener);

    float GetMinDistance() const { return m_minDistance; }
    float GetMaxDistance() const { return m_maxDistance; }
    const float* GetWorldPosition() const { return m_position; }

    // The gain the sound system applies at a distance: 1 up to the minimum,
    // falling as the square to 0 at the maximum (1 throughout when the two
    // are equal), 0 beyond.
    static float Falloff(HSAMPLE sample, float distance, float rolloff, float minDistance, float maxDistance);

protected:
    Audio3D() { m_3D = true; }
    float m_minDistance = 0.0f;
    float m_maxDistance = 0.0f;
    float m_position[3] = {0.0f, 0.0f, 0.0f};
    bool m_bWorldPosInitialized = false;
    float m_distanceSquared = 0.0f;
};

class AudioStream : public AudioBase, public utlBlockAllocator<AudioStream, 100, 4> {
public:
    using utlBlockAllocator<AudioStream, 100, 4>::operator new;
    using utlBlockAllocator<AudioStream, 100, 4>::operator delete;
    explicit AudioStream(AudioSet* set);
    explicit AudioStream(const std::string& name);
    ~AudioStream() override;

    float GetCategoryVolume() const override;
    void Stop() override;
    bool IsPlaybackDone() const override;
    HSAMPLE GetSampleHandle() const override;
    void ReleaseSampleHandle() override;
    bool SetupAudioHandle() override;
    bool _Play(float fadeInTime) override;
    HSTREAM GetStreamHandle() const { return m_hStream; }

protected:
    AudioStream() = default;
    // Loop count, fade, user data and start on a stream already opened.
    bool Start(bool endless, float fadeInTime);
    HSTREAM m_hStream = nullptr;
};

// Silent stand-ins handed out while audio is off: never queued, always done,
// always "holding" a handle. One shared instance per kind lives until exit.
class Audio2DDummy : public Audio2D {
public:
    static Audio2DDummy* Get();
    // Outside the class pools, which go before the process's last reports.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }
    void Stop() override {}
    bool IsDone() const override { return true; }
    bool HasSampleHandle() const override { return true; }
    bool IsDummy() const override { return true; }
    void SetDummyValues(float, float) {}

private:
    Audio2DDummy();
};

class Audio3DDummy : public Audio3D {
public:
    static Audio3DDummy* Get();
    // Outside the class pools, which go before the process's last reports.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }
    void Stop() override {}
    bool IsDone() const override { return true; }
    bool HasSampleHandle() const override { return true; }
    bool IsDummy() const override { return true; }
    void SetDummyValues(float, float) {}

private:
    Audio3DDummy();
};

class AudioStreamDummy : public AudioStream {
public:
    static AudioStreamDummy* Get();
    // Outside the class pools, which go before the process's last reports.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }
    void Stop() override {}
    bool IsDone() const override { return true; }
    bool HasSampleHandle() const override { return true; }
    bool IsDummy() const override { return true; }
    void SetDummyValues(float, float) {}

private:
    AudioStreamDummy();
};

// The dummies made so far (for the manager to forget its observer on).
std::vector<AudioBase*> GetAudioDummies();

}  // namespace Morvane
