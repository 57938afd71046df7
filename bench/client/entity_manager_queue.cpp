// The entity manager's native-to-script path: 1,000 calls queued with
// QueueMethodCallFormat and run by one "RunMethods" pass of the scripts'
// queue, against the same 1,000 calls made from C with PyObject_Call on the
// bound script methods. Compare the two times (the cost of queueing).
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/mvmain/winmain.h"

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Queued calls use k % kEntities as the entity id, so each entity gets 100 of the 1,000 calls in a
// pass. The script builds its table with range(10), and kEntities must not exceed that or the
// lookup in Scripts aborts.
constexpr int kCalls = 1000;
constexpr int kEntities = 10;

struct Scripts {
    Scripts()
    {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        // Ten entities whose method counts its calls; the queue the manager
        // hands its records to, run in order by the pass.
        PyRun_SimpleString("import sys, types\n"
                           "class Entity:\n"
                           "    def __init__(self):\n"
                           "        self.calls = 0\n"
                           "    def OnDamage(self, amount):\n"
                           "        self.calls += amount\n"
                           "entities = {i: Entity() for i in range(10)}\n"
                           "pkg = types.ModuleType('client')\n"
                           "pkg.__path__ = []\n"
                           "em = types.ModuleType('client.entitymanager')\n"
                           "em.queue = []\n"
                           "def _add(entity, name, arguments, passThrough):\n"
                           "    em.queue.append((entity, name, arguments))\n"
                           "def _run():\n"
                           "    queue, em.queue = em.queue, []\n"
                           "    for entity, name, arguments in queue:\n"
                           "        getattr(entities[int(entity)], name)(*arguments)\n"
                           "em.AddMethodCall = _add\n"
                           "em.RunMethods = _run\n"
                           "pkg.entitymanager = em\n"
                           "sys.modules['client'] = pkg\n"
                           "sys.modules['client.entitymanager'] = em\n");
        if (!Morvane::EntityManager::Create())
            std::abort();
        // PyRun_SimpleString runs in __main__, so the script's entities table is found there. This
        // dictionary and the table are borrowed references and must not be released.
        PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyObject* table = PyDict_GetItemString(main, "entities");
        for (int i = 0; i < kEntities; ++i) {
            PyObject* key = PyLong_FromLong(i);
            PyObject* entity = table ? PyDict_GetItem(table, key) : nullptr;
            Py_DECREF(key);
            // A new reference to the bound method, which also keeps its entity alive. It is held
            // for the life of the process.
            methods[i] = entity ? PyObject_GetAttrString(entity, "OnDamage") : nullptr;
            if (!methods[i])
                std::abort();
        }
    }
    PyObject* methods[kEntities] = {};
};

Scripts& GetScripts()
{
    // Never deleted, so the interpreter and the bound methods outlast both benchmarks.
    static Scripts* scripts = new Scripts;
    return *scripts;
}

void BM_QueuedThenRunByOnePass(benchmark::State& state)
{
    // Called for its side effect: the manager that Get returns below is created in the Scripts
    // constructor.
    GetScripts();
    Morvane::EntityManager* manager = Morvane::EntityManager::Get();
    for (auto _ : state) {
        for (int k = 0; k < kCalls; ++k)
            if (!manager->QueueMethodCallFormat(uint64_t(k % kEntities), 0, "OnDamage", "(i)", 1))
                std::abort();
        // The pass belongs to the timed loop, and _run swaps in an empty list, so every iteration
        // starts with nothing queued.
        benchmark::DoNotOptimize(manager->RunMethods());
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_QueuedThenRunByOnePass)->Unit(benchmark::kMicrosecond);

void BM_CalledFromC(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    for (auto _ : state) {
        for (int k = 0; k < kCalls; ++k) {
            // The tuple is built anew for each call because the queued side also passes its format
            // and value each time.
            PyObject* arguments = Py_BuildValue("(i)", 1);
            PyObject* result = PyObject_Call(scripts.methods[k % kEntities], arguments, nullptr);
            if (!result)
                std::abort();
            Py_DECREF(result);
            Py_DECREF(arguments);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CalledFromC)->Unit(benchmark::kMicrosecond);

}  // namespace
