#pragma once
// Background music: at most one music object at a time. The region's
// default music starts, and when a track is done a pause of one to about
// one and a half minutes follows before the default starts again with a
// fresh member of its set; a new default replaces the old at once or after
// a five-second fade. Stepped once per frame by the game client; main
// thread only.
#include "client/mv/audio/audiobase.h"
#include "ostrel2/util/utlRefCount.h"
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>

namespace Morvane {

class MusicManager : public utlSingleton<MusicManager> {
public:
    enum MusicState : int32_t {
        Idle = 0,
        Disabled = 1,
        PlayingDefault = 2,
        PlayingRequested = 3,
        Pausing = 4,
        FadingOut = 5,
    };

    MusicManager() = default;
    virtual ~MusicManager();
    MusicManager(const MusicManager&) = delete;
    MusicManager& operator=(const MusicManager&) = delete;

    static MusicManager* Get() { return GetInstance(); }

    // False while music is held or when the set gives no audio object.
    bool PlayMusic(uint32_t setId);
    // Milliseconds; a positive time fades and keeps the music until the
    // five-second timer ends.
    void StopMusic(float fadeTime);
    void PlayDefaultMusic();
    void RequestMusic(uint32_t setId);
    void SetDefaultMusic(uint32_t setId, bool immediate);
    void SetMusicEnabled(bool enabled);
    void Update(uint32_t elapsed);

    MusicState GetState() const { return m_state; }
    int32_t GetTimer() const { return m_timer; }
    uint32_t GetDefaultMusic() const { return m_defaultMusic; }
    // The last set asked for by RequestMusic (0 before any).
    uint32_t GetRequestedMusic() const { return m_requestedMusic; }
    const utlRefHandle<AudioBase>& GetCurrentTrack() const { return m_pStream; }

    static constexpr int32_t kFadeTimeMs = 5000;
    static constexpr int32_t kShortestPauseMs = 60000;

protected:
    // Whatever plays, fades or pauses ends now (a request or disabling).
    void EndAtOnce();

    MusicState m_state = Idle;
    utlRefHandle<AudioBase> m_pStream;
    int32_t m_timer = 0;
    uint32_t m_defaultMusic = 0;
    uint32_t m_requestedMusic = 0;
};

}  // namespace Morvane
