#pragma once
// What the animation tests share: a report recorder and chunk streams in
// memory, written and read without a file header.
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/report_capture.h"

namespace anmtest {

// Records the reports raised while it lives, answering "continue".
using Reports = mvtest::ReportCapture;

// The bytes a writer of the given form produced (as a file: with its header).
inline std::string Written(int mode, const std::function<void(stoChunkWriter&)>& write, bool fileHeader = false)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode, false, !fileHeader);
        write(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// A reader over a copy of the bytes.
struct Reading {
    Reading(const std::string& bytes, int mode)
        : data(bytes), file(data.data(), int(data.size())), reader(&file, mode, false)
    {
    }
    std::string data;
    stoFileMemory file;
    stoChunkReader reader;
};

inline const char* ModeName(int mode) { return mode == stoChunkText ? "text" : "binary"; }

}  // namespace anmtest

#include "lumarc/animation/anmEventBase.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/animation/anmTrackEvents.h"

namespace anmtest {

// What fired: the event's note, the list it came from and the wall time.
struct Firing {
    int note;
    const anmTrackEvents* list;
    float wallTime;
    bool operator==(const Firing&) const = default;
};

// A stored event with a note of its own: a 'NOTE' chunk holding the base
// 'EVTB' chunk and the note. Firings go to the log it is given.
class NoteEvent : public anmEventBase {
public:
    NoteEvent() = default;
    NoteEvent(float time, int n, std::vector<Firing>* firings = nullptr) : anmEventBase(time), note(n), log(firings)
    {
    }
    void Fire(anmAnimClock&, anmTrackEvents& list, float wallTime) override
    {
        if (log)
            log->push_back({note, &list, wallTime});
        if (onFire)
            onFire();
    }
    anmEventBase* Clone() override
    {
        auto* copy = new NoteEvent(EventTime, note, log);
        copy->onFire = onFire;
        return copy;
    }
    int Serialize(stoChunkWriter& writer) const override
    {
        writer.BeginChunk(anmTag("NOTE"), 1);
        int result = anmEventBase::Serialize(writer);
        result |= writer.WriteInt32(&note);
        writer.EndChunk();
        return result;
    }
    int Unserialize(stoChunkReader& reader) override
    {
        stoChunkReaderScope scope(reader);
        if (!scope.Succeeded() || scope.GetTag() != anmTag("NOTE"))
            return -1;
        if (anmEventBase::Unserialize(reader) < 0)
            return -1;
        return reader.ReadInt32(&note);
    }
    static anmEventBase* Create() { return new NoteEvent; }
    // Registers the creator once per process.
    static void Register()
    {
        static const bool once = RegisterCreator(anmTag("NOTE"), &NoteEvent::Create);
        (void)once;
    }

    int note = 0;
    std::vector<Firing>* log = nullptr;
    std::function<void()> onFire;
};

inline std::vector<int> Notes(const std::vector<Firing>& firings)
{
    std::vector<int> n;
    for (const Firing& f : firings)
        n.push_back(f.note);
    return n;
}

}  // namespace anmtest
