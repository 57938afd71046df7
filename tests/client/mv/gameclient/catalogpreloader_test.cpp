// Catalog preloading from the game client: animations held through typed
// handles by the client's own preloader handler, the texture types left
// out, and the answers and log lines of preloading and releasing catalogs.
#include "client/mv/gameclient/catalogpreloader.h"
#include "client/mv/gameclient/gameclientscript.h"

#include "support/python_test_support.h"

#include "support/asset_test_support.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPreloader.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using asstest::CatalogChunk;
using asstest::WaitFor;
using Morvane::AnimationPreloader;

// Counts every lookup, found or not.
class CountingResolver : public asstest::BytesResolver {
public:
    using BytesResolver::BytesResolver;
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++lookups[id.GetNameText()];
        }
        return BytesResolver::CreateBlock(id, meta, context, flags);
    }
    int Lookups(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        return lookups[name];
    }
    std::mutex lock;
    std::map<std::string, int> lookups;
};

// The log lines seen; the preloader's worker logs too, so every access locks.
class LogLines {
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }
    std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class Sink : public Morvane::LogBase {
public:
    explicit Sink(LogLines* lines) : m_lines(lines) {}
    void Write(const Morvane::LogRecord& record) override { m_lines->Add(record.message); }

private:
    LogLines* m_lines;
};

class CatalogPreloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        ASSERT_TRUE(Morvane::InstallLogSink(new Sink(&lines)));
        manager = std::make_unique<assManager>();
        resolver = new CountingResolver(&journal);
        resolver->files = {{"walk.anm", "walk"}, {"rock.geo", "rock"}, {"sky.tga", "sky"}};
        Catalog("walk.ctl", {"walk.anm", "walk.anm", "rock.geo"});
        Catalog("ghost.ctl", {"ghost.anm"});
        Catalog("ghost2.ctl", {"ghost.anm", "rock.geo"});
        Catalog("unused.ctl", {"rock.geo"});
        manager->AddResolver(resolver);
        Morvane::ExcludePreloadTypes();
        Morvane::RegisterAnimationPreloader();
    }
    void TearDown() override
    {
        // The client's shutdown empties the handler before the manager goes.
        AnimationPreloader::Instance().ReleaseAll();
        manager->GetPreloader()->SetTypeHandler(assFourCC('A', 'N', 'I', 'M'), nullptr);
        // The preloader's thread may still be resolving a job through the
        // resolvers: it ends before they go.
        manager->StopLoaders();
        manager->DeleteResolvers();
        manager.reset();
        Morvane::UninstallLogSink();
    }
    void Catalog(const std::string& name, const std::vector<std::string>& ids)
    {
        CatalogChunk chunk;
        for (const std::string& id : ids)
            chunk.counts.emplace_back(assId(id), 1);
        resolver->files[name] = chunk.Bytes();
    }
    bool Saw(const std::string& text)
    {
        for (const std::string& l : lines.Snapshot())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    asstest::Journal journal;
    std::unique_ptr<assManager> manager;
    CountingResolver* resolver = nullptr;
    LogLines lines;
};

TEST_F(CatalogPreloadTest, AnAnimationListedTwiceIsBoundOnceAndReleasedWithItsCatalog)
{
    AnimationPreloader& animations = AnimationPreloader::Instance();
    ASSERT_TRUE(Morvane::PreloadCatalog(assId("walk.ctl")));
    ASSERT_TRUE(WaitFor([&] { return animations.Find(assId("walk.anm")) != nullptr; }));
    AnimationPreloader::Handle* handle = animations.Find(assId("walk.anm"));
    EXPECT_TRUE(handle->Base().IsBound());
    EXPECT_EQ(manager->GetReferenceCount(assId("walk.anm")), 1);  // one handle
    EXPECT_FALSE(animations.Has(assId("rock.geo")));              // other types go the generic way

    ASSERT_TRUE(Morvane::ReleaseCatalog(assId("walk.ctl")));
    ASSERT_TRUE(WaitFor([&] { return !animations.Has(assId("walk.anm")); }));
    EXPECT_EQ(manager->GetReferenceCount(assId("walk.anm")), 0);
    EXPECT_TRUE(lines.Snapshot().empty());
}

TEST_F(CatalogPreloadTest, AnAnimationThatCannotBeBoundIsRememberedUntilReleased)
{
    AnimationPreloader& animations = AnimationPreloader::Instance();
    ASSERT_TRUE(Morvane::PreloadCatalog(assId("ghost.ctl")));
    ASSERT_TRUE(WaitFor([&] { return animations.Has(assId("ghost.anm")); }));
    EXPECT_EQ(animations.Find(assId("ghost.anm")), nullptr);
    const int tries = resolver->Lookups("ghost.anm");
    EXPECT_GE(tries, 1);

    // Another catalog with it: the remembered failure is not tried again.
    ASSERT_TRUE(Morvane::PreloadCatalog(assId("ghost2.ctl")));
    assPreloader::CatalogHandle second;
    ASSERT_EQ(second.Bind(assId("ghost2.ctl")), 0);
    ASSERT_NE(second.Lock(), nullptr);
    assCatalog* catalog = second.Get()->GetCatalog();
    ASSERT_TRUE(WaitFor([&] { return manager->GetPreloader()->GetJobState(catalog) == 3; }));
    EXPECT_EQ(resolver->Lookups("ghost.anm"), tries);

    second.Release();
    animations.Release(assId("ghost.anm"));
    EXPECT_FALSE(animations.Has(assId("ghost.anm")));
    EXPECT_TRUE(animations.Preload(assId("ghost.anm")));  // tried afresh
    EXPECT_GT(resolver->Lookups("ghost.anm"), tries);
}

// The handler runs on the preloader's worker: it binds and queues, and
// only the main thread's update loads and finishes the animation, whether
// loading is asynchronous or not. With asynchronous loading the data is read
// first, so an animation the worker could finish at once is there.
TEST_F(CatalogPreloadTest, AnAnimationPreloadedFromAnotherThreadIsFinishedByTheUpdate)
{
    AnimationPreloader& animations = AnimationPreloader::Instance();
    assAsyncLoadManager& loads = assAsyncLoadManager::Instance();
    resolver->files["run.anm"] = "run";
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        // One animation per mode: a released one stays loaded in the manager.
        const assId id(async ? "walk.anm" : "run.anm");
        struct Mode {
            ~Mode() { assSetAsyncLoading(was); }
            bool was;
        } mode{assSetAsyncLoading(async)};
        AnimationPreloader::Handle early;
        if (async) {
            ASSERT_EQ(early.Bind(id, nullptr, 1), 0);
            early.Base().LoadWithPriority(1);
            ASSERT_TRUE(WaitFor([&] { return !early.Base().IsPending(); }));
            ASSERT_FALSE(early.Base().IsLoaded());
        }
        std::thread worker([&] { EXPECT_EQ(animations.Preload(id), 1); });
        worker.join();
        AnimationPreloader::Handle* handle = animations.Find(id);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->Base().IsBound());
        EXPECT_FALSE(handle->Base().IsLoaded());
        EXPECT_FALSE(loads.IsEmpty());

        ASSERT_TRUE(WaitFor([&] {
            loads.Update();
            return loads.IsEmpty();
        }));
        EXPECT_TRUE(handle->Base().IsLoaded());
        animations.Release(id);
        early.Release();
    }
}

TEST_F(CatalogPreloadTest, AnswersAndLogLinesOfPreloadingAndReleasing)
{
    const struct {
        const char* name;
        bool preload;  // else release
        bool answer;
        const char* line;  // logged, or null for nothing
    } cases[] = {
        {"unused.ctl", false, false, "Failed to release catalog 'assId[STR: unused.ctl]'"},  // never added
        {"nothing.ctl", true, false, nullptr},                                  // names no asset
        {"nothing.ctl", false, false, nullptr},
        {"rock.geo", true, false, nullptr},  // not a catalog: its load fails
        {"unused.ctl", true, true, nullptr},
        {"unused.ctl", false, true, nullptr},
    };
    asstest::Capture reports;  // the engine's own report of the failed catalog load
    for (const auto& c : cases) {
        lines.Clear();
        const bool answer = c.preload ? Morvane::PreloadCatalog(assId(c.name)) : Morvane::ReleaseCatalog(assId(c.name));
        EXPECT_EQ(answer, c.answer) << c.name << (c.preload ? " preload" : " release");
        const std::vector<std::string> seen = lines.Snapshot();
        if (c.line)
            EXPECT_TRUE(Saw(c.line)) << c.name << ": " << (seen.empty() ? "" : seen.back());
        else
            EXPECT_TRUE(seen.empty()) << c.name << ": " << seen.back();
    }

    EXPECT_TRUE(reports.Saw("Serialized asset [assId[STR: rock.geo]] not valid"));

    assPreloader* preloader = manager->GetPreloader();
    for (const char* type : {"RTTX", "NCTX", "CTTX", "NRTX"})
        EXPECT_TRUE(preloader->IsTypeExcluded(assFourCC(type[0], type[1], type[2], type[3]))) << type;
    EXPECT_FALSE(preloader->IsTypeExcluded(assFourCC('A', 'N', 'I', 'M')));
}

}  // namespace

namespace {

// The game client's catalog methods name their catalogs by the ids they are
// given; they answer None whatever the preloader makes of them.
TEST_F(CatalogPreloadTest, ScriptMethodsNameTheirCatalogs)
{
    mvtest::StartInterpreter();
    // These methods look at no receiver: a script object over no client.
    PyObject* gc = Morvane::CreateGameClientScriptObject(nullptr);
    ASSERT_NE(gc, nullptr);
    const struct {
        const char* method;
        const char* arguments;  // a tuple's text
        const char* catalog;    // looked up, or null
        const char* raised;     // the runtime error's text, or null
    } rows[] = {
        {"PreloadAssetsForAbility", "(12, 3)", "ability12+3.cat", nullptr},
        {"ReleaseAssetsForAbility", "(-1, 40)", "ability-1+40.cat", nullptr},
        {"PreloadAssetsForClassId", "(7,)", "class7.cat", nullptr},
        {"ReleaseAssetsForClassId", "(8,)", "class8.cat", nullptr},
        {"PreloadAssets", "('walk.ctl',)", "walk.ctl", nullptr},
        {"ReleaseAssets", "('unused.ctl',)", "unused.ctl", nullptr},
        {"PreloadAssets", "(3,)", nullptr, "PreloadAssets: invalid args, expecting catalog name."},
        {"ReleaseAssets", "()", nullptr, "ReleaseAssets: invalid args, expecting catalog name."},
        {"PreloadAssetsForClassId", "('x',)", nullptr, "PreloadAssets: invalid args, expecting entity classId"},
        {"ReleaseAssetsForClassId", "()", nullptr, "ReleaseAssets: invalid args, expecting entity classId"},
        {"PreloadAssetsForAbility", "(1,)", nullptr, "PreloadAssets: invalid args, expecting: abilityId, level"},
        {"ReleaseAssetsForAbility", "(1, 'a')", nullptr, "PreloadAssets: invalid args, expecting: abilityId, level"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + row.arguments);
        const int before = row.catalog ? resolver->Lookups(row.catalog) : 0;
        PyObject* method = PyObject_GetAttrString(gc, row.method);
        ASSERT_NE(method, nullptr);
        PyObject* args = PyRun_String(row.arguments, Py_eval_input, PyEval_GetBuiltins(), nullptr);
        ASSERT_NE(args, nullptr);
        PyObject* result = PyObject_Call(method, args, nullptr);
        if (row.raised) {
            ASSERT_EQ(result, nullptr);
            ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyObject* text = PyObject_Str(value);
            EXPECT_STREQ(PyUnicode_AsUTF8(text), row.raised);
            Py_DECREF(text);
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
        } else {
            EXPECT_EQ(result, Py_None);
            EXPECT_GT(resolver->Lookups(row.catalog), before);
        }
        Py_XDECREF(result);
        Py_DECREF(args);
        Py_DECREF(method);
    }
    Py_DECREF(gc);
}

}  // namespace
