/*
 * Plays one animation asset against wall time. Loading binds the asset at once if it is ready, or
 * else leaves a callback with the load manager that tries again later. Binding has the asset
 * create the tracks, points them at the clock's weights and maps the stored time into the
 * animation's length. After that, Advance turns wall time into animation time through startOffset
 * and speed, and fires the events between the previous and the current time.
 */
#include "lumarc/animation/anmAnimClock.h"

#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/assets/assAsyncLoadManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Binds the clock once the asynchronous-load manager sees its asset loaded.
struct anmAsyncFunctor {
    // Not owned. The clock has to outlive the registration, so Unbind takes the asset off the
    // manager.
    anmAnimClock* clock;
    void operator()() const { clock->TryBind(); }
};

}  // namespace

anmAnimClock::anmAnimClock() = default;

anmAnimClock::~anmAnimClock()
{
    Unbind();
    events.Release();
}

int anmAnimClock::LoadAnimation(const assId& id)
{
    Unbind();
    const int result = animation.Bind(id);
    if (result < 0)
        return result;
    animation.Base().LoadWithPriority(1);
    // An asset already loaded is bound here without a callback. The returned result tells only
    // whether the id was bound, not whether tracks exist yet.
    if (!TryBind())
        assAsyncLoadManager::Instance().Add(&animation.Base(),
                                            new assAsyncLoadManager::Callback<anmAsyncFunctor>(anmAsyncFunctor{this}));
    return result;
}

// Does nothing once bound. A failed Bind leaves bound false, so the result tells whether the
// tracks were really made.
bool anmAnimClock::TryBind()
{
    if (bound)
        return true;
    if (!animation.Base().IsBound() || animation.Base().IsPending())
        return false;
    master = animation.Lock();
    if (master)
        Bind(*master);
    return bound;
}

int anmAnimClock::BindNow()
{
    master = animation.Lock();
    if (!master)
        return -1;
    return Bind(*master);
}

bool anmAnimClock::NeedsBind()
{
    return !bound && animation.Base().IsBound() && !animation.Base().IsPending();
}

int anmAnimClock::Bind(anmAnimMaster& asset)
{
    master = &asset;
    // Set before the steps below, because SetWeight and SetAnimTime do only part of their work on
    // an unbound clock.
    bound = true;
    if (asset.CreateTracks(*this) == -1) {
        // Half-made instances would point at an asset we no longer hold.
        tracks.clear();
        master = nullptr;
        bound = false;
        return -1;
    }
    PrepareTracks();
    // A time set before the asset arrived was stored unmapped; now that the length is known it is
    // clamped or wrapped.
    SetAnimTime(animTime, lastWallTime);
    return 0;
}

void anmAnimClock::PrepareTracks()
{
    const size_t n = tracks.size();
    if (n > 0) {
        trackWeights.assign(n, 1.0f);
        effectiveWeights.assign(n, 0.0f);
        // The tracks keep pointers into effectiveWeights, so resizing that vector later would
        // leave them dangling unless they are pointed anew.
        for (size_t i = 0; i < n; ++i)
            tracks[i]->SetWeightPointer(&effectiveWeights[i]);
        length = tracks[0]->GetLength();
    }
    // Forced, since the weight itself hasn't changed but the fresh effective weights are still 0.
    SetWeight(weight, true);
}

void anmAnimClock::Unbind()
{
    tracks.clear();
    // Must come before the release below, while the asset that identifies the registration is
    // still bound.
    if (animation.Base().IsBound())
        assAsyncLoadManager::Instance().Remove(&animation.Base());
    master = nullptr;
    animation.Release();
    length = 0.0f;
    bound = false;
}

// With length 2 and looping, 5 maps to 1 with 2 loops, and -0.5 maps to 1.5 with -1 loop. Without
// looping, 5 stops at 2.
float anmAnimClock::MapTime(float t, int32_t& loops) const
{
    // An animation without length (no tracks) rests at 0.
    if (!(length > 0.0f)) {
        loops = 0;
        return 0.0f;
    }
    if (!looping) {
        loops = 0;
        return std::clamp(t, 0.0f, length);
    }
    // Times within a million lengths (every real playback): the remainder
    // in double is exact, as fmod's is, and much cheaper.
    const double span = double(length);
    const double quotient = double(t) / span;
    if (std::fabs(quotient) < 1048576.0) {
        double whole = std::floor(quotient);
        double rest = double(t) - whole * span;
        // Rounding in the quotient can put its floor one loop off near a boundary; this moves the
        // remainder back into range and corrects the count with it.
        if (rest < 0.0) {
            rest += span;
            whole -= 1.0;
        } else if (rest >= span) {
            rest -= span;
            whole += 1.0;
        }
        loops = int32_t(whole);
        const float r = float(rest);
        // Narrowing to float can round up to the length itself, which becomes 0 so that the result
        // stays below the length.
        return r < length ? r : 0.0f;
    }
    // For huge times the loop count is held at the int32_t limits, as converting a value outside
    // them is undefined.
    const float whole = std::floor(t / length);
    if (std::isnan(whole))
        loops = 0;
    else if (whole >= 2147483648.0f)
        loops = std::numeric_limits<int32_t>::max();
    else if (whole < -2147483648.0f)
        loops = std::numeric_limits<int32_t>::min();
    else
        loops = int32_t(whole);
    float r = std::fmod(t, length);
    if (r < 0.0f)
        r += length;
    // fmod of an infinite time is NaN; a tiny negative remainder plus the
    // length can round up to the length itself.
    if (!(r < length))
        r = 0.0f;
    return r;
}

float anmAnimClock::SetAnimTime(float animationTime, float wallTime)
{
    animTime = animationTime;
    lastWallTime = wallTime;
    if (bound) {
        int32_t loops = 0;
        animTime = MapTime(animationTime, loops);
    }
    loopCount = 0;
    currentLoop = 0;
    currentTime = animTime;
    // Speed 0 leaves the offset: no wall time maps to any other animation time.
    if (speed != 0.0f)
        startOffset = wallTime - animTime / speed;
    return animTime;
}

float anmAnimClock::Update(float wallTime)
{
    if (frozen)
        return animTime;
    // Wall time running backwards is ignored unless a rewind was allowed, and that permission is
    // used up by the next update that goes through.
    if (wallTime < lastWallTime && !rewindAllowed)
        return animTime;
    lastWallTime = wallTime;
    animTime = (wallTime - startOffset) * speed;
    if (bound)
        animTime = MapTime(animTime, loopCount);
    rewindAllowed = false;
    return animTime;
}

bool anmAnimClock::WindowFires() const
{
    // A previous loop of -1 suppresses events, and equal times leave no window to fire in.
    return previousLoop != -1 && currentTime != previousTime && events.HasLists();
}

void anmAnimClock::Advance(float wallTime)
{
    // Saved before Update overwrites loopCount and the time, as the two pairs bound the event
    // window.
    previousLoop = currentLoop;
    previousTime = currentTime;
    currentTime = Update(wallTime);
    currentLoop = loopCount;
    FireEvents(0);
}

void anmAnimClock::FireEvents(int index)
{
    if (!WindowFires())
        return;
    // Held for the call: an event may replace the clock's set while it fires.
    const utlRefHandle<anmAnimEventsImpl> set(events.Impl);
    // The last two arguments give the direction and whether a loop boundary was crossed. At length
    // 2, going from 1.9 to 0.1 at positive speed is a wrap, not a step back.
    set->FireTrackEvents(index, *this, previousTime, currentTime, speed >= 0.0f, previousLoop != currentLoop);
}

void anmAnimClock::SetWeight(float w, bool force)
{
    if (w == weight && !force)
        return;
    weight = w;
    // An unbound clock only remembers the weight; PrepareTracks applies it on binding.
    if (!bound)
        return;
    const size_t n = std::min(effectiveWeights.size(), trackWeights.size());
    for (size_t i = 0; i < n; ++i)
        effectiveWeights[i] = trackWeights[i] * w;
}

int anmAnimClock::SetTrackWeight(unsigned index, float w)
{
    if (index >= tracks.size() || index >= trackWeights.size())
        return -1;
    // The track's own weight is kept apart from the clock's, so a later SetWeight can rescale it:
    // 0.5 under a clock weight of 0.5 gives 0.25.
    trackWeights[index] = std::clamp(w, 0.0f, 1.0f);
    effectiveWeights[index] = trackWeights[index] * weight;
    return 0;
}

void anmAnimClock::SetEvents(const anmAnimEvents& source)
{
    events = source;
    // Tracks that already exist look up their events again in the new set.
    for (auto& track : tracks)
        track->FindEvents(source);
}
