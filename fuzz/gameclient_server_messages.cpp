// The game-server glue on what a server can send: the input's first byte is
// the channel, the rest one packed message unpacked by the client's own
// registry (the five kinds the client reads and two it does not), handed to
// the glue as the per-frame processing does. Server calls reach a recording
// "client.entitymanager"; no input may crash, abort or report FATAL, and a
// queued call's arguments are always a tuple.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "fuzz/client_fuzz_support.h"
#include "fuzz/script_values.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class NoFatal : public Morvane::ErrorHandler {
public:
    int Handle(const char*, int, const char*, int level, const char* message) override
    {
        if (level >= Morvane::LEVEL_FATAL) {
            std::fprintf(stderr, "FATAL report: %s\n", message ? message : "");
            std::abort();
        }
        return Morvane::ANSWER_CONTINUE;
    }
};

struct Glue {
    Glue()
    {
        mvfuzz::StartInterpreter();
        mvfuzz::QuietClientReports();
        Morvane::AddErrorHandler(new NoFatal);
        PyRun_SimpleString("import sys, types\n"
                           "pkg = types.ModuleType('client')\n"
                           "pkg.__path__ = []\n"
                           "em = types.ModuleType('client.entitymanager')\n"
                           "em.calls = []\n"
                           "def _add(entity, name, arguments, passThrough):\n"
                           "    assert type(arguments) is tuple and name.startswith('Recv_')\n"
                           "    em.calls.append(name)\n"
                           "em.AddMethodCall = _add\n"
                           "em.RunMethods = lambda: None\n"
                           "pkg.entitymanager = em\n"
                           "sys.modules['client'] = pkg\n"
                           "sys.modules['client.entitymanager'] = em\n");
        if (!Morvane::EntityManager::Create())
            std::abort();
        movement = new Morvane::ClientMovementManager;
        // Without a game client: ids name no method, the user's id is 0.
        net = std::make_unique<Morvane::GameClientNetManager>(nullptr);
        for (const Morvane::MessageDescriptor* d :
             {&Morvane::GameLoginResultMessage::kDescriptor, &Morvane::ServerMethodCallMessage::kDescriptor,
              &Morvane::ServerMethodCallBatchMessage::kDescriptor, &Morvane::MovementChannelMessage::kDescriptor,
              &Morvane::MoveObjectMessage::kDescriptor, &Morvane::GameLoginMessage::kDescriptor,
              &Morvane::CallServerMethodMessage::kDescriptor})
            registry.Register(*d);
    }
    Morvane::MessageTypeRegistry registry;
    Morvane::ClientMovementManager* movement = nullptr;
    std::unique_ptr<Morvane::GameClientNetManager> net;
};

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
    glue->net->OnReceiveMessage(*message, data[0]);
    if (PyErr_Occurred())
        std::abort();
    // The queues stay bounded: what was queued is applied or dropped.
    glue->movement->UpdateMovement(16);
    PyRun_SimpleString("em.calls.clear()");
    return 0;
}
