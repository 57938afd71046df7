#pragma once
// Mixes any number of playing animations onto the targets of one body: each
// target keeps its driving tracks in priority levels (a lower number takes
// precedence and leaves the next levels only the weight it did not use),
// animations fade toward target weights, and an applying update hands every
// target its mixed state.
#include "lumarc/animation/anmTarget.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class anmAnimClock;
class anmTrackBase;

// Finds the target a track drives, caching targets by the track's names.
class anmBinder {
public:
    virtual ~anmBinder();
    virtual anmTarget* FindTarget(anmTrackBase* track) = 0;
    // Releases every cached target and empties the cache.
    virtual void Clear();

    std::map<std::pair<utlStringId, utlStringId>, anmTarget*> cache;
};

// The largest state record of any keyframe kind, in floats.
enum { anmMaxStateFloats = anmBoneStateFloats };

struct anmBlendBinding {
    anmTrackBase* track;
    anmTarget* target;
    // The level the track entered the target's table at: removal looks
    // there, whatever the track's priority has become since.
    uint32_t level;
};

struct anmBlendEntry {
    enum : uint32_t { bound = 1, active = 2, fading = 4, inTable = 8 };
    uint32_t flags = 0;
    std::vector<anmBlendBinding> bindings;
    float targetWeight = 0.0f;
    float fadeRate = 0.0f;
};

using anmPriorityLevel = std::vector<anmTrackBase*>;

struct anmTargetBlendTable {
    float defaultState[anmMaxStateFloats] = {};
    // The levels made so far as (priority, level), in ascending priority: a
    // priority is a stored number, so nothing is indexed by it. A level
    // once made stays, even when it becomes empty.
    std::vector<std::pair<uint32_t, anmPriorityLevel>> levels;

    // The level of that priority, or null.
    anmPriorityLevel* FindLevel(uint32_t priority);
    // The level of that priority, made in its place when absent.
    anmPriorityLevel& MakeLevel(uint32_t priority);
};

class anmPriorityBlendController {
public:
    anmPriorityBlendController();
    // Removes every animation and deletes the clocks still added.
    virtual ~anmPriorityBlendController();
    anmPriorityBlendController(const anmPriorityBlendController&) = delete;
    anmPriorityBlendController& operator=(const anmPriorityBlendController&) = delete;

    virtual void Setup(anmBinder* binder, float time);
    // Skipped entirely within 0.0001 s of the last update that did work.
    virtual void Update(float wallTime, bool apply, bool blendWithDefault);
    virtual void AddAnimation(anmAnimClock* clock);
    // The clock, now the caller's again; null when it was not added.
    virtual anmAnimClock* RemoveAnimation(anmAnimClock* clock);
    virtual void GetAnimations(std::vector<anmAnimClock*>& out) const;
    // A fade over `fadeTime` seconds to `weight`, or the weight at once.
    virtual bool BlendAnim(anmAnimClock* clock, float fadeTime, float weight);
    virtual void RemoveAllAnimations();
    virtual void GetAllAnimations(std::vector<anmAnimClock*>& out) const;
    virtual void ResetTime(bool keep, float time);
    virtual void SetBinder(anmBinder* binder);
    virtual void BindAnimation(anmAnimClock* clock, anmBlendEntry& entry);
    virtual void RebindAll();
    virtual void AddAnimationToTable(anmBlendEntry& entry);
    virtual void RemoveAnimationFromTable(anmBlendEntry& entry);
    virtual void SetAnimationWeight(anmAnimClock* clock, anmBlendEntry& entry, float weight);
    virtual void DeactivateAnimation(anmAnimClock* clock, anmBlendEntry& entry);

    // The entry of an added clock, or null.
    anmBlendEntry* FindEntry(anmAnimClock* clock);
    // The table of a bound target, or null.
    anmTargetBlendTable* FindTable(anmTarget* target);

    anmBinder* binder = nullptr;
    float time = 0.0f;

private:
    struct TargetSlot {
        std::unique_ptr<anmTargetBlendTable> table;
        bool applied = false;
    };
    // The mix of one target's levels into `state`; false when a callback
    // changed the tables while its tracks were sampled.
    bool BlendTarget(anmTargetBlendTable& table, float t, float* state, bool blendWithDefault, float& weight);
    bool BlendLevel(const anmPriorityLevel& level, float t, float* state, float& weight);

    std::unordered_map<anmAnimClock*, anmBlendEntry> m_entries;
    std::unordered_map<anmTarget*, TargetSlot> m_targets;
    // Raised whenever a table or the set of entries changes, so passes that
    // call out to tracks and events notice what those calls did.
    uint64_t m_changes = 0;
};
