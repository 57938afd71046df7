/*
 * Runs the sound of one placed emitter and gives checked access to its settings. Update does the
 * timing: it lets go of a finished sound, counts a delay down and, at zero, draws the next delay
 * and tries to start a sound. Some of the emitter's setters also push their value to a sound that
 * is already playing. The view's setters sit on top of these: they refuse or clamp bad input,
 * forward only real changes and, UID aside, then raise PropertyChanged. Code that calls the
 * emitter directly bypasses those checks.
 */
#include "client/mv/audio/audioemitter.h"

#include "client/mv/audio/audioemittermanager.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioset.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyScalar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace Morvane {

AudioEmitter::AudioEmitter()
{
    // With both delays at their default of 0 this gives a looping emitter with no wait, so its
    // first Update may already start a sound.
    ChooseDelay();
}

// The loop flag and countdown are not copied but worked out afresh from the copied delays. The
// copy has no owner, so changing its UID does not touch a manager's index.
AudioEmitter::AudioEmitter(const AudioEmitter& other)
    : m_enabled(other.m_enabled),
      m_name(other.m_name),
      m_uid(other.m_uid),
      m_audioSetId(other.m_audioSetId),
      m_minDistance(other.m_minDistance),
      m_maxDistance(other.m_maxDistance),
      m_volume(other.m_volume),
      m_fadeInTime(other.m_fadeInTime),
      m_fadeOutTime(other.m_fadeOutTime),
      m_position(other.m_position),
      m_minDelay(other.m_minDelay),
      m_maxDelay(other.m_maxDelay)
{
    ChooseDelay();
}

AudioEmitter::~AudioEmitter()
{
    // A fade-out goes on in the audio manager after the emitter is gone.
    StopSound();
}

void AudioEmitter::SetUID(uint64_t uid)
{
    if (uid == m_uid)
        return;
    // Stored before the owner is told, because the manager rebuilds its index from GetUID.
    m_uid = uid;
    if (m_owner)
        m_owner->OnUIDChanged();
}

void AudioEmitter::ChooseDelay()
{
    // Both delays must be under one second for a loop: 0.5 and 1.0 already give separate sounds.
    // The flag changes only here, so a delay set later counts from the next draw.
    m_loop = m_minDelay < 1.0f && m_maxDelay < 1.0f;
    if (m_loop) {
        m_countdown = 0.0f;
        return;
    }
    // Scales a 32-bit draw to 0..63999, then multiplies by 1/64000, so the fraction stays below 1.
    // With delays of 2 and 6 seconds, r = 32000 gives 2 + 4 * 0.5 = 4 seconds.
    const uint32_t r = uint32_t((uint64_t(g_MersenneTwister.Next()) * 64000u) >> 32);
    m_countdown = m_minDelay + (m_maxDelay - m_minDelay) * float(r) * 0.000015625f;
}

bool AudioEmitter::IsInRange(const float* point) const
{
    const float dx = m_position.x - point[0];
    const float dy = m_position.y - point[1];
    const float dz = m_position.z - point[2];
    // Compares squares to avoid a root. A point exactly at the limit is in range: with a distance
    // of 8, 64 < 64 is false.
    return !(m_maxDistance * m_maxDistance < dx * dx + dy * dy + dz * dz);
}

// Empties m_sound even when the sound is only fading, so a new one can start while the old one
// dies away. Without a sound it does nothing.
void AudioEmitter::StopSound()
{
    if (!m_sound.IsValid())
        return;
    if (m_fadeOutTime > 0.0f)
        m_sound->FadeOut(m_fadeOutTime * 1000.0f);
    else
        m_sound->Stop();
    m_sound.Release();
}

// The caller must hold a valid m_sound. Times are kept in seconds here and handed to the sound in
// milliseconds.
void AudioEmitter::PushSoundParams()
{
    m_sound->SetPosition(m_position.x, m_position.y, m_position.z);
    // The sound gets the pair in ascending order even if the settings are reversed: 10 and 5
    // arrive as 5 and 10. IsInRange still tests against m_maxDistance alone, here 5.
    m_sound->SetMinDistance(m_maxDistance < m_minDistance ? m_maxDistance : m_minDistance);
    m_sound->SetMaxDistance(m_minDistance < m_maxDistance ? m_maxDistance : m_minDistance);
    m_sound->SetFadeInTime(m_fadeInTime * 1000.0f);
    m_sound->SetVolume(m_volume, 0.5f);
}

// A sound that is not playing is left alone; TryStartSound pushes the current values when it
// starts the next one.
void AudioEmitter::ApplySoundParams()
{
    if (m_sound.IsValid() && m_sound->GetState() == AudioBase::Playing)
        PushSoundParams();
}

void AudioEmitter::TryStartSound()
{
    AudioManager* manager = AudioManager::GetSingletonPtr();
    // A sound still held blocks a new one, so an emitter never holds two at once. Set 0 means no
    // sound is chosen.
    if (m_sound.IsValid() || m_audioSetId == 0 || !manager || !IsInRange(manager->GetListenerPosition()))
        return;
    m_sound = manager->CreateAudioRequest(m_audioSetId);
    // With no request the handle stays empty, and a later countdown tries again.
    if (!m_sound.IsValid())
        return;
    AudioParams params;
    params.loop = m_loop;
    params.priority = 0;
    params.selection = -1.0f;
    // Parameters go in before Play so that the sound begins with its position, volume and fade-in.
    // Update calls ChooseDelay just before this method, so m_loop is up to date.
    m_sound->SetAudioParams(params);
    PushSoundParams();
    m_sound->Play(-1.0f);
}

void AudioEmitter::Update(uint32_t elapsed)
{
    // An orphaned sound is dropped first, otherwise its handle would block TryStartSound for a
    // looping emitter.
    if (m_sound.IsValid() && m_sound->GetState() == AudioBase::Orphaned)
        m_sound.Release();
    // While disabled the delay is redrawn on every step, so an emitter that is enabled again waits
    // a whole delay, not the rest of an old one.
    if (!m_enabled) {
        StopSound();
        ChooseDelay();
        return;
    }
    // A single sound has ended, so the pause is drawn now and counts from the end of the sound,
    // not from its start. Returning keeps this step's time out of the new pause.
    if (!m_loop && m_sound.IsValid() && m_sound->GetState() != AudioBase::Playing) {
        StopSound();
        ChooseDelay();
        return;
    }
    m_countdown -= float(elapsed) * 0.001f;
    // A looping emitter gets here on each enabled step: it does nothing while its sound is held
    // and retries at once when the listener comes into range. With delays, a failed try costs
    // another full pause. The countdown also runs out during a long sound, which only redraws it.
    if (m_countdown <= 0.0f) {
        ChooseDelay();
        TryStartSound();
    }
}

// Disabling silences the emitter at once instead of at the next Update. Enabling starts nothing by
// itself; that is left to Update.
void AudioEmitter::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        StopSound();
}

// The old set's sound is stopped even if the ID is the same. The countdown is not reset, so the
// new set is first heard when it runs out.
void AudioEmitter::SetAudioSetID(uint32_t id)
{
    m_audioSetId = id;
    StopSound();
}

void AudioEmitter::SetPosition(const matVector3& position)
{
    if (position.x != m_position.x || position.y != m_position.y || position.z != m_position.z) {
        m_position = position;
        // Iterates over a copy so that a callback may add or remove listeners without breaking the
        // loop. One removed midway is still called this time.
        const std::vector<Listener*> listeners = m_listeners;
        for (Listener* listener : listeners)
            listener->OnPositionChanged(this);
    }
    ApplySoundParams();
}

// Listeners hear only of a real change, after the new value is stored, so they can read it from
// the emitter. SetMaxDistance works the same way.
void AudioEmitter::SetMinDistance(float distance)
{
    if (distance != m_minDistance) {
        m_minDistance = distance;
        const std::vector<Listener*> listeners = m_listeners;
        for (Listener* listener : listeners)
            listener->OnDistanceChanged(this);
    }
    ApplySoundParams();
}

void AudioEmitter::SetMaxDistance(float distance)
{
    if (distance != m_maxDistance) {
        m_maxDistance = distance;
        const std::vector<Listener*> listeners = m_listeners;
        for (Listener* listener : listeners)
            listener->OnDistanceChanged(this);
    }
    ApplySoundParams();
}

void AudioEmitter::SetVolume(float volume)
{
    m_volume = volume;
    ApplySoundParams();
}

// The fade-out is not among the pushed values; StopSound reads it when the sound ends, so a change
// also counts for a sound already playing.
void AudioEmitter::SetFadeOutTime(float seconds)
{
    m_fadeOutTime = seconds;
    ApplySoundParams();
}

// Null and repeated listeners are ignored, so each is called once per change. The pointers are not
// owned: a listener must be removed before it is destroyed.
void AudioEmitter::AddListener(Listener* listener)
{
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void AudioEmitter::RemoveListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

// ---------------------------------------------------------------- the view

namespace {

// Values from files and editors: non-finite ones are refused, times and
// volume held to their ranges.
bool Usable(float value) { return std::isfinite(value); }

}  // namespace

uint64_t AudioEmitterProperties::ParseUID(const char* text)
{
    if (!text)
        return 0;
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = uint64_t(*text - '0');
        // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
        // still fits and gives 2^64 - 1, while a 6 saturates and the remaining digits are skipped.
        if (value > (UINT64_MAX - digit) / 10) {
            value = UINT64_MAX;
            while (*text >= '0' && *text <= '9')
                ++text;
            break;
        }
        value = value * 10 + digit;
    }
    // Unsigned subtraction wraps, so "-1" gives 2^64 - 1.
    return negative ? uint64_t(0) - value : value;
}

// A view may have no emitter, which is the constructor's default. The getters then return an empty
// or zero value and the setters do nothing.
std::string AudioEmitterProperties::GetName() const
{
    return m_emitter ? m_emitter->GetName() : std::string();
}

void AudioEmitterProperties::SetName(const std::string& name)
{
    if (m_emitter && name != m_emitter->GetName()) {
        m_emitter->SetName(name);
        PropertyChanged("Name");
    }
}

// Written as decimal text, which ParseUID turns back into the same 64-bit number.
std::string AudioEmitterProperties::GetUID() const
{
    return m_emitter ? std::to_string(m_emitter->GetUID()) : std::string("0");
}

void AudioEmitterProperties::SetUID(const std::string& text)
{
    if (!m_emitter)
        return;
    const uint64_t uid = ParseUID(text.c_str());
    if (uid != m_emitter->GetUID())
        m_emitter->SetUID(uid);
}

uint32_t AudioEmitterProperties::GetAudioSetID() const
{
    return m_emitter ? m_emitter->GetAudioSetID() : 0u;
}

void AudioEmitterProperties::SetAudioSetID(uint32_t id)
{
    if (!m_emitter || id == m_emitter->GetAudioSetID())
        return;
    // A set's distances and fades are taken only on the change from no set.
    AudioManager* manager = AudioManager::GetSingletonPtr();
    // Goes through the view's own setters, so values from the set are checked and reported like
    // any others. Later switches from one set to another keep the distances and fades in place.
    if (m_emitter->GetAudioSetID() == 0 && id != 0 && manager) {
        if (const AudioSet* set = manager->FindAudioSet(int32_t(id))) {
            SetMinDistance(set->GetMinDistance());
            SetMaxDistance(set->GetMaxDistance());
            if (const AudioCategory* category = set->GetAudioCategory()) {
                // The category holds milliseconds and the emitter seconds: 500 becomes 0.5.
                // Without a category the fades stay as they are.
                SetFadeInTime(category->GetFadeInTime() * 0.001f);
                SetFadeOutTime(category->GetFadeOutTime() * 0.001f);
            }
        }
    }
    m_emitter->SetAudioSetID(id);
    PropertyChanged("AudioSetID");
}

matVector3 AudioEmitterProperties::GetPosition() const
{
    return m_emitter ? m_emitter->GetPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

// One non-finite coordinate refuses the whole position, so the emitter is never moved halfway.
void AudioEmitterProperties::SetPosition(const matVector3& position)
{
    if (!m_emitter || !Usable(position.x) || !Usable(position.y) || !Usable(position.z))
        return;
    const matVector3& current = m_emitter->GetPosition();
    if (position.x != current.x || position.y != current.y || position.z != current.z) {
        m_emitter->SetPosition(position);
        PropertyChanged("Position");
    }
}

float AudioEmitterProperties::GetMinDistance() const
{
    return m_emitter ? m_emitter->GetMinDistance() : 0.0f;
}

// A negative distance is refused and the old value kept, unlike the times below, where a negative
// value becomes 0.
void AudioEmitterProperties::SetMinDistance(float distance)
{
    if (!m_emitter || !Usable(distance) || distance < 0.0f)
        return;
    if (distance != m_emitter->GetMinDistance()) {
        m_emitter->SetMinDistance(distance);
        PropertyChanged("MinDistance");
    }
}

float AudioEmitterProperties::GetMaxDistance() const
{
    return m_emitter ? m_emitter->GetMaxDistance() : 0.0f;
}

void AudioEmitterProperties::SetMaxDistance(float distance)
{
    if (!m_emitter || !Usable(distance) || distance < 0.0f)
        return;
    if (distance != m_emitter->GetMaxDistance()) {
        m_emitter->SetMaxDistance(distance);
        PropertyChanged("MaxDistance");
    }
}

float AudioEmitterProperties::GetVolume() const
{
    return m_emitter ? m_emitter->GetVolume() : 0.0f;
}

void AudioEmitterProperties::SetVolume(float volume)
{
    if (!m_emitter || !Usable(volume))
        return;
    // The finite check has to come first, as clamp passes a NaN through. Comparing after the clamp
    // means 1.5 on a volume of 1 reports no change.
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (volume != m_emitter->GetVolume()) {
        m_emitter->SetVolume(volume);
        PropertyChanged("Volume");
    }
}

float AudioEmitterProperties::GetFadeInTime() const
{
    return m_emitter ? m_emitter->GetFadeInTime() : 0.0f;
}

void AudioEmitterProperties::SetFadeInTime(float seconds)
{
    if (!m_emitter || !Usable(seconds))
        return;
    seconds = std::max(seconds, 0.0f);
    if (seconds != m_emitter->GetFadeInTime()) {
        m_emitter->SetFadeInTime(seconds);
        PropertyChanged("FadeInTime");
    }
}

float AudioEmitterProperties::GetFadeOutTime() const
{
    return m_emitter ? m_emitter->GetFadeOutTime() : 0.0f;
}

void AudioEmitterProperties::SetFadeOutTime(float seconds)
{
    if (!m_emitter || !Usable(seconds))
        return;
    seconds = std::max(seconds, 0.0f);
    if (seconds != m_emitter->GetFadeOutTime()) {
        m_emitter->SetFadeOutTime(seconds);
        PropertyChanged("FadeOutTime");
    }
}

float AudioEmitterProperties::GetMinDelay() const
{
    return m_emitter ? m_emitter->GetMinDelay() : 0.0f;
}

// Only stores the value: a countdown already running is not redrawn, and the switch between
// looping and pausing waits for the next ChooseDelay.
void AudioEmitterProperties::SetMinDelay(float seconds)
{
    if (!m_emitter || !Usable(seconds))
        return;
    seconds = std::max(seconds, 0.0f);
    if (seconds != m_emitter->GetMinDelay()) {
        m_emitter->SetMinDelay(seconds);
        PropertyChanged("MinDelay");
    }
}

float AudioEmitterProperties::GetMaxDelay() const
{
    return m_emitter ? m_emitter->GetMaxDelay() : 0.0f;
}

void AudioEmitterProperties::SetMaxDelay(float seconds)
{
    if (!m_emitter || !Usable(seconds))
        return;
    seconds = std::max(seconds, 0.0f);
    if (seconds != m_emitter->GetMaxDelay()) {
        m_emitter->SetMaxDelay(seconds);
        PropertyChanged("MaxDelay");
    }
}

PRO_IMPLEMENT_CLASS(AudioEmitterProperties, "proObject", proCreate<AudioEmitterProperties>)
static const bool g_AudioEmitterPropertiesAttributes =
    (proClassRegistry::RegisterClassAttributes("AudioEmitterProperties", "DocInvalidate=true"), true);
// AudioSetID is declared ahead of the distances and fades. Applied in this order, explicit values
// overwrite those that SetAudioSetID takes from the set; the reverse order would lose them.
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, Name, proPropertyStringNative, GetName, SetName, "\"Readonly|true\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, UID, proPropertyStringNative, GetUID, SetUID, "\"Visible|false\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, AudioSetID, proPropertyUintNative, GetAudioSetID, SetAudioSetID,
                       "\"Viewer|AudioSetChooser\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, Position, matPropertyVector3Native, GetPosition, SetPosition, "NULL")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, MinDistance, proPropertyFloatNative, GetMinDistance, SetMinDistance,
                       "\"Default|1.0|Min|1.0\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, MaxDistance, proPropertyFloatNative, GetMaxDistance, SetMaxDistance,
                       "\"Default|1.0|Min|1.0\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, Volume, proPropertyFloatNative, GetVolume, SetVolume,
                       "\"Default|1.0|Min|0.0|Max|1.0\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, FadeInTime, proPropertyFloatNative, GetFadeInTime, SetFadeInTime,
                       "\"Default|0.0|Min|0.0\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, FadeOutTime, proPropertyFloatNative, GetFadeOutTime, SetFadeOutTime,
                       "\"Default|0.0|Min|0.0\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, MinDelay, proPropertyFloatNative, GetMinDelay, SetMinDelay,
                       "\"Default|0.0|Min|0.0\"")
PRO_PROPERTY_ACCESSORS(AudioEmitterProperties, MaxDelay, proPropertyFloatNative, GetMaxDelay, SetMaxDelay,
                       "\"Default|0.0|Min|0.0\"")

}  // namespace Morvane
