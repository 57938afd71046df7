/*
 * Implements the records of the sound catalogue and the choice of one member from an audio set.
 * Constructors report bad values through CheckAt but still store them. AddMember keeps the total
 * weight equal to the sum of the members' weights, and ChooseSound relies on that when it turns a
 * fraction into a target and walks the running sum up to it.
 */
#include "client/mv/audio/audioset.h"

#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

namespace {

const char kSource[] = "src/client/mv/audio/audioset";

// Reports a failed check at the place the catalogue's readers know it by.
void CheckAt(bool ok, unsigned line, const char* function, const char* check, const char* condition)
{
    if (!ok)
        Morvane::ReportContractViolation(kSource, line, function, check, condition);
}

bool IsWeighted(uint8_t selectionType)
{
    return selectionType == 1 || selectionType == 3;
}

}  // namespace

namespace Morvane {

Sound::Sound(int32_t id, const std::string& name, const std::string& secondText, float volume)
    : m_id(id), m_name(name), m_secondText(secondText), m_volume(volume)
{
    // Zero is reported and 1.0 passes; a NaN fails both comparisons and is reported too.
    CheckAt(m_volume > 0.0f && m_volume <= 1.0f, 150, "Morvane::Sound::Sound", "MV_REQUIRE",
            "m_volume > 0.0f && m_volume <=1.0f");
}

AudioSetMember::AudioSetMember(int32_t setId, int32_t soundId, int32_t thirdValue, float fourthValue,
                               uint8_t weight, Sound* sound)
    : m_setId(setId),
      m_soundId(soundId),
      m_thirdValue(thirdValue),
      m_fourthValue(fourthValue),
      m_weight(weight),
      m_pSound(sound)
{
    CheckAt(m_pSound != nullptr, 178, "Morvane::AudioSetMember::AudioSetMember", "MV_INVARIANT",
            "m_pSound != NULL");
}

AudioSet::AudioSet()
    : m_id(0),
      m_name("DUMMY"),
      m_pAudioCategory(nullptr),
      m_loop(false),
      m_selectionType(0),
      m_minDistance(0.0f),
      m_maxDistance(0.0f),
      m_loopDelay(0.0f),
      m_totalWeight(0)
{
}

AudioSet::AudioSet(int32_t id, const std::string& name, AudioCategory* category, bool loop,
                   uint8_t selectionType, float minDistance, float maxDistance, float loopDelay)
    : m_id(id),
      m_name(name),
      m_pAudioCategory(category),
      m_loop(loop),
      m_selectionType(selectionType),
      m_minDistance(minDistance),
      m_maxDistance(maxDistance),
      m_loopDelay(loopDelay),
      m_totalWeight(0)
{
    static const char kFunction[] = "Morvane::AudioSet::AudioSet";
    CheckAt(m_pAudioCategory != nullptr, 54, kFunction, "MV_INVARIANT", "m_pAudioCategory != NULL");
    // Only the upper bound needs a test, as the type is unsigned: 3 passes, 4 is reported.
    CheckAt(int(selectionType) <= int(SelectionType::NUM_SELECTION_TYPES), 55, kFunction, "MV_REQUIRE",
            "0 <= selectionType && selectionType <= SelectionType::NUM_SELECTION_TYPES");
}

bool AudioSet::AddMember(const AudioSetMember& member)
{
    // At most one member can match, because each add removes the earlier one, so the loop may stop
    // there. With A weighing 10 and B 20, adding A again with 5 gives 30 - 10 + 5 = 25 and the
    // order B, A.
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->m_soundId == member.m_soundId) {
            // Must come before the erase, which invalidates the iterator.
            m_totalWeight -= it->m_weight;
            m_members.erase(it);
            break;
        }
    }
    // May move the stored members, so pointers obtained earlier from ChooseSound or GetMember must
    // not be used afterwards.
    m_members.push_back(member);
    m_totalWeight += member.m_weight;
    return true;
}

const AudioSetMember* AudioSet::ChooseSound(float fraction, uint8_t index) const
{
    static const char kFunction[] = "Morvane::AudioSet::ChooseSound";
    // Has to come first: the choice by index below would otherwise take a remainder by zero.
    if (m_members.empty()) {
        char text[kFormatTextSize];
        FormatText(text, "No members in AudioSet %d ", m_id);
        ReportErrorOrAbort(LEVEL_WARNING, kFunction, text, kSource, 94);
        return nullptr;
    }
    const AudioSetMember* chosen = nullptr;
    if (IsWeighted(m_selectionType)) {
        uint32_t target;
        if (fraction >= 0.0f) {
            // The product is taken in single precision, as the scripts' fractions are;
            // one too large for 32 bits lies past the total anyway.
            float scaled = static_cast<float>(m_totalWeight) * fraction;
            // Converting a float of 2^32 or more to uint32_t is undefined, hence the cap.
            target = scaled < 4294967296.0f ? static_cast<uint32_t>(scaled) : 0xFFFFFFFFu;
        } else {
            target = g_MersenneTwister.NextInt(m_totalWeight);
        }
        // A full-width index: with more than 256 members a byte would wrap, and
        // with all weights 0 the walk would never end.
        uint32_t sum = 0;
        size_t i = 0;
        for (; i < m_members.size(); ++i) {
            sum += m_members[i].m_weight;
            // Strictly greater, so a member of weight 0 is never picked. With weights 10, 20 and
            // 30, a fraction of 0.5 gives target 30: the sums 10 and 30 do not exceed it, 60 does,
            // and the third member is chosen. A fraction of 1.0 gives 60 and finds none.
            if (sum > target) {
                chosen = &m_members[i];
                break;
            }
        }
        CheckAt(i < m_members.size(), 121, kFunction, "MV_INVARIANT", "i < m_members.size()");
    } else {
        // The index wraps around: 7 with 3 members picks the second one. The fraction plays no
        // part here.
        chosen = &m_members[index % m_members.size()];
    }
    CheckAt(chosen != nullptr, 132, kFunction, "MV_INVARIANT", "chosenSound != NULL");
    return chosen;
}

}  // namespace Morvane
