// The game-server glue on what a server can send: the input's first byte is
// the channel, the rest one packed message unpacked by the client's own
// registry (the five kinds the client reads and two it does not), handed to
// the glue as the per-frame processing does, over a game client whose
// method-name lookup knows a few ids. Calls reach a recording
// "client.entitymanager". No input may crash, abort or report FATAL; a
// queued call's arguments are always a tuple and its name one the message
// carried (its own, or its id's in the lookup); every server call the
// message carries is either queued or reported as dropped, exactly once;
// a login result queues its one call on the input state.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/gameclient/sysentity.h"
#include "compat/win32/debugoutput.h"
#include "fuzz/client_fuzz_support.h"
#include "fuzz/script_values.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

// Counts the glue's own reports; a FATAL one from anywhere fails the run.
class Reports : public Morvane::ErrorHandler {
public:
    int Handle(const char* file, int, const char*, int level, const char* message) override
    {
        if (level >= Morvane::LEVEL_FATAL) {
            std::fprintf(stderr, "FATAL report: %s\n", message ? message : "");
            std::abort();
        }
        if (file && std::strstr(file, "gameclient/gameclientnetmgr"))
            ++glue;
        return Morvane::ANSWER_CONTINUE;
    }
    int glue = 0;
};

// The glue's debugger line for an id that names no method.
void CountUnknownIds(const char* text, void* user)
{
    if (text && std::strncmp(text, "ERROR: method id ", 17) == 0)
        ++*static_cast<int*>(user);
}

struct Queued {
    uint64_t entity;
    std::string name;  // the bytes the glue gave
};

// The ids the fuzz lookup knows, names a server would not send included.
const struct {
    const char* name;
    uint32_t id;
} kLookup[] = {{"Spawn", 12}, {"Wave", 7}, {"Zero", 0}, {"9lives", 3}, {"Last", 0xFFFFFFFFu}};

struct Glue {
    Glue()
    {
        mvfuzz::StartInterpreter();
        mvfuzz::QuietClientReports();
        Morvane::AddErrorHandler(reports);
        SetDebugOutputSink(&CountUnknownIds, &unknownIds);
        PyRun_SimpleString("import sys, types\n"
                           "pkg = types.ModuleType('client')\n"
                           "pkg.__path__ = []\n"
                           "em = types.ModuleType('client.entitymanager')\n"
                           "em.calls = []\n"
                           "def _add(entity, name, arguments, passThrough):\n"
                           "    em.calls.append((int(entity) & 0xFFFFFFFFFFFFFFFF, name.encode('latin-1'),\n"
                           "                     type(arguments) is tuple))\n"
                           "em.AddMethodCall = _add\n"
                           "em.RunMethods = lambda: None\n"
                           "pkg.entitymanager = em\n"
                           "sys.modules['client'] = pkg\n"
                           "sys.modules['client.entitymanager'] = em\n");
        recorder = PyImport_ImportModule("client.entitymanager");
        if (!recorder || !Morvane::EntityManager::Create())
            std::abort();
        movement = new Morvane::ClientMovementManager;
        client = new Morvane::GameClient(nullptr);
        for (const auto& entry : kLookup)
            client->GetMethodNameLookup().Insert(entry.name, entry.id);
        net = std::make_unique<Morvane::GameClientNetManager>(client);
        for (const Morvane::MessageDescriptor* d :
             {&Morvane::GameLoginResultMessage::kDescriptor, &Morvane::ServerMethodCallMessage::kDescriptor,
              &Morvane::ServerMethodCallBatchMessage::kDescriptor, &Morvane::MovementChannelMessage::kDescriptor,
              &Morvane::MoveObjectMessage::kDescriptor, &Morvane::GameLoginMessage::kDescriptor,
              &Morvane::CallServerMethodMessage::kDescriptor})
            registry.Register(*d);
    }
    // What was queued since the last look; a call whose arguments were no
    // tuple fails the run.
    std::vector<Queued> Take()
    {
        std::vector<Queued> out;
        PyObject* calls = PyObject_GetAttrString(recorder, "calls");
        if (!calls || !PyList_Check(calls))
            Fail("no recorded calls");
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(calls); ++i) {
            PyObject* record = PyList_GET_ITEM(calls, i);
            PyObject* name = PyTuple_GetItem(record, 1);
            if (PyTuple_GetItem(record, 2) != Py_True)
                Fail("queued arguments that are no tuple");
            out.push_back({PyLong_AsUnsignedLongLong(PyTuple_GetItem(record, 0)),
                           std::string(PyBytes_AsString(name), size_t(PyBytes_Size(name)))});
        }
        PyList_SetSlice(calls, 0, PyList_GET_SIZE(calls), nullptr);
        Py_DECREF(calls);
        if (PyErr_Occurred())
            Fail("unreadable records");
        return out;
    }
    // Whether a queued call is one the server asked for with this name or id.
    bool Names(const std::string& queued, const std::string& name, uint32_t id) const
    {
        const std::string* known = client->GetMethodNameLookup().FindName(id);
        return queued == "Recv_" + name || (known && queued == "Recv_" + *known);
    }

    Reports* reports = new Reports;
    int unknownIds = 0;
    PyObject* recorder = nullptr;
    Morvane::MessageTypeRegistry registry;
    Morvane::ClientMovementManager* movement = nullptr;
    Morvane::GameClient* client = nullptr;
    std::unique_ptr<Morvane::GameClientNetManager> net;
};

struct Carried {
    uint64_t entity;
    uint32_t id;
    std::string name;
};

// The server calls a message carries, in order; none for other kinds.
std::vector<Carried> CallsOf(const Morvane::Message& message)
{
    std::vector<Carried> calls;
    if (const auto* call = dynamic_cast<const Morvane::ServerMethodCallMessage*>(&message))
        calls.push_back({call->entityId, call->methodId, call->methodName});
    if (const auto* batch = dynamic_cast<const Morvane::ServerMethodCallBatchMessage*>(&message))
        for (const Morvane::MethodCallEntry& entry : batch->calls)
            calls.push_back({entry.entityId, entry.methodId, entry.methodName});
    return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Glue* glue = new Glue;
    if (size < 1 || size > (1u << 20))
        return 0;
    Morvane::DataBuffer packed;
    packed.Write(data + 1, static_cast<uint32_t>(size - 1));
    Morvane::Message* message = nullptr;
    if (!Morvane::MessageUtil::UnpackMessage(packed, glue->registry, &message))
        return 0;
    std::unique_ptr<Morvane::Message> owned(message);
    const std::vector<Carried> carried = CallsOf(*message);
    glue->reports->glue = 0;
    glue->unknownIds = 0;
    glue->net->OnReceiveMessage(*message, data[0]);
    if (PyErr_Occurred())
        std::abort();
    const std::vector<Queued> queued = glue->Take();

    if (const auto* result = dynamic_cast<const Morvane::GameLoginResultMessage*>(message)) {
        const uint8_t subtype = result->GetSubtype();
        const size_t expected = subtype >= 1 && subtype <= 4 ? 1 : 0;
        if (queued.size() != expected)
            Fail("a login result's call lost or added");
        for (const Queued& q : queued)
            if (q.entity != Morvane::CurrentInputStateId || q.name.rfind("GameRecvLogin", 0) != 0)
                Fail("a login result's call on the wrong entity or under the wrong name");
    } else if (carried.empty()) {
        if (!queued.empty())
            Fail("a call queued from a message that carries none");
    } else {
        // Queued calls are carried calls in their order; each one not queued
        // has its one report.
        size_t next = 0;
        for (const Queued& q : queued) {
            while (next < carried.size() &&
                   !(carried[next].entity == q.entity && glue->Names(q.name, carried[next].name, carried[next].id)))
                ++next;
            if (next == carried.size())
                Fail("a queued call the message did not carry");
            ++next;
        }
        if (queued.size() + size_t(glue->reports->glue) + size_t(glue->unknownIds) != carried.size())
            Fail("a dropped call reported other than once");
    }
    // The queues stay bounded: what was queued is applied or dropped.
    glue->movement->UpdateMovement(16);
    return 0;
}
