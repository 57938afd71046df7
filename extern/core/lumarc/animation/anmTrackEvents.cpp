/*
 * Keeps animation events in time order, stores and loads them, and fires those a clock step has
 * crossed. Insert and Fire find positions by binary search, so both depend on rising event times;
 * Read and Assign keep the order of their source and do not sort. The change counter links the
 * editing methods to Fire: a pass compares it after each event and stops when it has moved. Code
 * that edits the public event vector directly does not raise it.
 */
#include "lumarc/animation/anmTrackEvents.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmEventBase.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <string>

namespace {

const char kSource[] = "animation/anmTrackEvents";

// The smallest stored event: an 'EVTB' chunk holding one float.
int64_t MinEventBytes(const stoChunkReader& reader) { return reader.GetMode() == stoChunkText ? 12 : 20; }

// Always answers -1, so a caller can report and leave in one return statement.
int Fail(const char* message)
{
    COR_REPORT(kSource, corLevelError, "%s", message);
    return -1;
}

}  // namespace

anmTrackEvents::anmTrackEvents() = default;

anmTrackEvents::~anmTrackEvents() { Clear(); }

anmEventBase* anmTrackEvents::GetEvent(int index) const
{
    return index >= 0 && size_t(index) < Events.size() ? Events[size_t(index)].get() : nullptr;
}

void anmTrackEvents::Insert(anmEventBase* event)
{
    // A null event is ignored and does not count as a change, so it ends no firing pass.
    if (!event)
        return;
    const float t = event->EventTime;
    // upper_bound finds the first event later than t: with times 1, 2, 2, 3 a new event at 2 lands
    // at index 3, behind its equals.
    auto at = std::upper_bound(Events.begin(), Events.end(), t,
                               [](float time, const std::unique_ptr<anmEventBase>& e) { return time < e->EventTime; });
    Events.emplace(at, event);
    ++m_changes;
}

void anmTrackEvents::Sort()
{
    // std::sort does not promise to keep the order of events with equal times, which Insert does
    // keep.
    std::sort(Events.begin(), Events.end(),
              [](const std::unique_ptr<anmEventBase>& a, const std::unique_ptr<anmEventBase>& b) {
                  return a->EventTime < b->EventTime;
              });
    ++m_changes;
}

void anmTrackEvents::Clear()
{
    // Taken out first: an event's destructor never sees a half-emptied list.
    std::vector<std::unique_ptr<anmEventBase>> gone;
    gone.swap(Events);
    ++m_changes;
    gone.clear();
}

void anmTrackEvents::Assign(const anmTrackEvents& source)
{
    // Clear would otherwise destroy the very events about to be cloned.
    if (&source == this)
        return;
    Clear();
    TrackId = source.TrackId;
    ParamId = source.ParamId;
    Events.reserve(source.Events.size());
    // An event whose Clone gives null is left out, so the copy can be shorter than the source.
    // Clear has already raised the change counter for these additions.
    for (const auto& e : source.Events)
        if (anmEventBase* copy = e->Clone())
            Events.emplace_back(copy);
}

int anmTrackEvents::Write(stoChunkWriter& writer) const
{
    writer.BeginChunk(anmTag("TEVT"), 1);
    int result = 0;
    // Failures are noted here instead of returned at once, because the chunk opened above must
    // still be closed. The first one stops all further writing.
    const char* failure = nullptr;
    if (writer.WriteSymbol(TrackId) < 0)
        failure = "anmTrackEvents: Error Writing Track Id!";
    else if (writer.WriteSymbol(ParamId) < 0)
        failure = "anmTrackEvents: Error Writing Param Id!";
    else {
        const uint32_t count = uint32_t(Events.size());
        if (writer.WriteUint32(&count) < 0)
            failure = "anmTrackEvents: Error Writing event count!";
        for (size_t i = 0; !failure && i < Events.size(); ++i)
            if (Events[i]->Serialize(writer) < 0)
                failure = "anmTrackEvents: Error Writing event!";
    }
    if (failure) {
        Fail(failure);
        result = -1;
    }
    writer.EndChunk();
    // A -1 has all bits set and survives the OR; a 0 lets the writer's own error state through.
    return result | writer.GetErrorState();
}

int anmTrackEvents::Read(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != anmTag("TEVT"))
        return Fail("Invalid TAG unserializing anmTrackEvents");
    // A wrong tag leaves the old list untouched, while any failure from here on has already
    // emptied it.
    Clear();
    if (scope.GetVersion() != 1)
        return Fail("Invalid chunk version unserializing anmTrackEvents");
    std::string name;
    if (reader.ReadString(name) < 0)
        return Fail("anmTrackEvents: Error Reading Track Id!");
    TrackId = utlStringTable::GetGlobal().AddString(name.c_str());
    if (reader.ReadString(name) < 0)
        return Fail("anmTrackEvents: Error Reading Param Id!");
    ParamId = utlStringTable::GetGlobal().AddString(name.c_str());
    // Stored unsigned, read as a signed token in text form: negative counts
    // and counts the data cannot hold are read errors.
    int32_t count = 0;
    // The product is taken in 64 bits so that a huge count cannot wrap round. In binary form a
    // count of 10 needs at least 10 × 20 = 200 bytes left.
    if (reader.ReadInt32(&count) < 0 || count < 0 || int64_t(count) * MinEventBytes(reader) > reader.GetBytesLeft())
        return Fail("anmTrackEvents: Error Reading event count!");
    Events.reserve(size_t(count));
    // Appended as they are read: a list never holds an empty slot.
    for (int32_t i = 0; i < count; ++i) {
        anmEventBase* event = nullptr;
        const int result = anmEventBase::CreateFromChunk(reader, event);
        // Ownership is taken before the result is checked, so an event handed back along with an
        // error is still freed.
        std::unique_ptr<anmEventBase> owned(event);
        if (result < 0 || !owned)
            return Fail("anmTrackEvents: Error Reading event!");
        Events.push_back(std::move(owned));
    }
    return 0;
}

// Both bounds are the first event not earlier than the given time. With events at 0, 1, 2, 3, a
// forward step from 1 to 3 fires 1 and 2, leaving 3 for the next step; the backward step from 3 to
// 1 fires 2, then 1. A forward step wrapping from 3 to 1 fires 3, then 0.
void anmTrackEvents::Fire(float previous, float current, bool forward, bool wrapped, anmAnimClock& clock)
{
    // Copied before anything fires, so all events of the pass get the same wall time even if one
    // of them alters the clock.
    const float wallTime = clock.lastWallTime;
    auto lowerBound = [this](float t) {
        return size_t(std::lower_bound(Events.begin(), Events.end(), t,
                                       [](const std::unique_ptr<anmEventBase>& e, float time) {
                                           return e->EventTime < time;
                                       }) -
                      Events.begin());
    };
    const size_t lbPrevious = lowerBound(previous);
    const size_t lbCurrent = lowerBound(current);
    const size_t n = Events.size();
    const uint32_t changes = m_changes;
    // Fires positions [from, to) ascending or descending; false once an
    // event changed the list.
    auto run = [&](size_t from, size_t to, bool ascending) {
        if (ascending) {
            for (size_t i = from; i < to; ++i) {
                Events[i]->Fire(clock, *this, wallTime);
                // Checked before the next access, since a change can have moved or freed the slots
                // these positions refer to.
                if (m_changes != changes)
                    return false;
            }
        } else {
            for (size_t i = to; i > from; --i) {
                Events[i - 1]->Fire(clock, *this, wallTime);
                if (m_changes != changes)
                    return false;
            }
        }
        return true;
    };
    if (forward) {
        // If current lies before previous without a wrap, the range is empty and nothing fires.
        if (!wrapped)
            run(lbPrevious, std::max(lbPrevious, lbCurrent), true);
        else if (run(lbPrevious, n, true))
            run(0, lbCurrent, true);
    } else {
        // Backward, the part before the loop point is the low end of the list, so it runs first;
        // the high end follows only if the list is unchanged.
        if (!wrapped)
            run(std::min(lbCurrent, lbPrevious), lbPrevious, false);
        else if (run(0, lbPrevious, false))
            run(lbCurrent, n, false);
    }
}
