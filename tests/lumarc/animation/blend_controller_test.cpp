/*
 * Checks how anmPriorityBlendController turns several weighted animations into one value per
 * target. Constant builds assets of unchanging value, Rig binds clocks to them and adds them to
 * the controller, BlendAnim gives them weight, and Update moves the fades, fires the events and,
 * when asked, writes the mixed value into the WeightTarget that NameBinder found. Lower priority
 * numbers take their share first and higher ones get the weight left over. The targets count their
 * writes, so a test can tell a repeated or missing SetState from a right value.
 */
#include "anim_test_support.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmPriorityBlendController.h"
#include "lumarc/animation/anmTrack.h"
#include "lumarc/animation/anmTrackMaster.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using anmtest::NoteEvent;

// A morph-weight-like target of one float that counts what it was given.
class WeightTarget : public anmTarget {
public:
    explicit WeightTarget(float rest = 0.0f) : defaultValue(rest) {}
    void GetState(float* s) override { s[0] = value; }
    void SetState(const float* s) override
    {
        value = s[0];
        ++sets;
    }
    void GetDefaultState(float* s) override { s[0] = defaultValue; }
    void Release() override { ++releases; }
    float defaultValue;
    // No test expects -1 from a blend, so a target still holding it has not been written.
    float value = -1.0f;
    int sets = 0;
    int releases = 0;
};

// Tracks drive the target registered under their track name.
class NameBinder : public anmBinder {
public:
    anmTarget* FindTarget(anmTrackBase* track) override
    {
        // The key needs both ids, since tracks of one name can drive different parameters.
        const auto key = std::make_pair(track->GetTrackId(), track->GetParamId());
        auto hit = cache.find(key);
        if (hit != cache.end())
            return hit->second;
        // A track without a valid id is looked up under the empty name; GetString is called on
        // valid ids only.
        auto it = targets.find(track->GetTrackId().IsValid() ? track->GetTrackId().GetString() : "");
        if (it == targets.end())
            return nullptr;
        // Only hits are cached, so a name registered later is still found. The cached targets are
        // also those released when the binder is cleared.
        cache[key] = it->second;
        return it->second;
    }
    std::map<std::string, anmTarget*> targets;
};

// An animation holding one constant float track per (name, value), all at
// the priority given; length 1.
std::unique_ptr<anmAnimMaster> Constant(std::vector<std::pair<const char*, float>> tracks, uint32_t priority = 0)
{
    auto a = std::make_unique<anmAnimMaster>();
    for (auto [name, value] : tracks) {
        auto m = std::make_unique<anmTrackMaster<KeyframeF>>();
        m->targetType = anmTargetMorph;
        m->SetTrackId(name);
        m->priority = priority;
        // Two equal keys give the track its length of 1 while every time between samples the same
        // value, so the tests depend on weights and not on when they sample.
        m->keys = {{value, 0.0f}, {value, 1.0f}};
        a->AddTrackMaster(std::move(m));
    }
    return a;
}

struct Rig {
    Rig()
    {
        // The names must match those passed to Constant; a track with another name finds no
        // target.
        binder.targets["w"] = &target;
        binder.targets["v"] = &other;
        // Fades are measured from this time 0: a first Update(0.25f) moves a weight with rate 2 by
        // 0.5.
        controller.Setup(&binder, 0.0f);
    }
    // A bound clock added to the controller (which deletes it at the end).
    anmAnimClock* Play(anmAnimMaster& asset)
    {
        // Ownership goes to the controller. A test deletes a clock itself only after
        // RemoveAnimation has handed it back.
        auto* clock = new anmAnimClock;
        clock->Bind(asset);
        controller.AddAnimation(clock);
        return clock;
    }
    // Members are destroyed in reverse order, so the controller goes first, while the binder and
    // the targets it works with still exist.
    WeightTarget target{0.0f};
    WeightTarget other{0.0f};
    NameBinder binder;
    anmPriorityBlendController controller;
};

TEST(BlendController, LevelsTakePrecedenceAndNormalise)
{
    struct Layer {
        uint32_t priority;
        float weight;
        float value;
    };
    struct Case {
        const char* what;
        std::vector<Layer> layers;
        bool withDefault;
        float rest;
        float want;
    };
    // A level's weight is the sum of its tracks' weights, at most 1, taken from what the levels
    // before it left. Two at 0.2 give level weight 0.4 and mix to 15; with the default 0 taking
    // the other 0.6 that is 15 * 0.4 = 6. Without the default the result is divided by the weight
    // used, so the same pair gives 15. One at 0.3 over a default of 100 gives 3 + 70 = 73.
    const Case cases[] = {
        {"level 0 at full weight hides level 1", {{0, 1.0f, 10}, {1, 1.0f, 20}}, false, 0, 10},
        {"level 0 at 0.5 leaves level 1 half", {{0, 0.5f, 10}, {1, 1.0f, 20}}, false, 0, 15},
        {"level 1 alone", {{1, 0.5f, 20}}, false, 0, 20},
        {"two at 0.2 mix equally", {{0, 0.2f, 10}, {0, 0.2f, 20}}, false, 0, 15},
        {"two at 0.2 leave 0.6 to the default", {{0, 0.2f, 10}, {0, 0.2f, 20}}, true, 0, 6},
        // 0.8 and 0.6: level weight 1; mixed 10 + (20 - 10) * 0.6 / 1.4.
        {"0.8 and 0.6 in one level", {{0, 0.8f, 10}, {0, 0.6f, 20}}, true, 0, 14.285714f},
        {"one at 0.3 shows fully", {{0, 0.3f, 10}}, false, 100, 10},
        {"one at 0.3 over the default", {{0, 0.3f, 10}}, true, 100, 73},
        {"a first track without weight", {{0, 0.0f, 10}, {0, 0.5f, 20}}, false, 0, 20},
        {"a level of no weight gives way", {{0, 0.0f, 10}, {2, 1.0f, 30}}, false, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Owns the assets beyond the inner loop, because the clocks bound to them are still
        // evaluated in Update. Declared before the rig, so the rig and its clocks are destroyed
        // first.
        std::vector<std::unique_ptr<anmAnimMaster>> assets;
        Rig rig;
        rig.target.defaultValue = c.rest;
        rig.controller.SetBinder(&rig.binder);
        for (const Layer& l : c.layers) {
            assets.push_back(Constant({{"w", l.value}}, l.priority));
            anmAnimClock* clock = rig.Play(*assets.back());
            // BlendAnim to 0 would deactivate the animation and take it out of the tables. A layer
            // of weight 0 is therefore started at 1 and set to 0 afterwards, so that the mix meets
            // an active track without weight.
            ASSERT_TRUE(rig.controller.BlendAnim(clock, 0.0f, l.weight == 0.0f ? 1.0f : l.weight));
            if (l.weight == 0.0f)
                rig.controller.SetAnimationWeight(clock, *rig.controller.FindEntry(clock), 0.0f);
        }
        rig.controller.Update(0.1f, true, c.withDefault);
        EXPECT_NEAR(rig.target.value, c.want, 1e-5f);
        // However many layers take part, the target gets one write per update, not one per track.
        EXPECT_EQ(rig.target.sets, 1);
    }
}

// Priorities are stored numbers: the tables hold only the levels in use,
// in ascending order whatever order they were made in, and mix the same way
// at any height.
TEST(BlendController, AnyStoredPriorityMixesTheSameOverTheLevelsInUse)
{
    // The largest value leaves room for p + 1, which must not wrap round to 0 and so change the
    // order of the two levels.
    for (uint32_t p : {0u, 1u, 255u, 2000000u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(p);
        Rig rig;
        auto below = Constant({{"w", 20}}, p + 1);
        auto above = Constant({{"w", 10}}, p);
        // The level with the larger number is entered first, so the ascending order checked below
        // cannot come from the order of insertion.
        anmAnimClock* lower = rig.Play(*below);
        anmAnimClock* higher = rig.Play(*above);
        rig.controller.BlendAnim(lower, 0.0f, 1.0f);
        rig.controller.BlendAnim(higher, 0.0f, 0.5f);
        rig.controller.Update(0.1f, true, false);
        // Level p takes 0.5 of 10, level p + 1 the 0.5 left of 20.
        EXPECT_NEAR(rig.target.value, 15.0f, 1e-5f);
        // The pointer is kept over the later updates: the table has to stay in place while
        // animations leave and return.
        anmTargetBlendTable* table = rig.controller.FindTable(&rig.target);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->levels.size(), 2u);
        EXPECT_EQ(table->levels[0].first, p);
        EXPECT_EQ(table->levels[1].first, p + 1);
        // Leaving and coming back reuses the levels made.
        rig.controller.BlendAnim(higher, 0.0f, 0.0f);
        rig.controller.Update(0.2f, true, false);
        // With level p empty, level p + 1 gets the whole weight, although the empty level is still
        // in the table.
        EXPECT_EQ(rig.target.value, 20.0f);
        rig.controller.BlendAnim(higher, 0.0f, 0.5f);
        rig.controller.Update(0.3f, true, false);
        EXPECT_NEAR(rig.target.value, 15.0f, 1e-5f);
        EXPECT_EQ(table->levels.size(), 2u);
    }
}

TEST(BlendController, FadesMoveTheWeightAndEndAtTheTarget)
{
    Rig rig;
    auto asset = Constant({{"w", 10}});
    anmAnimClock* clock = rig.Play(*asset);
    anmBlendEntry* entry = rig.controller.FindEntry(clock);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->flags, uint32_t(anmBlendEntry::bound));

    // From 0 to 1 in 0.5 s gives a rate of 2 per second. The weight itself stays 0 until an Update
    // moves it.
    ASSERT_TRUE(rig.controller.BlendAnim(clock, 0.5f, 1.0f));
    EXPECT_EQ(entry->fadeRate, 2.0f);
    EXPECT_EQ(clock->weight, 0.0f);
    EXPECT_EQ(entry->flags, uint32_t(anmBlendEntry::bound | anmBlendEntry::active | anmBlendEntry::fading |
                                     anmBlendEntry::inTable));
    // Fades advance even when the update is told not to apply: 0.25 s * 2 = 0.5.
    rig.controller.Update(0.25f, false, false);
    EXPECT_EQ(clock->weight, 0.5f);
    // Half a second more would carry the weight to 1.5; it stops at the target 1 and the fading
    // flag goes.
    rig.controller.Update(0.75f, false, false);
    EXPECT_EQ(clock->weight, 1.0f);
    EXPECT_FALSE(entry->flags & anmBlendEntry::fading);

    // Down from 0.6 over 0.3 s: the update reaching 0 deactivates.
    clock->SetWeight(0.6f, false);
    rig.controller.BlendAnim(clock, 0.3f, 0.0f);
    EXPECT_FLOAT_EQ(entry->fadeRate, -2.0f);
    // 0.1 s at -2 per second takes 0.6 to 0.4.
    rig.controller.Update(0.85f, false, false);
    EXPECT_NEAR(clock->weight, 0.4f, 1e-6f);
    rig.controller.Update(1.25f, false, false);
    EXPECT_EQ(clock->weight, 0.0f);
    // Reaching 0 clears active, fading and inTable together but keeps bound, and the entry stays
    // at the same address, so the animation can be started again without a new binding.
    EXPECT_EQ(entry->flags, uint32_t(anmBlendEntry::bound));
    ASSERT_EQ(rig.controller.FindEntry(clock), entry);

    // A fade time of 0 sets the weight within the call, with no rate to compute and no Update
    // needed. Going to 0 the same way also deactivates at once.
    rig.controller.BlendAnim(clock, 0.0f, 0.7f);
    EXPECT_EQ(clock->weight, 0.7f);
    EXPECT_EQ(entry->flags, uint32_t(anmBlendEntry::bound | anmBlendEntry::active | anmBlendEntry::inTable));
    rig.controller.BlendAnim(clock, 0.0f, 0.0f);
    EXPECT_EQ(clock->weight, 0.0f);
    EXPECT_EQ(entry->flags, uint32_t(anmBlendEntry::bound));
}

TEST(BlendController, UnloadedAnimationsBindOnTheirFirstUpdate)
{
    Rig rig;
    auto asset = Constant({{"w", 10}});
    // Added without an asset, so there are no tracks yet to bind or to enter in the tables.
    auto* clock = new anmAnimClock;
    rig.controller.AddAnimation(clock);
    rig.controller.BlendAnim(clock, 1.0f, 1.0f);
    anmBlendEntry* entry = rig.controller.FindEntry(clock);
    // Active and fading are recorded already, while bound and inTable have to wait for the asset.
    EXPECT_EQ(entry->flags, uint32_t(anmBlendEntry::active | anmBlendEntry::fading));
    // No progress while the asset is missing.
    rig.controller.Update(0.5f, false, false);
    EXPECT_EQ(clock->weight, 0.0f);
    EXPECT_EQ(rig.target.sets, 0);

    // Loaded: the first update binds, enters the tables and applies even
    // though it was not asked to; the fade starts from weight 0.
    clock->Bind(*asset);
    rig.controller.Update(0.5f, false, false);  // same time: nothing at all
    EXPECT_FALSE(entry->flags & anmBlendEntry::bound);
    // The 0.5 s spent waiting do not count: 0.25 s at rate 1 gives 0.25, not 0.75. The value is
    // still the full 10, because without the default the only track is normalised.
    rig.controller.Update(0.75f, false, false);
    EXPECT_TRUE(entry->flags & anmBlendEntry::inTable);
    EXPECT_EQ(clock->weight, 0.25f);
    EXPECT_EQ(rig.target.sets, 1);
    EXPECT_EQ(rig.target.value, 10.0f);
    // Applying unasked happens for the binding update only; this one moves the fade and writes
    // nothing.
    rig.controller.Update(0.875f, false, false);
    EXPECT_EQ(rig.target.sets, 1);
}

TEST(BlendController, TheDefaultIsWrittenOnceAfterTheLastAnimationLeaves)
{
    Rig rig;
    rig.target.defaultValue = 3.0f;
    auto a = Constant({{"w", 10}, {"v", 5}});
    // Level 1 is hidden while a holds level 0 at weight 1, and shows when a is removed.
    auto b = Constant({{"w", 20}}, 1);
    anmAnimClock* ca = rig.Play(*a);
    anmAnimClock* cb = rig.Play(*b);
    rig.controller.BlendAnim(ca, 0.0f, 1.0f);
    rig.controller.BlendAnim(cb, 0.0f, 1.0f);
    rig.controller.Update(0.1f, true, false);
    EXPECT_EQ(rig.target.value, 10.0f);
    EXPECT_EQ(rig.other.value, 5.0f);
    // Removal returns the clock and gives up ownership, so the caller has to delete it.
    EXPECT_EQ(rig.controller.RemoveAnimation(ca), ca);
    delete ca;
    rig.controller.Update(0.2f, true, false);
    EXPECT_EQ(rig.target.value, 20.0f);
    EXPECT_EQ(rig.other.value, 0.0f);  // its default, once
    // The first write was 5, the second the default. Later updates must leave an undriven target
    // alone, or they would overwrite values set from elsewhere.
    EXPECT_EQ(rig.other.sets, 2);
    rig.controller.BlendAnim(cb, 0.0f, 0.0f);
    rig.controller.Update(0.3f, true, false);
    rig.controller.Update(0.4f, true, false);
    rig.controller.Update(0.5f, true, false);
    EXPECT_EQ(rig.target.value, 3.0f);
    // The three writes are 10, 20 and the default 3; the last two updates add none.
    EXPECT_EQ(rig.target.sets, 3);
    EXPECT_EQ(rig.other.sets, 2);
    // Still added though deactivated; its tables stay.
    EXPECT_NE(rig.controller.FindEntry(cb), nullptr);
    ASSERT_NE(rig.controller.FindTable(&rig.target), nullptr);
    EXPECT_EQ(rig.controller.FindTable(&rig.target)->levels.size(), 2u);
}

TEST(BlendController, MisuseIsReportedAndChangesNothing)
{
    anmtest::Reports reports;
    Rig rig;
    auto asset = Constant({{"w", 10}});
    anmAnimClock* clock = rig.Play(*asset);
    // Never added, so it can live on the stack: the controller does not delete it.
    anmAnimClock stranger;
    rig.controller.AddAnimation(clock);
    EXPECT_EQ(rig.controller.RemoveAnimation(&stranger), nullptr);
    EXPECT_FALSE(rig.controller.BlendAnim(&stranger, 0.0f, 1.0f));
    anmBlendEntry& entry = *rig.controller.FindEntry(clock);
    // Play binds but gives no weight, so the entry is not in the tables yet and removal is
    // refused. The BlendAnim after it enters the tables, which makes the next two calls wrong in
    // turn.
    rig.controller.RemoveAnimationFromTable(entry);
    rig.controller.BlendAnim(clock, 0.0f, 1.0f);
    rig.controller.AddAnimationToTable(entry);
    rig.controller.BindAnimation(clock, entry);
    // A null clock is ignored without a message, so the list below has six entries for seven
    // misuses.
    rig.controller.AddAnimation(nullptr);
    EXPECT_EQ(reports.messages,
              (std::vector<std::string>{"AddAnimation() called with animation that is already added to controller!",
                                        "RemoveAnimation() called with animation that is not added to controller!",
                                        "BlendAnim() called with animation that is not added to controller!",
                                        "Cannot RemoveAnimationFromTable() when animation is not in priority table!",
                                        "Cannot AddAnimationToTable() when animation is already in priority table!",
                                        "Cannot BindAnimation() when animation is in priority table!"}));
    for (int level : reports.levels)
        EXPECT_EQ(level, corLevelInfo);
    std::vector<anmAnimClock*> clocks;
    rig.controller.GetAnimations(clocks);
    // The second AddAnimation left no duplicate; a clock listed twice would be deleted twice.
    EXPECT_EQ(clocks, (std::vector<anmAnimClock*>{clock}));
    // A target the binder finds is released when the binder is cleared.
    rig.binder.Clear();
    // The target was cached when Play bound the track, so one release is due even though no Update
    // ran.
    EXPECT_EQ(rig.target.releases, 1);
}

TEST(BlendController, APriorityChangedInTheTablesIsStillRemoved)
{
    Rig rig;
    auto asset = Constant({{"w", 10}});
    anmAnimClock* clock = rig.Play(*asset);
    rig.controller.BlendAnim(clock, 0.0f, 1.0f);
    rig.controller.Update(0.25f, true, false);
    EXPECT_EQ(rig.target.value, 10.0f);
    // The track was entered under level 0 and now reports 4. Removal has to find it where it was
    // entered; a search of level 4 alone would leave a dangling pointer behind.
    clock->tracks[0]->SetPriority(4);
    rig.controller.RemoveAnimation(clock);
    delete clock;
    // The track left level 0: nothing points at the deleted clock's tracks.
    ASSERT_NE(rig.controller.FindTable(&rig.target)->FindLevel(0), nullptr);
    EXPECT_TRUE(rig.controller.FindTable(&rig.target)->FindLevel(0)->empty());
    rig.controller.Update(0.5f, true, false);
    // The second write is the default, given once the target has no track left.
    EXPECT_EQ(rig.target.sets, 2);
    EXPECT_EQ(rig.target.value, 0.0f);
}

// Events fired inside Update add and remove animations, deleting clocks.
TEST(BlendController, EventsThatChangeTheAnimationsDuringUpdateAreSafe)
{
    Rig rig;
    auto victimAsset = Constant({{"w", 10}, {"v", 10}});
    auto lateAsset = Constant({{"w", 30}}, 1);
    auto asset = Constant({{"w", 20}, {"v", 20}});
    // The animation's own list removes the victim; the track list of "v"
    // adds a new animation and removes itself's neighbour.
    asset->events = anmAnimEvents(new anmAnimEventsImpl);
    // The list takes over the event, so nothing here deletes it.
    auto* removeVictim = new NoteEvent(0.05f, 1);
    asset->events.Get()->AnimEvents.Insert(removeVictim);
    anmTrackEvents list;
    auto* addLate = new NoteEvent(0.05f, 2);
    list.Insert(addLate);
    // The lists are copied on adding, so the local list may go out of scope. It gets index 1, as
    // index 0 is the animation's own list.
    asset->events.Get()->AddTrackEvents(&list, utlStringTable::GetGlobal().AddString("v"), utlStringId::ID_NONE);

    anmAnimClock* victim = rig.Play(*victimAsset);
    anmAnimClock* clock = rig.Play(*asset);
    anmAnimClock* late = nullptr;
    int removed = 0, added = 0;
    // The callbacks are set on the events reached through the bound clock, since Update fires
    // those.
    auto& anim = static_cast<NoteEvent&>(*clock->events.Get()->AnimEvents.GetEvent(0));
    anim.onFire = [&] {
        // The check makes a further firing harmless: the victim is removed and deleted once at
        // most.
        if (rig.controller.FindEntry(victim)) {
            delete rig.controller.RemoveAnimation(victim);
            ++removed;
        }
    };
    auto& track = static_cast<NoteEvent&>(*clock->events.Get()->GetTrackEvents(1)->GetEvent(0));
    track.onFire = [&] {
        if (!late) {
            late = new anmAnimClock;
            // Bound before it is added, so the controller can enter its tracks as soon as
            // BlendAnim is called, still inside the running Update.
            late->Bind(*lateAsset);
            rig.controller.AddAnimation(late);
            rig.controller.BlendAnim(late, 0.0f, 1.0f);
            ++added;
        }
    };
    rig.controller.BlendAnim(victim, 0.0f, 1.0f);
    rig.controller.BlendAnim(clock, 0.0f, 1.0f);
    rig.controller.Update(0.02f, true, false);  // opens the event windows
    rig.controller.Update(0.1f, true, false);   // crosses 0.05 both ways
    // One more pass walks the tables after the change, where a track of the deleted clock would
    // show.
    rig.controller.Update(0.2f, true, false);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(added, 1);
    std::vector<anmAnimClock*> clocks;
    rig.controller.GetAnimations(clocks);
    EXPECT_EQ(clocks.size(), 2u);
    // Level 0 at weight 1 wins over the late level-1 animation.
    EXPECT_EQ(rig.target.value, 20.0f);
    // Had the victim stayed, both targets would show the equal mix of 10 and 20, which is 15.
    EXPECT_EQ(rig.other.value, 20.0f);
}

}  // namespace
