/*
 * Checks how an animation asset is written, read back and bound to a clock. Small builders make
 * tracks and raw chunk streams, so the tests can feed the loader older layouts and broken data
 * that the current writer does not produce. Describe reduces a loaded asset to one string, which
 * is compared with the expected tracks. The fixture at the end serves files from memory and holds
 * the loader behind a gate, so that pending, finished and failed loads can be told apart. Reports
 * are captured where a test raises them on purpose, and must be cleared between cases.
 */
#include "anim_test_support.h"

#include "support/asset_test_support.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrack.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using anmtest::NoteEvent;

// Interns the text in the global table, so the id equals the one a track gets from SetTrackId or
// SetParamId with the same text.
utlStringId Id(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

// Each key's value is ten times its time: 0.5 gives the key {5.0, 0.5}. Keys are pushed straight
// into the vector, not through AddKey, so the caller must pass the times in order.
std::unique_ptr<anmTrackMaster<KeyframeF>> FloatTrack(const char* track, const char* param,
                                                      std::vector<float> times)
{
    auto m = std::make_unique<anmTrackMaster<KeyframeF>>();
    m->targetType = anmTargetMorph;
    m->SetTrackId(track);
    m->SetParamId(param);
    for (float t : times)
        m->keys.push_back({t * 10.0f, t});
    return m;
}

// The last key, at 1.25, becomes the clock's length when this track comes first in an asset. No
// parameter id is set, so Describe prints nothing after the slash.
std::unique_ptr<anmTrackMaster<KeyframeSRT>> BoneTrack(const char* bone)
{
    auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    m->targetType = anmTargetSkeleton;
    m->SetTrackId(bone);
    m->priority = 3;
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    m->keys.push_back({{2, 2, 2}, {0, 0, 0, 1}, {1, 2, 3}, 1.25f});
    return m;
}

// Track and parameter ids are one table process-wide, equal but for case,
// and keep the first spelling any test gave: compare descriptions ignoring case.
std::string Describe(const anmAnimMaster& a)
{
    std::string out;
    for (const auto& m : a.trackMasters) {
        if (!m) {
            // A null entry is printed rather than skipped, because a legacy entry of unknown kind
            // keeps its place in the list while an unknown track code in the newer layouts leaves
            // none. The expected strings rely on that difference.
            out += "[none]";
            continue;
        }
        out += "[" + FourCCToString(m->GetKeyTag()) + " " + (m->GetTrackId().IsValid() ? m->GetTrackId().GetString() : "") +
               "/" + (m->GetParamId().IsValid() ? m->GetParamId().GetString() : "") + "]";
    }
    return out;
}

TEST(AnimMaster, Version4RoundTripsWithInternalEvents)
{
    // The creator for 'NOTE' chunks has to be registered before the asset is read back, since the
    // stored event is rebuilt through it.
    NoteEvent::Register();
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(anmtest::ModeName(mode));
        anmAnimMaster a;
        a.animFlag = 1;
        a.AddTrackMaster(BoneTrack("Spine"));
        a.AddTrackMaster(FloatTrack("Face", "Smile", {0.0f, 0.5f}));
        a.events = anmAnimEvents(new anmAnimEventsImpl);
        a.events.Get()->AnimEvents.Insert(new NoteEvent(0.25f, 1));
        // The list is tied to the Face/Smile pair, which is the second track of the asset and not
        // the bone track.
        a.events.Get()->AddTrackEvents(nullptr, Id("Face"), Id("Smile"));
        a.eventStorage = ESM_INTERNAL;
        // Written returns after its writer has been destroyed, so the bytes are complete before a
        // reader is put over them.
        const std::string bytes = anmtest::Written(mode, [&](stoChunkWriter& w) { EXPECT_EQ(a.Serialize(w), 0); });

        anmtest::Reading in(bytes, mode);
        anmAnimMaster back;
        ASSERT_EQ(back.Unserialize(in.reader), 0);
        EXPECT_STRCASEEQ(Describe(back).c_str(), "[KSRT Spine/][KEYF Face/Smile]");
        EXPECT_EQ(back.animFlag, 1);
        EXPECT_EQ(back.eventStorage, ESM_INTERNAL);
        ASSERT_TRUE(back.events.HasLists());
        EXPECT_EQ(back.events.Get()->AnimEvents.GetEventCount(), 1);
        // Index 0 is what the clock passes when it fires the animation's own events, so the first
        // list added for a track has index 1.
        EXPECT_EQ(back.events.Get()->FindEventTrack(Id("Face"), Id("Smile")), 1);
        EXPECT_EQ(back.trackMasters[0]->GetPriority(), 3u);

        // Instantiated: one track each, sharing the asset's events.
        anmAnimClock clock;
        ASSERT_EQ(clock.Bind(back), 0);
        ASSERT_EQ(clock.tracks.size(), 2u);
        // The first track decides: the bone track ends at 1.25, while the Face track behind it
        // ends at 0.5.
        EXPECT_EQ(clock.length, 1.25f);
        // The same pointer, not an equal copy: a clock bound to the asset works on the asset's own
        // event set.
        EXPECT_EQ(clock.events.Get(), back.events.Get());
        // The bone track has no list under its ids, so its lookup gives -1. The Face track below
        // finds index 1.
        EXPECT_EQ(static_cast<anmTrack<KeyframeSRT>&>(*clock.tracks[0]).eventIndex, -1);
        EXPECT_EQ(static_cast<anmTrack<KeyframeF>&>(*clock.tracks[1]).eventIndex, 1);
        EXPECT_EQ(clock.tracks[0]->GetPriority(), 3u);
    }
}

// Writes the 'ANIM' header of a version, then what `body` adds.
std::string Anim(uint32_t version, int mode, const std::function<void(stoChunkWriter&)>& body)
{
    // The body supplies what lies inside the chunk: a track count, a flag byte, then the entries,
    // and in version 4 the event storage mode at the end. A version 0 body with track codes has no
    // flag byte.
    return anmtest::Written(mode, [&](stoChunkWriter& w) {
        w.BeginChunk(anmTag("ANIM"), version);
        body(w);
        w.EndChunk();
    });
}

// Code and Word write the same thing, one uint32; the two names tell a reader of the cases which
// field is meant. The writer takes an address, hence the by-value parameters.
void Code(stoChunkWriter& w, uint32_t code) { w.WriteUint32(&code); }
void Word(stoChunkWriter& w, uint32_t value) { w.WriteUint32(&value); }
void Flag(stoChunkWriter& w, uint8_t value) { w.WriteByte(&value); }

// A legacy entry: rotations (and translations) of one bone.
void Legacy(stoChunkWriter& w, const char* tag, const char* bone, std::vector<float> times)
{
    const bool translation = std::string(tag) == "IRTR";
    // This word stands outside the chunk, in the place where the newer layouts have the code of
    // the track that follows.
    Word(w, 0xDEADBEEF);
    // Packs the four characters with the first in the highest byte, so "IROT" becomes 0x49524F54.
    // The tag must have at least four characters.
    w.BeginChunk((uint32_t(uint8_t(tag[0])) << 24) | (uint32_t(uint8_t(tag[1])) << 16) | (uint32_t(uint8_t(tag[2])) << 8) |
                     uint32_t(uint8_t(tag[3])),
                 0);
    w.WriteString(bone);
    Word(w, uint32_t(times.size()));
    std::vector<float> values;
    for (size_t i = 0; i < times.size(); ++i) {
        // Every rotation is the identity. A translation adds the key's index as x, so a test can
        // tell which of the written keys survived loading.
        values.insert(values.end(), {0.0f, 0.0f, 0.0f, 1.0f});
        if (translation)
            values.insert(values.end(), {float(i), 0.0f, 0.0f});
    }
    // Values for all keys come first, then all the times: four IRTR keys give 28 floats followed
    // by 4. With no keys, the count of 0 is written and both arrays are left out.
    if (!values.empty()) {
        w.WriteFloatArray(int(values.size()), values.data());
        w.WriteFloatArray(int(times.size()), times.data());
    }
    w.EndChunk();
}

TEST(AnimMaster, OlderVersionsAndTheLegacyLayout)
{
    // Must exist before the loads below, since it records just the reports raised during its
    // lifetime and answers them with "continue".
    anmtest::Reports reports;
    struct Case {
        const char* what;
        uint32_t version;
        std::function<void(stoChunkWriter&)> body;
        int result;
        const char* tracks;
        // The expected animFlag after loading. The loop presets it to 9, so 9 means that the load
        // left the flag alone.
        int flag;
    };
    const Case cases[] = {
        {"v3 keeps the flag", 3,
         [](stoChunkWriter& w) {
             Word(w, 1);
             Flag(w, 1);
             Code(w, anmTag("KEYF"));
             FloatTrack("a", "", {0, 1})->Serialize(w);
         },
         0, "[KEYF a/]", 1},
        {"v2 clears the flag", 2,
         [](stoChunkWriter& w) {
             // The same bytes as the version 3 case apart from the version number: the flag byte
             // is still present and must be consumed, but its value is discarded.
             Word(w, 1);
             Flag(w, 1);
             Code(w, anmTag("KEYF"));
             FloatTrack("a", "", {0, 1})->Serialize(w);
         },
         0, "[KEYF a/]", 0},
        {"v0 with its four codes", 0,
         [](stoChunkWriter& w) {
             // No flag byte follows the count here, which is why 9 is expected.
             Word(w, 3);
             Code(w, anmTag("KSRT"));
             BoneTrack("Spine")->Serialize(w);
             // Code 7 is not recognized: its track is passed over with a report and leaves no
             // slot. The track after it must still load, which shows that the reader stepped over
             // the whole chunk. Code 3 then loads as a KERT track.
             Code(w, 7);
             FloatTrack("skipped", "", {0, 1})->Serialize(w);
             Code(w, 3);
             anmTrackMaster<KeyframeRT> rt;
             rt.SetTrackId("Arm");
             rt.keys.push_back({{0, 0, 0, 1}, {0, 0, 0}, 0.0f});
             rt.Serialize(w);
         },
         0, "[KSRT Spine/][KERT Arm/]", 9},
        {"v0 in the legacy layout", 0,
         [](stoChunkWriter& w) {
             // The version is 0 again but a flag byte is present, so the loader has to tell the
             // two layouts apart by the data and not by the version.
             Word(w, 1);
             Flag(w, 5);
             Legacy(w, "IROT", "Head", {0.0f, 1.0f});
         },
         0, "[KEYR Head/]", 5},
        {"v1 legacy", 1,
         [](stoChunkWriter& w) {
             Word(w, 3);
             Flag(w, 2);
             Legacy(w, "IRTR", "Root", {0.0f, 0.5f, 0.5f, 1.0f});
             Legacy(w, "IROT", "Head", {0.1f, 0.2f});
             // An unknown legacy tag leaves a null entry. The load still succeeds because other
             // entries were recognized.
             Legacy(w, "IXYZ", "Tail", {0.0f});
         },
         0, "[KERT Root/][KEYR Head/][none]", 2},
        {"v1 without a known entry", 1,
         [](stoChunkWriter& w) {
             // With no recognized entry the load fails, yet the null slot and the flag stay in the
             // object: the flag precedes the entries and has already been stored.
             Word(w, 1);
             Flag(w, 2);
             Legacy(w, "IXYZ", "Tail", {0.0f});
         },
         -1, "[none]", 2},
        {"v4 with an unknown kind in the middle", 4,
         [](stoChunkWriter& w) {
             Word(w, 3);
             Flag(w, 0);
             Code(w, anmTag("KEYF"));
             FloatTrack("a", "", {0, 1})->Serialize(w);
             // The count is 3 but two tracks remain. Track "c" comes out intact only if the
             // unknown entry's chunk is skipped to its exact end.
             Code(w, anmTag("LISP"));
             FloatTrack("b", "", {0, 1})->Serialize(w);
             Code(w, anmTag("KEYF"));
             FloatTrack("c", "", {0, 2})->Serialize(w);
             // Version 4 closes with the event storage mode, which the older versions above do not
             // write.
             const int32_t none = ESM_NONE;
             w.WriteInt32(&none);
         },
         0, "[KEYF a/][KEYF c/]", 0},
    };
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " " << anmtest::ModeName(mode));
            // Without this, a report from an earlier case could satisfy the check below.
            reports.messages.clear();
            const std::string bytes = Anim(c.version, mode, c.body);
            anmtest::Reading in(bytes, mode);
            anmAnimMaster a;
            a.animFlag = 9;
            EXPECT_EQ(a.Unserialize(in.reader), c.result);
            EXPECT_STRCASEEQ(Describe(a).c_str(), c.tracks);
            EXPECT_EQ(a.animFlag, c.flag);
            // The cases that must report are picked by words in their description, so rewording
            // one can silently drop its check. "v1 without a known entry" does not match, as it
            // never contains "unknown" as one word.
            if (std::string(c.what).find("unknown") != std::string::npos ||
                std::string(c.what).find("four codes") != std::string::npos) {
                EXPECT_TRUE(reports.Saw("unrecognized target type"));
            }
        }
    }

    // Legacy keys go through AddKey: a repeated time is dropped, and keys
    // not starting at 0 are all refused.
    const std::string bytes = Anim(1, stoChunkBinary, [](stoChunkWriter& w) {
        Word(w, 2);
        Flag(w, 0);
        Legacy(w, "IRTR", "Root", {0.0f, 0.5f, 0.5f, 1.0f});
        Legacy(w, "IROT", "Head", {0.1f, 0.2f});
    });
    anmtest::Reading in(bytes, stoChunkBinary);
    anmAnimMaster a;
    ASSERT_EQ(a.Unserialize(in.reader), 0);
    // The cast is unchecked. It holds because an IRTR entry loads as a KeyframeRT track, as the
    // cases above establish.
    const auto& root = static_cast<anmTrackMaster<KeyframeRT>&>(*a.trackMasters[0]);
    // The x values written are 0, 1, 2, 3. The second key at 0.5 (x = 2) is dropped, so the first
    // one stays and the key at 1.0 moves up to index 2 with x = 3.
    ASSERT_EQ(root.keys.size(), 3u);
    EXPECT_EQ(root.keys[1].time, 0.5f);
    EXPECT_EQ(root.keys[1].translation.x, 1.0f);
    EXPECT_EQ(root.keys[2].translation.x, 3.0f);
    // The legacy entry stores no target type, so the loader has to set it.
    EXPECT_EQ(root.targetType, anmTargetSkeleton);
    // 0.1 is refused as a first key, which leaves the track empty, so 0.2 is a first key too and
    // is refused in turn. The track itself remains.
    EXPECT_TRUE(static_cast<anmTrackMaster<KeyframeR>&>(*a.trackMasters[1]).keys.empty());
}

TEST(AnimMaster, RefusalsAndErrors)
{
    anmtest::Reports reports;
    // The same track name with another parameter is fine; the same pair is not.
    anmAnimMaster a;
    a.AddTrackMaster(FloatTrack("Face", "Smile", {0, 1}));
    a.AddTrackMaster(FloatTrack("Face", "Frown", {0, 1}));
    EXPECT_FALSE(a.HasDuplicateTrack(0));
    std::string bytes = anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(a.Serialize(w), 0); });
    EXPECT_FALSE(bytes.empty());
    // The key times differ from those of the first track. Identity depends on the two ids alone,
    // so tracks 0 and 2 now count as duplicates of each other while 1 does not.
    a.AddTrackMaster(FloatTrack("Face", "Smile", {0, 2}));
    EXPECT_TRUE(a.HasDuplicateTrack(0));
    EXPECT_TRUE(a.HasDuplicateTrack(2));
    EXPECT_FALSE(a.HasDuplicateTrack(1));
    // The refusal has to come before anything is written: a partly written chunk would leave bytes
    // behind.
    bytes = anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(a.Serialize(w), -1); });
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(reports.Saw("Tracks with identical names (Face) are not allowed!"));

    // Events modes without their events write mode 0.
    anmAnimMaster b;
    b.eventStorage = ESM_INTERNAL;
    reports.messages.clear();
    bytes = anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { b.Serialize(w); });
    EXPECT_TRUE(reports.Saw("anmAnimMaster: ESM_INTERNAL mode specified with no anmAnimEventsImpl!"));
    b.eventStorage = ESM_EXTERNAL;
    bytes = anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { b.Serialize(w); });
    EXPECT_TRUE(reports.Saw("anmAnimMaster: ESM_EXTERNAL mode specified with Unbound anmAnimEvents!"));
    // The complete output is compared, so any event data written after the mode would fail the
    // test as well.
    const unsigned char want[] = {'M', 'I', 'N', 'A', 9, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The size is passed explicitly because the array contains zero bytes, at which a conversion
    // from a plain C string would stop.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(want), sizeof want));

    struct Case {
        std::string bytes;
        const char* report;
    };
    // Each case breaks one thing: the tag, the version, the count or the nested event set. The
    // count of 0x10000000 has a single flag byte behind it, so it must be checked against the data
    // that is left.
    const Case cases[] = {
        {anmtest::Written(stoChunkBinary, [](stoChunkWriter& w) { w.BeginChunk(anmTag("ANIX"), 4); w.EndChunk(); }),
         "Invalid TAG unserializing anmAnimMaster"},
        {Anim(5, stoChunkBinary, [](stoChunkWriter& w) { Word(w, 0); }),
         "Invalid chunk version unserializing anmAnimMaster"},
        {Anim(4, stoChunkBinary, [](stoChunkWriter& w) { Word(w, 0x10000000); Flag(w, 0); }),
         "exceeds the chunk's data"},
        // A broken internal event set fails the load.
        {Anim(4, stoChunkBinary,
              [](stoChunkWriter& w) {
                  Word(w, 0);
                  Flag(w, 0);
                  const int32_t internal = ESM_INTERNAL;
                  w.WriteInt32(&internal);
                  // The nested chunk is well formed but has a version the event set refuses. That
                  // failure must pass up through the asset's own result.
                  w.BeginChunk(anmTag("AEVT"), 2);
                  w.EndChunk();
              }),
         "Invalid chunk version unserializing anmAnimEventsImpl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        reports.messages.clear();
        anmtest::Reading in(c.bytes, stoChunkBinary);
        anmAnimMaster m;
        EXPECT_EQ(m.Unserialize(in.reader), -1);
        EXPECT_TRUE(reports.Saw(c.report));
    }
}

TEST(AnimMaster, FallbackIsAnEmptyAnimation)
{
    anmtest::Reports reports;
    const assId id("walk.anim");
    struct Case {
        // Reasons 1 and 2 have a report of their own; 3 yields the same empty animation without a
        // word.
        int reason;
        const char* report;
    };
    const Case cases[] = {
        {1, "Animating assId[STR: walk.anim] not found. Using default fallback"},
        {2, "Error encountered loading animation assId[STR: walk.anim]. Using default fallback"},
        {3, nullptr},
    };
    for (const Case& c : cases) {
        reports.messages.clear();
        // The caller owns the fallback, hence the unique_ptr.
        std::unique_ptr<anmAnimMaster> a(anmAnimMaster::CreateFallback(id, c.reason));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->trackMasters.empty());
        EXPECT_FALSE(a->events.HasLists());
        if (c.report) {
            ASSERT_EQ(reports.messages.size(), 1u) << c.reason;
            EXPECT_EQ(reports.messages[0], c.report);
        } else {
            EXPECT_TRUE(reports.messages.empty());
        }
        // Made after the messages have been checked, because it may raise a report of its own. The
        // clear at the top of the loop discards that before the next reason.
        std::unique_ptr<anmAnimEventsMaster> e(anmAnimEventsMaster::CreateFallback(id, c.reason));
        ASSERT_NE(e, nullptr);
    }
    reports.messages.clear();
    delete anmAnimEventsMaster::CreateFallback(id, 2);
    // Comparing the whole list also proves that exactly one report was raised.
    EXPECT_EQ(reports.messages,
              (std::vector<std::string>{
                  "Error encountered loading animation event assId[STR: walk.anim]. Using default fallback"}));
}

// Animations and events assets served from memory by a manager of their own.
class AnimAssets : public testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        NoteEvent::Register();
        manager = std::make_unique<assManager>();
        // Held by a plain pointer: the resolver passes to the manager in Serve, and the fixture
        // never deletes it itself. Each test should therefore call Serve once.
        resolver = new asstest::BytesResolver(&journal);
        anmRegisterFallbacks(*manager);
    }
    void TearDown() override
    {
        // Pending loads still use the resolver and the manager, so they must finish before either
        // goes away.
        assAsyncLoadManager::Instance().CompleteAll();
        manager->DeleteResolvers();
        manager.reset();
    }
    void Serve(std::map<std::string, std::string> files)
    {
        // The files are filled in before the resolver is added, so the manager never sees it
        // without them.
        resolver->files = std::move(files);
        manager->AddResolver(resolver);
    }
    static std::string AsFile(const std::function<void(stoChunkWriter&)>& write)
    {
        // Served assets are read as files and need the file header, unlike the bare streams read
        // through anmtest::Reading.
        return anmtest::Written(stoChunkBinary, write, true);
    }

    // Must outlive the resolver, which holds its address. Its gate lets a test stop the loader
    // inside a read.
    asstest::Journal journal;
    std::unique_ptr<assManager> manager;
    asstest::BytesResolver* resolver = nullptr;
};

TEST_F(AnimAssets, ExternalEventsAreBoundByName)
{
    anmAnimEvents set(new anmAnimEventsImpl);
    set.Get()->AnimEvents.Insert(new NoteEvent(0.5f, 3));
    const std::string events = AsFile([&](stoChunkWriter& w) { set.Write(w); });
    Serve({{"walk.aevt", events}});

    anmAnimMaster a;
    a.AddTrackMaster(FloatTrack("a", "", {0, 1}));
    // The set is usable as soon as this returns 0; the test waits for nothing before looking at
    // its events.
    ASSERT_EQ(a.events.BindExternal(assId("walk.aevt")), 0);
    a.eventStorage = ESM_EXTERNAL;
    ASSERT_TRUE(a.events.HasLists());
    EXPECT_EQ(a.events.Get()->AnimEvents.GetEventCount(), 1);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(anmtest::ModeName(mode));
        const std::string bytes = anmtest::Written(mode, [&](stoChunkWriter& w) { EXPECT_EQ(a.Serialize(w), 0); });
        anmtest::Reading in(bytes, mode);
        anmAnimMaster back;
        ASSERT_EQ(back.Unserialize(in.reader), 0);
        EXPECT_EQ(back.eventStorage, ESM_EXTERNAL);
        EXPECT_EQ(back.events.GetAssetId(), assId("walk.aevt"));
        // One set, shared through the asset.
        EXPECT_EQ(back.events.Get(), a.events.Get());
    }

    // Assigned on, the asset and the set go along; a released source leaves
    // the copy's set alive.
    {
        // The source is bound separately and released while the copy still lives, so the copy has
        // to hold the asset in its own right.
        anmAnimMaster source;
        source.events.BindExternal(assId("walk.aevt"));
        anmAnimEvents copy;
        source.events.AssignTo(copy);
        source.events.Release();
        ASSERT_TRUE(copy.HasLists());
        EXPECT_EQ(copy.GetAssetId(), assId("walk.aevt"));
        EXPECT_EQ(copy.Get()->AnimEvents.GetEventCount(), 1);
    }

    // An events asset that is missing binds its empty fallback: no set.
    anmtest::Reports reports;
    anmAnimEvents missing;
    // The result is -1 although a fallback exists: an empty events asset has no set to hand over.
    EXPECT_EQ(missing.BindExternal(assId("gone.aevt")), -1);
    EXPECT_FALSE(missing.HasLists());
}

TEST_F(AnimAssets, ClockBindsWhenTheLoadEnds)
{
    anmAnimMaster a;
    a.AddTrackMaster(FloatTrack("a", "", {0, 2}));
    const std::string file = AsFile([&](stoChunkWriter& w) { a.Serialize(w); });
    // Both good names carry the same bytes. The second exists so that a later load is not answered
    // by the copy of "walk.anim" already in memory.
    Serve({{"walk.anim", file}, {"run.anim", file}, {"bad.anim", "junk"}});

    // Held in the loader's read: still pending, so not bound yet.
    journal.gateClosed = true;
    auto clock = std::make_unique<anmAnimClock>();
    // 0 means that the load was accepted, not that the clock is bound.
    EXPECT_EQ(clock->LoadAnimation(assId("walk.anim")), 0);
    ASSERT_TRUE(asstest::WaitFor([&] { return journal.inGate.load(); }));
    EXPECT_FALSE(clock->IsBound());
    EXPECT_FALSE(clock->TryBind());
    // False while the load is pending, as there is nothing to bind yet. It turns true once the
    // animation is ready and the clock has not taken it up, as with "lost.anim" below.
    EXPECT_FALSE(clock->NeedsBind());
    journal.gateClosed = false;
    // The loader finishing is not enough: the clock is bound from the callback, which runs in the
    // Update call that follows.
    ASSERT_TRUE(asstest::WaitFor([&] { return !clock->animation.Base().IsPending(); }));
    // The frame's update runs the callback, which binds.
    assAsyncLoadManager::Instance().Update();
    ASSERT_TRUE(clock->IsBound());
    EXPECT_FALSE(clock->NeedsBind());
    EXPECT_EQ(clock->length, 2.0f);
    ASSERT_NE(clock->master, nullptr);
    EXPECT_EQ(clock->tracks.size(), 1u);

    // Already loaded: bound at once.
    auto other = std::make_unique<anmAnimClock>();
    other->LoadAnimation(assId("walk.anim"));
    EXPECT_TRUE(other->IsBound());
    // A clock destroyed while its load is pending leaves no callback behind
    // (the manager's update would otherwise reach the freed clock).
    journal.gateClosed = true;
    // Loading another animation drops the current binding at once, before the new one has arrived.
    other->LoadAnimation(assId("run.anim"));
    EXPECT_FALSE(other->IsBound());
    // Waits until the loader is really inside the read, so that the clock is destroyed in the
    // middle of a load and not before it starts.
    ASSERT_TRUE(asstest::WaitFor([&] { return journal.inGate.load(); }));
    other.reset();
    // The gate has to open before CompleteAll, which would otherwise wait for a read that cannot
    // end.
    journal.gateClosed = false;
    assAsyncLoadManager::Instance().CompleteAll();
    EXPECT_TRUE(assAsyncLoadManager::Instance().IsEmpty());

    // A file that fails to read plays the empty fallback.
    anmtest::Reports reports;
    anmAnimClock broken;
    EXPECT_EQ(broken.LoadAnimation(assId("bad.anim")), 0);
    assAsyncLoadManager::Instance().CompleteAll();
    // The fallback counts as a successful bind. It has no tracks, which is why the length is 0.
    EXPECT_EQ(broken.BindNow(), 0);
    EXPECT_TRUE(broken.IsBound());
    EXPECT_TRUE(broken.tracks.empty());
    EXPECT_EQ(broken.length, 0.0f);
    EXPECT_TRUE(reports.Saw("Error encountered loading animation"));

    // An id nothing serves binds the missing-asset fallback; unbinding lets go.
    anmAnimClock lost;
    // Binds the handle directly instead of calling LoadAnimation, so the clock itself stays
    // unbound until BindNow.
    ASSERT_EQ(lost.animation.Bind(assId("lost.anim")), 1);
    EXPECT_TRUE(lost.NeedsBind());
    EXPECT_EQ(lost.BindNow(), 0);
    EXPECT_TRUE(lost.IsBound());
    EXPECT_TRUE(reports.Saw("Animating assId[STR: lost.anim] not found. Using default fallback"));
    // Unbind releases the animation handle as well as the tracks, so NeedsBind becomes false
    // rather than asking for the same asset again.
    lost.Unbind();
    EXPECT_FALSE(lost.animation.Base().IsBound());
    EXPECT_EQ(lost.master, nullptr);
    EXPECT_FALSE(lost.NeedsBind());
    // Unbound handles: nothing to bind, nothing to lock.
    EXPECT_FALSE(lost.TryBind());
    EXPECT_EQ(lost.BindNow(), -1);
}

}  // namespace
