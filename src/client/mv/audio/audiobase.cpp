/*
 * Plays flat samples, positioned samples and streams, each from a name or from an audio set that
 * picks the sound. Play passes the request to the manager; the _Play of each kind gets a handle
 * and its data, sets volume, looping and fade, and starts it. Update ends completed fades and
 * takes finished loops through Dormant back to Pending. SetState tells completion once for each
 * pass through Pending, and observers hear when a handle is given back. The manager also supplies
 * the category volumes, handles and cached data, and may be absent, so calls to it are guarded.
 */
#include "client/mv/audio/audiobase.h"

#include "client/mv/audio/audiocache.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioset.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

const char kSource[] = "src/client/mv/audio/audiobase";
// The sound system's own remedy, told after its reason.
const char kMissingFiles[] = "                                (possibly misplaced Miles files: *.flt, *.asi, and MSS32.dll)";

Morvane::AudioManager* Manager()
{
    return Morvane::AudioManager::GetSingletonPtr();
}

// Puts the ramp filter at stage 1, the stage HasRamp, SetRamp and GetRampLevel address. False
// means the filter was not found.
bool InstallRamp(HSAMPLE sample)
{
    HPROVIDER filter = AIL_find_filter(AIL_VOLUME_RAMP_FILTER);
    if (!filter)
        return false;
    AIL_set_sample_processor(sample, 1, filter);
    return true;
}

// Only the success of the query matters: the property can be read when the filter sits at this
// stage. The level itself is dropped.
bool HasRamp(HSAMPLE sample)
{
    float at = 0.0f;
    return AIL_sample_stage_property(sample, 1, "Ramp At", &at, nullptr, nullptr) != 0;
}

// The fades call this twice: with time 0 to set the level the ramp starts from, then with the real
// time and target.
void SetRamp(HSAMPLE sample, float time, float to)
{
    AIL_sample_stage_property(sample, 1, "Ramp Time", nullptr, &time, nullptr);
    AIL_sample_stage_property(sample, 1, "Ramp To", nullptr, &to, nullptr);
}

// A static inside a function is built at first use, so dummies made during static initialisation
// already find the lock.
std::mutex& DummyLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Morvane::AudioBase*>& Dummies()
{
    static std::vector<Morvane::AudioBase*> dummies;
    return dummies;
}

template <class T>
T* Keep(T* dummy)
{
    dummy->Acquire();  // never released: the dummy lives until exit
    std::lock_guard<std::mutex> guard(DummyLock());
    Dummies().push_back(dummy);
    return dummy;
}

}  // namespace

namespace Morvane {

// AudioBase -----------------------------------------------------------------

AudioBase::AudioBase()
{
    if (AudioManager* manager = Manager())
        RegisterObserver(manager->GetObserver());
}

// Objects have to go through Destroy, which sets this flag, before they are deleted.
AudioBase::~AudioBase()
{
    MV_REQUIRE(m_bIsDestroyed);
}

void AudioBase::Destroy()
{
    if (m_bIsDestroyed)
        return;
    // Set before anything is released, so an observer that calls Destroy again returns at once.
    m_bIsDestroyed = true;
    // From here on a state change made by an observer can no longer reach the completion callback.
    delete m_pCompleted;
    m_pCompleted = nullptr;
    // Done here while the derived object is still whole; in the base destructor the call would no
    // longer reach the derived version.
    ReleaseSampleHandle();
    // A copy, because an observer may change the list while it is being told.
    const std::vector<Observer*> observers = m_observers;
    for (Observer* observer : observers)
        observer->OnDestroyed(this);
    MV_ENSURE(m_bIsDestroyed);
    delete this;
}

// Until a sound has been chosen from a set, its factor is neutral.
float AudioBase::GetSoundVolume() const
{
    return m_hasChosen ? m_chosenVolume : 1.0f;
}

AudioSet* AudioBase::GetAudioSet() const
{
    AudioManager* manager = Manager();
    if (!m_hasAudioSet || !manager)
        return nullptr;
    // The look-up runs several times a frame for every request.
    if (m_foundSet && m_foundIn == manager->GetInstanceSerial())
        return m_foundSet;
    m_foundSet = manager->FindAudioSet(m_audioSetId);
    m_foundIn = manager->GetInstanceSerial();
    return m_foundSet;
}

float AudioBase::GetLoopDelay() const
{
    const AudioSet* set = GetAudioSet();
    return set ? set->GetLoopDelay() : 0.0f;
}

int32_t AudioBase::GetCategoryId() const
{
    const AudioSet* set = GetAudioSet();
    return set && set->GetAudioCategory() ? set->GetAudioCategory()->GetId() : 0;
}

// Keeps the set's id and not its pointer, so GetAudioSet can find the set again under another
// manager. Called from the bodies of the derived constructors, it already gets their own category
// volume: effects for samples, music for streams.
bool AudioBase::InitFromAudioSet(AudioSet* set)
{
    if (!set)
        return false;
    m_hasAudioSet = true;
    m_audioSetId = set->GetId();
    m_name = std::string("AudioSet: ").append(std::to_string(set->GetId()));
    m_loop = set->IsLooping();
    if (const AudioCategory* category = set->GetAudioCategory()) {
        m_music = category->IsMusic();
        m_3D = category->Is3D();
        m_fadeInTime = category->GetFadeInTime();
        m_priority = category->GetPriority();
    }
    // No sound has been chosen yet, so its own volume is not part of this first value.
    m_appliedVolume = m_audibility = GetCategoryVolume() * m_volume;
    return true;
}

bool AudioBase::InitFromName(const std::string& name)
{
    m_name = name;
    m_appliedVolume = m_audibility = GetCategoryVolume() * m_volume;
    return true;
}

// The listener plays no part here. Ramp 0.5, volume 0.8, sound 1.0 and category 0.5 give 0.2.
float AudioBase::ComputeAudibility(const float*)
{
    return GetRampLevel() * m_volume * GetSoundVolume() * GetCategoryVolume();
}

void AudioBase::Play(float fadeInTime)
{
    if (IsDummy())
        return;
    // A negative time keeps the present fade, such as the one taken from the set's category.
    if (fadeInTime >= 0.0f)
        m_fadeInTime = fadeInTime;
    if (AudioManager* manager = Manager())
        manager->Play(utlRefHandle<AudioBase>(this));
}

bool AudioBase::IsDone() const
{
    return m_state == Finished || m_state == Orphaned;
}

void AudioBase::SetVolume(float volume, float pan)
{
    MV_REQUIRE(volume >= 0.0f && volume <= 1.0f);
    MV_REQUIRE(pan >= 0.0f && pan <= 1.0f);
    // Reported above; the mixer still never gets more than full loudness.
    m_volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    // NaN is tested first because clamp would let it through; the pan then falls back to the
    // centre.
    m_pan = std::isnan(pan) ? 0.5f : std::clamp(pan, 0.0f, 1.0f);
    ApplyVolume();
}

// The product is stored even without a handle, since the fades and the audibility of positioned
// sounds read it later.
void AudioBase::ApplyVolume()
{
    m_appliedVolume = GetCategoryVolume() * GetSoundVolume() * m_volume;
    if (HasSampleHandle() && GetSampleHandle())
        AIL_set_sample_volume_pan(GetSampleHandle(), m_appliedVolume, m_pan);
}

// A time of zero, below zero or NaN needs no fade and counts as success. The ramp climbs to
// m_appliedVolume as it stands at the call, so the volume has to be set before.
bool AudioBase::FadeIn(float time)
{
    if (!(time > 0.0f))
        return true;
    HSAMPLE sample = GetSampleHandle();
    if (!sample || !InstallRamp(sample))
        return false;
    SetRamp(sample, 0.0f, 0.0f);
    SetRamp(sample, time, m_appliedVolume);
    return true;
}

// Without a handle the sound finishes at once, and without the filter it stops abruptly. Otherwise
// this only starts the ramp; Update stops the sound when the ramp is down. A second call leaves a
// running fade alone.
void AudioBase::FadeOut(float time)
{
    HSAMPLE sample = GetSampleHandle();
    if (!sample) {
        SetState(Finished);
        return;
    }
    if (m_fadingOut)
        return;
    if (!HasRamp(sample) && !InstallRamp(sample)) {
        Stop();
        return;
    }
    SetRamp(sample, 0.0f, m_appliedVolume);
    SetRamp(sample, time, 0.0f);
    m_fadingOut = true;
}

// Takes ownership of the completion callback. Passing the same pointer again keeps it alive, while
// a different one deletes the old. A priority of 12 becomes 240, and 13 would be 260 and is held
// at 255.
void AudioBase::SetAudioParams(const AudioParams& params)
{
    m_loop = params.loop != 0;
    if (m_pCompleted != params.completed)
        delete m_pCompleted;
    m_pCompleted = params.completed;
    // Saturated: a wrapped byte would rank a higher request lower.
    m_priority = uint8_t(std::min(255, int(params.priority) * 20));
    m_selection = params.selection;
}

void AudioBase::RegisterObserver(Observer* observer)
{
    MV_REQUIRE(observer && !m_bIsDestroyed);
    MV_REQUIRE(std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end());
    // Misuse is reported above and then ignored, so an observer stands in the list once and is
    // told once.
    if (!observer || m_bIsDestroyed || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
        return;
    m_observers.push_back(observer);
}

void AudioBase::UnregisterObserver(Observer* observer)
{
    MV_REQUIRE(observer && !m_bIsDestroyed);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// Gives the neutral 1 when there is no handle, no filter or no readable level, so a sound without
// a ramp keeps its full volume in the products.
float AudioBase::GetRampLevel() const
{
    HSAMPLE sample = GetSampleHandle();
    if (!sample || !AIL_find_filter(AIL_VOLUME_RAMP_FILTER))
        return 1.0f;
    float at = 1.0f;
    if (!AIL_sample_stage_property(sample, 1, "Ramp At", &at, nullptr, nullptr) || std::isnan(at))
        return 1.0f;
    return at;
}

bool AudioBase::IsFadeComplete() const
{
    if (!m_fadingOut)
        return false;
    // A small threshold stands in for silence, so the ramp need not reach exactly zero. A lost
    // handle also ends the fade.
    return !GetSampleHandle() || GetRampLevel() <= 0.01f;
}

// A playing loop goes back to Pending so that it can be started again, while a one-shot is
// finished. A dormant loop keeps its state and its remaining delay. The state changes before the
// handle goes, so observers already see the new one.
void AudioBase::Preempt()
{
    if (m_loop && m_state == Playing)
        SetState(Pending);
    else if (!m_loop && (m_state == Pending || m_state == Playing))
        SetState(Finished);
    ReleaseSampleHandle();
}

void AudioBase::Update(uint32_t elapsed)
{
    if (IsFadeComplete())
        Stop();
    if (m_state == Dormant) {
        // The elapsed time is in milliseconds and the delay in seconds: 0.5 less 16 ms leaves
        // 0.484.
        m_delay = float(double(m_delay) - elapsed * 0.001);
        // The clock counts whole milliseconds: a residue of float rounding
        // below a microsecond is no delay left.
        if (m_delay <= 1e-6f) {
            m_delay = 0.0f;
            SetState(Pending);
        }
    }
    // The play count shuts out requests whose _Play has never run.
    if (m_state == Playing && HasSampleHandle() && m_playCount != 0 && IsPlaybackDone()) {
        if (m_loop) {
            // A loop started by name has no delay of its own; its delay is still 0 from Pending,
            // so the next Update makes it Pending again.
            if (m_hasAudioSet)
                m_delay = GetLoopDelay();
            m_state = Dormant;
        } else {
            SetState(Finished);
        }
    }
}

// True means the sound is playing and the caller is done. On false the caller must look at the
// state: Finished ends the attempt, anything else goes on to start m_name directly. Plays by name
// are counted as well, because Update tests the count.
bool AudioBase::PrepareFromAudioSet()
{
    ++m_playCount;
    if (!m_hasAudioSet)
        return false;
    if (m_state == Playing)
        return true;
    // Without its set the object plays its last choice again.
    if (const AudioSet* set = GetAudioSet()) {
        const AudioSetMember* chosen = set->ChooseSound(m_selection, 0);
        m_hasChosen = chosen != nullptr;
        m_chosenSoundId = chosen ? chosen->GetSoundId() : 0;
        // Reset first, so a member without a sound does not keep the volume of the previous
        // choice.
        m_chosenVolume = 1.0f;
        if (chosen && chosen->GetSound()) {
            m_chosenVolume = chosen->GetSound()->GetVolume();
            m_name = chosen->GetSound()->GetName();
        }
    }
    return SetupAudioHandle();
}

// The result is false in both cases, so a caller can return it directly. A loop keeps its state
// and may be tried again later.
bool AudioBase::FinishUnlessLooping()
{
    if (!m_loop)
        SetState(Finished);
    return false;
}

void AudioBase::SetState(State state)
{
    m_state = state;
    if (state == Pending) {
        m_delay = 0.0f;
        m_completionTold = false;
    }
    if ((state == Finished || state == Orphaned) && !m_completionTold) {
        // Set before the callback runs, so a callback that finishes the sound again is not called
        // twice. Only Pending clears it.
        m_completionTold = true;
        if (m_pCompleted)
            m_pCompleted->OnAudioCompleted();
    }
}

const char* AudioBase::GetStateName() const
{
    static const char* const kNames[] = {"Dormant", "Pending", "Playing", "Finished", "Orphaned"};
    // The names are indexed by the state's value, so their order has to follow the enumeration.
    return m_state >= 0 && m_state <= 4 ? kNames[m_state] : "";
}

std::string AudioBase::GetDebugText() const
{
    char text[kFormatTextSize];
    FormatText(text, "%10p %10p %6u %4u %6.2f %2s %3s %7s %30s %u", static_cast<const void*>(this),
               static_cast<void*>(GetSampleHandle()), unsigned(m_requestId), unsigned(m_priority),
               double(m_audibility), m_loop ? "L" : "N", m_3D ? "3D" : "2D", GetStateName(), m_name.c_str(),
               unsigned(m_firstEligible));
    return text;
}

// AudioSampleBase ------------------------------------------------------------

AudioSampleBase::~AudioSampleBase()
{
    // Does nothing when Destroy has already released the handle.
    ReleaseSampleHandle();
    MV_ENSURE(m_hSample == NULL);
}

float AudioSampleBase::GetCategoryVolume() const
{
    AudioManager* manager = Manager();
    return manager ? manager->GetEffectsVolume() : 1.0f;
}

void AudioSampleBase::Stop()
{
    // The handle goes back first, so the completion callback already finds it free.
    ReleaseSampleHandle();
    SetState(Finished);
}

// No handle means not done here, in contrast to a stream.
bool AudioSampleBase::IsPlaybackDone() const
{
    return m_hSample && AIL_sample_status(m_hSample) == SMP_DONE;
}

void AudioSampleBase::ReleaseSampleHandle()
{
    if (!m_hSample)
        return;
    AIL_end_sample(m_hSample);
    MV_ENSURE(AIL_sample_status( m_hSample ) == SMP_DONE);
    AIL_release_sample_handle(m_hSample);
    // Cleared before the observers are told, so one that asks for another release finds nothing
    // left to do.
    m_hSample = nullptr;
    m_fadingOut = false;
    const std::vector<Observer*> observers = m_observers;
    for (Observer* observer : observers)
        observer->OnHandleReleased(this);
}

bool AudioSampleBase::EnsureHandle(int32_t format)
{
    if (m_hSample)
        return true;
    AudioManager* manager = Manager();
    if (!manager || !manager->AllocateSampleHandle(this, m_hSample, format)) {
        // Cleared whatever the failed allocation left in it, because later tests take a non-null
        // handle as owned.
        m_hSample = nullptr;
        return FinishUnlessLooping();
    }
    return true;
}

const void* AudioSampleBase::GetAudioData(const std::string& name)
{
    // Remembered even when no data is there yet; SetupAudioHandle compares it with the next choice
    // to see whether the sound has changed.
    m_cachedAssId = assId(name);
    MV_REQUIRE(m_hSample != NULL);
    AudioManager* manager = Manager();
    if (!manager)
        return nullptr;
    AudioCacheEntry* entry = manager->GetCacheEntry(m_cachedAssId, utlRefHandle<AudioBase>(this));
    if (!entry || !entry->HasData())
        return nullptr;
    return entry->GetAudioData(this);
}

// Starts the sound chosen from a set. When no handle or data is available it answers false and
// stays Pending, so a later attempt is possible; a file the sound system rejects ends the request
// instead.
bool AudioSampleBase::SetupAudioHandle()
{
    SetState(Pending);
    // A different sound was chosen than the one loaded last, so the old handle is given back. An
    // id without a policy means nothing was loaded before.
    if (m_cachedAssId.GetPolicy() != assPolicyNone && m_cachedAssId != assId(m_name))
        ReleaseSampleHandle();
    AudioManager* manager = Manager();
    if (!m_hSample && (!manager || !manager->AllocateSampleHandle(this, m_hSample, m_3D ? AIL_FORMAT_MONO_16
                                                                                     : AIL_FORMAT_STEREO_16))) {
        m_hSample = nullptr;
        return false;
    }
    const void* data = GetAudioData(m_name);
    if (!data)
        return false;
    MV_REQUIRE(AudioManager::GetSingleton().VerifyCacheReference( this, m_cachedAssId ));
    if (!AIL_set_sample_file(m_hSample, data, 0)) {
        char text[kFormatTextSize];
        FormatText(text, "Unable to prepare sample=%s for 2D/3D playback, reason = %s%s", m_name.c_str(),
                   AIL_last_error(), kMissingFiles);
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::AudioSampleBase::SetupAudioHandle", text, kSource, 0);
        SetState(Finished);
        return false;
    }
    // Must come before the fade, which climbs to the volume applied here.
    ApplyVolume();
    // A short delay is dropped and the sound system repeats the sound by itself, with a count of 0
    // for endless. A set with a delay of 0.3 repeats this way; one with 2.0 plays once, and Update
    // then waits two seconds in Dormant.
    const bool endless = m_loop && m_hasAudioSet && GetLoopDelay() < 0.5f;
    AIL_set_sample_loop_count(m_hSample, endless ? 0 : 1);
    if (m_fadeInTime > 0.0f)
        FadeIn(m_fadeInTime);
    AIL_set_sample_user_data(m_hSample, 0, intptr_t(m_requestId));
    Apply3DSettings();
    SetState(Playing);
    AIL_start_sample(m_hSample);
    return true;
}

// Audio2D ---------------------------------------------------------------------

Audio2D::Audio2D(AudioSet* set)
{
    InitFromAudioSet(set);
    // Comes after the initialisation, which copies the category's 3D flag.
    m_3D = false;
}

Audio2D::Audio2D(const std::string& name)
{
    InitFromName(name);
}

// A set is tried first; what follows starts the sound by its name. Missing data returns false
// without changing the state and keeps the handle for the next attempt.
bool Audio2D::_Play(float fadeInTime)
{
    if (PrepareFromAudioSet())
        return true;
    if (m_state == Finished)
        return false;  // the set step has already reported why
    if (!EnsureHandle(AIL_FORMAT_STEREO_16))
        return false;
    const void* data = GetAudioData(m_name);
    if (!data)
        return false;
    MV_REQUIRE(AudioManager::GetSingleton().VerifyCacheReference( this, m_cachedAssId ));
    if (!AIL_set_sample_file(m_hSample, data, 0)) {
        char text[kFormatTextSize];
        FormatText(text, "Unable to prepare sample for playback, reason = %s%s", AIL_last_error(), kMissingFiles);
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::Audio2D::_Play", text, kSource, 0);
        SetState(Finished);
        return false;
    }
    // A loop by name has no delay, so it is always left to the sound system.
    AIL_set_sample_loop_count(m_hSample, m_loop ? 0 : 1);
    if (fadeInTime > 0.0f)
        FadeIn(fadeInTime);
    AIL_set_sample_user_data(m_hSample, 0, intptr_t(m_requestId));
    SetVolume(m_volume, m_pan);
    SetState(Playing);
    AIL_start_sample(m_hSample);
    return true;
}

// Audio3D ---------------------------------------------------------------------

Audio3D::Audio3D(AudioSet* set)
{
    m_3D = true;
    if (InitFromAudioSet(set)) {
        // Set again because the category may have cleared it.
        m_3D = true;
        m_minDistance = set->GetMinDistance();
        m_maxDistance = set->GetMaxDistance();
        // The falloff divides by maximum less minimum and expects them in this order.
        if (m_maxDistance < m_minDistance)
            std::swap(m_minDistance, m_maxDistance);
    }
}

Audio3D::Audio3D(const std::string& name, float minDistance, float maxDistance)
{
    m_3D = true;
    InitFromName(name);
    m_minDistance = std::min(minDistance, maxDistance);
    m_maxDistance = std::max(minDistance, maxDistance);
}

std::string Audio3D::GetDistanceInfo() const
{
    char text[64];
    FormatText(text, "%5.1f %5.1f %5.1f", double(m_minDistance), double(m_maxDistance),
               double(std::sqrt(m_distanceSquared)));
    return text;
}

// Squared distances settle the two outer cases without a root: silent beyond the maximum, full
// within the minimum. In between, the level falls with the square: minimum 10, maximum 50 and
// distance 30 give t = 0.5 and a factor of 0.25. A sound without a position is inaudible.
float Audio3D::ComputeAudibility(const float* listener)
{
    if (!m_bWorldPosInitialized)
        return 0.0f;
    const float dx = m_position[0] - listener[0];
    const float dy = m_position[1] - listener[1];
    const float dz = m_position[2] - listener[2];
    m_distanceSquared = dx * dx + dy * dy + dz * dz;
    if (m_distanceSquared > m_maxDistance * m_maxDistance)
        return 0.0f;
    float f = 1.0f;
    if (m_distanceSquared > m_minDistance * m_minDistance) {
        const float t = (m_maxDistance - std::sqrt(m_distanceSquared)) / (m_maxDistance - m_minDistance);
        f = t * t;
    }
    return GetRampLevel() * m_appliedVolume * f;
}

float Audio3D::Falloff(HSAMPLE, float distance, float, float minDistance, float maxDistance)
{
    if (!(maxDistance > minDistance))
        return distance > maxDistance ? 0.0f : 1.0f;
    const float d = std::clamp(distance, minDistance, maxDistance);
    const float t = (maxDistance - d) / (maxDistance - minDistance);
    return t * t;
}

void Audio3D::SetPosition(float x, float y, float z)
{
    const float dx = x - m_position[0], dy = y - m_position[1], dz = z - m_position[2];
    // Moves shorter than 0.001 are skipped. The comparison is with the stored position, so a slow
    // drift adds up until it passes the limit. The first position is always taken.
    if (!m_bWorldPosInitialized || dx * dx + dy * dy + dz * dz >= 1e-6f) {
        m_position[0] = x;
        m_position[1] = y;
        m_position[2] = z;
        if (m_hSample)
            AIL_set_sample_3D_position(m_hSample, x, y, z);
    }
    m_bWorldPosInitialized = true;
}

bool Audio3D::IsWithinMaxDistance(const float* listener)
{
    MV_REQUIRE(m_bWorldPosInitialized);
    const float dx = m_position[0] - listener[0];
    const float dy = m_position[1] - listener[1];
    const float dz = m_position[2] - listener[2];
    // Stored as well as tested, since GetDistanceInfo reads it. A listener exactly at the maximum
    // still counts as within.
    m_distanceSquared = dx * dx + dy * dy + dz * dz;
    return m_distanceSquared <= m_maxDistance * m_maxDistance;
}

void Audio3D::Apply3DSettings()
{
    if (!m_hSample)
        return;
    AIL_set_sample_3D_position(m_hSample, m_position[0], m_position[1], m_position[2]);
    AIL_set_sample_3D_distances(m_hSample, m_maxDistance, m_minDistance, 1);
    AIL_register_falloff_function_callback(m_hSample, &Audio3D::Falloff);
}

bool Audio3D::_Play(float fadeInTime)
{
    MV_REQUIRE(m_bWorldPosInitialized);
    if (PrepareFromAudioSet())
        return true;
    if (m_state == Finished)
        return false;
    // Either distance below 0.1 ends a request by name with a warning, before a handle is taken.
    if (m_minDistance < 0.1f || m_maxDistance < 0.1f) {
        const std::string text = std::string("Min or Max distance set too small for ").append(GetDebugText());
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::Audio3D::_Play", text.c_str(), kSource, 0);
        SetState(Finished);
        return false;
    }
    // Positioned sounds take a mono handle, flat ones a stereo one.
    if (!EnsureHandle(AIL_FORMAT_MONO_16))
        return false;
    const void* data = GetAudioData(m_name);
    if (!data)
        return false;
    MV_REQUIRE(AudioManager::GetSingleton().VerifyCacheReference( this, m_cachedAssId ));
    if (!AIL_set_sample_file(m_hSample, data, 0)) {
        char text[kFormatTextSize];
        FormatText(text, "Unable to prepare 3d sample=%s for playback, reason = %s%s", m_name.c_str(),
                   AIL_last_error(), kMissingFiles);
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::Audio3D::_Play", text, kSource, 0);
        SetState(Finished);
        return false;
    }
    AIL_set_sample_3D_position(m_hSample, m_position[0], m_position[1], m_position[2]);
    AIL_set_sample_loop_count(m_hSample, m_loop ? 0 : 1);
    if (fadeInTime > 0.0f)
        FadeIn(fadeInTime);
    AIL_set_sample_user_data(m_hSample, 0, intptr_t(m_requestId));
    // The pan stays in the middle because the position places the sound.
    SetVolume(m_volume, 0.5f);
    AIL_set_sample_3D_distances(m_hSample, m_maxDistance, m_minDistance, 1);
    AIL_register_falloff_function_callback(m_hSample, &Audio3D::Falloff);
    SetState(Playing);
    AIL_start_sample(m_hSample);
    return true;
}

// AudioStream -----------------------------------------------------------------

AudioStream::AudioStream(AudioSet* set)
{
    InitFromAudioSet(set);
    m_3D = false;
}

AudioStream::AudioStream(const std::string& name)
{
    InitFromName(name);
}

AudioStream::~AudioStream()
{
    ReleaseSampleHandle();
    MV_ENSURE(m_hStream == NULL);
}

float AudioStream::GetCategoryVolume() const
{
    AudioManager* manager = Manager();
    return manager ? manager->GetMusicVolume() : 1.0f;
}

// Only pauses the stream. The handle stays open until ReleaseSampleHandle, in contrast to a
// sample's Stop.
void AudioStream::Stop()
{
    if (m_hStream)
        AIL_pause_stream(m_hStream, 1);
    SetState(Finished);
}

// A stopped stream counts as done too, and so does a missing one; Update asks for a handle before
// it relies on this.
bool AudioStream::IsPlaybackDone() const
{
    if (!m_hStream)
        return true;
    const uint32_t status = AIL_stream_status(m_hStream);
    return status == SMP_DONE || status == SMP_STOPPED;
}

// The sample beneath the stream lets the volume and ramp code of the base class serve streams
// unchanged.
HSAMPLE AudioStream::GetSampleHandle() const
{
    return m_hStream ? AIL_stream_sample_handle(m_hStream) : nullptr;
}

void AudioStream::ReleaseSampleHandle()
{
    if (!m_hStream)
        return;
    AIL_close_stream(m_hStream);
    m_hStream = nullptr;
    m_fadingOut = false;
    const std::vector<Observer*> observers = m_observers;
    for (Observer* observer : observers)
        observer->OnHandleReleased(this);
}

// The last step of both ways to start a stream. It needs an open stream, and sets the volume
// before the fade that climbs to it.
bool AudioStream::Start(bool endless, float fadeInTime)
{
    ApplyVolume();
    AIL_set_stream_loop_count(m_hStream, endless ? 0 : 1);
    if (fadeInTime > 0.0f)
        FadeIn(fadeInTime);
    AIL_set_stream_user_data(m_hStream, 0, intptr_t(m_requestId));
    SetState(Playing);
    AIL_start_stream(m_hStream);
    return true;
}

bool AudioStream::SetupAudioHandle()
{
    AudioManager* manager = Manager();
    if (!m_hStream && (!manager || !manager->AllocateStreamHandle(m_name, this, m_hStream))) {
        m_hStream = nullptr;
        return false;
    }
    // Streams use a wider limit than samples: a set's delay below one second is dropped in favour
    // of endless looping.
    return Start(m_loop && m_hasAudioSet && GetLoopDelay() < 1.0f, m_fadeInTime);
}

bool AudioStream::_Play(float fadeInTime)
{
    if (PrepareFromAudioSet())
        return true;
    if (m_state == Finished)
        return false;
    AudioManager* manager = Manager();
    // A stream is opened by name and does not go through the cache, so there is no wait for data
    // here.
    if (!m_hStream && (!manager || !manager->AllocateStreamHandle(m_name, this, m_hStream))) {
        m_hStream = nullptr;
        return FinishUnlessLooping();
    }
    return Start(m_loop, fadeInTime);
}

// The dummies ----------------------------------------------------------------------

Audio2DDummy::Audio2DDummy()
{
    m_name.clear();
}

Audio3DDummy::Audio3DDummy()
{
    m_name.clear();
}

AudioStreamDummy::AudioStreamDummy()
{
    m_name.clear();
}

Audio2DDummy* Audio2DDummy::Get()
{
    // Initialised once even when several threads ask at the same time, so the dummy is listed
    // once.
    static Audio2DDummy* dummy = Keep(new Audio2DDummy);
    return dummy;
}

Audio3DDummy* Audio3DDummy::Get()
{
    static Audio3DDummy* dummy = Keep(new Audio3DDummy);
    return dummy;
}

AudioStreamDummy* AudioStreamDummy::Get()
{
    static AudioStreamDummy* dummy = Keep(new AudioStreamDummy);
    return dummy;
}

// Returns a copy made under the lock, so the caller can walk it while another dummy is being
// added.
std::vector<AudioBase*> GetAudioDummies()
{
    std::lock_guard<std::mutex> guard(DummyLock());
    return Dummies();
}

}  // namespace Morvane
