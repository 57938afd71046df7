/*
 * Decides which sounds may play and keeps their sample data in a bounded cache on top of the Miles
 * sound system. A request is created and given an id, enters a ranked registry when played, and
 * gets a handle from the per-frame service, which walks the ranking from the top until the global
 * or category limits are used up. Finished requests leave the registry first and lose their id
 * afterwards. Sample data is loaded on demand and flushed from the least recently used end.
 * Start-up has to succeed before anything is played, because the registry exists only from then
 * on, and categories have to be registered before the sets that name them.
 */
#include "client/mv/audio/audiomanager.h"

#include "client/mv/audio/audioasset.h"
#include "client/mv/audio/audiocache.h"
#include "client/mv/mvmain/pycppobject.h"
#include "ostrel2/math/matQuaternion.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

// The sanitized build checks every use of the registry's iterators and its
// orderings after each change, reporting as the client's contract checks do.
#if defined(__SANITIZE_ADDRESS__)
#define MV_AUDIO_REGISTRY_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_AUDIO_REGISTRY_CHECKS 1
#endif
#endif
#ifdef MV_AUDIO_REGISTRY_CHECKS
#define BOOST_MULTI_INDEX_ENABLE_SAFE_MODE
#define BOOST_MULTI_INDEX_ENABLE_INVARIANT_CHECKING
// The string literal is never null, so the && leaves the truth of expr unchanged. These macros
// have to be defined before the Boost headers below, which read them when they are included.
#define BOOST_MULTI_INDEX_SAFE_MODE_ASSERT(expr, error_code) MV_INVARIANT((expr) && "registry safe mode")
#define BOOST_MULTI_INDEX_INVARIANT_ASSERT(expr) MV_INVARIANT((expr) && "registry invariant")
#endif
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <set>

namespace {

const char kSource[] = "src/client/mv/audio/audiomanager";
constexpr uint64_t kAudioChannel = 4;

void Error(int level, const char* function, const char* text, int line)
{
    Morvane::ReportErrorOrAbort(level, function, text, kSource, line);
}

// The result is within [0, 1]: -0.5 gives 0, 1.7 gives 1 and NaN gives 0. A stored NaN volume
// would also defeat the 0.01 change tests in the setters, since comparisons with NaN are false.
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
    // 0 or -5 becomes 1 and 300 becomes 255, with a warning. Initialize passes through here twice,
    // once with the setting and once with the count the driver reports back.
    const uint32_t used = requested < 1 ? 1u : 255u;
    char text[Morvane::kFormatTextSize];
    Morvane::FormatText(text, "MaxHandles %d is out of range; using %u.", int(requested), unsigned(used));
    Error(Morvane::LEVEL_WARNING, "Morvane::AudioManager::Initialize", text, 0);
    return used;
}

// What the sound system's memory heap holds beyond the cache: streams,
// decoders and images in flight.
constexpr size_t kHeapMargin = 8u << 20;

// The counter belongs to the process and not to one manager, so ids go on rising when a manager is
// replaced. AudioRank relies on the rise: a smaller id means an earlier registration. The counter
// is a plain integer, so calls have to stay on one thread.
uint32_t NextRequestId()
{
    static uint32_t next = 1;
    return next++;
}

void ReportAt(int level, const char* function, const char* text)
{
    Error(level, function, text, 0);
}

// format needs exactly one %s, which receives name. The level is tested first so that nothing is
// formatted for a message that would be dropped.
void LogAudioError(const char* format, const std::string& name, const char* function)
{
    if (!Morvane::ShouldLog(Morvane::LEVEL_ERROR, kAudioChannel))
        return;
    char text[Morvane::kFormatTextSize];
    Morvane::FormatText(text, format, name.c_str());
    Morvane::LogMessage(text, Morvane::LEVEL_ERROR, kSource, 0, function);
}

}  // namespace

namespace Morvane {

namespace bmi = boost::multi_index;

// The handle keeps the request alive while it is registered, and object repeats the same pointer
// as a plain key for lookups by address. hasHandle and rank are copies taken at insertion and by
// RefreshRanks; they do not follow the request by themselves.
struct AudioRequestEntry {
    utlRefHandle<AudioBase> audio;
    AudioBase* object = nullptr;
    bool hasHandle = false;
    AudioRank rank;
};

struct ByObject {};
struct ByHandle {};
struct ByRank {};

// Every key lives in the entry and changes only through modify(), so the
// orderings never disagree with what they hold.
struct AudioRequestRegistry
    : bmi::multi_index_container<
          AudioRequestEntry,
          bmi::indexed_by<
              bmi::ordered_unique<bmi::tag<ByObject>, bmi::member<AudioRequestEntry, AudioBase*, &AudioRequestEntry::object>>,
              bmi::ordered_non_unique<bmi::tag<ByHandle>, bmi::member<AudioRequestEntry, bool, &AudioRequestEntry::hasHandle>>,
              bmi::ordered_non_unique<bmi::tag<ByRank>, bmi::member<AudioRequestEntry, AudioRank, &AudioRequestEntry::rank>>>> {
};

// NaN is replaced by 0 because it compares false with everything, which breaks the strict weak
// ordering the ranked index needs to find and place its entries.
AudioRank AudioRank::Of(const AudioBase& audio)
{
    AudioRank rank;
    rank.priority = audio.GetPriority();
    const float audibility = audio.GetAudibility();
    rank.audibility = std::isnan(audibility) ? 0.0f : audibility;
    const float distance = audio.GetDistanceSquared();
    rank.distanceSquared = std::isnan(distance) ? 0.0f : distance;
    rank.fadingOut = audio.IsFadingOut();
    rank.requestId = audio.GetRequestId();
    return rank;
}

// Compares key by key and moves on only at a tie. Priority 3 ranks below 5 whatever the rest says;
// at equal priority the lower audibility ranks below; after that the larger distance does, so
// squared distance 9 ranks below 4.
bool AudioRank::operator<(const AudioRank& other) const
{
    if (priority != other.priority)
        return priority < other.priority;
    if (audibility != other.audibility)
        return audibility < other.audibility;
    if (distanceSquared != other.distanceSquared)
        return distanceSquared > other.distanceSquared;
    // At a tie so far, the request that is not fading out ranks below the one that is.
    if (fadingOut != other.fadingOut)
        return !fadingOut;
    // The older request wins the last tie: id 12 ranks below id 7. Registered requests have
    // different ids, so their order is fully determined.
    return requestId > other.requestId;
}

// Undoes the counting of AllocateSampleHandle and AllocateStreamHandle. The category has to be the
// one the handle was counted under, or the wrong counter falls. Both counters are unsigned, and
// the tests against 0 keep them from wrapping to a huge value that would block all further
// handles.
void AudioManager::AudioBaseObserver::OnHandleReleased(AudioBase* audio)
{
    AudioManager* manager = AudioManager::GetSingletonPtr();
    if (!manager)
        return;
    if (manager->m_currentSampleHandles > 0)
        --manager->m_currentSampleHandles;
    uint32_t& category = manager->m_categoryHandles[audio->GetCategoryId()];
    if (category > 0)
        --category;
    manager->RemoveCacheReference(audio);
}

// The handle counters are left alone here; they change only through OnHandleReleased.
void AudioManager::AudioBaseObserver::OnDestroyed(AudioBase* audio)
{
    if (AudioManager* manager = AudioManager::GetSingletonPtr())
        manager->RemoveCacheReference(audio);
}

namespace {
std::atomic<uint64_t> g_managerSerials{0};
}  // namespace

// The 100s are initial bucket counts, not limits. The file callbacks and memory hooks are
// installed here, ahead of AIL_startup in Initialize, so the sound system uses them from its first
// allocation. The previous memory hooks are kept for the destructor to restore.
AudioManager::AudioManager()
    : m_cache(100), m_audioIDMap(100), m_categoryHandles(100), m_categoryHandleLimits(100),
      m_instanceSerial(++g_managerSerials)
{
    AIL_set_file_callbacks(AudioFileOpen, AudioFileClose, AudioFileSeek, AudioFileRead);
    m_previousAllocate = AIL_mem_use_malloc(AudioAsset_AILMALLOCCB);
    m_previousFree = AIL_mem_use_free(AudioAsset_AILFREECB);
    // Script wrappers of the manager outlive it safely.
    TrackPyCPPNative(this);
}

// The order matters throughout. The cache map is emptied first, so that the RemoveCacheReference
// calls made while requests are unregistered find no entry instead of a deleted one. Requests go
// next, then the catalogue they were built from, then the sound system, and last the hooks.
AudioManager::~AudioManager()
{
    ForgetPyCPPNative(this);
    for (auto& [id, entry] : m_cache) {
        entry->FreeCacheData();
        delete entry;
    }
    m_cache.clear();
    m_cacheUseList.clear();
    m_cacheUsePlaces.clear();
    m_cacheUsed = 0;
    if (m_pAudioRequestMgr) {
        // Each pass reads the front of the ranking anew, since UnregisterRequest may run code that
        // changes requests. The local handle keeps the object alive after its entry is erased, and
        // the erase comes first because UnregisterRequest requires the request to be out of the
        // registry.
        while (!m_pAudioRequestMgr->empty()) {
            auto& ranks = m_pAudioRequestMgr->get<ByRank>();
            utlRefHandle<AudioBase> audio = ranks.begin()->audio;
            ranks.erase(ranks.begin());
            UnregisterRequest(audio);
        }
    }
    // Objects their owners keep (never played, or dummies) must not tell a
    // manager that is gone.
    std::unordered_map<uint32_t, utlRefHandle<AudioBase>> kept;
    // Swapped into a local map so that objects destroyed by the clear below cannot reach a map
    // that is in the middle of being emptied.
    kept.swap(m_audioIDMap);
    for (auto& [id, audio] : kept) {
        audio->UnregisterObserver(&m_observer);
        audio->SetRequestId(INVALID_REQUEST_ID);
    }
    for (AudioBase* dummy : GetAudioDummies())
        dummy->UnregisterObserver(&m_observer);
    // Releasing the last handles here destroys those objects while the sound system still runs and
    // the sets they were constructed with still exist.
    kept.clear();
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
    delete m_pAudioRequestMgr;
    m_pAudioRequestMgr = nullptr;
    // The hooks are put back only after AIL_shutdown, so memory the sound system releases while
    // closing still goes to the functions that allocated it.
    AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
    AIL_mem_use_malloc(m_previousAllocate);
    AIL_mem_use_free(m_previousFree);
}

// True does not mean that audio is usable: with audio disabled it returns true and m_initialized
// stays false. False means that start-up or opening the driver failed. Once m_initialized is true
// the registry exists, which is why the methods that test the flag use the registry without a null
// check.
bool AudioManager::Initialize(const AudioSettings& settings)
{
    static const char kFunction[] = "Morvane::AudioManager::Initialize";
    m_initialized = false;
    if (!settings.enabled) {
        if (ShouldLog(LEVEL_DEBUG, kAudioChannel))
            LogMessage("Audio is disabled for the client", LEVEL_DEBUG, kSource, 0, kFunction);
        return true;
    }

    // The product is taken in 64 bits, as 2097152 KB would already overflow a 32-bit int. The
    // default 32768 KB gives 33554432 bytes, 4194304 KB is capped at UINT32_MAX, and a negative
    // size gives 0.
    m_cacheLimit = uint32_t(std::min<int64_t>(UINT32_MAX, int64_t(std::max(0, settings.sampleCacheSizeKB)) * 1024));
    // A cache larger than the sound system's own heap could never fill.
    AudioAssetHelper::s_AudioAssetHelper.Reserve(size_t(m_cacheLimit) + kHeapMargin);
    m_maxHandles = ClampHandles(settings.maxHandles);
    // Category 0 gets its entry without being registered, bounded only by the global limit.
    // Without it GetCategoryHandleLimit would return 0 and requests in that category would never
    // get a handle.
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
    // Set before the driver opens, because the driver takes its handle count from this preference
    // at that moment. The value in force is read back afterwards, and both limits follow it.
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
    if (!m_pAudioRequestMgr)
        m_pAudioRequestMgr = new AudioRequestRegistry;
    m_initialized = true;
    return true;
}

// Walks the index by object, whose key never changes here, so modify() can move entries in the
// other orderings without disturbing the loop. Two ranks are equal when neither is below the
// other; unchanged entries are skipped, which saves repositioning them.
void AudioManager::RefreshRanks()
{
    auto& objects = m_pAudioRequestMgr->get<ByObject>();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const AudioRank rank = AudioRank::Of(*it->object);
        const bool hasHandle = it->object->HasSampleHandle();
        const AudioRank& old = it->rank;
        if (hasHandle != it->hasHandle || rank < old || old < rank)
            objects.modify(it, [&](AudioRequestEntry& e) {
                e.rank = rank;
                e.hasHandle = hasHandle;
            });
    }
}

// Audibility is computed for the listener position last set. Finished requests keep their old
// value, as they are about to be removed. SetAudibility is called only on a change, and NaN on
// either side counts as one.
void AudioManager::UpdatePriorities()
{
    for (const AudioRequestEntry& entry : m_pAudioRequestMgr->get<ByObject>()) {
        AudioBase* audio = entry.object;
        if (audio->GetState() == AudioBase::Finished)
            continue;
        const float audibility = audio->ComputeAudibility(m_listenerPosition);
        if (audibility != audio->GetAudibility() || std::isnan(audibility) || std::isnan(audio->GetAudibility()))
            audio->SetAudibility(audibility);
    }
    // Distances and fades change beside the audibility: all keys are re-read.
    RefreshRanks();
}

// The index runs from lowest to highest, hence the reverse walk. The pointers hold no reference,
// so they are good only while the requests stay alive.
std::vector<AudioBase*> AudioManager::GetRankedRequests() const
{
    std::vector<AudioBase*> out;
    if (!m_pAudioRequestMgr)
        return out;
    const auto& ranks = m_pAudioRequestMgr->get<ByRank>();
    for (auto it = ranks.rbegin(); it != ranks.rend(); ++it)
        out.push_back(it->object);
    return out;
}

size_t AudioManager::GetRequestCount() const
{
    return m_pAudioRequestMgr ? m_pAudioRequestMgr->size() : 0;
}

// One frame: refresh the ranking, choose who may hold a handle, preempt the others, remove what
// has finished, then start the chosen pending requests. The snapshot's handles also keep every
// request alive until the end of the call, even after it is unregistered.
void AudioManager::ServiceAudio(uint32_t elapsed)
{
    m_clock += elapsed;
    if (!m_initialized)
        return;
    UpdatePriorities();

    // The walk grants and releases handles and starts fades: it ranks a
    // snapshot, never the orderings it changes.
    std::vector<utlRefHandle<AudioBase>> ranked;
    ranked.reserve(m_pAudioRequestMgr->size());
    const auto& ranks = m_pAudioRequestMgr->get<ByRank>();
    for (auto it = ranks.rbegin(); it != ranks.rend(); ++it)
        ranked.push_back(it->audio);

    // These counts start at zero each frame and measure the ranking, not the handles in use. With
    // 64 handles, the first 64 eligible requests win, even if lower ones hold handles at that
    // moment; those lower ones are preempted in the same walk.
    uint32_t granted = 0;
    std::unordered_map<int32_t, uint32_t> perCategory(100);
    std::vector<utlRefHandle<AudioBase>> starts;
    for (const utlRefHandle<AudioBase>& audio : ranked) {
        audio->Update(elapsed);
        const int32_t category = audio->GetCategoryId();
        uint32_t& inCategory = perCategory[category];
        // A request whose ramp level is above 0.99 needs an audibility above 1/64 (0.015625) to
        // stay eligible. At 0.99 or below it stays eligible however quiet it is. An ineligible
        // request uses up no place, so the next in rank can take it.
        const bool eligible = audio->GetState() != AudioBase::Finished && granted < m_maxHandles &&
                              inCategory < GetCategoryHandleLimit(category) &&
                              (audio->GetRampLevel() <= 0.99f || audio->GetAudibility() > kMinimumAudibility);
        if (eligible) {
            ++granted;
            ++inCategory;
            if (audio->GetState() == AudioBase::Pending) {
                if (audio->GetFirstEligibleTime() == 0)
                    audio->SetFirstEligibleTime(m_clock);
                // Starting waits until the walk is over, so that lower-ranked requests have been
                // preempted first and any handles they gave up can be reused.
                starts.push_back(audio);
            }
        } else {
            audio->Preempt();
        }
    }
    RefreshRanks();
    RemoveFinishedRequests();

    for (const utlRefHandle<AudioBase>& audio : starts) {
        if (audio->IsDone())
            continue;
        // A failed start is tried again in later frames while the request stays eligible. One
        // first eligible at clock 1000 is still kept at 1500 and is preempted at 1501 if it fails
        // again; a looping one goes on trying. The unsigned subtraction stays right when the clock
        // wraps.
        if (!audio->_Play(0.0f) && m_clock - audio->GetFirstEligibleTime() > 500 && !audio->IsLooping())
            audio->Preempt();
    }
    RefreshRanks();
    // Counted handles belong to registered requests, so there can never be more of them than
    // entries.
    MV_INVARIANT(m_pAudioRequestMgr->size() >= m_currentSampleHandles);
}

// Works in two passes. Entries are first erased and their handles collected, then unregistered,
// because UnregisterRequest requires absence from the registry and calls into the request, which
// must not happen while the index is being walked.
void AudioManager::RemoveFinishedRequests()
{
    std::vector<utlRefHandle<AudioBase>> finished;
    auto& objects = m_pAudioRequestMgr->get<ByObject>();
    for (auto it = objects.begin(); it != objects.end();) {
        if (it->object->GetState() == AudioBase::Finished) {
            finished.push_back(it->audio);
            it = objects.erase(it);
        } else {
            ++it;
        }
    }
    for (const utlRefHandle<AudioBase>& audio : finished)
        UnregisterRequest(audio);
}

// Queues the request and makes no sound itself; the next ServiceAudio ranks it and may start it.
// While uninitialised, and for dummies, a valid handle counts as success, so callers need no
// special case for disabled audio.
bool AudioManager::Play(const utlRefHandle<AudioBase>& audio)
{
    if (!m_initialized)
        return audio.IsValid();
    MV_REQUIRE(audio.IsValid());
    if (!audio.IsValid() || audio->IsDummy())
        return audio.IsValid();
    // A request played again after it ended is a new request: its id and
    // the handle counts it reports to come back.
    if (audio->GetRequestId() == INVALID_REQUEST_ID) {
        audio->RegisterObserver(&m_observer);
        RegisterRequest(audio);
    }
    // Playing resets the request even if it is already registered, which also restarts the 500 ms
    // start window. It keeps its single entry, since the index by object is unique.
    audio->SetState(AudioBase::Pending);
    audio->SetDelay(0.0f);
    audio->SetFirstEligibleTime(0);
    auto& objects = m_pAudioRequestMgr->get<ByObject>();
    if (objects.find(audio.Get()) == objects.end()) {
        AudioRequestEntry entry;
        entry.audio = audio;
        entry.object = audio.Get();
        entry.hasHandle = audio->HasSampleHandle();
        entry.rank = AudioRank::Of(*audio);
        m_pAudioRequestMgr->insert(entry);
    }
    return true;
}

// The map holds a handle, so a request stays alive after its creator lets go, until
// UnregisterRequest or the manager's destructor drops it.
uint32_t AudioManager::RegisterRequest(const utlRefHandle<AudioBase>& audio)
{
    MV_REQUIRE(audio->GetRequestId()==INVALID_REQUEST_ID);
    const uint32_t id = NextRequestId();
    audio->SetRequestId(id);
    m_audioIDMap[id] = audio;
    MV_ENSURE(audio->GetRequestId() != INVALID_REQUEST_ID);
    return id;
}

void AudioManager::UnregisterRequest(const utlRefHandle<AudioBase>& pAudio)
{
    // The parameter may refer to the very handle stored in m_audioIDMap, which the erase below
    // destroys, so a copy keeps the object alive to the end.
    utlRefHandle<AudioBase> keep = pAudio;
    MV_REQUIRE(pAudio->GetRequestId()!=INVALID_REQUEST_ID);
    MV_REQUIRE(m_audioIDMap.find(pAudio->GetRequestId()) != m_audioIDMap.end());
    MV_REQUIRE(!m_pAudioRequestMgr || (m_pAudioRequestMgr->get<ByObject>()).find( pAudio.Get() ) == (m_pAudioRequestMgr->get<ByObject>()).end());
    // Preempt comes while the observer is still registered, so a handle released by it is still
    // counted down. The id is cleared only after the erase that uses it as the key.
    keep->Preempt();
    RemoveCacheReference(keep.Get());
    m_audioIDMap.erase(keep->GetRequestId());
    keep->SetRequestId(INVALID_REQUEST_ID);
    keep->UnregisterObserver(&m_observer);
    keep->SetState(AudioBase::Orphaned);
    MV_ENSURE(keep->GetRequestId() == INVALID_REQUEST_ID);
}

utlRefHandle<AudioBase> AudioManager::CreateAudioRequest(uint32_t setId)
{
    if (!m_initialized)
        return utlRefHandle<AudioBase>(Audio3DDummy::Get());
    AudioSet* set = FindAudioSet(int32_t(setId));
    if (!set) {
        // Remembers reported ids for the life of the process, so an unknown set that is requested
        // every frame is reported once.
        static std::set<uint32_t> reported;
        if (reported.insert(setId).second) {
            char text[kFormatTextSize];
            FormatText(text, "AudioSet %d not found.", int(setId));
            ReportAt(LEVEL_WARNING, "Morvane::AudioManager::CreateAudioRequest", text);
        }
        return utlRefHandle<AudioBase>();
    }
    const AudioCategory* category = set->GetAudioCategory();
    utlRefHandle<AudioBase> audio;
    // Music is tested first, so a category that is both music and 3D gives a stream. A set without
    // a category gives a 2D object.
    if (category && category->IsMusic())
        audio = new AudioStream(set);
    else if (category && category->Is3D())
        audio = new Audio3D(set);
    else
        audio = new Audio2D(set);
    RegisterRequest(audio);
    return audio;
}

utlRefHandle<AudioBase> AudioManager::GetAudio2D(const std::string& soundName)
{
    if (!m_initialized)
        return utlRefHandle<AudioBase>(Audio2DDummy::Get());
    utlRefHandle<AudioBase> audio(new Audio2D(soundName));
    RegisterRequest(audio);
    return audio;
}

utlRefHandle<AudioBase> AudioManager::GetAudio3D(const std::string& soundName, float minDistance, float maxDistance)
{
    if (!m_initialized)
        return utlRefHandle<AudioBase>(Audio3DDummy::Get());
    utlRefHandle<AudioBase> audio(new Audio3D(soundName, minDistance, maxDistance));
    RegisterRequest(audio);
    return audio;
}

utlRefHandle<AudioBase> AudioManager::GetAudioStream(const std::string& fileName)
{
    if (!m_initialized)
        return utlRefHandle<AudioBase>(AudioStreamDummy::Get());
    // Miles returns -1 for a file it cannot open. The caller then gets a null handle, unlike the
    // dummy returned while uninitialised.
    if (AIL_file_size(fileName.c_str()) == -1)
        return utlRefHandle<AudioBase>();
    utlRefHandle<AudioBase> audio(new AudioStream(fileName));
    RegisterRequest(audio);
    return audio;
}

// A handle the caller already holds is initialised again and not counted twice. The two failures
// differ: at a limit the state is untouched, so ServiceAudio can try again next frame, while a
// refusal by Miles marks the request Finished and it is removed.
bool AudioManager::AllocateSampleHandle(AudioBase* audio, HSAMPLE& handle, int32_t format)
{
    if (!handle) {
        const int32_t category = audio->GetCategoryId();
        if (m_currentSampleHandles >= m_maxHandles || m_categoryHandles[category] >= GetCategoryHandleLimit(category))
            return false;
        HSAMPLE sample = AIL_allocate_sample_handle(m_driver);
        if (!sample) {
            ReportAt(LEVEL_ERROR, "Morvane::AudioManager::AllocateSampleHandle", AIL_last_error());
            audio->SetState(AudioBase::Finished);
            return false;
        }
        handle = sample;
        ++m_currentSampleHandles;
        ++m_categoryHandles[category];
    }
    AIL_init_sample(handle, format, 0);
    return true;
}

// Streams draw on the same global and category counts as samples. The old value of handle is not
// examined but overwritten on success, so the caller must not hold an open stream in it.
bool AudioManager::AllocateStreamHandle(const std::string& fileName, AudioBase* audio, HSTREAM& handle)
{
    const int32_t category = audio->GetCategoryId();
    if (m_currentSampleHandles >= m_maxHandles || m_categoryHandles[category] >= GetCategoryHandleLimit(category))
        return false;
    HSTREAM stream = AIL_open_stream(m_driver, fileName.c_str(), 0);
    if (!stream) {
        char text[kFormatTextSize];
        FormatText(text,
                   "Error reading files %s, reason = %s                                (possibly misplaced Miles "
                   "files: *.flt, *.asi, and MSS32.dll)",
                   fileName.c_str(), AIL_last_error());
        ReportAt(LEVEL_ERROR, "Morvane::AudioManager::AllocateStreamHandle", text);
        audio->SetState(AudioBase::Finished);
        return false;
    }
    handle = stream;
    ++m_currentSampleHandles;
    ++m_categoryHandles[category];
    return true;
}

uint32_t AudioManager::GetCategoryHandles(int32_t categoryId) const
{
    auto it = m_categoryHandles.find(categoryId);
    return it == m_categoryHandles.end() ? 0 : it->second;
}

// The data cache ----------------------------------------------------------------

AudioCacheEntry* AudioManager::GetCacheEntry(const assId& id, const utlRefHandle<AudioBase>& requester)
{
    if (!m_initialized)
        return nullptr;
    static const char kFunction[] = "Morvane::AudioManager::GetCacheEntry";
    auto found = m_cache.find(id);
    AudioCacheEntry* entry = nullptr;
    // A miss stores the entry before binding it, and the entry stays in the map if Bind fails, so
    // later calls find it instead of binding again. After a successful Bind the load is started
    // here and completed further down.
    if (found == m_cache.end()) {
        entry = new AudioCacheEntry;
        m_cache[id] = entry;
        if (entry->Bind(id) < 0) {
            if (requester.IsValid())
                requester->SetState(AudioBase::Finished);
            return nullptr;
        }
        entry->Load();
    } else {
        entry = found->second;
    }
    // Moved to the recent end before any flush, so this id is the last one FlushCache considers.
    TouchCacheEntry(id);
    if (requester.IsValid())
        entry->AddReference(requester.Get());
    if (entry->IsBound() && !entry->HasData() && !entry->IsLoadInProgress()) {
        if (entry->CompleteAssetLoad() < 0) {
            LogAudioError("Problem loading audio %s", id.ToString(), kFunction);
            if (requester.IsValid())
                requester->SetState(AudioBase::Finished);
            return nullptr;
        }
        const uint32_t size = entry->HasData() ? entry->GetSize() : 0;
        if (size > m_cacheLimit) {
            LogAudioError("A single audio sample is larger than the entire cache: %s", id.ToString(), kFunction);
            // Never counted, so never subtracted: the bytes go now.
            entry->FreeCacheData();
            if (requester.IsValid())
                requester->SetState(AudioBase::Finished);
            return nullptr;
        }
        if (entry->HasData()) {
            // Reached once per load: from then on HasData() is true and the enclosing block is
            // skipped, so the bytes are not added twice.
            m_cacheUsed += size;
            if (m_cacheUsed > m_cacheLimit) {
                FlushCache(requester.Get());
                // The flush may have deleted this very entry, which would leave the pointer
                // dangling. It is therefore looked up again by id before further use.
                if (m_cache.find(id) == m_cache.end()) {
                    if (requester.IsValid())
                        requester->SetState(AudioBase::Finished);
                    return nullptr;
                }
            }
        }
    }
    // Null also covers a load still in progress; the requester's state is left alone then, so it
    // can ask again later.
    return requester.IsValid() && entry->HasData() ? entry : nullptr;
}

void AudioManager::TouchCacheEntry(const assId& id)
{
    auto place = m_cacheUsePlaces.find(id);
    if (place != m_cacheUsePlaces.end()) {
        // splice moves the node without invalidating iterators, so the stored place stays correct.
        // Touching A in the list A, B, C gives B, C, A.
        m_cacheUseList.splice(m_cacheUseList.end(), m_cacheUseList, place->second);
    } else {
        m_cacheUseList.push_back(id);
        m_cacheUsePlaces.emplace(id, std::prev(m_cacheUseList.end()));
    }
}

// Frees entries from the oldest on until usage is strictly below the limit. With limit 100, usage
// 120 and sizes 10, 10 and 30, usage goes to 110, 100 and 70, and all three are freed. Entries
// without data, or which the requester may not flush, keep their place, so usage can remain above
// the limit. A null requester skips the CanFlushFor test.
void AudioManager::FlushCache(AudioBase* requester)
{
    for (auto it = m_cacheUseList.begin(); it != m_cacheUseList.end();) {
        auto found = m_cache.find(*it);
        if (found == m_cache.end()) {
            m_cacheUsePlaces.erase(*it);
            it = m_cacheUseList.erase(it);
            continue;
        }
        AudioCacheEntry* entry = found->second;
        if (!entry->HasData() || (requester && !entry->CanFlushFor(requester))) {
            ++it;
            continue;
        }
        const uint32_t size = entry->GetSize();
        MV_REQUIRE(entry->HasData());
        MV_REQUIRE(size);
        m_cacheUsed -= std::min(m_cacheUsed, size);
        entry->FreeCacheData();
        m_cache.erase(found);
        delete entry;
        // The place is erased before the list node, because *it is the key and is gone once the
        // node is.
        m_cacheUsePlaces.erase(*it);
        it = m_cacheUseList.erase(it);
        if (m_cacheUsed < m_cacheLimit)
            break;
    }
}

// Tells whether the cache holds an entry for id; pAudio is checked for null and not looked up
// among the entry's references.
bool AudioManager::VerifyCacheReference(AudioBase* pAudio, const assId& id) const
{
    MV_REQUIRE(pAudio);
    return m_cache.find(id) != m_cache.end();
}

// Drops the reference only. The entry and its data stay cached for reuse until a flush or the
// destructor removes them.
void AudioManager::RemoveCacheReference(AudioBase* pAudio)
{
    MV_REQUIRE(pAudio);
    if (!pAudio || pAudio->GetCachedAssId().GetPolicy() == assPolicyNone)
        return;
    auto found = m_cache.find(pAudio->GetCachedAssId());
    if (found != m_cache.end())
        found->second->RemoveReference(pAudio);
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
    // Compared with the last applied value, so small steps add up: from 0.5, a call with 0.505 is
    // ignored and a later 0.512 is applied. This spares updating every active request for changes
    // too small to matter.
    if (std::fabs(volume - m_effectsVolume) < 0.01f)
        return;
    m_effectsVolume = volume;
    for (const AudioRequestEntry& entry : m_pAudioRequestMgr->get<ByObject>())
        if (!entry.object->IsMusic())
            entry.object->ApplyVolume();
}

void AudioManager::SetMusicVolume(float volume)
{
    if (!m_initialized)
        return;
    volume = Clamp01(volume);
    if (std::fabs(volume - m_musicVolume) < 0.01f)
        return;
    m_musicVolume = volume;
    for (const AudioRequestEntry& entry : m_pAudioRequestMgr->get<ByObject>())
        if (entry.object->IsMusic())
            entry.object->ApplyVolume();
}

// The axis formulas hold for a unit quaternion; another length would scale and skew the axes. The
// identity (0, 0, 0, 1) gives front (0, 0, 1) and up (0, 1, 0), and a quarter turn about Y gives
// front (1, 0, 0) with the same up.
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

// Stores a copy, so the caller keeps its own. Members added before a replacement go on using the
// old record, and those added later get the new one.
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
    // Limits are looked up by id, so a new limit also governs sets that still point to the
    // replaced category record.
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
    // The first definition of a set wins: a repeated id returns true and the new values are
    // ignored. This keeps set addresses stable, as GetInstanceSerial promises.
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
    // Built anew because the stored member needs the registered sound's pointer and the soundId
    // argument, which takes the place of any sound id in member.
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

// An unknown category has limit 0, so its requests are never eligible and the allocation methods
// refuse them.
uint32_t AudioManager::GetCategoryHandleLimit(int32_t categoryId) const
{
    auto it = m_categoryHandleLimits.find(categoryId);
    return it == m_categoryHandleLimits.end() ? 0 : it->second;
}

}  // namespace Morvane
