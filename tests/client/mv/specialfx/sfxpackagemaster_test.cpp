// Package assets and the event registry: the 'SFXP' chunk and its events'
// chunks in both chunk forms, the failures of reading and writing, and the
// registry's duplicate tags.
#include "client/mv/specialfx/sfxattachpackageevent.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "ostrel2/storage/stoFileMemory.h"

#include "sfx_test_support.h"

#include <cstring>
#include <thread>

namespace {

using Morvane::SceneBody;
using Morvane::SfxPackage;

using Morvane::SfxAttachPackageEvent;
using Morvane::SfxPackageMaster;
using Morvane::SfxStopEvent;
using Morvane::SfxTimerEvent;
using sfxtest::Chunks;
using sfxtest::kRecordTag;
using sfxtest::RecordingEvent;
using sfxtest::SfxTest;

using MasterTest = SfxTest;

// Writes one event chunk of version 1: the marker byte, then the name, the order in which the
// tests read it back. Passing a different tag changes nothing else in the chunk, so a read that
// then fails does so because of the tag alone.
void Record(stoChunkWriter& w, const char* name, uint8_t marker, uint32_t tag = kRecordTag)
{
    w.BeginChunk(tag, 1);
    w.WriteByte(&marker);
    w.WriteString(name);
    w.EndChunk();
}

// Keeps the bytes, the file over them and the reader together. The members are initialised in
// declaration order and each one points into the one before it, so data has to stay first and
// reader last. The copy in data is needed because callers pass the temporary string returned by
// Chunks. Copying a Read would leave the new file pointing at the old object's bytes.
struct Read {
    Read(const std::string& bytes) : data(bytes), file(data.data(), int(data.size())), reader(&file) {}
    std::string data;
    stoFileMemory file;
    stoChunkReader reader;
};

// Joins the event names in stored order, each followed by a semicolon, so events "a" and "b" give
// "a;b;" and an empty master gives "". The cast is unchecked: use this only on masters whose
// events are all RecordingEvents.
std::string Names(const SfxPackageMaster& master)
{
    std::string out;
    for (const Morvane::SfxEvent* e : master.GetEvents())
        out += static_cast<const RecordingEvent*>(e)->name + ";";
    return out;
}

TEST_F(MasterTest, ReadingAPackageInBothFormsAndItsFailures)
{
    const uint32_t kUnknown = assFourCC('N', 'O', 'N', 'E');
    // One package to write and what reading it must give. The events column is checked on failure
    // too, so it lists what the master keeps from before the point where the read stopped.
    struct Row {
        const char* what;
        std::function<void(stoChunkWriter&)> write;
        int result;
        const char* events;
        const char* report;  // null: none
    };
    const Row rows[] = {
        {"no inner chunk", [](stoChunkWriter& w) { w.BeginChunk(SfxPackageMaster::kTag, 1); w.EndChunk(); }, 0, "",
         nullptr},
        {"two events", [](stoChunkWriter& w) {
             w.BeginChunk(SfxPackageMaster::kTag, 1);
             Record(w, "a", 1);
             Record(w, "b", 24);
             w.EndChunk();
         }, 0, "a;b;", nullptr},
        {"an unregistered third", [&](stoChunkWriter& w) {
             w.BeginChunk(SfxPackageMaster::kTag, 1);
             Record(w, "a", 1);
             Record(w, "b", 2);
             // The only chunk here whose tag has no creator. Reading ends at it with -1, the
             // master keeps "a" and "b", and "d" is not read although its tag is known.
             Record(w, "c", 3, kUnknown);
             Record(w, "d", 4);
             w.EndChunk();
         }, -1, "a;b;", nullptr},
        {"an event whose own read fails", [](stoChunkWriter& w) {
             w.BeginChunk(SfxPackageMaster::kTag, 1);
             Record(w, "a", 1);
             // The expected -3 differs from the -1 of the other failing rows: the event's own
             // result must come through unchanged. The event that failed is not kept, which leaves
             // "a;".
             Record(w, "fail", 2);
             w.EndChunk();
         }, -3, "a;", nullptr},
        {"version 2", [](stoChunkWriter& w) { w.BeginChunk(SfxPackageMaster::kTag, 2); Record(w, "a", 1); w.EndChunk(); },
         -1, "", "Failure unserializing SfxPackageMaster. Unknown version '2'"},
        {"another outer tag", [](stoChunkWriter& w) { w.BeginChunk(assFourCC('S', 'F', 'X', 'Q'), 1); w.EndChunk(); },
         -1, "", "Invalid TAG unserializing SfxPackageMaster"},
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (mode == stoChunkText ? " (text)" : " (binary)"));
            // The same rows run once per form, so a message left by the binary pass would satisfy
            // the check in the text pass if it were not cleared here.
            engineReports.messages.clear();
            // A chunk after the package shows where the reader was left.
            Read read(Chunks(mode, [&](stoChunkWriter& w) {
                row.write(w);
                Record(w, "after", 9);
            }));
            ASSERT_TRUE(read.reader.IsValid());
            auto* master = new SfxPackageMaster;
            EXPECT_EQ(master->Unserialize(read.reader), row.result);
            EXPECT_EQ(Names(*master), row.events);
            if (row.report) {
                EXPECT_TRUE(engineReports.Saw(row.report));
            }
            // Holds for the failing rows as well: the package chunk must be closed and passed over
            // whatever went wrong inside it. In the row with the unregistered third event, the
            // reader has to skip the rest of "c" and all of "d" to stand at "after"; in the row
            // with another outer tag, the whole foreign chunk is skipped.
            EXPECT_EQ(read.reader.GetDepth(), 0);
            EXPECT_EQ(read.reader.PeekChunkTag(), kRecordTag);
            // The events read before a failure die with the master.
            delete master;
        }
    }
}

TEST_F(MasterTest, WritingReturnsTheFirstFailureWithTheChunkClosed)
{
    SfxPackageMaster master;
    master.AddEvent(new RecordingEvent("a", 1));
    auto* bad = new RecordingEvent("b", 2);
    // The failing event stands between two that can be written, so a Serialize that returned the
    // result of the last event instead of the first failure would not give -7.
    bad->failWrite = true;
    master.AddEvent(bad);
    master.AddEvent(new RecordingEvent("c", 3));
    stoFileMemory out(256);
    stoChunkWriter writer(&out, stoChunkBinary, false, true);
    EXPECT_EQ(master.Serialize(writer), -7);
    EXPECT_EQ(writer.GetDepth(), 0);
}

// The kinds of this file: what they read writes back byte for byte in both
// forms, and a wrong version is refused with the kind's text.
TEST_F(MasterTest, TimerStopAndAttachPackageChunks)
{
    // The version is a parameter so that one writer makes both the accepted chunk and the refused
    // one, with identical fields behind the version.
    struct Row {
        const char* what;
        uint32_t tag;
        std::function<void(stoChunkWriter&, uint32_t version)> write;
        const char* badVersion;
    };
    const Row rows[] = {
        {"timer", SfxTimerEvent::kTag, [](stoChunkWriter& w, uint32_t v) {
             w.BeginChunk(SfxTimerEvent::kTag, v);
             // The two bytes differ, as do the three floats, so fields read in the wrong order
             // show up in the value checks at the end of the test.
             const uint8_t marker = 7, fire = 55;
             const float life = 2.0f, lo = 0.1f, hi = 0.3f;
             const bool atOnce = false;
             w.WriteByte(&marker);
             w.WriteFloat(&life);
             w.WriteFloat(&lo);
             w.WriteFloat(&hi);
             w.WriteBool(&atOnce);
             w.WriteByte(&fire);
             w.EndChunk();
         }, "Invalid chunk version unserializing SfxTimerEvent"},
        {"stop", SfxStopEvent::kTag, [](stoChunkWriter& w, uint32_t v) {
             w.BeginChunk(SfxStopEvent::kTag, v);
             const uint8_t marker = 53;
             w.WriteByte(&marker);
             w.EndChunk();
         }, "Invalid chunk version unserializing SfxStopEvent"},
        {"attach package, in its stored order", SfxAttachPackageEvent::kTag, [](stoChunkWriter& w, uint32_t v) {
             w.BeginChunk(SfxAttachPackageEvent::kTag, v);
             const uint8_t marker = 1, location = 2, hardpoint = 28;
             w.WriteByte(&marker);
             w.WriteByte(&location);
             assId("glow.sfx").Serialize(w);
             w.WriteByte(&hardpoint);
             w.EndChunk();
         }, "Failure unserializing SfxAttachPackageEvent. Unknown version '2'"},
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (mode == stoChunkText ? " (text)" : " (binary)"));
            // The event is wrapped in a package chunk because the master picks the creator by the
            // inner tag; the round trip therefore covers the registry as well as the kind's own
            // reading.
            const std::string stored = Chunks(mode, [&](stoChunkWriter& w) {
                w.BeginChunk(SfxPackageMaster::kTag, 1);
                row.write(w, 1);
                w.EndChunk();
            });
            Read read(stored);
            SfxPackageMaster master;
            ASSERT_EQ(master.Unserialize(read.reader), 0);
            ASSERT_EQ(master.GetEvents().size(), 1u);
            EXPECT_EQ(master.GetEvents()[0]->GetTag(), row.tag);
            // Written again in the form it was read from. A field that is dropped, moved or stored
            // in another width makes the two strings differ.
            EXPECT_EQ(Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(master.Serialize(w), 0); }), stored);

            engineReports.messages.clear();
            Read bad(Chunks(mode, [&](stoChunkWriter& w) {
                w.BeginChunk(SfxPackageMaster::kTag, 1);
                // Only the inner chunk gets version 2. The package around it stays at version 1,
                // so the -1 comes from the event kind and not from the master's own version check.
                row.write(w, 2);
                w.EndChunk();
            }));
            SfxPackageMaster refused;
            EXPECT_EQ(refused.Unserialize(bad.reader), -1);
            EXPECT_TRUE(refused.GetEvents().empty());
            EXPECT_TRUE(engineReports.Saw(row.badVersion));
        }
    }
    // The fields as stored, the id read between location and hard point.
    Read read(Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
        w.BeginChunk(SfxPackageMaster::kTag, 1);
        // Picks rows by index: 2 is the attach package and 0 the timer, written in that order. The
        // unchecked casts below depend on it, so reordering the rows means changing these indices
        // too.
        rows[2].write(w, 1);
        rows[0].write(w, 1);
        w.EndChunk();
    }));
    SfxPackageMaster master;
    ASSERT_EQ(master.Unserialize(read.reader), 0);
    const auto* attach = static_cast<const SfxAttachPackageEvent*>(master.GetEvents()[0]);
    EXPECT_EQ(attach->GetMarker(), 1u);
    EXPECT_EQ(attach->location, 2);
    EXPECT_EQ(attach->packageId, assId("glow.sfx"));
    EXPECT_EQ(attach->hardpoint, 28);
    const auto* timer = static_cast<const SfxTimerEvent*>(master.GetEvents()[1]);
    EXPECT_EQ(timer->GetMarker(), 7u);
    EXPECT_FLOAT_EQ(timer->lifetime, 2.0f);
    EXPECT_FLOAT_EQ(timer->minInterval, 0.1f);
    EXPECT_FLOAT_EQ(timer->maxInterval, 0.3f);
    EXPECT_FALSE(timer->fireAtOnce);
    EXPECT_EQ(timer->fireMarker, 55);
}

// A kind read under a tag other than its own writes that tag back.
TEST_F(MasterTest, TheTagReadIsTheTagWritten)
{
    const uint32_t kOther = assFourCC('T', 'I', 'M', '2');
    // Puts a second tag on the timer kind. If the event wrote its class's kTag instead of the tag
    // it was read under, the output would differ from the stored bytes in the tag alone.
    stoAbstractUnserializationFactory<Morvane::SfxEvent>::RegisterCreator(
        kOther, &Morvane::CreateSfxEvent<SfxTimerEvent>);
    const std::string stored = Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
        w.BeginChunk(SfxPackageMaster::kTag, 1);
        w.BeginChunk(kOther, 1);
        const uint8_t marker = 3, fire = 53;
        const float life = 0.0f, lo = 0.5f, hi = 0.5f;
        const bool atOnce = true;
        w.WriteByte(&marker);
        w.WriteFloat(&life);
        w.WriteFloat(&lo);
        w.WriteFloat(&hi);
        w.WriteBool(&atOnce);
        w.WriteByte(&fire);
        w.EndChunk();
        w.EndChunk();
    });
    Read read(stored);
    SfxPackageMaster master;
    ASSERT_EQ(master.Unserialize(read.reader), 0);
    EXPECT_EQ(master.GetEvents()[0]->GetTag(), kOther);
    EXPECT_EQ(Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(master.Serialize(w), 0); }), stored);
}

TEST_F(MasterTest, DuplicateRegistrationsWarnAndTheLastCreatorIsUsed)
{
    using Factory = stoAbstractUnserializationFactory<Morvane::SfxEvent>;
    engineReports.messages.clear();
    // A second manager registers every kind again: one warning each.
    { Morvane::SfxManager second; }
    int warnings = 0;
    for (const std::string& m : engineReports.messages)
        warnings += m == "Inserting duplicate creator tag to factory";
    // The number of kinds a manager registers, all of them already present when the second one is
    // made. Adding or removing a kind in the manager changes this count. Other messages are not
    // counted.
    EXPECT_EQ(warnings, 23);

    engineReports.messages.clear();
    // The warning here also shows that the timer's tag is still registered after the second
    // manager has gone. The new creator replaces the old one despite the warning, as the type of
    // the created event shows.
    Factory::RegisterCreator(SfxTimerEvent::kTag, &Morvane::CreateSfxEvent<RecordingEvent>);
    EXPECT_EQ(engineReports.messages, std::vector<std::string>{"Inserting duplicate creator tag to factory"});
    Morvane::SfxEvent* made = Factory::Create(SfxTimerEvent::kTag);
    EXPECT_NE(dynamic_cast<RecordingEvent*>(made), nullptr);
    delete made;
    // Puts the real creators back. The registry is reached through static calls and not through
    // this fixture, so a later test in the same process could otherwise get a RecordingEvent for a
    // timer chunk.
    Morvane::SfxManager::RegisterEventCreators();
    made = Factory::Create(SfxTimerEvent::kTag);
    EXPECT_NE(dynamic_cast<SfxTimerEvent*>(made), nullptr);
    delete made;
}

// Packages read on the loader thread while the main thread fires markers
// of another package: the registry is only read there.
TEST_F(MasterTest, PackagesReadOnTheLoaderThreadBesideMarkers)
{
    std::vector<Morvane::SfxEvent*> events;
    for (int i = 0; i < 20; ++i)
        events.push_back(new RecordingEvent("e" + std::to_string(i), uint32_t(i % 3)));
    AddPackage("many.sfx", events);
    SceneBody* body = Body();
    auto* fired = new RecordingEvent("fired", 1);
    // This package is given its events directly and is running before any load is requested, so
    // its markers do not depend on the loader.
    utlRefHandle<SfxPackage> running = Started({fired}, body);
    std::vector<utlRefHandle<SfxPackage>> loading;
    for (int i = 0; i < 4; ++i) {
        loading.emplace_back(new SfxPackage);
        ASSERT_EQ(loading.back()->Load(&world, assId("many.sfx"), true), 0);
    }
    // Nothing here waits for the loader, so how many of the four reads overlap these 200 markers
    // varies from run to run. The checks below hold either way, but only after Loaded has let the
    // background loads finish.
    for (int i = 0; i < 200; ++i)
        running->OnMarker(1);
    Loaded();
    for (auto& package : loading) {
        EXPECT_TRUE(package->IsLoaded());
        EXPECT_EQ(package->GetEvents().size(), 20u);
    }
}

}  // namespace
