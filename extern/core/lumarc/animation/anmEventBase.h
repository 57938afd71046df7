#pragma once
// Animation events: something a playing animation triggers when its time
// passes the event's own. Events are reflected objects (tools edit
// "EventTime" by name) and chunk objects made through a tag-keyed factory.
#include "ostrel2/properties/proClassMacros.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/storage/stoAbstractUnserializationFactory.h"

class anmAnimClock;
class anmTrackEvents;
class stoChunkWriter;

class anmEventBase : public stoAbstractUnserializationFactory<anmEventBase>, public proObject {
    PRO_DECLARE_CLASS()
public:
    anmEventBase() = default;
    explicit anmEventBase(float time) : EventTime(time) {}
    ~anmEventBase() override = default;

    // Reads the 'EVTB' chunk; classes with data of their own override both.
    int Unserialize(stoChunkReader& reader) override;
    virtual int Serialize(stoChunkWriter& writer) const;
    // The playing clock, the list holding the event and the clock's wall time.
    virtual void Fire(anmAnimClock& clock, anmTrackEvents& list, float wallTime) = 0;
    // A new event of the same class and data with a reflected part of its own.
    anmEventBase* Clone() override = 0;

    float GetEventTime() const { return EventTime; }
    void SetEventTime(float time) { EventTime = time; }

    float EventTime = 0.0f;
};

// The key of time searches: fires nothing, clones to nothing.
class anmEventSearch final : public anmEventBase {
public:
    explicit anmEventSearch(float time) : anmEventBase(time) {}
    void Fire(anmAnimClock&, anmTrackEvents&, float) override {}
    anmEventBase* Clone() override { return nullptr; }
};
