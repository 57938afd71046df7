#pragma once
// One time-ordered list of animation events: the whole animation's, or one
// track and parameter's. It owns its events, is stored as a 'TEVT' chunk and
// fires the events inside the window one step of a clock crossed.
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <memory>
#include <vector>

class anmAnimClock;
class anmEventBase;
class stoChunkReader;
class stoChunkWriter;

class anmTrackEvents {
public:
    anmTrackEvents();
    ~anmTrackEvents();
    anmTrackEvents(const anmTrackEvents&) = delete;
    anmTrackEvents& operator=(const anmTrackEvents&) = delete;

    int GetEventCount() const { return int(Events.size()); }
    anmEventBase* GetEvent(int index) const;
    // Takes the event; it goes after every event of an equal or earlier time.
    void Insert(anmEventBase* event);
    void Sort();
    void Clear();
    // Clear, then the source's ids and clones of its events in its order.
    void Assign(const anmTrackEvents& source);

    int Write(stoChunkWriter& writer) const;
    int Read(stoChunkReader& reader);

    // Forward: previous <= time < current ascending; backward: current <=
    // time < previous descending; a wrapped step fires both sides of the
    // loop point. An event that changes this list ends the pass.
    void Fire(float previous, float current, bool forward, bool wrapped, anmAnimClock& clock);

    utlStringId TrackId;
    utlStringId ParamId;
    std::vector<std::unique_ptr<anmEventBase>> Events;

private:
    // Raised by every change of Events, so a firing pass notices one.
    uint32_t m_changes = 0;
};
