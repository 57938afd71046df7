// The audio event ('SND ') and its product over the real audio manager on
// the sound layer's loopback device: its chunk against the stored layout,
// the random pick, the cache walk, and sounds that play where their body
// is, follow it, end with it or fade out when stopped.
#include "../audio/audio_fixture.h"
#include "sfx_test_support.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxaudioevent.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/mss_media.h"
#include "support/report_capture.h"

#include "../../../lumarc/animation/anim_test_support.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using audiotest::AudioHandle;
using Morvane::Audio3D;
using Morvane::AudioBase;
using Morvane::SceneBody;
using Morvane::SfxAudioEvent;
using Morvane::SfxAudioProduct;
using Morvane::SfxPackage;

std::string Chunk(const std::function<void(stoChunkWriter&)>& write, int mode = stoChunkBinary)
{
    return sfxtest::Chunks(mode, write);
}

std::unique_ptr<SfxAudioEvent> ReadAudio(const std::string& bytes) { return sfxtest::ReadEvent<SfxAudioEvent>(bytes); }

std::string WrittenAudio(const SfxAudioEvent& event, int mode = stoChunkBinary)
{
    return Chunk([&](stoChunkWriter& w) { EXPECT_EQ(event.Serialize(w), 0); }, mode);
}

// The chunk's head as every version stores it: marker 9, the sounds, the
// location 1 and the volume 0.5.
void Head(stoChunkWriter& w, uint32_t version, const std::vector<std::string>& sounds)
{
    w.BeginChunk(SfxAudioEvent::kTag, version);
    const uint8_t marker = 9, count = uint8_t(sounds.size()), location = 1;
    const float volume = 0.5f;
    w.WriteByte(&marker);
    w.WriteByte(&count);
    for (const std::string& s : sounds)
        assId(s).Serialize(w);
    w.WriteByte(&location);
    w.WriteFloat(&volume);
}

class AudioEventTest : public audiotest::AudioFixture {
protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        assSetAsyncLoading(false);
        Morvane::g_MersenneTwister.Seed(4357u);
        // 0.1 s and 4 s at half scale.
        WriteSound("short.wav", msstest::ConstantMono16(4410, 16384));
        WriteSound("long.wav", msstest::ConstantMono16(audiotest::kRate * 4, 16384));
    }
    void TearDown() override
    {
        packages.clear();
        for (SceneBody* body : bodies) {
            if (!body->IsDestroyed())
                body->Destroy();
            body->Release();
        }
        bodies.clear();
        AudioFixture::TearDown();
    }
    SceneBody* Body(const matVector3& at = matVector3(0.0f, 0.0f, 0.0f))
    {
        auto* body = new SceneBody;
        body->Acquire();
        body->Acquire();
        body->SetGfxBody(new sfxtest::RootedBody);
        body->GetGfxBody()->EditTransform(~0u).SetPosition(at);
        bodies.push_back(body);
        return body;
    }
    // The event fired once on the body; the package is kept by the case.
    SfxPackage* Fired(SfxAudioEvent* event, SceneBody* body)
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, {event});
        package->SetPrimaryTarget(body, 0, nullptr);
        package->Start(false);
        package->OnMarker(0);
        packages.push_back(package);
        return package.Get();
    }
    static SfxAudioProduct* Product(SfxPackage* package)
    {
        return package->GetProducts().empty() ? nullptr
                                               : dynamic_cast<SfxAudioProduct*>(package->GetProducts()[0]);
    }
    // The rendered level of the next 50 ms, the audio serviced first.
    double Level()
    {
        const std::vector<float> out = Frame(50);
        double peak = 0;
        for (float s : out)
            peak = std::max(peak, double(std::fabs(s)));
        return peak;
    }

    mvtest::ReportCapture engineReports;
    Morvane::SfxManager sfx;
    Morvane::WorldSceneManager world;
    std::vector<SceneBody*> bodies;
    std::vector<utlRefHandle<SfxPackage>> packages;
};

TEST_F(AudioEventTest, ChunksOfEveryVersionKeepTheDefaultsOfWhatTheyLack)
{
    // Version 2: the head only.
    auto v2 = ReadAudio(Chunk([](stoChunkWriter& w) {
        Head(w, 2, {"a.wav", "b.wav"});
        w.EndChunk();
    }));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->GetMarker(), 9u);
    ASSERT_EQ(v2->GetSounds().size(), 2u);
    EXPECT_STREQ(v2->GetSounds()[1].GetNameText(), "b.wav");
    EXPECT_EQ(v2->location, 1);
    EXPECT_FLOAT_EQ(v2->volume, 0.5f);
    EXPECT_FALSE(v2->looping);
    EXPECT_EQ(v2->priority, 3);
    // Version 4: looping (any non-zero byte) and the priority; the rest as
    // made.
    auto v4 = ReadAudio(Chunk([](stoChunkWriter& w) {
        Head(w, 4, {"a.wav"});
        const uint8_t looping = 7, priority = 1;
        w.WriteByte(&looping);
        w.WriteByte(&priority);
        w.EndChunk();
    }));
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->looping);
    EXPECT_EQ(v4->priority, 1);
    EXPECT_EQ(v4->minDistance, 6);
    EXPECT_EQ(v4->maxDistance, 50);
    EXPECT_EQ(v4->audioId, 0);
    EXPECT_EQ(v4->soundPoint, 0);
    EXPECT_EQ(v4->hardpoint, 0);
    EXPECT_TRUE(v4->fadeOutOnStop);
    EXPECT_FLOAT_EQ(v4->fadeOutTime, 1000.0f);

    // Version 8 as written: the distances only when they are not 6 and 50.
    const auto v8 = [](int32_t minimum, int32_t maximum) {
        return Chunk([&](stoChunkWriter& w) {
            Head(w, 8, {"a.wav"});
            const uint8_t looping = 1, priority = 2, soundPoint = 5, hardpoint = 0, fade = 0;
            w.WriteByte(&looping);
            w.WriteByte(&priority);
            const uint8_t distances = minimum == 6 && maximum == 50 ? 0 : 1;
            w.WriteByte(&distances);
            if (distances) {
                w.WriteInt32(&minimum);
                w.WriteInt32(&maximum);
            }
            const int32_t audioId = 0;
            const float fadeTime = 250.0f;
            w.WriteInt32(&audioId);
            w.WriteByte(&soundPoint);
            w.WriteByte(&hardpoint);
            w.WriteByte(&fade);
            w.WriteFloat(&fadeTime);
            w.EndChunk();
        });
    };
    for (const auto& [minimum, maximum] : {std::pair{6, 50}, std::pair{6, 51}}) {
        SCOPED_TRACE(maximum);
        const std::string stored = v8(minimum, maximum);
        auto read = ReadAudio(stored);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->maxDistance, maximum);
        EXPECT_EQ(read->soundPoint, 5);
        EXPECT_FALSE(read->fadeOutOnStop);
        EXPECT_EQ(WrittenAudio(*read), stored);
        auto fromText = ReadAudio(WrittenAudio(*read, stoChunkText));
        ASSERT_TRUE(fromText);
        EXPECT_EQ(WrittenAudio(*fromText), stored);
    }
    EXPECT_LT(v8(6, 50).size(), v8(6, 51).size());

    for (const uint32_t version : {1u, 9u}) {
        engineReports.messages.clear();
        EXPECT_EQ(ReadAudio(Chunk([&](stoChunkWriter& w) {
                      Head(w, version, {});
                      w.EndChunk();
                  })),
                  nullptr);
        EXPECT_EQ(engineReports.messages,
                  std::vector<std::string>{"Failure unserializing SfxAudioEvent. Unknown version '" +
                                           std::to_string(version) + "'"});
    }

    // The count is one byte: a 256th sound is refused where it is added.
    SfxAudioEvent many;
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(many.AddSound(assId("s" + std::to_string(i) + ".wav")));
    EXPECT_FALSE(many.AddSound(assId("one-too-many.wav")));
    auto back = ReadAudio(WrittenAudio(many));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetSounds().size(), 255u);
}

TEST_F(AudioEventTest, CachingWithoutAnAudioManagerWarnsAndWithOneLoadsEverySound)
{
    SfxAudioEvent event;
    event.AddSound(assId("short.wav"));
    event.AddSound(assId("long.wav"));
    event.CacheAssets();
    EXPECT_TRUE(Logged("SfxAudioEvent unable to cache assets. AudioManager not initialized.", Morvane::LEVEL_WARNING));

    Start();
    Category(1, 0, 8, true);
    Set(10, 1, false);
    Member(10, 1, "short.wav");
    Member(10, 2, "long.wav");
    event.ClearSounds();
    event.AddSound(assId("short.wav"));
    event.audioId = 10;
    const size_t before = manager->GetCacheEntryCount();
    event.CacheAssets();
    // The listed sound and both members of the set (one of them the same).
    EXPECT_EQ(manager->GetCacheEntryCount(), before + 2);
}

TEST_F(AudioEventTest, APickedSoundPlaysWhereItsBodyIsFollowsItAndEndsWhenDone)
{
    Start();
    // Three sounds: each draw is the high word of r x 3.
    {
        auto* three = new SfxAudioEvent;
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            three->AddSound(assId(name));
        Morvane::MersenneTwister twin;
        twin.Seed(4357u);
        int counts[3] = {};
        for (int i = 0; i < 3000; ++i) {
            const uint32_t expected = uint32_t((uint64_t(twin.Next()) * 3u) >> 32);
            const size_t picked = three->PickSound();
            EXPECT_EQ(picked, expected);
            ++counts[picked];
        }
        for (int c : counts)
            EXPECT_NEAR(c, 1000, 100);
        delete three;
    }

    auto* event = new SfxAudioEvent;
    event->AddSound(assId("short.wav"));
    SceneBody* body = Body(matVector3(1.0f, 0.0f, 2.0f));
    SfxPackage* package = Fired(event, body);
    SfxAudioProduct* product = Product(package);
    ASSERT_NE(product, nullptr);
    auto* placed = dynamic_cast<Audio3D*>(product->GetAudio());
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->GetWorldPosition()[0], 1.0f);
    EXPECT_EQ(placed->GetWorldPosition()[2], 2.0f);
    Frame(1);
    EXPECT_GT(Level(), 0.1);
    // The sound follows its body from the next update.
    body->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(3.0f, 0.0f, 2.0f));
    package->Update(16);
    EXPECT_EQ(placed->GetWorldPosition()[0], 3.0f);
    // 0.1 s later the sound is done and the product with it.
    for (int i = 0; i < 20 && !package->GetProducts().empty(); ++i) {
        Frame(20);
        package->Update(20);
    }
    EXPECT_TRUE(package->GetProducts().empty());
}

TEST_F(AudioEventTest, RequestsLoopsStopsReplacedBodiesAndNoManager)
{
    // No audio manager: no sound, no product.
    auto* early = new SfxAudioEvent;
    early->AddSound(assId("long.wav"));
    EXPECT_TRUE(Fired(early, Body())->GetProducts().empty());

    Start();
    Category(1, 0, 8, true);
    Set(10, 1, true);
    Member(10, 1, "long.wav");
    // An audio id plays its request; looping, it lives until stopped.
    auto* request = new SfxAudioEvent;
    request->audioId = 10;
    SceneBody* body = Body();
    SfxPackage* package = Fired(request, body);
    SfxAudioProduct* product = Product(package);
    ASSERT_NE(product, nullptr);
    utlRefHandle<AudioBase> sound(product->GetAudio());
    for (int i = 0; i < 10; ++i) {
        Frame(20);
        package->Update(20);
    }
    EXPECT_EQ(sound->GetState(), AudioBase::Playing);
    ASSERT_FALSE(package->GetProducts().empty());
    // A replaced body is followed.
    SceneBody* other = Body(matVector3(5.0f, 0.0f, 0.0f));
    package->OnBodyReplaced(body->GetGfxBody(), other->GetGfxBody());
    EXPECT_EQ(product->GetBody(), other->GetGfxBody());
    package->Update(20);
    EXPECT_EQ(static_cast<Audio3D*>(sound.Get())->GetWorldPosition()[0], 5.0f);
    // Stopped: the sound fades out over the event's 1000 ms.
    package->Stop(0, false);
    package->Update(20);
    EXPECT_TRUE(package->GetProducts().empty());
    EXPECT_EQ(sound->GetState(), AudioBase::Playing);
    EXPECT_GT(Level(), 0.05);
    for (int i = 0; i < 60; ++i)
        Frame(20);
    EXPECT_LT(Level(), 1e-3);

    // The body removed: the product ends at once, without fade when asked.
    auto* abrupt = new SfxAudioEvent;
    abrupt->AddSound(assId("long.wav"));
    abrupt->fadeOutOnStop = false;
    SceneBody* third = Body();
    SfxPackage* last = Fired(abrupt, third);
    ASSERT_NE(Product(last), nullptr);
    last->OnBodyRemoved(third->GetGfxBody());
    last->Update(20);
    EXPECT_TRUE(last->GetProducts().empty());
}

}  // namespace
