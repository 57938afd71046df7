// The game-server glue's two hot paths: a server method call from the
// receive handler to the queued script call (arguments read from their
// buffer, the record built and handed to the scripts' queue) against calling
// a script function from C with the same tuple already built; and the kind-6
// send routine's work up to the network queue (the argument tuple written,
// the message packed) against writing the arguments alone.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/mvmain/winmain.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/serialize/databuffer.h"

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// (entity id, position x y z, heading, name, flag, small dict).
const char kTypicalArguments[] = "(1234567, 10.25, -3.5, 812.75, 1.5707963, 'Avenbrook Gate', 1, "
                                 "{'hp': 250, 'zone': 'north', 'speed': 4.5})";

struct Scripts {
    Scripts()
    {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        // A queue that keeps its last records, as the scripts' does until
        // their next pass, and a script method of the same shape.
        PyRun_SimpleString("import sys, types, collections\n"
                           "pkg = types.ModuleType('client')\n"
                           "pkg.__path__ = []\n"
                           "em = types.ModuleType('client.entitymanager')\n"
                           "em.calls = collections.deque(maxlen=1024)\n"
                           "def _add(entity, name, arguments, passThrough):\n"
                           "    em.calls.append((entity, name, arguments, passThrough))\n"
                           "em.AddMethodCall = _add\n"
                           "em.RunMethods = lambda: None\n"
                           "pkg.entitymanager = em\n"
                           "sys.modules['client'] = pkg\n"
                           "sys.modules['client.entitymanager'] = em\n"
                           "received = collections.deque(maxlen=1024)\n"
                           "def Recv_Spawn(*arguments):\n"
                           "    received.append(arguments)\n");
        if (!Morvane::EntityManager::Create())
            std::abort();
        PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
        arguments = PyRun_String(kTypicalArguments, Py_eval_input, main, main);
        function = PyDict_GetItemString(main, "Recv_Spawn");
        if (!arguments || !function)
            std::abort();
    }
    PyObject* arguments = nullptr;
    PyObject* function = nullptr;
};

Scripts& GetScripts()
{
    static Scripts* scripts = new Scripts;
    return *scripts;
}

void BM_ServerCallThroughTheGlue(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    Morvane::GameClientNetManager net(nullptr);
    Morvane::ServerMethodCallMessage call(4);
    call.entityId = 40;
    call.methodName = "Spawn";
    call.flags = 5;
    if (!Morvane::PythonSerialize::Put(call.arguments, scripts.arguments, 'O', nullptr))
        std::abort();
    for (auto _ : state)
        net.OnReceiveMessage(call, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerCallThroughTheGlue);

void BM_ScriptFunctionCalledFromC(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    for (auto _ : state) {
        PyObject* result = PyObject_Call(scripts.function, scripts.arguments, nullptr);
        benchmark::DoNotOptimize(result);
        Py_XDECREF(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptFunctionCalledFromC);

// What the send routine does before the network thread's queue: the message
// with its written arguments, packed as the connection's Send packs it.
void BM_SendRoutineUpToTheQueue(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    for (auto _ : state) {
        Morvane::CallServerMethodMessage call(2);
        call.methodName = "Spawn";
        Morvane::DataBuffer packed;
        const bool ok = Morvane::PythonSerialize::Put(call.arguments, scripts.arguments, 'O', nullptr) &&
                        Morvane::MessageUtil::PackMessage(call, packed, Morvane::PACK_HEADER_TAGGED);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRoutineUpToTheQueue);

void BM_ArgumentsWrittenAlone(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    Morvane::DataBuffer out;
    for (auto _ : state) {
        const bool ok = Morvane::PythonSerialize::Put(out, scripts.arguments, 'O', nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArgumentsWrittenAlone);

}  // namespace
