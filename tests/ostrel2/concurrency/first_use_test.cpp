// First use of process-wide singletons and cached look-ups from many threads
// at once. Each case is the first user of what it exercises, so the program
// runs under ThreadSanitizer as well as in the ordinary suite.
#include "ostrel2/memory/memSmallObjectPool.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/properties/proProperty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kThreads = 8;

// Starts every thread, lets them all arrive, then releases them together so
// their first calls overlap as closely as the scheduler allows.
void RunTogether(const std::function<void(int)>& body)
{
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            arrived.fetch_add(1, std::memory_order_relaxed);
            while (arrived.load(std::memory_order_relaxed) < kThreads)
                std::this_thread::yield();
            body(i);
        });
    for (std::thread& t : threads)
        t.join();
}
} // namespace

TEST(ConcurrentFirstUse, PoolSingletonsAreBuiltOnceAndSeenWhole)
{
    memSmallObjectPool* seen[kThreads] = {};
    memPagePool* pages[kThreads] = {};
    RunTogether([&](int i) {
        seen[i] = &memSmallObjectPool::Instance();
        pages[i] = &memPagePool::Instance();
        // The pool must be usable at once: its classes and locks were built
        // before the pointer became visible.
        void* p = seen[i]->Allocate(24 + i);
        ASSERT_NE(p, nullptr);
        seen[i]->Free(24 + i, p);
    });
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(pages[i], pages[0]);
    }
}

TEST(ConcurrentFirstUse, CachedClassLookUpsOfDynamicProperties)
{
    // As at start-up: the registry builds its tables before threads start.
    proClassRegistry::Initialize();
    // Each row reaches one cached look-up that nothing before it used.
    struct Case {
        const char* what;
        std::function<bool(proObject&)> use;
    } cases[] = {
        {"int owner", [](proObject& o) { return proObject::AddIntProperty(&o, "n", 5) != nullptr; }},
        {"uint owner", [](proObject& o) { return proObject::AddUintProperty(&o, "u", 5) != nullptr; }},
        {"float owner", [](proObject& o) { return proObject::AddFloatProperty(&o, "f", 0.5f) != nullptr; }},
        {"bool owner", [](proObject& o) { return proObject::AddBoolProperty(&o, "b", true) != nullptr; }},
        {"string owner", [](proObject& o) { return proObject::AddStringProperty(&o, "s", "text") != nullptr; }},
        {"object owner",
         [](proObject& o) {
             proObject* child = new proObject;
             if (o.AddChild(child, "child", false) < 0) {
                 delete child;
                 return false;
             }
             return o.RemoveChild(child);
         }},
        {"string annotation",
         [](proObject& o) {
             proProperty* p = o.FindProperty("n");
             return p && p->GetDisplayText(&o).empty();
         }},
    };
    std::vector<proObject> objects(kThreads);
    for (const Case& c : cases) {
        std::atomic<int> failures{0};
        RunTogether([&](int i) {
            if (!c.use(objects[i]))
                failures.fetch_add(1);
        });
        EXPECT_EQ(failures.load(), 0) << c.what;
    }
}
