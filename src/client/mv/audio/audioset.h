#pragma once
// The sound catalogue the scripts register with the audio manager: sounds
// (an asset and its volume), audio categories (priority, handle limit, kind,
// fades) and audio sets (a category, playback settings and weighted member
// sounds). Everything that plays by number names an audio set; each start of
// an audio object picks one member with ChooseSound. Records come from block
// pools of 100 and are never changed after registration, except a set's
// members through AddMember.
#include "ostrel2/memory/utlBlockAllocator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane {

class Sound : public utlBlockAllocator<Sound, 100, 4> {
public:
    Sound() = default;
    // A volume outside (0, 1] is reported and kept.
    Sound(int32_t id, const std::string& name, const std::string& secondText, float volume);

    int32_t GetId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetSecondText() const { return m_secondText; }
    float GetVolume() const { return m_volume; }

private:
    int32_t m_id = 0;
    std::string m_name;        // the asset an audio object plays
    std::string m_secondText;  // stored only
    float m_volume = 1.0f;
};

}  // namespace Morvane

// Shared by many sets; the manager copies the record field by field.
struct AudioCategory : public utlBlockAllocator<AudioCategory, 100, 4> {
    int32_t GetId() const { return id; }
    const std::string& GetName() const { return name; }
    uint8_t GetPriority() const { return priority; }
    uint8_t GetHandleLimit() const { return handleLimit; }
    bool GetFirstFlag() const { return firstFlag; }
    bool Is3D() const { return is3D; }
    bool IsMusic() const { return isMusic; }
    float GetFadeInTime() const { return fadeInTime; }
    float GetFadeOutTime() const { return fadeOutTime; }
    int32_t GetLastValue() const { return lastValue; }

    int32_t id = 0;
    std::string name;
    uint8_t priority = 0;      // initial priority of its sets' objects
    uint8_t handleLimit = 0;   // handles its objects may hold at once
    bool firstFlag = false;    // stored only
    bool is3D = false;         // positional objects
    bool isMusic = false;      // streamed objects
    float fadeInTime = 0.0f;   // milliseconds
    float fadeOutTime = 0.0f;  // milliseconds
    int32_t lastValue = 0;     // stored only
};

namespace Morvane {

// A member is a plain record copied by value into its set.
class AudioSetMember {
public:
    AudioSetMember() = default;
    // A null sound is reported and kept.
    AudioSetMember(int32_t setId, int32_t soundId, int32_t thirdValue, float fourthValue, uint8_t weight,
                   Sound* sound);

    int32_t GetSetId() const { return m_setId; }
    int32_t GetSoundId() const { return m_soundId; }
    int32_t GetThirdValue() const { return m_thirdValue; }
    float GetFourthValue() const { return m_fourthValue; }
    uint8_t GetWeight() const { return m_weight; }
    Sound* GetSound() const { return m_pSound; }

    int32_t m_setId = 0;
    int32_t m_soundId = 0;      // the member's key within its set
    int32_t m_thirdValue = 0;   // stored only
    float m_fourthValue = 0.0f; // stored only
    uint8_t m_weight = 0;       // share in weighted selection
    Sound* m_pSound = nullptr;  // not owned
};

namespace SelectionType {
// The largest selection type accepted; 1 and 3 pick by weight, every other
// value by index.
enum : uint8_t { NUM_SELECTION_TYPES = 3 };
}  // namespace SelectionType

class AudioSet : public utlBlockAllocator<AudioSet, 100, 4> {
public:
    // Id 0, "DUMMY", no category and no members.
    AudioSet();
    // A null category or a selection type above 3 is reported and kept.
    AudioSet(int32_t id, const std::string& name, AudioCategory* category, bool loop, uint8_t selectionType,
             float minDistance, float maxDistance, float loopDelay);

    // Replaces a member with the same sound (which moves to the end) or
    // appends; the total weight follows. Always true.
    bool AddMember(const AudioSetMember& member);

    // By weight (selection types 1 and 3): a fraction in [0, 1) picks the
    // member whose half-open cumulative interval holds fraction x total
    // weight; a negative fraction draws the target from the process-wide
    // generator; a target at or past the total picks nothing and is reported.
    // Otherwise the member at index modulo the count. An empty set is
    // reported (an abort answer ends the process). Null when none is chosen.
    const AudioSetMember* ChooseSound(float fraction, uint8_t index) const;

    int32_t GetId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    AudioCategory* GetAudioCategory() const { return m_pAudioCategory; }
    bool IsLooping() const { return m_loop; }
    uint8_t GetSelectionType() const { return m_selectionType; }
    float GetMinDistance() const { return m_minDistance; }
    float GetMaxDistance() const { return m_maxDistance; }
    float GetLoopDelay() const { return m_loopDelay; }
    uint32_t GetTotalWeight() const { return m_totalWeight; }
    // Every member in insertion order, for callers that need each one (the
    // effect pre-load) rather than a choice.
    const std::vector<AudioSetMember>& GetMembers() const { return m_members; }
    size_t GetMemberCount() const { return m_members.size(); }
    const AudioSetMember* GetMember(size_t index) const
    {
        return index < m_members.size() ? &m_members[index] : nullptr;
    }

private:
    int32_t m_id;
    std::string m_name;
    AudioCategory* m_pAudioCategory;  // not owned
    bool m_loop;
    uint8_t m_selectionType;
    float m_minDistance;
    float m_maxDistance;
    float m_loopDelay;  // seconds
    std::vector<AudioSetMember> m_members;
    uint32_t m_totalWeight;
};

}  // namespace Morvane
