/*
 * Routes what arrives from the game server to the part of the client that acts on it, and turns
 * connection events into script calls. OnReceiveMessage picks a Receive method by the message's
 * type number; each of these casts the message to its concrete class and drops it with a warning
 * when the cast fails. Single and batched server calls meet in AddMethodCall, which checks the
 * name, unpacks the arguments and queues the call on the entity. Its refusals go through
 * RefuseCall, which counts them in m_refusedCalls for the session that OnConnect began.
 */
#include "client/mv/gameclient/gameclientnetmgr.h"

#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/sysentity.h"
#include "compat/win32/debugoutput.h"
#include "ostrel2/util/utlStringUtils.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <Python.h>

#include <cstdarg>
#include <cstdio>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/gameclientnetmgr";
// The Receive methods all report under the dispatcher's name; the line number passed along tells
// their reports apart.
const char kReceive[] = "Morvane::GameClientNetManager::OnReceiveMessage";
const char kAddMethodCall[] = "Morvane::GameClientNetManager::AddMethodCall";

// Declared apart from its definition because GCC takes this attribute only on a declaration. It
// lets the compiler check the values from argument 5 on against the format in argument 4.
void Report(int level, const char* function, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
void Report(int level, const char* function, int line, const char* format, ...)
{
    char text[kFormatTextSize];
    va_list values;
    va_start(values, format);
    // vsnprintf ends the text with a zero byte and cuts what does not fit, so a long message is
    // shortened rather than written past the buffer.
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    ReportErrorOrAbort(level, function, text, kSource, line);
}

void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debug(const char* format, ...)
{
    char text[kFormatTextSize];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    OutputDebugStringA(text);
}

// A name from the peer as a report shows it: printable ASCII as it is, any
// other byte as \xNN, cut after 64 bytes.
std::string Printable(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size() && i < 64; ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative, and %02x would print it as
        // ffffffe9 instead of e9.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The backslash is escaped as well, as \x5c, so that one in the name cannot be taken for
        // the start of an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(char(c));
        } else {
            // Five bytes are exactly enough: backslash, x, two hex digits and the closing zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (name.size() > 64)
        out += "...";
    return out;
}

// The values must match the letters of the format in number and type. Unlike for Report and Debug,
// no attribute lets the compiler check them.
void QueueOnInputState(const char* method, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    EntityManager::QueueV(CurrentInputStateId, 0, method, format, values);
    va_end(values);
}

matVector3 PositionOf(const MovementUpdate& update) { return matVector3(update.x, update.y, update.z); }

EntityFacing FacingOf(const MovementUpdate& update)
{
    EntityFacing facing;
    facing.yaw = update.yaw;
    facing.pitch = update.pitch;
    return facing;
}

}  // namespace

bool IsScriptMethodName(const std::string& name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        // Digits pass only after the first position: "Use2" is accepted, "2Use" is refused at i ==
        // 0. Fixed ranges keep the answer independent of the locale, and bytes from 0x80 on fail
        // whether char is signed or not.
        if (!letter && (i == 0 || c < '0' || c > '9'))
            return false;
    }
    return true;
}

GameClientNetManager::GameClientNetManager(GameClient* client) : m_client(client)
{
    // These five kinds are the ones OnReceiveMessage has a case for; a new kind needs both an
    // entry here and a case there.
    for (const MessageDescriptor* d :
         {&GameLoginResultMessage::kDescriptor, &ServerMethodCallMessage::kDescriptor,
          &ServerMethodCallBatchMessage::kDescriptor, &MovementChannelMessage::kDescriptor,
          &MoveObjectMessage::kDescriptor})
        GetRegistry().Register(*d);
}

// Leaving the thread to the base class's destructor would be too late: by then this class's
// members are gone and virtual calls no longer reach its overrides.
GameClientNetManager::~GameClientNetManager()
{
    // The network thread ends while this object is still whole.
    StopHelperThread();
    m_client = nullptr;
}

void GameClientNetManager::OnConnect()
{
    // Each session starts with its full allowance. Without this, a session that follows one closed
    // for its refusals would begin past the limit, where RefuseCall neither reports nor closes.
    m_refusedCalls = 0;
    QueueOnInputState("GameOnConnect", "()");
}

void GameClientNetManager::OnConnectFail()
{
    QueueOnInputState("GameOnConnectFail", "()");
}

void GameClientNetManager::OnDisconnect()
{
    QueueOnInputState("GameOnDisconnect", "()");
}

bool GameClientNetManager::SendIfConnected(const Message& message, std::uint8_t channel)
{
    // False can also come from Send itself, so a caller cannot tell a missing connection from a
    // failed send.
    return IsConnected() && Send(message, channel);
}

void GameClientNetManager::OnReceiveMessage(Message& message, std::uint8_t channel)
{
    switch (message.GetType()) {
    case 2: ReceiveLoginResult(message); return;
    case 4: ReceiveMove(message, channel); return;
    case 5: ReceiveChannelBinding(message); return;
    case 7: ReceiveMethodCall(message); return;
    case 8: ReceiveBatch(message); return;
    default: break;
    }
    // A peer must not be able to end the client: an unknown kind is only
    // dropped.
    Report(LEVEL_WARNING, kReceive, __LINE__, "unknown message type %d\n", int(message.GetType()));
}

void GameClientNetManager::ReceiveLoginResult(const Message& message)
{
    // The type number only selects this method; the cast confirms the class before its fields are
    // read.
    const auto* result = dynamic_cast<const GameLoginResultMessage*>(&message);
    if (!result) {
        Report(LEVEL_WARNING, kReceive, __LINE__, "unknown message type %d\n", int(message.GetType()));
        return;
    }
    // Stored before the subtype is looked at, so a failed login updates the server version as
    // well.
    if (m_client)
        m_client->SetServerVersion(ToWideString(result->text));
    switch (result->GetSubtype()) {
    case GameLoginResultMessage::HANDOFF: {
        // The local string keeps the text behind c_str() alive until the call below has returned.
        const std::string address = FormatSocketAddress(result->address, true);
        QueueOnInputState("GameRecvLoginHandoff", "(iis)", int(result->firstValue), int(result->secondValue),
                          address.c_str());
        break;
    }
    case GameLoginResultMessage::HANDOFF_FAILED:
        QueueOnInputState("GameRecvLoginHandoffFailed", "(i)", int(result->reason));
        break;
    case GameLoginResultMessage::SUCCESS: QueueOnInputState("GameRecvLoginSuccess", "()"); break;
    case GameLoginResultMessage::FAILED: QueueOnInputState("GameRecvLoginFailed", "(i)", int(result->reason)); break;
    default: break;
    }
}

void GameClientNetManager::ReceiveMove(const Message& message, std::uint8_t channel)
{
    const auto* move = dynamic_cast<const MoveObjectMessage*>(&message);
    if (!move) {
        Report(LEVEL_WARNING, kReceive, __LINE__, "unknown message type %d\n", int(message.GetType()));
        return;
    }
    ClientMovementManager* movement = ClientMovementManager::Get();
    const MovementUpdate& u = move->movement;
    switch (move->GetSubtype()) {
    case MoveObjectMessage::BOUND_CHANNEL: {
        uint64_t id = 0;
        // The entity comes from the channel the message arrived on, as bound earlier by
        // ReceiveChannelBinding. A move on a channel without a binding is dropped without a
        // report.
        if (movement && movement->LookupMovementChannel(channel, id))
            movement->QueueMove(id, PositionOf(u), FacingOf(u), u.direction, u.speed, u.jump, u.extra);
        break;
    }
    case MoveObjectMessage::BY_ID:
        if (movement)
            movement->QueueMove(move->entityId, PositionOf(u), FacingOf(u), u.direction, u.speed, u.jump, u.extra);
        break;
    case MoveObjectMessage::CORRECTION:
        // A correction applies to the client's current manifestation, not to an id from the
        // message, and passes on neither speed nor jump.
        if (movement)
            movement->QueueCorrection(move->correctionStamp, m_client ? m_client->GetCurrentManifestationId() : 0,
                                      PositionOf(u), FacingOf(u), u.direction, u.extra);
        break;
    default: Report(LEVEL_ERROR, kReceive, __LINE__, "ClientMsg_MoveObject: unknown message subtype"); break;
    }
}

void GameClientNetManager::ReceiveChannelBinding(const Message& message)
{
    const auto* binding = dynamic_cast<const MovementChannelMessage*>(&message);
    if (!binding) {
        Report(LEVEL_WARNING, kReceive, __LINE__, "unknown message type %d\n", int(message.GetType()));
        return;
    }
    if (ClientMovementManager* movement = ClientMovementManager::Get())
        movement->BindMovementChannel(binding->channel, binding->entityId);
    // The message goes back unchanged as the acknowledgement, on channel 0, and also when there
    // was no movement manager to bind it.
    if (!Send(*binding, 0))
        Report(LEVEL_WARNING, kReceive, __LINE__, "Failed to send acknowledgement for movement channel %d",
               int(binding->channel));
}

void GameClientNetManager::ReceiveMethodCall(const Message& message)
{
    const auto* call = dynamic_cast<const ServerMethodCallMessage*>(&message);
    if (!call) {
        Report(LEVEL_WARNING, kReceive, __LINE__, "unknown message type %d\n", int(message.GetType()));
        return;
    }
    const std::uint8_t subtype = call->GetSubtype();
    const std::string* name = nullptr;
    // Subtypes 1 and 3 name the method by id, 2 and 4 by text; 3 and 4 also pass their flags on.
    // Subtype 3 thus looks up methodId and hands over flags, while subtype 2 uses methodName and
    // hands over 0.
    if ((subtype == 1 || subtype == 3) && m_client)
        name = m_client->GetMethodNameLookup().FindName(call->methodId);
    else if (subtype == 2 || subtype == 4)
        name = &call->methodName;
    // Reached for an id the lookup lacks, for an id without a client, and for any other subtype.
    // Such a call does not count as a refusal in RefuseCall.
    if (!name) {
        Debug("ERROR: method id %d not found!\n", int(call->methodId));
        return;
    }
    AddMethodCall(call->arguments, *name, call->entityId, subtype >= 3 ? std::int32_t(call->flags) : 0);
}

void GameClientNetManager::ReceiveBatch(const Message& message)
{
    const auto* batch = dynamic_cast<const ServerMethodCallBatchMessage*>(&message);
    if (!batch) {
        Report(LEVEL_WARNING, kReceive, __LINE__, "unknown message type %d\n", int(message.GetType()));
        return;
    }
    // One message's texts inflate within one allowance, however many entries
    // carry them.
    std::uint64_t allowance = PythonSerialize::kInflateAllowance;
    for (const MethodCallEntry& entry : batch->calls) {
        const std::string* name = nullptr;
        // An id other than 0 wins even when the entry carries a name too; the name is used only
        // with id 0.
        if (entry.methodId != 0) {
            if (m_client)
                name = m_client->GetMethodNameLookup().FindName(entry.methodId);
        } else if (!entry.methodName.empty()) {
            name = &entry.methodName;
        }
        if (!name) {
            Debug("ERROR: method id %d not found!\n", int(entry.methodId));
            // One entry without a usable name costs only itself; the entries after it are still
            // queued.
            continue;
        }
        AddMethodCall(entry.arguments, *name, entry.entityId, std::int32_t(entry.flags), &allowance);
    }
}

void GameClientNetManager::AddMethodCall(const DataBuffer& arguments, const std::string& methodName,
                                         std::uint64_t entityId, std::int32_t passThrough,
                                         std::uint64_t* inflateAllowance)
{
    // The name becomes a script attribute name: a server's name of any other
    // bytes is refused here rather than failing somewhere in the scripts.
    if (!IsScriptMethodName(methodName)) {
        if (RefuseCall())
            Report(LEVEL_ERROR, kAddMethodCall, __LINE__, "Invalid method name \"%s\" for entity %llu",
                   Printable(methodName).c_str(), static_cast<unsigned long long>(entityId));
        return;
    }
    PyObject* value = nullptr;
    // Only a tuple can be the call's arguments.
    if (!PythonSerialize::Get(nullptr, arguments, &value, nullptr, inflateAllowance) || !PyTuple_Check(value)) {
        // Either unpacking failed, perhaps with value still null, or it gave an object that is no
        // tuple; the X form of the release copes with both.
        Py_XDECREF(value);
        if (RefuseCall())
            Report(LEVEL_ERROR, kAddMethodCall, __LINE__, "Unable to unpack args for methodName=%s",
                   methodName.c_str());
        return;
    }
    // The prefix limits the server to script methods written to be called by it: "Chat" can reach
    // Recv_Chat but not Chat.
    const std::string scriptName = "Recv_" + methodName;
    EntityManager* entities = EntityManager::Get();
    if (!entities || !entities->QueueMethodCall(entityId, scriptName.c_str(), value, passThrough))
        Report(LEVEL_ERROR, kAddMethodCall, __LINE__, "Unable to schedule method call");
    // The reference from unpacking is given up whether or not the call was queued, so a queue that
    // keeps the tuple needs a reference of its own.
    Py_DECREF(value);
}

bool GameClientNetManager::RefuseCall()
{
    // Without a session (calls handed over by hand) every refusal is told.
    if (!IsConnected())
        return true;
    // While connected, refusals 1 to 16 return true and are reported. The 17th closes the session
    // and returns false, and from the 18th on nothing is closed a second time, since the test
    // below is for equality.
    ++m_refusedCalls;
    if (m_refusedCalls <= kRefusedCallsPerSession)
        return true;
    // A peer that keeps making calls no script can take is broken: closed as
    // for a message that does not unpack, however long it would go on.
    if (m_refusedCalls == kRefusedCallsPerSession + 1)
        Close(false);
    return false;
}

void GameClientNetManager::OnSentMessage(Message& message, std::uint8_t)
{
    Debug("OnSentMessage: mtype=%d.%d\n", int(message.GetType()), int(message.GetSubtype()));
    // Sent messages of other kinds are only logged.
    const auto* sent = dynamic_cast<const ClientMovementMessage*>(&message);
    if (!sent)
        return;
    // A replayed send of the user's own movement moves the user's entity,
    // standing.
    if (ClientMovementManager* movement = ClientMovementManager::Get()) {
        const MovementUpdate& u = sent->movement;
        movement->QueueMove(m_client ? m_client->GetCurrentManifestationId() : 0, PositionOf(u), FacingOf(u),
                            u.direction, 0, u.jump, u.extra);
    }
}

}  // namespace Morvane
