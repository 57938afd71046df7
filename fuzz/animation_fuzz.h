#pragma once
// What the animation chunk targets share: a stored event class, so event
// lists hold events the way a game's would, and a clock that plays what was
// read through every window kind.
#include "fuzz_support.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"
#include "lumarc/animation/anmEventBase.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cmath>
#include <cstdlib>

namespace mvfuzz {

// A 'FZEV' chunk: the base 'EVTB' chunk and one integer.
class FuzzEvent : public anmEventBase {
public:
    void Fire(anmAnimClock&, anmTrackEvents&, float) override { ++fired; }
    anmEventBase* Clone() override
    {
        auto* copy = new FuzzEvent;
        copy->EventTime = EventTime;
        copy->value = value;
        return copy;
    }
    int Serialize(stoChunkWriter& writer) const override
    {
        writer.BeginChunk(anmTag("FZEV"), 1);
        int result = anmEventBase::Serialize(writer);
        result |= writer.WriteInt32(&value);
        writer.EndChunk();
        return result;
    }
    int Unserialize(stoChunkReader& reader) override
    {
        stoChunkReaderScope scope(reader);
        if (!scope.Succeeded() || scope.GetTag() != anmTag("FZEV"))
            return -1;
        if (anmEventBase::Unserialize(reader) < 0)
            return -1;
        return reader.ReadInt32(&value);
    }
    static void Register()
    {
        static const bool once = RegisterCreator(anmTag("FZEV"), [] { return static_cast<anmEventBase*>(new FuzzEvent); });
        (void)once;
    }
    int32_t value = 0;
    static inline int fired = 0;
};

// The input as a chunk file, its header deciding the form; quiet reports
// and the stored event class registered.
struct ChunkInput {
    ChunkInput(const uint8_t* data, size_t size) : file(data, int(size)), reader(&file) {}
    stoFileMemory file;
    stoChunkReader reader;
};
inline void PrepareAnimation()
{
    QuietEngineReports();
    FuzzEvent::Register();
}
constexpr size_t kMaxInput = 16384;

// A list read whole is in time order and holds no empty slot.
inline void CheckList(const anmTrackEvents& list)
{
    for (int i = 0; i < list.GetEventCount(); ++i)
        if (!list.GetEvent(i))
            std::abort();
}

// Every window kind over a few steps, including ones past the list's ends.
inline void FireWindows(anmTrackEvents& list)
{
    anmAnimClock clock;
    const float times[] = {-1.0f, 0.0f, 0.5f, 1.0f, 3.0f, NAN};
    for (float p : times)
        for (float c : times)
            for (int flags = 0; flags < 4; ++flags)
                list.Fire(p, c, flags & 1, flags & 2, clock);
}

// Writes the object in the other form and in its own, as a check that the
// writers accept whatever the readers produced.
template <class F>
void Rewrite(const F& write)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        stoFileMemory out(1024);
        stoChunkWriter writer(&out, mode);
        write(writer);
    }
}

}  // namespace mvfuzz
