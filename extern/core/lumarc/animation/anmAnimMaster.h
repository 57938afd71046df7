#pragma once
// The animation asset as its clocks see it: it instantiates its tracks into a
// clock (appending them to its `tracks` and copying its events into it).
class anmAnimClock;

class anmAnimMaster {
public:
    virtual ~anmAnimMaster() = default;
    // 0 on success, -1 when the tracks could not be made.
    virtual int CreateTracks(anmAnimClock& clock) = 0;
};
