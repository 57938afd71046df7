#pragma once
// Recording event and product kinds under test tags, a journal they write
// to, and a fixture with the asset manager over an in-memory resolver, the
// special-effect manager and scene bodies with engine bodies.
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"
#include "support/asset_test_support.h"
#include "support/game_reports.h"
#include "support/report_capture.h"

#include "../../../lumarc/animation/anim_test_support.h"
#include "../../../shared/mv/util/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sfxtest {

using Morvane::SceneBody;
using Morvane::SfxEvent;
using Morvane::SfxPackage;
using Morvane::SfxProduct;
using Morvane::SfxTime;

constexpr uint32_t kRecordTag = assFourCC('T', 'R', 'E', 'C');

// What the recording kinds did, in order.
inline std::vector<std::string>& Journal()
{
    static std::vector<std::string> journal;
    return journal;
}
inline int& ProductsDeleted()
{
    static int count = 0;
    return count;
}

class RecordingProduct : public SfxProduct {
public:
    explicit RecordingProduct(std::string name) : name(std::move(name)) {}
    ~RecordingProduct() override
    {
        ++ProductsDeleted();
        Journal().push_back(name + " deleted");
    }
    const char* GetTypeName() const override { return "RecordingProduct"; }
    void Update(const SfxTime& time) override
    {
        Journal().push_back(name + " update " + std::to_string(time.time_ms) + " " + std::to_string(time.delta_ms));
        if (updatesLeft > 0 && --updatesLeft == 0)
            m_alive = false;
        if (onUpdate)
            onUpdate();
    }
    void Stop(int32_t time_ms, int32_t fade_ms) override
    {
        Journal().push_back(name + " stop " + std::to_string(time_ms) + " " + std::to_string(fade_ms));
        if (fade_ms == 0 || !fades)
            m_alive = false;
    }
    void OnBodyRemoved(gfxBodyBase* body) override
    {
        removed.push_back(body);
        Journal().push_back(name + " removed");
    }
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override
    {
        replaced.emplace_back(oldBody, newBody);
    }
    void OnMarker(uint32_t marker) override { Journal().push_back(name + " marker " + std::to_string(marker)); }

    std::string name;
    int updatesLeft = -1;  // dies after this many updates; -1 never
    bool fades = true;
    std::function<void()> onUpdate;
    std::vector<gfxBodyBase*> removed;
    std::vector<std::pair<gfxBody*, gfxBody*>> replaced;
};

// Records its triggers; a product of its own when asked. The chunk is the
// marker byte and a name; the name "fail" makes the read fail with -3, and
// a name read that starts with '*' asks for products.
class RecordingEvent : public SfxEvent {
public:
    RecordingEvent() : SfxEvent(kRecordTag) {}
    RecordingEvent(std::string name, uint32_t marker, bool makesProduct = false)
        : SfxEvent(kRecordTag), name(std::move(name)), makesProduct(makesProduct)
    {
        m_marker = marker;
    }
    int Unserialize(stoChunkReader& reader) override
    {
        stoChunkReaderScope scope(reader);
        if (!scope.Succeeded())
            return -1;
        m_tag = scope.GetTag();
        uint8_t marker = 0;
        if (reader.ReadByte(&marker) < 0 || reader.ReadString(name) < 0)
            return -1;
        m_marker = marker;
        makesProduct = !name.empty() && name[0] == '*';
        return name == "fail" ? -3 : 0;
    }
    int Serialize(stoChunkWriter& writer) const override
    {
        if (failWrite)
            return -7;
        writer.BeginChunk(m_tag, 1);
        const uint8_t marker = uint8_t(m_marker);
        writer.WriteByte(&marker);
        writer.WriteString(name);
        writer.EndChunk();
        return 0;
    }
    void Trigger(SfxPackage* package) override
    {
        Journal().push_back(name + " fired");
        if (onTrigger)
            onTrigger(package);
        if (makesProduct) {
            auto* product = new RecordingProduct(name + ".p");
            lastProduct = product;
            package->AddProduct(product);
        }
    }
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    std::string name;
    bool makesProduct = false;
    bool failWrite = false;
    RecordingProduct* lastProduct = nullptr;
    std::function<void(SfxPackage*)> onTrigger;
};

inline void RegisterRecording()
{
    SfxEvent::RegisterCreator(kRecordTag, &Morvane::CreateSfxEvent<RecordingEvent>);
}

inline std::string Chunks(int mode, const std::function<void(stoChunkWriter&)>& write)
{
    return anmtest::Written(mode, write, true);
}

// An event of kind T read from a chunk in either form; null when the read
// fails.
template <class T>
std::unique_ptr<T> ReadEvent(const std::string& bytes)
{
    auto event = std::make_unique<T>();
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    if (event->Unserialize(reader) != 0)
        return nullptr;
    return event;
}

class World : public Morvane::WorldSceneManager {};

// A body whose root bone stands at the body's own place, as a character's
// skeleton would put it, for effects anchored on a body's root.
class RootedBody : public gfxBody {
public:
    int GetBoneTransform(int index, matTransform& out) override
    {
        if (index != 0)
            return -1;
        out = GetTransform();
        return 0;
    }
};

// Every log record while it lives ("LEVEL function: message"); the log is
// left as it was found.
class Logged {
public:
    Logged()
    {
        Reset();
        Morvane::InstallLogSink(new CaptureSink(events));
    }
    ~Logged() { Reset(); }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> out;
        for (const Morvane::LogRecord& r : events.Records())
            out.push_back(std::to_string(r.level) + " " + r.function + ": " + r.message);
        return out;
    }
    static void Reset()
    {
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::SetRepeatSuppression(false, 3);
    }
    SinkEvents events;
};

class SfxTest : public testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        Morvane::g_MersenneTwister.Seed(4357u);
        Journal().clear();
        ProductsDeleted() = 0;
        assets = std::make_unique<assManager>();
        resolver = new asstest::BytesResolver(&journal);
        assets->AddResolver(resolver);
        sfx = std::make_unique<Morvane::SfxManager>();
        RegisterRecording();
    }
    void TearDown() override
    {
        journal.gateClosed = false;
        assAsyncLoadManager::Instance().CompleteAll();
        for (SceneBody* body : bodies) {
            if (!body->IsDestroyed())
                body->Destroy();
            body->Release();
        }
        bodies.clear();
        sfx.reset();
        assets->DeleteResolvers();
        assets.reset();
    }
    // A scene body with an engine body, held by the case.
    SceneBody* Body()
    {
        auto* body = new SceneBody;
        body->Acquire();
        body->Acquire();
        body->SetGfxBody(new gfxBody);
        bodies.push_back(body);
        return body;
    }
    // A package asset of these events under name.
    void AddPackage(const std::string& name, const std::vector<SfxEvent*>& events)
    {
        Morvane::SfxPackageMaster master;
        for (SfxEvent* event : events)
            master.AddEvent(event);
        resolver->files[name] = Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(master.Serialize(w), 0); });
    }
    // A running package of the events on the body.
    utlRefHandle<SfxPackage> Started(const std::vector<SfxEvent*>& events, SceneBody* body, bool start = true)
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, events);
        package->SetPrimaryTarget(body, 0, nullptr);
        if (start)
            package->Start(false);
        return package;
    }
    static void Loaded() { assAsyncLoadManager::Instance().CompleteAll(); }

    mvtest::ReportCapture engineReports;
    mvtest::GameReports clientReports;
    asstest::Journal journal;
    std::unique_ptr<assManager> assets;
    asstest::BytesResolver* resolver = nullptr;
    std::unique_ptr<Morvane::SfxManager> sfx;
    World world;
    std::vector<SceneBody*> bodies;
};

}  // namespace sfxtest
