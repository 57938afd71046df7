/*
 * Runs background music as a small state machine around one audio handle. Requests and default
 * changes start or end tracks at once, while Update handles what takes time: it notices a finished
 * track, counts down pauses and fades, and then starts the default. PlayMusic refuses while the
 * handle is held, so every path to a new track must release the old one first.
 */
#include "client/mv/gameclient/musicmanager.h"

#include "client/mv/audio/audiomanager.h"
#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/loglevel.h"

namespace Morvane {

namespace {
const char kSource[] = "src/client/mv/gameclient/musicmanager";
}  // namespace

MusicManager::~MusicManager()
{
    if (m_pStream.IsValid()) {
        m_pStream->Stop();
        m_pStream.Release();
    }
}

bool MusicManager::PlayMusic(uint32_t setId)
{
    if (m_pStream.IsValid())
        return false;
    if (AudioManager* audio = AudioManager::GetSingletonPtr())
        m_pStream = audio->CreateAudioRequest(setId);
    if (!m_pStream.IsValid())
        return false;
    m_pStream->Play(-1.0f);
    return true;
}

void MusicManager::StopMusic(float fadeTime)
{
    // The handle is kept during the fade, so PlayMusic refuses until Update releases it or
    // EndAtOnce cuts the fade short.
    if (m_pStream.IsValid() && fadeTime > 0.0f) {
        m_pStream->FadeOut(fadeTime);
        // Five seconds whatever the fade's own length.
        m_timer = kFadeTimeMs;
        m_state = FadingOut;
        return;
    }
    if (m_pStream.IsValid()) {
        m_pStream->Stop();
        m_pStream.Release();
    }
    // Stopping must not switch disabled music back on.
    if (m_state != Disabled)
        m_state = Idle;
}

void MusicManager::EndAtOnce()
{
    switch (m_state) {
    case PlayingDefault:
    case PlayingRequested:
        StopMusic(0.0f);
        break;
    case Pausing:
        m_timer = 0;
        break;
    case FadingOut:
        StopMusic(0.0f);
        m_timer = 0;
        break;
    default:
        break;
    }
}

void MusicManager::PlayDefaultMusic()
{
    if (m_defaultMusic != 0)
        m_state = PlayMusic(m_defaultMusic) ? PlayingDefault : Idle;
    else
        m_state = Idle;
}

void MusicManager::RequestMusic(uint32_t setId)
{
    if (setId == 0 || m_state == Disabled)
        return;
    m_requestedMusic = setId;
    EndAtOnce();
    // Stands only if the set plays; otherwise PlayDefaultMusic overwrites it with PlayingDefault
    // or Idle.
    m_state = PlayingRequested;
    if (!PlayMusic(setId))
        PlayDefaultMusic();
}

void MusicManager::SetDefaultMusic(uint32_t setId, bool immediate)
{
    m_defaultMusic = setId;
    // In the states that return here only the id is stored; it is used the next time the default
    // starts.
    switch (m_state) {
    case Disabled:
    case PlayingRequested:
    case FadingOut:
        return;
    case PlayingDefault:
        if (!immediate) {
            // Any positive time selects the fade. The new default starts when Update sees the
            // timer run out.
            StopMusic(float(kFadeTimeMs));
            return;
        }
        StopMusic(0.0f);
        break;
    case Pausing:
        m_timer = 0;
        m_state = Idle;
        break;
    case Idle:
        break;
    }
    PlayDefaultMusic();
}

void MusicManager::SetMusicEnabled(bool enabled)
{
    if (!enabled) {
        EndAtOnce();
        m_state = Disabled;
        return;
    }
    if (m_state == Disabled) {
        m_state = Idle;
        PlayDefaultMusic();
    }
}

void MusicManager::Update(uint32_t elapsed)
{
    switch (m_state) {
    case PlayingDefault:
    case PlayingRequested:
        if (!m_pStream.IsValid()) {
            ReportErrorOrAbort(LEVEL_WARNING, "Morvane::MusicManager::Update",
                               "No valid m_pStream ptr when state said we should be playing something", kSource, 66);
            m_state = Idle;
            m_timer = 0;
            PlayDefaultMusic();
            return;
        }
        if (m_pStream->IsDone()) {
            // Leaves the state Idle, which remains when there is no default to pause for.
            StopMusic(0.0f);
            if (m_defaultMusic != 0) {
                m_state = Pausing;
                // A 15-bit draw, so the pause is 60 to 92.767 s on any
                // platform.
                m_timer = kShortestPauseMs + int32_t(g_MersenneTwister.Next() >> 17);
            }
        }
        return;
    case Pausing:
    case FadingOut:
        if (m_timer == 0) {
            m_state = Idle;
            return;
        }
        // Computed in 64 bits so that a large unsigned elapsed cannot wrap: 16 ms left and a 33 ms
        // frame give -17, which ends the wait.
        if (int64_t left = int64_t(m_timer) - int64_t(elapsed); left > 0) {
            m_timer = int32_t(left);
            return;
        }
        // The faded track still holds the handle, and PlayDefaultMusic would fail with it in
        // place.
        if (m_state == FadingOut)
            m_pStream.Release();
        m_state = Idle;
        PlayDefaultMusic();
        m_timer = 0;
        return;
    case Idle:
    case Disabled:
        return;
    }
}

}  // namespace Morvane
