#pragma once
// One playing instance of an animation: maps the shared wall clock to
// animation time (speed, offset, looping or clamping), keeps one weight per
// track and the window of animation time crossed by the last step, through
// which the animation's events fire. Its owners read and write the fields
// directly, so they are public.
#include "lumarc/animation/anmAnimEvents.h"
#include "lumarc/assets/assHandle.h"

#include <cstdint>
#include <memory>
#include <vector>

class anmAnimMaster;
class anmTrackBase;

class anmAnimClock {
public:
    anmAnimClock();
    ~anmAnimClock();
    anmAnimClock(const anmAnimClock&) = delete;
    anmAnimClock& operator=(const anmAnimClock&) = delete;

    // Unbinds, binds `animation` to the id and asks for the asset; binds at
    // once when it is loaded, else when the asynchronous-load manager runs
    // the callback this registers. The handle's bind result, negative when
    // the id cannot be bound.
    int LoadAnimation(const assId& id);
    // Binds when the asset's load has ended; whether bound.
    bool TryBind();
    // Locks (loading if need be) and binds now; -1 when nothing is locked.
    int BindNow();
    // Not bound while the asset's load has ended.
    bool NeedsBind();
    // Instantiates the asset's tracks; -1 (and unbound) when that fails.
    int Bind(anmAnimMaster& asset);
    void PrepareTracks();
    void Unbind();
    bool IsBound() const { return bound; }

    float SetAnimTime(float animationTime, float wallTime);
    // The animation time at wall time `wallTime`.
    float Update(float wallTime);
    // One step of the event window; fires the animation's own events.
    void Advance(float wallTime);
    // Fires one list of the event set over the window of the last Advance.
    void FireEvents(int index);

    void SetWeight(float w, bool force);
    int SetTrackWeight(unsigned index, float w);
    void SetEvents(const anmAnimEvents& source);

    std::vector<std::unique_ptr<anmTrackBase>> tracks;
    float weight = 0.0f;
    std::vector<float> trackWeights;
    // Tracks keep the addresses of these elements: sized at binding only.
    std::vector<float> effectiveWeights;
    float startOffset = 0.0f;
    float speed = 1.0f;
    float lastWallTime = 0.0f;
    float animTime = 0.0f;
    float length = 0.0f;
    bool looping = true;
    int32_t loopCount = -1;
    bool rewindAllowed = true;
    bool interpolationOff = false;
    bool frozen = false;
    bool bound = false;
    anmAnimEvents events;
    int32_t previousLoop = -1;
    float previousTime = 0.0f;
    int32_t currentLoop = -1;
    float currentTime = 0.0f;
    assHandle<anmAnimMaster> animation;
    anmAnimMaster* master = nullptr;

private:
    // Wraps or clamps `t` under the current length; the whole lengths in it.
    float MapTime(float t, int32_t& loops) const;
    bool WindowFires() const;
};
