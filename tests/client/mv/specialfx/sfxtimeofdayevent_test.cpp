// The time-of-day event on running packages: the markers as the weather's
// clock enters and leaves a range, the ends of a product, the body it
// follows, and its chunk in both forms.
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxtimeofdayevent.h"
#include "ostrel2/storage/stoFileMemory.h"

#include "sfx_test_support.h"

#include <memory>

namespace {

using Morvane::BaseWeatherManager;
using Morvane::SceneBody;
using Morvane::SfxPackage;
using Morvane::SfxTimeOfDayEvent;
using Morvane::SfxTimeOfDayProduct;
using sfxtest::Journal;
using sfxtest::RecordingEvent;

// The fixture adds a weather manager to the base fixture's world. A case sets the time on that
// manager, runs one update through sfx, and reads the markers heard from the shared journal.
class TimeOfDayTest : public sfxtest::SfxTest {
protected:
    void SetUp() override
    {
        SfxTest::SetUp();
        // Made after the base SetUp because it is handed the base fixture's world.
        weather = std::make_unique<BaseWeatherManager>(&world);
        // The clock moves only when a case sets it.
        weather->SetLengthOfDay(3600000);
    }
    void TearDown() override
    {
        // Reset before the base TearDown, so the manager never outlives the world it points to.
        weather.reset();
        SfxTest::TearDown();
    }
    // A started package of the event and listeners of markers 53 and 54,
    // fired by marker 0.
    utlRefHandle<SfxPackage> Watching(SfxTimeOfDayEvent* event, SceneBody* body)
    {
        // The listeners sit on 53 and 54 whatever markers the event has, so an event whose leave
        // marker is also 53 is heard as "enter fired" both ways.
        utlRefHandle<SfxPackage> package =
            Started({event, new RecordingEvent("enter", 53), new RecordingEvent("leave", 54)}, body);
        package->OnMarker(0);
        return package;
    }
    // One frame of the package at that time of day.
    void At(float time)
    {
        // A failed ASSERT here returns from At alone; the calling case goes on without that
        // frame's update.
        ASSERT_TRUE(weather->SetCurrentDate(0, time));
        // No milliseconds pass, so what is heard depends on the time set above and not on elapsed
        // frame time.
        sfx->Update(0);
    }

    std::unique_ptr<BaseWeatherManager> weather;
};

TEST_F(TimeOfDayTest, MarkersWhenTheClockEntersAndLeavesTheRange)
{
    struct Row {
        const char* what;
        float from, to;
        uint8_t enter, leave;
        std::vector<float> times;
        std::vector<std::string> heard;
    };
    // In the first row both markers are 53: 0.5 is outside, 0.0 enters, 0.0001 leaves and 0.0
    // enters again, which gives three "enter fired". In the last row 0.8 is past the start 0.75
    // but also past the end 0.25, so no time satisfies both ends.
    const Row rows[] = {
        {"the defaults: inside only at midnight exactly", 0.0f, 0.0f, 53, 53, {0.5f, 0.0f, 0.0001f, 0.0f},
         {"enter fired", "enter fired", "enter fired"}},
        {"a range whose ends are inside", 0.25f, 0.75f, 53, 54, {0.2f, 0.25f, 0.5f, 0.75f, 0.76f},
         {"enter fired", "leave fired"}},
        {"already inside at the first update", 0.25f, 0.75f, 53, 54, {0.5f}, {"enter fired"}},
        {"a range that would wrap is never entered", 0.75f, 0.25f, 53, 54, {0.8f, 0.0f, 0.1f, 0.5f}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneBody* body = Body();
        auto* event = new SfxTimeOfDayEvent;
        event->fromTime = row.from;
        event->toTime = row.to;
        event->enterMarker = row.enter;
        event->leaveMarker = row.leave;
        // The clock stands at the first time before the product exists. The loop below sets that
        // time again, so the third row shows that starting inside still counts as entering.
        ASSERT_TRUE(weather->SetCurrentDate(0, row.times[0]));
        utlRefHandle<SfxPackage> package = Watching(event, body);
        ASSERT_EQ(package->GetProducts().size(), 1u);
        EXPECT_STREQ(package->GetProducts()[0]->GetTypeName(), "SfxTimeOfDayProduct");
        // Drops whatever was heard while the package started, leaving the markers of the updates
        // alone.
        Journal().clear();
        for (float t : row.times)
            At(t);
        EXPECT_EQ(Journal(), row.heard);
        package->Unload();
    }
}

TEST_F(TimeOfDayTest, WhatEndsAProductAndTheBodyItFollows)
{
    const auto made = [] {
        auto* event = new SfxTimeOfDayEvent;
        event->fromTime = 0.25f;
        event->toTime = 0.75f;
        event->leaveMarker = 54;
        return event;
    };

    // A stopped package hears nothing more.
    utlRefHandle<SfxPackage> stopped = Watching(made(), Body());
    stopped->Stop(0, false);
    Journal().clear();
    // 0.5 lies inside the range, so a product still running would fire its enter marker here.
    At(0.5f);
    EXPECT_TRUE(Journal().empty());

    // A day of no length ends it, and so does no weather at all.
    for (bool noWeather : {false, true}) {
        SCOPED_TRACE(noWeather ? "no weather" : "a day of no length");
        auto* again = made();
        utlRefHandle<SfxPackage> package = Watching(again, Body());
        ASSERT_EQ(package->GetProducts().size(), 1u);
        SfxTimeOfDayProduct* product = static_cast<SfxTimeOfDayProduct*>(package->GetProducts()[0]);
        EXPECT_TRUE(product->IsAlive());
        if (noWeather)
            weather.reset();
        else
            weather->SetLengthOfDay(0);
        Journal().clear();
        // Updated directly and not through sfx, so the package has no chance to drop the ended
        // product before IsAlive is asked.
        product->Update(Morvane::SfxTime{});
        EXPECT_FALSE(product->IsAlive());
        // The clock was last set to 0.5, inside the range, yet the ending product fires neither
        // marker.
        EXPECT_TRUE(Journal().empty());
        // Only the second pass has dropped the manager. The next pass and the part after the loop
        // need one with a day of some length.
        if (!weather)
            weather = std::make_unique<BaseWeatherManager>(&world);
        weather->SetLengthOfDay(3600000);
        package->Unload();
    }

    // A replaced body is followed; its removal ends the product.
    SceneBody* body = Body();
    auto* followed = made();
    utlRefHandle<SfxPackage> package = Watching(followed, body);
    auto* product = static_cast<SfxTimeOfDayProduct*>(package->GetProducts()[0]);
    EXPECT_EQ(product->GetBody(), body->GetGfxBody());
    // Declared after the package handle, so it is destroyed first; the product is told of its
    // removal before that.
    gfxBody other;
    product->OnBodyReplaced(body->GetGfxBody(), &other);
    EXPECT_EQ(product->GetBody(), &other);
    At(0.5f);
    EXPECT_TRUE(product->IsInside());
    // The removal names the new body, the one the product now holds.
    product->OnBodyRemoved(&other);
    EXPECT_FALSE(product->IsAlive());
    package->Unload();
    stopped->Unload();
}

TEST_F(TimeOfDayTest, ItsChunkInBothForms)
{
    // Writes the fields by hand in their stored order, independently of the event's own Serialize.
    // All five values differ, so two fields read in the wrong order would show, and 0.125 and
    // 0.875 are exact in binary, so they can be compared with EXPECT_EQ.
    const auto write = [](stoChunkWriter& w, uint32_t version) {
        w.BeginChunk(SfxTimeOfDayEvent::kTag, version);
        const uint8_t marker = 7, enter = 60, leave = 61;
        const float from = 0.125f, to = 0.875f;
        w.WriteByte(&marker);
        w.WriteFloat(&from);
        w.WriteFloat(&to);
        w.WriteByte(&enter);
        w.WriteByte(&leave);
        w.EndChunk();
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(mode == stoChunkText ? "text" : "binary");
        const std::string stored = sfxtest::Chunks(mode, [&](stoChunkWriter& w) {
            w.BeginChunk(Morvane::SfxPackageMaster::kTag, 1);
            write(w, 1);
            w.EndChunk();
        });
        // A copy is read, leaving the stored bytes as the reference for the comparison below.
        std::string bytes = stored;
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        Morvane::SfxPackageMaster master;
        ASSERT_EQ(master.Unserialize(reader), 0);
        ASSERT_EQ(master.GetEvents().size(), 1u);
        // The cast yields null if the tag made some other kind of event.
        const auto* event = dynamic_cast<const SfxTimeOfDayEvent*>(master.GetEvents()[0]);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetMarker(), 7u);
        EXPECT_EQ(event->fromTime, 0.125f);
        EXPECT_EQ(event->toTime, 0.875f);
        EXPECT_EQ(event->enterMarker, 60);
        EXPECT_EQ(event->leaveMarker, 61);
        // Writing the loaded master again must give the handwritten bytes exactly, which fixes the
        // versions and field order of Serialize too.
        EXPECT_EQ(sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(master.Serialize(w), 0); }), stored);

        // Cleared in each mode, so the report looked for below can only come from this mode's
        // refused read.
        engineReports.messages.clear();
        std::string bad = sfxtest::Chunks(mode, [&](stoChunkWriter& w) {
            w.BeginChunk(Morvane::SfxPackageMaster::kTag, 1);
            // Only the event's version changes; the enclosing chunk stays at 1. The refused event
            // thus fails the whole master, which is left with no events.
            write(w, 2);
            w.EndChunk();
        });
        stoFileMemory badFile(bad.data(), int(bad.size()));
        stoChunkReader badReader(&badFile);
        Morvane::SfxPackageMaster refused;
        EXPECT_EQ(refused.Unserialize(badReader), -1);
        EXPECT_TRUE(refused.GetEvents().empty());
        EXPECT_TRUE(engineReports.Saw("Invalid chunk version unserializing SfxTimeOfDayEvent"));
    }
}

}  // namespace
