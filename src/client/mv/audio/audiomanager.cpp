#include "client/mv/audio/audiomanager.h"

#include "ostrel2/math/matQuaternion.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <cmath>

namespace {

const char kSource[] = "src/client/mv/audio/audiomanager";
constexpr uint64_t kAudioChannel = 4;

void Error(int level, const char* function, const char* text, int line)
{
    Morvane::ReportErrorOrAbort(level, function, text, kSource, line);
}

float Clamp01(float v)
{
    return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v));
}

// The sound system keeps handles in one byte: outside 1..255 the count
// would wrap (256 gives none at all).
uint32_t ClampHandles(int32_t requested)
{
    if (requested >= 1 && requested <= 255)
        return uint32_t(requested);
    const uint32_t used = requested < 1 ? 1u : 255u;
    char text[Morvane::kFormatTextSize];
    Morvane::FormatText(text, "MaxHandles %d is out of range; using %u.", int(requested), unsigned(used));
    Error(Morvane::LEVEL_WARNING, "Morvane::AudioManager::Initialize", text, 0);
    return used;
}

}  // namespace

namespace Morvane {

AudioManager::AudioManager()
    : m_categoryHandles(100), m_categoryHandleLimits(100)
{
}

AudioManager::~AudioManager()
{
    for (auto& [id, sound] : m_sounds)
        delete sound;
    for (Sound* sound : m_replacedSounds)
        delete sound;
    for (auto& [id, set] : m_audioSets)
        delete set;
    for (auto& [id, category] : m_categories)
        delete category;
    for (AudioCategory* category : m_replacedCategories)
        delete category;
    AIL_shutdown();
    m_driver = nullptr;
}

bool AudioManager::Initialize(const AudioSettings& settings)
{
    static const char kFunction[] = "Morvane::AudioManager::Initialize";
    m_initialized = false;
    if (!settings.enabled) {
        if (ShouldLog(LEVEL_DEBUG, kAudioChannel))
            LogMessage("Audio is disabled for the client", LEVEL_DEBUG, kSource, 0, kFunction);
        return true;
    }

    m_cacheLimit = uint32_t(std::max(0, settings.sampleCacheSizeKB)) * 1024u;
    m_maxHandles = ClampHandles(settings.maxHandles);
    m_categoryHandles[0] = 0;
    m_categoryHandleLimits[0] = m_maxHandles;

    const std::string redist = AIL_set_redist_directory(settings.redistPath.c_str());
    AIL_startup();
    const char* reason = AIL_last_error();
    if (reason && *reason) {
        char text[kFormatTextSize];
        FormatText(text, "AudioManager::Initialize AIL_startup() FAILURE, Reason = %s; RedistPath = %s", reason,
                   redist.c_str());
        Error(LEVEL_ERROR, kFunction, text, 0);
        return false;
    }
    AIL_set_preference(AIL_PREF_SAMPLE_HANDLES, int32_t(m_maxHandles));
    m_driver = AIL_open_digital_driver(uint32_t(std::max(0, settings.playbackFrequency)), settings.playbackBits,
                                       AIL_CHANNELS_SYSTEM, 0);
    if (!m_driver) {
        char text[kFormatTextSize];
        FormatText(text, "Error initializing digital audio driver, reason = %s", AIL_last_error());
        Error(LEVEL_ERROR, kFunction, text, 0);
        return false;
    }
    m_maxHandles = ClampHandles(AIL_get_preference(AIL_PREF_SAMPLE_HANDLES));
    m_categoryHandleLimits[0] = m_maxHandles;
    m_initialized = true;
    return true;
}

void AudioManager::ServiceAudio(uint32_t elapsed)
{
    m_clock += elapsed;
}

void AudioManager::SetMasterVolume(float volume)
{
    if (!m_initialized)
        return;
    m_masterVolume = Clamp01(volume);
    AIL_set_digital_master_volume_level(m_driver, m_masterVolume);
}

void AudioManager::SetEffectsVolume(float volume)
{
    if (!m_initialized)
        return;
    volume = Clamp01(volume);
    if (std::fabs(volume - m_effectsVolume) < 0.01f)
        return;
    m_effectsVolume = volume;
}

void AudioManager::SetMusicVolume(float volume)
{
    if (!m_initialized)
        return;
    volume = Clamp01(volume);
    if (std::fabs(volume - m_musicVolume) < 0.01f)
        return;
    m_musicVolume = volume;
}

void AudioManager::SetListener(float x, float y, float z, const matQuaternion& q)
{
    if (!m_initialized)
        return;
    m_listenerPosition[0] = x;
    m_listenerPosition[1] = y;
    m_listenerPosition[2] = z;
    m_listenerOrientation[0] = q.x;
    m_listenerOrientation[1] = q.y;
    m_listenerOrientation[2] = q.z;
    m_listenerOrientation[3] = q.w;
    AIL_set_listener_3D_position(m_driver, x, y, z);
    // The rotated +Z (front) and +Y (up) axes.
    const float frontX = 2.0f * (q.w * q.y + q.x * q.z);
    const float frontY = 2.0f * (q.y * q.z - q.w * q.x);
    const float frontZ = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    const float upX = 2.0f * (q.x * q.y - q.w * q.z);
    const float upY = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    const float upZ = 2.0f * (q.w * q.x + q.y * q.z);
    AIL_set_listener_3D_orientation(m_driver, frontX, frontY, frontZ, upX, upY, upZ);
}

IDirectSound* AudioManager::GetDirectSound() const
{
    if (!m_initialized)
        return nullptr;
    void* directSound = nullptr;
    void* buffer = nullptr;
    AIL_get_DirectSound_info(nullptr, &directSound, &buffer);
    return static_cast<IDirectSound*>(directSound);
}

bool AudioManager::AddSound(const Sound& sound)
{
    auto it = m_sounds.find(sound.GetId());
    if (it != m_sounds.end()) {
        m_replacedSounds.push_back(it->second);
        m_sounds.erase(it);
    }
    Sound* copy = new Sound(sound);
    m_sounds[copy->GetId()] = copy;
    return true;
}

bool AudioManager::AddAudioCategory(const AudioCategory& category)
{
    auto it = m_categories.find(category.GetId());
    if (it != m_categories.end()) {
        m_replacedCategories.push_back(it->second);
        m_categories.erase(it);
    }
    AudioCategory* copy = new AudioCategory(category);
    m_categories[copy->GetId()] = copy;
    m_categoryHandles[copy->GetId()] = 0;
    m_categoryHandleLimits[copy->GetId()] = copy->GetHandleLimit();
    return true;
}

bool AudioManager::AddAudioSet(int32_t setId, const std::string& name, int32_t categoryId, bool loop,
                               uint8_t selectionType, float minDistance, float maxDistance, float loopDelay)
{
    AudioCategory* category = FindAudioCategory(categoryId);
    if (!category) {
        char text[kFormatTextSize];
        FormatText(text, "Trying to add audioSet [%d/%s] with nonexistent AudioCategory [%d].", int(setId),
                   name.c_str(), int(categoryId));
        Error(LEVEL_ERROR, "Morvane::AudioManager::AddAudioSet", text, 0);
        return false;
    }
    if (m_audioSets.count(setId))
        return true;
    m_audioSets[setId] =
        new AudioSet(setId, name, category, loop, selectionType, minDistance, maxDistance, loopDelay);
    return true;
}

bool AudioManager::AddAudioSetMember(int32_t soundId, const AudioSetMember& member)
{
    static const char kFunction[] = "Morvane::AudioManager::AddAudioSetMember";
    Sound* sound = FindSound(soundId);
    if (!sound) {
        Error(LEVEL_ERROR, kFunction, "Trying to add member to nonexistent Sound.", 0);
        return false;
    }
    AudioSet* set = FindAudioSet(member.GetSetId());
    if (!set) {
        char text[kFormatTextSize];
        FormatText(text, "Trying to add member to nonexistent AudioSet [%d].", int(member.GetSetId()));
        Error(LEVEL_ERROR, kFunction, text, 0);
        return false;
    }
    return set->AddMember(AudioSetMember(member.GetSetId(), soundId, member.GetThirdValue(),
                                         member.GetFourthValue(), member.GetWeight(), sound));
}

AudioSet* AudioManager::FindAudioSet(int32_t setId) const
{
    auto it = m_audioSets.find(setId);
    return it == m_audioSets.end() ? nullptr : it->second;
}

Sound* AudioManager::FindSound(int32_t soundId) const
{
    auto it = m_sounds.find(soundId);
    return it == m_sounds.end() ? nullptr : it->second;
}

AudioCategory* AudioManager::FindAudioCategory(int32_t categoryId) const
{
    auto it = m_categories.find(categoryId);
    return it == m_categories.end() ? nullptr : it->second;
}

uint32_t AudioManager::GetCategoryHandleLimit(int32_t categoryId) const
{
    auto it = m_categoryHandleLimits.find(categoryId);
    return it == m_categoryHandleLimits.end() ? 0 : it->second;
}

}  // namespace Morvane
