/*
 * Keeps an entry for each added clock and a blend table for each target, and turns the weighted
 * tracks into one state per target. Binding links a clock's tracks to targets, activation puts
 * those tracks into the tables at their priority, and Update advances clocks and fades before it
 * mixes and applies. The tables hold plain track pointers, so a clock has to leave them before it
 * is deleted. Because track updates and clock advances can call back into the controller,
 * m_changes and repeated lookups guard the passes that make such calls.
 */
#include "lumarc/animation/anmPriorityBlendController.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmTrackBase.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char kSource[] = "animation/anmPriorityBlendController";

// The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
// Reporting does not stop the caller, which returns by itself.
void Misuse(const char* message) { COR_REPORT(kSource, corLevelInfo, "%s", message); }

}  // namespace

anmBinder::~anmBinder()
{
    // A derived binder has cleared its own targets; whatever is left here
    // is only forgotten.
    cache.clear();
}

void anmBinder::Clear()
{
    // A cached target may be null, so that a pair of names can be present without a target; such
    // entries have nothing to release.
    for (auto& [key, target] : cache)
        if (target)
            target->Release();
    cache.clear();
}

namespace {

// Compares a stored pair with a bare number, which lets lower_bound search without building a
// dummy level.
bool PriorityBelow(const std::pair<uint32_t, anmPriorityLevel>& level, uint32_t priority)
{
    return level.first < priority;
}

}  // namespace

anmPriorityLevel* anmTargetBlendTable::FindLevel(uint32_t priority)
{
    auto it = std::lower_bound(levels.begin(), levels.end(), priority, PriorityBelow);
    return it != levels.end() && it->first == priority ? &it->second : nullptr;
}

// Inserting at the lower bound keeps the ascending order that FindLevel and BlendTarget rely on:
// with levels 1 and 5, asking for 3 places it between them. The insertion may move the other
// levels, so a reference returned earlier must not be used after another call.
anmPriorityLevel& anmTargetBlendTable::MakeLevel(uint32_t priority)
{
    auto it = std::lower_bound(levels.begin(), levels.end(), priority, PriorityBelow);
    if (it == levels.end() || it->first != priority)
        it = levels.emplace(it, priority, anmPriorityLevel());
    return it->second;
}

// The 100s are initial bucket counts, not elements; both maps start empty.
anmPriorityBlendController::anmPriorityBlendController() : m_entries(100), m_targets(100) {}

// The clocks are listed first because removal forgets them, and deleted last because removal still
// sets their weight and searches the tables for their tracks.
anmPriorityBlendController::~anmPriorityBlendController()
{
    std::vector<anmAnimClock*> clocks;
    GetAllAnimations(clocks);
    while (!m_entries.empty())
        RemoveAnimation(m_entries.begin()->first);
    for (anmAnimClock* clock : clocks)
        delete clock;
    m_targets.clear();
}

anmBlendEntry* anmPriorityBlendController::FindEntry(anmAnimClock* clock)
{
    auto it = m_entries.find(clock);
    return it == m_entries.end() ? nullptr : &it->second;
}

anmTargetBlendTable* anmPriorityBlendController::FindTable(anmTarget* target)
{
    auto it = m_targets.find(target);
    return it == m_targets.end() ? nullptr : it->second.table.get();
}

// The start time is stored without advancing a clock, so the next Update measures its step from t.
void anmPriorityBlendController::Setup(anmBinder* b, float t)
{
    time = t;
    SetBinder(b);
}

void anmPriorityBlendController::SetBinder(anmBinder* b)
{
    // Dropping the tables makes every inTable flag stale, so both paths below have to clear it.
    // The active and fading flags stay, which lets an entry return to the tables when a later
    // binder binds it.
    m_targets.clear();
    ++m_changes;
    binder = b;
    if (binder) {
        RebindAll();
        return;
    }
    // The tables are gone and nothing can bind again: no entry is bound.
    for (auto& [clock, entry] : m_entries) {
        entry.flags &= ~uint32_t(anmBlendEntry::bound | anmBlendEntry::inTable);
        entry.bindings.clear();
    }
}

void anmPriorityBlendController::RebindAll()
{
    for (auto& [clock, entry] : m_entries) {
        // BindAnimation refuses an entry marked inTable. Clearing the mark takes no track out of a
        // table, so the tables must already be empty, as SetBinder leaves them.
        entry.flags &= ~uint32_t(anmBlendEntry::inTable);
        BindAnimation(clock, entry);
    }
}

void anmPriorityBlendController::AddAnimation(anmAnimClock* clock)
{
    if (!clock)
        return;
    if (m_entries.count(clock)) {
        Misuse("AddAnimation() called with animation that is already added to controller!");
        return;
    }
    // A new entry has no flags and is therefore bound at most; it enters the tables only once
    // BlendAnim or SetAnimationWeight makes it active.
    anmBlendEntry& entry = m_entries[clock];
    ++m_changes;
    BindAnimation(clock, entry);
}

// Gives the clock back to the caller without deleting it. Deactivation must come before the erase,
// since the entry's bindings are the record of which tables hold its tracks.
anmAnimClock* anmPriorityBlendController::RemoveAnimation(anmAnimClock* clock)
{
    auto it = m_entries.find(clock);
    if (it == m_entries.end()) {
        Misuse("RemoveAnimation() called with animation that is not added to controller!");
        return nullptr;
    }
    DeactivateAnimation(clock, it->second);
    // Found again: deactivating cannot call out, but a derived class may.
    it = m_entries.find(clock);
    if (it != m_entries.end())
        m_entries.erase(it);
    ++m_changes;
    return clock;
}

void anmPriorityBlendController::RemoveAllAnimations()
{
    // Restarts from begin() each time, because every removal invalidates the iterator to the
    // erased entry.
    while (!m_entries.empty())
        RemoveAnimation(m_entries.begin()->first);
}

void anmPriorityBlendController::GetAnimations(std::vector<anmAnimClock*>& out) const
{
    // The order follows the hash map and is unspecified.
    out.clear();
    for (const auto& [clock, entry] : m_entries)
        out.push_back(clock);
}

void anmPriorityBlendController::GetAllAnimations(std::vector<anmAnimClock*>& out) const { GetAnimations(out); }

void anmPriorityBlendController::ResetTime(bool keep, float t)
{
    if (!keep)
        time = t;
}

void anmPriorityBlendController::BindAnimation(anmAnimClock* clock, anmBlendEntry& entry)
{
    if (entry.flags & anmBlendEntry::inTable) {
        Misuse("Cannot BindAnimation() when animation is in priority table!");
        return;
    }
    // A clock that is not ready stays unbound without a report; Update tries again once
    // clock->bound is set.
    if (!clock->bound)
        return;
    entry.bindings.clear();
    for (const auto& track : clock->tracks) {
        // A track without a target is left out, yet the entry still counts as bound, even if no
        // binding results.
        anmTarget* target = binder ? binder->FindTarget(track.get()) : nullptr;
        if (!target)
            continue;
        // Tracks that drive the same target share one slot. The default state is read once, when
        // the table is made, and serves all later mixes. Level 0 in the binding is a placeholder
        // until AddAnimationToTable stores the real one.
        TargetSlot& slot = m_targets[target];
        if (!slot.table) {
            slot.table = std::make_unique<anmTargetBlendTable>();
            target->GetDefaultState(slot.table->defaultState);
        }
        entry.bindings.push_back({track.get(), target, 0});
    }
    ++m_changes;
    entry.flags |= anmBlendEntry::bound;
    // Covers a clock that was given a weight or a fade before it could be bound.
    if (entry.flags & anmBlendEntry::active)
        AddAnimationToTable(entry);
}

void anmPriorityBlendController::AddAnimationToTable(anmBlendEntry& entry)
{
    if (entry.flags & anmBlendEntry::inTable) {
        Misuse("Cannot AddAnimationToTable() when animation is already in priority table!");
        return;
    }
    // An unbound entry is left out quietly; its caller marks it active, and BindAnimation adds it
    // later.
    if (!(entry.flags & anmBlendEntry::bound))
        return;
    for (anmBlendBinding& b : entry.bindings) {
        anmTargetBlendTable* table = FindTable(b.target);
        if (!table)
            continue;
        // The priority is read once and remembered. A track that entered at 2 is still found at 2
        // if its priority has since become 5.
        const uint32_t p = b.track->GetPriority();
        table->MakeLevel(p).push_back(b.track);
        b.level = p;
    }
    entry.flags |= anmBlendEntry::inTable;
    ++m_changes;
}

void anmPriorityBlendController::RemoveAnimationFromTable(anmBlendEntry& entry)
{
    if (!(entry.flags & anmBlendEntry::inTable)) {
        Misuse("Cannot RemoveAnimationFromTable() when animation is not in priority table!");
        return;
    }
    for (const anmBlendBinding& b : entry.bindings) {
        anmTargetBlendTable* table = FindTable(b.target);
        anmPriorityLevel* level = table ? table->FindLevel(b.level) : nullptr;
        if (!level)
            continue;
        // The last track takes the place of the removed one, so nothing is shifted but the order
        // within the level changes.
        auto it = std::find(level->begin(), level->end(), b.track);
        if (it != level->end()) {
            *it = level->back();
            level->pop_back();
        }
    }
    entry.flags &= ~uint32_t(anmBlendEntry::inTable);
    ++m_changes;
}

void anmPriorityBlendController::SetAnimationWeight(anmAnimClock* clock, anmBlendEntry& entry, float w)
{
    if (!(entry.flags & anmBlendEntry::inTable))
        AddAnimationToTable(entry);
    entry.flags |= anmBlendEntry::active;
    clock->SetWeight(w, false);
}

// Clearing active also keeps a later BindAnimation from putting the entry back into the tables.
void anmPriorityBlendController::DeactivateAnimation(anmAnimClock* clock, anmBlendEntry& entry)
{
    entry.flags &= ~uint32_t(anmBlendEntry::active | anmBlendEntry::fading);
    clock->SetWeight(0.0f, false);
    if (entry.flags & anmBlendEntry::inTable)
        RemoveAnimationFromTable(entry);
}

bool anmPriorityBlendController::BlendAnim(anmAnimClock* clock, float fadeTime, float w)
{
    anmBlendEntry* entry = FindEntry(clock);
    if (!entry) {
        Misuse("BlendAnim() called with animation that is not added to controller!");
        return false;
    }
    // A fade time of zero or less sets the weight at once. Weight 0 then takes the tracks out of
    // the tables, so they are no longer sampled.
    entry->targetWeight = w;
    if (fadeTime <= 0.0f) {
        if (w != 0.0f)
            SetAnimationWeight(clock, *entry, w);
        else
            DeactivateAnimation(clock, *entry);
        entry->flags &= ~uint32_t(anmBlendEntry::fading);
        entry->fadeRate = 0.0f;
        return true;
    }
    if (!(entry->flags & anmBlendEntry::inTable))
        AddAnimationToTable(*entry);
    entry->flags |= anmBlendEntry::active | anmBlendEntry::fading;
    // Weight per second, signed: going from 0.2 to 1 in 0.4 seconds gives 2. If the weight is
    // already at its goal the rate is 0, and Update ends the fade on its next step.
    entry->fadeRate = (w - clock->weight) / fadeTime;
    return true;
}

// Builds a running weighted mean. With weights 0.5 and 0.25 the first track is mixed in at 0.5 /
// 0.5 = 1 and the second at 0.25 / 0.75, leaving shares of two thirds and one third, and the level
// reports 0.75. Returns false as soon as a callback has changed the controller.
bool anmPriorityBlendController::BlendLevel(const anmPriorityLevel& level, float t, float* state, float& weight)
{
    weight = 0.0f;
    if (level.empty())
        return true;
    const uint64_t changes = m_changes;
    float s = 0.0f;
    float sample[anmMaxStateFloats];
    float mixed[anmMaxStateFloats];
    for (size_t i = 0; i < level.size(); ++i) {
        anmTrackBase* track = level[i];
        const float* wp = track->GetWeightPointer();
        const float w = wp ? *wp : 0.0f;
        s += w;
        const size_t bytes = track->GetStateSize();
        // The sample starts as the current mix, so a part the track does not write is mixed with
        // itself and keeps its value.
        std::memcpy(sample, state, bytes);
        // Samples, then fires the track's events: the callbacks may change
        // this very level.
        track->Update(t, sample);
        // Must come before anything else touches level or track: the callback may have moved the
        // vector or removed the track.
        if (m_changes != changes)
            return false;
        // Avoids dividing by zero while the weights so far add up to nothing.
        if (s != 0.0f) {
            track->BlendStates(mixed, state, sample, w / s);
            std::memcpy(state, mixed, bytes);
        }
    }
    // Only the reported weight is capped. With 0.8 and 0.7 the shares are already divided by 1.5,
    // and the level claims 1.
    weight = s > 1.0f ? 1.0f : s;
    return true;
}

// Walks the levels from the lowest number up, with a as the weight used so far. If two levels
// report 0.6 and 0.7, the second is cut to 0.4 and mixed in at 0.4 / 1, so the first keeps 0.6.
// Once a reaches 1 the remaining levels are not sampled, and their tracks are not updated.
bool anmPriorityBlendController::BlendTarget(anmTargetBlendTable& table, float t, float* state,
                                             bool blendWithDefault, float& a)
{
    a = 0.0f;
    anmTrackBase* any = nullptr;
    float scratch[anmMaxStateFloats];
    float mixed[anmMaxStateFloats];
    for (const auto& made : table.levels) {
        const anmPriorityLevel* level = &made.second;
        if (level->empty())
            continue;
        // The first track of a level supplies the state size and blend function for the whole
        // level, so all tracks on one target must use the same kind of state.
        anmTrackBase* track = level->front();
        any = track;
        const size_t bytes = track->GetStateSize();
        std::memcpy(scratch, table.defaultState, sizeof scratch);
        float c = 0.0f;
        if (!BlendLevel(*level, t, scratch, c))
            return false;
        if (c > 0.0f) {
            c = std::min(c, 1.0f - a);
            a += c;
            track->BlendStates(mixed, state, scratch, c / a);
            std::memcpy(state, mixed, bytes);
            if (a >= 1.0f)
                break;
        }
    }
    // The default state fills the unused share: a = 0.7 leaves it 0.3. Without a sampled track
    // there is no blend function, and state stays as the caller set it.
    if (blendWithDefault && a < 1.0f && any) {
        any->BlendStates(mixed, table.defaultState, state, a);
        std::memcpy(state, mixed, any->GetStateSize());
    }
    return true;
}

void anmPriorityBlendController::Update(float t, bool apply, bool blendWithDefault)
{
    // A skipped call leaves time alone, so small steps add up: with calls 0.00006 s apart, the
    // second one sees 0.00012 and does the work.
    const float d = t - time;
    if (std::fabs(d) <= 0.0001f)
        return;
    time = t;

    // Events fired from here may add or remove animations: the pass walks a
    // copy of the clocks and finds each entry again after every call out.
    std::vector<anmAnimClock*> clocks;
    GetAnimations(clocks);
    for (anmAnimClock* clock : clocks) {
        anmBlendEntry* entry = FindEntry(clock);
        if (!entry)
            continue;
        if (!(entry->flags & anmBlendEntry::bound) && clock->bound) {
            BindAnimation(clock, *entry);
            apply = true;
        }
        if (entry->flags & anmBlendEntry::inTable) {
            clock->Advance(t);
            // Advancing may have removed this clock or rehashed the map, so the old pointer cannot
            // be used.
            entry = FindEntry(clock);
            if (!entry)
                continue;
        }
        if ((entry->flags & anmBlendEntry::bound) && (entry->flags & anmBlendEntry::fading)) {
            // The sign of the rate tells which side of the goal counts as arrival, and the weight
            // then lands exactly on it. At weight 0.2 and rate 2, a step of 0.1 s gives 0.4. A
            // fade on an unbound entry waits until it is bound.
            float v = clock->weight + d * entry->fadeRate;
            if ((entry->fadeRate > 0.0f && v >= entry->targetWeight) ||
                (entry->fadeRate <= 0.0f && v <= entry->targetWeight)) {
                entry->flags &= ~uint32_t(anmBlendEntry::fading);
                v = entry->targetWeight;
            }
            if (v <= 0.0f)
                DeactivateAnimation(clock, *entry);
            else
                clock->SetWeight(v, false);
        }
    }
    if (!apply)
        return;

    // Copied because callbacks during the mix may bind or drop targets and so change m_targets;
    // each target is looked up again before use.
    std::vector<anmTarget*> targets;
    targets.reserve(m_targets.size());
    for (const auto& [target, slot] : m_targets)
        targets.push_back(target);
    float state[anmMaxStateFloats];
    for (anmTarget* target : targets) {
        auto it = m_targets.find(target);
        if (it == m_targets.end() || !it->second.table)
            continue;
        target->GetDefaultState(state);
        float a = 0.0f;
        // A target whose tables changed under it is mixed again next time.
        if (!BlendTarget(*it->second.table, t, state, blendWithDefault, a))
            continue;
        // A target whose weight has just fallen to 0 gets one more SetState, which removes the
        // last mix from it. After that it is left alone until a track has weight again.
        if (it->second.applied || a > 0.0f) {
            target->SetState(state);
            it->second.applied = a > 0.0f;
        }
    }
}
