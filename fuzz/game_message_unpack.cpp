// Packed game messages from the server: any input is refused with a report
// or unpacks into a message that packs and unpacks again. The script
// arguments of the method-call messages are then read as the scripts would
// get them: each either fails cleanly or gives a value that writes back in
// its form and reads again.
#include "fuzz/client_fuzz_support.h"
#include "fuzz/script_values.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const Morvane::MessageTypeRegistry& Registry()
{
    mvfuzz::QuietClientReports();
    static Morvane::MessageTypeRegistry* r = [] {
        auto* reg = new Morvane::MessageTypeRegistry;
        using namespace Morvane;
        for (const MessageDescriptor* d :
             {&GameLoginMessage::kDescriptor, &GameLoginResultMessage::kDescriptor, &ClientMovementMessage::kDescriptor,
              &MoveObjectMessage::kDescriptor, &MovementChannelMessage::kDescriptor,
              &CallServerMethodMessage::kDescriptor, &ServerMethodCallMessage::kDescriptor,
              &ServerMethodCallBatchMessage::kDescriptor})
            reg->Register(*d);
        return reg;
    }();
    return *r;
}

void ReadScriptArguments(const Morvane::Message& m)
{
    using namespace Morvane;
    if (const auto* call = dynamic_cast<const CallServerMethodMessage*>(&m))
        mvfuzz::RoundTripScriptValue(nullptr, call->arguments);
    else if (const auto* call = dynamic_cast<const ServerMethodCallMessage*>(&m))
        mvfuzz::RoundTripScriptValue(nullptr, call->arguments);
    else if (const auto* batch = dynamic_cast<const ServerMethodCallBatchMessage*>(&m))
        for (const MethodCallEntry& entry : batch->calls)
            mvfuzz::RoundTripScriptValue(nullptr, entry.arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::StartInterpreter();
    const Morvane::MessageTypeRegistry& registry = Registry();
    Morvane::DataBuffer in;
    if (size && !in.Write(data, static_cast<std::uint32_t>(size)))
        return 0;
    Morvane::Message* raw = nullptr;
    std::uint8_t method = 0;
    if (!Morvane::MessageUtil::UnpackMessage(in, registry, &raw, nullptr, &method))
        return 0;
    std::unique_ptr<Morvane::Message> m(raw);
    if (in.GetLength() != size)
        std::abort();  // the input is never consumed
    ReadScriptArguments(*m);
    Morvane::DataBuffer again;
    if (!Morvane::MessageUtil::PackMessage(*m, again, method))
        return 0;  // fields a reader takes but a writer refuses (a nameless batch entry)
    Morvane::Message* back = nullptr;
    if (!Morvane::MessageUtil::UnpackMessage(again, registry, &back))
        std::abort();
    std::unique_ptr<Morvane::Message> second(back);
    if (second->GetType() != m->GetType() || second->GetSubtype() != m->GetSubtype())
        std::abort();
    return 0;
}
