/*
 * Runs a client's network session on a helper thread and passes work between it and the main
 * thread through two queues. Public requests are checked, turned into NetworkCommand records and
 * queued; HelperThreadMain takes them, drives the session or a recorded replay, and queues
 * NetworkResponse records. Process then turns those into listener calls on the main thread, within
 * a budget per frame. The session and the recorder belong to the helper thread, while m_connected
 * and the message statistics belong to the caller's side, so neither group has a lock.
 * StartHelperThread must come before any request, because CheckRequest refuses without a running
 * thread.
 */
#include "shared/mv/clientnet/clientnetmgr.h"

#include "shared/mv/clientnet/sessionrecorder.h"
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netlog.h"
#include "shared/mv/net/netsession.h"
#include "shared/mv/net/netsocket.h"
#include "shared/mv/net/tcpconnection.h"
#include "shared/mv/net/udpconnection.h"
#include "shared/mv/thread/thread.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include "compat/win32/debugoutput.h"

#include <cinttypes>
#include <cstring>
#include <thread>

namespace Morvane {

namespace {

const char kSource[] = "src/shared/mv/clientnet/clientnetmgr";

// Atomic because SetAllowUnencrypted may run on one thread while ConnectAndNegotiate reads it on
// the network thread.
std::atomic<bool> g_allowUnencrypted{false};
// Guards g_recordDirectory, which RecordPath reads on the network thread while another thread may
// be setting it.
std::mutex g_recordDirectoryMutex;
std::string g_recordDirectory = "records";

#define MANAGER_REPORT(level, function, line, ...) NetReport(level, kSource, line, function, __VA_ARGS__)

// Declared apart from its definition because GCC does not accept the attribute on a function
// definition. The 1 and 2 give the positions of the format and of its first argument, so the
// compiler checks the calls.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...)
{
    // Text longer than the buffer is cut by vsnprintf, which still ends it with a zero.
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OutputDebugStringA(text);
}

// The packed message's type when its header comes first (0 when unknown).
std::uint16_t PackedType(const DataBuffer& packed)
{
    // Shorter data cannot hold the bytes read below together with the trailing one, so it counts
    // as unknown.
    const std::uint32_t n = packed.GetLength();
    if (n < 4)
        return 0;
    // The method sits in the last byte, below its top bit: 0x81 & 0x7F gives 1, which is accepted,
    // while 0x83 gives 3 and the type stays unknown.
    const std::uint8_t method = packed.PeekByte(n - 1) & 0x7F;
    if (method != 1 && method != 2)
        return 0;
    // Bit 0 of the second byte says whether the third byte is the type. With 0x03 there the third
    // byte is returned, with 0x02 the result is 0.
    const std::uint8_t format = packed.PeekByte(1);
    return (format & 1) ? packed.PeekByte(2) : 0;
}

}  // namespace

// Commands stay inside the process: their Serialize and Unserialize return false, and the queue
// passes them between the threads as owned pointers.
const MessageDescriptor NetworkCommand::kDescriptor = {2900, 1, 10, MESSAGE_LOCAL | MESSAGE_HAS_SUBTYPE, 0x3F205DEF,
                                                       &NetworkCommand::Create};
const MessageDescriptor NetworkResponse::kDescriptor = {2901, 1, 6, MESSAGE_LOCAL | MESSAGE_HAS_SUBTYPE, 0x3F205DEF,
                                                        &NetworkResponse::Create};

// Gives the manager's private HelperThreadMain a thread to run on. It holds a plain reference, so
// the manager has to outlive it; the destructor ensures that by joining first.
class ClientNetManager::NetThread : public Thread
{
public:
    explicit NetThread(ClientNetManager& owner) : Thread(false, "MV:ClientNet"), m_owner(owner) {}

protected:
    void ThreadMain() override { m_owner.HelperThreadMain(); }

private:
    ClientNetManager& m_owner;
};

// The flag is read when the network thread handles a CONNECT command, not when Connect queues it,
// so it has to be set before the request is made.
void ClientNetManager::SetAllowUnencrypted(bool allow) { g_allowUnencrypted = allow; }

void ClientNetManager::SetRecordDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(g_recordDirectoryMutex);
    g_recordDirectory = directory;
}

// Reduces a name to its last component and drops characters outside the allowed set: "logs/my
// run#1.rec" becomes "myrun1.rec" under the record directory. Different names can therefore meet
// in one path, as "a b" and "ab" do. An empty result means the name is refused, and callers must
// test for it.
std::string ClientNetManager::RecordPath(const char* fileName)
{
    std::string base = fileName ? fileName : "";
    // Both separators count on every platform, so a name written with backslashes also loses its
    // directories.
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    std::string clean;
    for (char c : base)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_')
            clean += c;
    // A name ending in a slash, or made of dropped characters alone, ends up empty here; "." and
    // ".." would name a directory instead of a file.
    if (clean.empty() || clean == "." || clean == "..")
        return std::string();
    std::lock_guard<std::mutex> lock(g_recordDirectoryMutex);
    return g_recordDirectory + "/" + clean;
}

ClientNetManager::ClientNetManager() { InitializeSockets(); }

// The thread works on the queues, the session and the recorder, so it must be joined before those
// members are destroyed. Responses still queued are deleted by their queue without reaching a
// listener; the network thread itself calls none of the listener operations, which the derived
// part has already lost by now.
ClientNetManager::~ClientNetManager()
{
    StopHelperThread();
    DumpMessageStatistics(m_statistics, true);
}

// Does nothing while a thread object exists, even if its body has returned; StopHelperThread has
// to clear it before a new start.
void ClientNetManager::StartHelperThread()
{
    if (m_thread)
        return;
    // Cleared before the thread starts, or a restart after a stop would make the first negotiation
    // give up at once.
    m_stopping = false;
    m_thread = std::make_unique<NetThread>(*this);
    m_thread->Start(true);
}

bool ClientNetManager::IsHelperThreadRunning() const { return m_thread && m_thread->IsRunning(); }

// Blocks until the network thread has left its loop, and may be called again without effect.
void ClientNetManager::StopHelperThread()
{
    if (!m_thread)
        return;
    // Set before the command is queued because a negotiation in progress does not look at the
    // queue; it polls this flag instead.
    m_stopping = true;
    // Goes in front so that STOP comes ahead of waiting commands, and the push also wakes a thread
    // idling in Wait.
    m_commands.PushFront(new NetworkCommand(NetworkCommand::STOP));
    m_thread->Join();
    m_thread.reset();
}

// The gate in front of every queued request. needConnected is 0 when there must be no connection,
// 1 when there must be one, and -1 when it does not matter. It judges by m_connected, which
// changes when Process handles a response, so it can lag behind the network thread; the command
// handlers check the session again for that reason.
bool ClientNetManager::CheckRequest(const char* operation, int needConnected)
{
    // The report names the public method that was called, so the name is put together from the
    // operation instead of being this function's own.
    char function[96];
    std::snprintf(function, sizeof(function), "Morvane::ClientNetManager::%s", operation);
    if (!IsHelperThreadRunning()) {
        MANAGER_REPORT(LEVEL_ERROR, function, __LINE__, "helper thread is not running");
        return false;
    }
    if (needConnected == 0 && m_connected) {
        MANAGER_REPORT(LEVEL_ERROR, function, __LINE__, "already connected");
        return false;
    }
    if (needConnected == 1 && !m_connected) {
        MANAGER_REPORT(LEVEL_ERROR, function, __LINE__, "not connected");
        return false;
    }
    return true;
}

// True means the request was queued, not that a connection exists; the outcome arrives through
// OnConnect or OnConnectFail. A second call before the first outcome is processed passes the check
// here and is judged in HandleConnect.
bool ClientNetManager::Connect(std::uint32_t mode, std::uint32_t encryptionType, std::uint32_t serverAddress,
                               std::uint16_t datagramPort, std::uint16_t streamPort, std::uint16_t localPort)
{
    if (!CheckRequest("Connect", 0))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::CONNECT);
    c->mode = mode;
    c->encryptionType = encryptionType;
    c->serverAddress = serverAddress;
    c->datagramPort = datagramPort;
    c->streamPort = streamPort;
    c->localPort = localPort;
    m_commands.PushBack(c);
    return true;
}

// Stream only: the port is passed as the stream port and the datagram port stays 0.
bool ClientNetManager::ConnectByName(const char* host, std::uint16_t port, std::uint32_t encryptionType,
                                     std::uint16_t localPort)
{
    // The name is resolved on the caller's thread, before the request check. A result of
    // 0xFFFFFFFF counts as failure, and then nothing is queued and no listener is called.
    const std::uint32_t address = ResolveHostAddress(host);
    if (address == 0xFFFFFFFFu)
        return false;
    return Connect(0, encryptionType, address, 0, port, localPort);
}

// Datagrams first, with port as the datagram port. HandleConnect tries the stream afterwards if
// the stream port is not 0.
bool ClientNetManager::ConnectByName(const char* host, std::uint16_t port, std::uint32_t encryptionType,
                                     std::uint16_t localPort, bool fallBack, std::uint16_t streamPort)
{
    const std::uint32_t address = ResolveHostAddress(host);
    if (address == 0xFFFFFFFFu)
        return false;
    // Falling back without a port of its own uses the same number: port 5000 with streamPort 0
    // gives 5000 for both.
    if (fallBack && streamPort == 0)
        streamPort = port;
    return Connect(1, encryptionType, address, port, streamPort, localPort);
}

// Packs the message on the caller's thread, so the command holds its own bytes and the network
// thread does not need the message object.
bool ClientNetManager::Send(const Message& message, std::uint8_t channel)
{
    if (!CheckRequest("Send", 1))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::SEND);
    c->channel = channel;
    if (!MessageUtil::PackMessage(message, c->packed, PACK_HEADER_TAGGED)) {
        // The command is not in the queue yet, so nobody else would free it.
        delete c;
        MANAGER_REPORT(LEVEL_ERROR, "Morvane::ClientNetManager::Send", __LINE__, "could not pack message");
        return false;
    }
    // Counted when queued, and before PushBack because the queue owns the command afterwards and
    // the network thread may already have deleted it.
    m_statistics.RecordSent(message.GetType(), message.GetSubtype(), c->packed.GetLength());
    m_commands.PushBack(c);
    return true;
}

// A graceful close takes its place behind the sends already queued, so those reach the session
// first. An immediate one goes to the front and overtakes them.
bool ClientNetManager::Close(bool graceful)
{
    if (!CheckRequest("Close", 1))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::CLOSE);
    c->immediate = !graceful;
    if (graceful)
        m_commands.PushBack(c);
    else
        m_commands.PushFront(c);
    return true;
}

// The answer comes later as a STATISTICS response, which updates the round trip values and calls
// OnStatistics. Without a session the command is dropped and no answer follows.
bool ClientNetManager::RequestStatUpdate()
{
    if (!CheckRequest("RequestStatUpdate", -1))
        return false;
    m_commands.PushBack(new NetworkCommand(NetworkCommand::STATISTICS));
    return true;
}

bool ClientNetManager::SetBandwidthLimits(std::uint32_t receiveMaximum, std::uint32_t receiveRate,
                                          std::uint32_t sendMaximum, std::uint32_t sendRate)
{
    if (!CheckRequest("SetBandwidthLimits", -1))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::SET_BANDWIDTH);
    c->receiveMaximum = receiveMaximum;
    c->receiveRate = receiveRate;
    c->sendMaximum = sendMaximum;
    c->sendRate = sendRate;
    m_commands.PushBack(c);
    return true;
}

bool ClientNetManager::SetOutputQueueSize(std::uint32_t bytes)
{
    if (!CheckRequest("SetOutputQueueSize", -1))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::SET_OUTPUT_QUEUE);
    c->outputQueueSize = bytes;
    m_commands.PushBack(c);
    return true;
}

bool ClientNetManager::SetMaximumPacketPayload(std::uint32_t bytes)
{
    if (!CheckRequest("SetMaximumPacketPayload", -1))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::SET_MAX_PAYLOAD);
    c->maximumPayload = bytes;
    m_commands.PushBack(c);
    return true;
}

// Has to be asked for before connecting, so that the recording covers the session from its start.
// The file is opened on the network thread, and a failure there is reported without a listener
// call.
bool ClientNetManager::RecordSessionToFile(const char* fileName)
{
    if (!CheckRequest("RecordSessionToFile", 0))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::RECORD);
    c->fileName = fileName ? fileName : "";
    m_commands.PushBack(c);
    return true;
}

// A replay looks like a connection to the listeners: they get OnConnect, the recorded messages and
// OnDisconnect. If the file cannot be opened, only a report is made and OnConnectFail is not
// called.
bool ClientNetManager::PlaybackSessionFromFile(const char* fileName)
{
    if (!CheckRequest("PlaybackSessionFromFile", 0))
        return false;
    auto* c = new NetworkCommand(NetworkCommand::REPLAY);
    c->fileName = fileName ? fileName : "";
    m_commands.PushBack(c);
    return true;
}

// Call it once per frame on the main thread. The records are taken out of the queue first, so the
// listeners run without the queue's lock held and may queue new requests.
void ClientNetManager::Process()
{
    if (m_responses.IsEmpty())
        return;
    // At most the frame's budget, taken from the front; what does not fit
    // goes back in front, in order, for the next frame.
    std::vector<NetworkResponse*> responses;
    m_responses.TakeFront(responses, kResponsesPerFrame, kResponseBytesPerFrame);
    // Uses the clock from SetFrameClock if there is one, so the time budget can be driven by
    // something other than real time.
    const auto now = [this] { return m_clock ? m_clock() : std::chrono::steady_clock::now(); };
    const auto start = now();
    std::size_t used = 0, bytes = 0, i = 0, nextCheck = kCallsPerClockCheck;
    for (; i < responses.size(); ++i) {
        // Owned by the local list until it is handled; the records from i onward return to the
        // queue at the end.
        NetworkResponse* r = responses[i];
        const std::size_t length = r->packed.GetLength();
        if (i > 0 && bytes + length > kResponseBytesPerFrame)
            break;
        Message* m = nullptr;
        MessageHeader h;
        std::size_t weight = 1;
        // Unpacked before the budget test because the number of calls in a batch is known only
        // from its contents.
        if (r->GetSubtype() == NetworkResponse::MESSAGE && MessageUtil::UnpackMessage(r->packed, m_registry, &m, &h)) {
            // An empty batch still weighs 1, so each record handled moves the count forward.
            if (const auto* batch = dynamic_cast<const ServerMethodCallBatchMessage*>(m))
                weight = batch->calls.size() > 1 ? batch->calls.size() : 1;
        }
        // With 1990 used, a batch of 20 would make 2010, above 2000, so it waits for the next
        // frame. As the first record it is handled whatever its weight, or it would block the
        // queue for good.
        if (i > 0 && used + weight > kResponsesPerFrame) {
            // The record goes back still packed and is unpacked again next frame, so this copy has
            // to be freed here.
            delete m;
            break;
        }
        used += weight;
        bytes += length;
        // Takes the record over before the listener runs, and the slot is cleared so that the list
        // no longer refers to it.
        std::unique_ptr<NetworkResponse> owned(r);
        responses[i] = nullptr;
        HandleResponse(*r, m, h);
        if (used >= nextCheck) {
            // Moves to the next multiple of 64 above used: after a batch brings it to 150, that is
            // (150 / 64 + 1) * 64 = 192. A large batch thus skips the checks it has passed.
            nextCheck = (used / kCallsPerClockCheck + 1) * kCallsPerClockCheck;
            if (now() - start >= kResponseTimePerFrame) {
                // The break skips the loop's own increment, and without this the record just
                // handled, now null, would be put back.
                ++i;
                break;
            }
        }
    }
    // Runs after a full pass too, where i equals the list's size and nothing is put back.
    m_responses.PutBackFront(responses, i);
}

// Takes ownership of unpacked, which is null unless a MESSAGE response could be unpacked; h has
// meaning only together with it. The state members are updated before the listener call, so a
// listener may already Send from OnConnect or Connect again from OnDisconnect.
void ClientNetManager::HandleResponse(NetworkResponse& response, Message* unpacked, const MessageHeader& h)
{
    NetworkResponse* r = &response;
    std::unique_ptr<Message> message(unpacked);
    switch (r->GetSubtype()) {
    case NetworkResponse::CONNECTED:
        m_connected = true;
        m_overDatagrams = r->overDatagrams != 0;
        m_localAddress = r->localAddress;
        m_remoteAddress = r->remoteAddress;
        OnConnect();
        break;
    case NetworkResponse::CONNECT_FAILED:
        m_connected = false;
        OnConnectFail();
        break;
    case NetworkResponse::DISCONNECTED:
        m_connected = false;
        OnDisconnect();
        break;
    case NetworkResponse::MESSAGE:
        if (message) {
            // The size counted is that of the packed bytes, as in Send, so both directions
            // compare.
            m_statistics.RecordReceived(h.type, h.subtype, r->packed.GetLength());
            OnReceiveMessage(*message, r->channel);
        } else {
            MANAGER_REPORT(LEVEL_ERROR, "Morvane::ClientNetManager::Process", __LINE__,
                   "invalid message received on channel %d", int(r->channel));
            // A message that cannot be unpacked ends the connection at once. The test avoids a
            // second report from CheckRequest when the connection is already gone.
            if (m_connected)
                Close(false);
        }
        break;
    case NetworkResponse::STATISTICS:
        m_roundTripTime = r->roundTripTime;
        m_roundTripVariance = r->roundTripVariance;
        OnStatistics();
        break;
    // These come from replays alone, for packets recorded as sent. One that cannot be unpacked is
    // skipped without closing anything.
    case NetworkResponse::SENT_MESSAGE: {
        Message* m = nullptr;
        if (MessageUtil::UnpackMessage(r->packed, m_registry, &m)) {
            std::unique_ptr<Message> sent(m);
            OnSentMessage(*sent, r->channel);
        }
        break;
    }
    default:
        MANAGER_REPORT(LEVEL_FATAL, "Morvane::ClientNetManager::Process", __LINE__, "unknown response subtype: %d",
               int(r->GetSubtype()));
        break;
    }
}

// The network thread's loop. Each pass waits for something to do, delivers received messages,
// replays at most one packet, runs the queued commands and then looks for the end of the session
// or the replay. Delivery precedes the end check, so messages handed over in this pass reach the
// listeners before OnDisconnect.
void ClientNetManager::HelperThreadMain()
{
    bool stop = false;
    std::vector<NetworkCommand*> batch;
    while (!stop) {
        // 1. Wait.
        if (m_session) {
            // With the responses at their bound the session is still kept
            // going (acknowledgements, keep-alives), but nothing more is
            // taken from it until the main thread catches up.
            while (m_commands.IsEmpty()) {
                // Received data ends the wait only if there is room for it; otherwise the loop
                // would spin without being able to deliver.
                if ((m_session->HasReceived() && !ResponsesFull()) || !m_session->IsOpen())
                    break;
                m_session->Process();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else if (m_recorder && m_recorder->IsReplaying()) {
            // The sleep until the next packet is cut to 10 ms, since it does not wake for a
            // command: a gap of 250000 microseconds is slept in pieces of 10000.
            const std::int64_t wait = m_recorder->TimeUntilNext();
            if (ResponsesFull())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else if (wait > 0 && m_commands.IsEmpty())
                std::this_thread::sleep_for(std::chrono::microseconds(wait < 10000 ? wait : 10000));
        } else {
            // With neither session nor replay there is nothing to poll. A pushed command wakes
            // this early, and the timeout merely starts another pass.
            m_commands.Wait(1000);
        }
        // 2. Deliver, up to the responses' bound.
        while (m_session && m_session->HasReceived() && !ResponsesFull()) {
            // The bound is tested before each message: with 4095 waiting one more is taken, and at
            // 4096 the loop stops.
            auto* r = new NetworkResponse(NetworkResponse::MESSAGE);
            m_session->PopReceived(r->packed, r->channel);
            // Keeps the session going between messages, so a long run of deliveries does not hold
            // up its other work.
            m_session->Process();
            // Recorded before PushBack, because afterwards the main thread may already have
            // handled and deleted the record.
            if (m_recorder && m_recorder->IsRecording())
                m_recorder->RecordPacket(SessionRecorder::RECEIVED, r->packed, r->channel);
            m_responses.PushBack(r);
        }
        // 3. Replay.
        if (m_recorder && m_recorder->IsReplaying() && m_recorder->TimeUntilNext() == 0 && !ResponsesFull() &&
            (m_recorder->GetState() == SessionRecorder::RECEIVED || m_recorder->GetState() == SessionRecorder::SENT)) {
            // The subtype tells Process whether the packet counts as a received message or as one
            // this client had sent.
            auto* r = new NetworkResponse(m_recorder->GetState() == SessionRecorder::RECEIVED
                                              ? NetworkResponse::MESSAGE
                                              : NetworkResponse::SENT_MESSAGE);
            m_recorder->TakePacket(r->packed, r->channel);
            m_responses.PushBack(r);
        }
        // 4. Commands.
        batch.clear();
        // Takes the whole queue in one step, so no lock is held while the commands run and
        // requests made meanwhile wait for the next pass.
        m_commands.TakeAll(batch);
        for (NetworkCommand* c : batch) {
            std::unique_ptr<NetworkCommand> owned(c);
            switch (c->GetSubtype()) {
            case NetworkCommand::CONNECT: HandleConnect(*c); break;
            case NetworkCommand::SET_MAX_PAYLOAD:
            case NetworkCommand::SET_OUTPUT_QUEUE:
            case NetworkCommand::SET_BANDWIDTH:
            case NetworkCommand::SEND:
            case NetworkCommand::CLOSE:
            case NetworkCommand::STATISTICS: HandleNetworkCommand(*c); break;
            // Sets the flag only; commands behind it in the same batch still run before the loop
            // ends.
            case NetworkCommand::STOP: stop = true; break;
            case NetworkCommand::RECORD: {
                // One recorder serves both recording and replay, so a second request is ignored
                // while either is active.
                if (m_recorder)
                    break;
                const std::string path = RecordPath(c->fileName.c_str());
                auto recorder = std::make_unique<SessionRecorder>();
                if (!path.empty() && recorder->OpenRecord(path)) {
                    Print("Recording session to %s\n", path.c_str());
                    m_recorder = std::move(recorder);
                } else {
                    MANAGER_REPORT(LEVEL_ERROR, "Morvane::ClientNetManager::HelperThreadMain", __LINE__,
                           "could not record session to %s", c->fileName.c_str());
                }
                break;
            }
            case NetworkCommand::REPLAY: {
                if (m_recorder)
                    break;
                const std::string path = RecordPath(c->fileName.c_str());
                auto recorder = std::make_unique<SessionRecorder>();
                if (!path.empty() && recorder->OpenPlayback(path)) {
                    Print("Replaying session from %s\n", path.c_str());
                    m_recorder = std::move(recorder);
                    // Stands in for a real connection, so that m_connected becomes true and
                    // OnConnect runs before the first replayed packet. The addresses keep their
                    // default values.
                    m_responses.PushBack(new NetworkResponse(NetworkResponse::CONNECTED));
                } else {
                    MANAGER_REPORT(LEVEL_ERROR, "Morvane::ClientNetManager::HelperThreadMain", __LINE__,
                           "could not playback session from %s", c->fileName.c_str());
                }
                break;
            }
            default:
                MANAGER_REPORT(LEVEL_FATAL, "Morvane::ClientNetManager::HelperThreadMain", __LINE__, "unknown subtype: %d",
                       int(c->GetSubtype()));
                break;
            }
        }
        // Leaves before the end checks, so a stop does not queue a DISCONNECTED response.
        if (stop)
            break;
        // 5. Session end.
        if (m_session && !m_session->IsOpen()) {
            DisplaySessionStatistics(*m_session);
            // The session is cleared in this same pass, before commands are taken again, so a
            // Connect made from OnDisconnect does not find the old one.
            m_responses.PushBack(new NetworkResponse(NetworkResponse::DISCONNECTED));
            m_session.reset();
            // A recording covers one session and ends with it; the next needs a new request.
            if (m_recorder && m_recorder->IsRecording())
                m_recorder.reset();
        }
        // 6. Replay end.
        if (m_recorder && m_recorder->IsReplaying() && m_recorder->GetState() == SessionRecorder::END) {
            m_responses.PushBack(new NetworkResponse(NetworkResponse::DISCONNECTED));
            m_recorder.reset();
        }
    }
    if (m_session) {
        // The session is closed and destroyed on the thread that used it, before StopHelperThread
        // returns from its join.
        m_session->Close(true);
        DisplaySessionStatistics(*m_session);
        m_session.reset();
    }
    m_recorder.reset();
}

// Makes the attempts in order and queues one response for the outcome. During a replay, or with a
// session already present, it queues none. Negotiation holds up the command loop, so later
// commands wait until it is over.
void ClientNetManager::HandleConnect(const NetworkCommand& c)
{
    if (m_recorder && m_recorder->IsReplaying())
        return;
    if (m_session) {
        MANAGER_REPORT(LEVEL_ERROR, "Morvane::ClientNetManager::HandleConnect", __LINE__, "already connected");
        return;
    }
    NetSession* session = nullptr;
    bool overDatagrams = false;
    if (c.mode == 1) {
        session = ConnectAndNegotiate(c.encryptionType, new UDPOutConnection,
                                      SocketAddress::Make(c.serverAddress, c.datagramPort), c.localPort);
        overDatagrams = session != nullptr;
    }
    // Mode 0 comes straight here. Mode 1 arrives when datagrams failed, and stops if the stream
    // port is 0. The m_stopping test keeps a stop during the first attempt from starting a second
    // one.
    if (!session && (c.mode == 0 || c.streamPort != 0) && !m_stopping)
        session = ConnectAndNegotiate(c.encryptionType, new TCPConnection,
                                      SocketAddress::Make(c.serverAddress, c.streamPort), c.localPort);
    NetworkResponse* r;
    if (session) {
        m_session.reset(session);
        m_session->EnableStatistics();
        r = new NetworkResponse(NetworkResponse::CONNECTED);
        r->overDatagrams = overDatagrams ? 1 : 0;
        r->localAddress = m_session->GetLocalAddress();
        r->remoteAddress = m_session->GetRemoteAddress();
    } else {
        r = new NetworkResponse(NetworkResponse::CONNECT_FAILED);
    }
    m_responses.PushBack(r);
}

// Owns connection from the start, deletes it on failure, and passes it to the returned session on
// success. The caller owns that session; null means failure.
NetSession* ClientNetManager::ConnectAndNegotiate(std::uint32_t encryptionType, BaseConnection* connection,
                                                  const SocketAddress& remote, std::uint16_t localPort)
{
    std::unique_ptr<BaseConnection> owned(connection);
    Encryptor* encryptor = nullptr;
    KeyExchanger* exchanger = nullptr;
    switch (encryptionType) {
    case 0:
        // Tested before the encryptor and exchanger are created, so returning leaves just the
        // connection to free.
        if (!g_allowUnencrypted) {
            MANAGER_REPORT(LEVEL_ERROR, "Morvane::ClientNetManager::ConnectAndNegotiate", __LINE__,
                   "unencrypted connections are switched off");
            return nullptr;
        }
        encryptor = new PassThroughEncryptor;
        exchanger = new NullKeyExchanger;
        break;
    case 1:
        encryptor = new BlowfishEncryptor;
        exchanger = new DHKeyExchanger;
        break;
    case 2:
        encryptor = new BlowfishLiteEncryptor;
        exchanger = new DHKeyExchanger;
        break;
    default:
        MANAGER_REPORT(LEVEL_FATAL, "Morvane::ClientNetManager::ConnectAndNegotiate", __LINE__, "unknown encryption type: %d",
               int(encryptionType));
        return nullptr;
    }
    // Both are in place before Open, so the negotiation below runs with the chosen pair.
    connection->SetEncryptor(encryptor, true);
    connection->SetKeyExchanger(exchanger, true);
    // A local port of 0 means no particular one, and Open is then called without a local address.
    const bool opened = localPort != 0 ? connection->Open(remote, SocketAddress::Make(0, localPort))
                                       : connection->Open(remote);
    if (!opened)
        return nullptr;
    // The negotiation waits on the socket between steps, and gives up when
    // the thread is asked to stop.
    bool ok = true;
    // There is no time limit here: the loop ends on connection, on failure of Process or on a stop
    // request.
    while (!connection->IsConnected()) {
        ok = connection->Process();
        if (!ok || connection->IsConnected() || m_stopping)
            break;
        // The connection may have no usable socket at this moment; then the thread sleeps briefly
        // instead of spinning.
        NetSocket* socket = connection->GetSocket();
        if (socket && socket->IsValid())
            WaitForSocket(5, 1, socket->GetHandle());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A stop leaves ok true, so the connection state is needed to tell an abandoned negotiation
    // from a finished one.
    if (!ok || !connection->IsConnected())
        return nullptr;
    return new NetSession(owned.release());
}

// Commands for an open session. Without one, or during a replay, they are dropped silently: the
// session may have ended while the command was queued, before the main thread learned of it.
void ClientNetManager::HandleNetworkCommand(const NetworkCommand& c)
{
    if ((m_recorder && m_recorder->IsReplaying()) || !m_session)
        return;
    switch (c.GetSubtype()) {
    case NetworkCommand::SET_MAX_PAYLOAD: m_session->SetMaxDataSize(c.maximumPayload); break;
    case NetworkCommand::SET_OUTPUT_QUEUE: m_session->SetSendQueueLimit(c.outputQueueSize); break;
    case NetworkCommand::SET_BANDWIDTH:
        // Both maxima are passed first and then both rates, while the command keeps each
        // direction's pair together. All four have the same type, so the compiler would not notice
        // a swap.
        m_session->SetBandwidthLimits(c.receiveMaximum, c.sendMaximum, c.receiveRate, c.sendRate);
        break;
    case NetworkCommand::SEND: {
        // Login messages carry credentials: they stay out of record files.
        if (m_recorder && m_recorder->IsRecording() && PackedType(c.packed) != GameLoginMessage::kDescriptor.type)
            m_recorder->RecordPacket(SessionRecorder::SENT, c.packed, c.channel);
        // The command is const here, so the session is given a copy to work on.
        DataBuffer bytes(c.packed);
        m_session->Send(bytes, c.channel);
        break;
    }
    case NetworkCommand::CLOSE: m_session->Close(c.immediate); break;
    case NetworkCommand::STATISTICS: {
        auto* r = new NetworkResponse(NetworkResponse::STATISTICS);
        r->roundTripTime = m_session->GetSmoothedRtt();
        r->roundTripVariance = m_session->GetRoundTripVariance();
        m_responses.PushBack(r);
        break;
    }
    default:
        MANAGER_REPORT(LEVEL_FATAL, "Morvane::ClientNetManager::HandleNetworkCommand", __LINE__, "unknown subtype: %d",
               int(c.GetSubtype()));
        break;
    }
}

// Prints nothing for a session without statistics; HandleConnect enables them on each session it
// creates.
void DisplaySessionStatistics(const NetSession& session)
{
    if (const NetSessionStatistics* s = session.GetStatistics())
        DisplaySessionStatistics(*s, NetNowMicroseconds());
}

namespace {

// One line of the statistics print: to the debugger output, or for the log
// as a DEBUG record without its line end.
void StatisticsLine(bool toLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The line is formatted once for either target. Log records carry no line end, so the callers can
// use the same format strings for both.
void StatisticsLine(bool toLog, const char* format, ...)
{
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (!toLog) {
        OutputDebugStringA(text);
        return;
    }
    const std::size_t n = std::strlen(text);
    // The length is tested first because empty text has no last character to look at.
    if (n && text[n - 1] == '\n')
        text[n - 1] = '\0';
    LogMessage(text, LEVEL_DEBUG, kSource, __LINE__, "Morvane::DisplaySessionStatistics");
}

// The print, or its log copy: another title, no rates.
void WriteSessionStatistics(const NetSessionStatistics& statistics, std::int64_t now, bool toLog)
{
    const NetSessionStatistics* s = &statistics;
    // Negative times count as 0, since the conversion to unsigned would turn them into huge
    // values. With the pair below, 3250007 microseconds prints as 3.250007.
    const auto seconds = [](std::int64_t us) { return std::uint64_t(us < 0 ? 0 : us) / 1000000u; };
    const auto micros = [](std::int64_t us) { return std::uint64_t(us < 0 ? 0 : us) % 1000000u; };
    const std::int64_t length = now - s->created;
    const double lengthSeconds = static_cast<double>(length) / 1e6;
    // The rate is given in the print alone and is 0 for a session of no length, which avoids a
    // division by zero. For example, 300000 raw bytes in 2 seconds give 150000.
    const auto bytesLine = [&](std::uint64_t messageBytes, std::uint64_t rawBytes) {
        if (toLog)
            StatisticsLine(true, "      %" PRIu64 " bytes [%" PRIu64 " raw bytes]", messageBytes, rawBytes);
        else
            StatisticsLine(false, "      %" PRIu64 " bytes [%" PRIu64 " raw bytes] [%g raw bytes / second]\n",
                           messageBytes, rawBytes, lengthSeconds > 0 ? double(rawBytes) / lengthSeconds : 0.0);
    };
    StatisticsLine(toLog, toLog ? "network statistics:" : "session statistics:\n");
    // The fraction is padded to six digits, or 1000042 microseconds would read as 1.42 instead of
    // 1.000042.
    StatisticsLine(toLog, "    session length %" PRIu64 ".%06" PRIu64 "\n", seconds(length), micros(length));
    StatisticsLine(toLog, "    total process time: %" PRIu64 ".%06" PRIu64 "\n", seconds(s->totalCallTime),
                   micros(s->totalCallTime));
    StatisticsLine(toLog, "    longest process took %" PRIu64 ".%06" PRIu64 "\n", seconds(s->longestCallTime),
                   micros(s->longestCallTime));
    StatisticsLine(toLog, "    receive:\n");
    bytesLine(s->messageBytesDelivered, s->bytesReceived);
    StatisticsLine(toLog, "      %" PRIu64 " packets [%" PRIu64 " fragmented, %" PRIu64 " aggregated]\n",
                   s->messagesDelivered, s->messagesReassembled, s->bundledEntriesReceived);
    StatisticsLine(toLog, "      %" PRIu64 " raw packets [%" PRIu64 " fragments, %" PRIu64 " aggregates]\n",
                   s->packetsReceived, s->fragmentsReceived, s->bundlesReceived);
    StatisticsLine(toLog, "      %" PRIu32 " min/%" PRIu32 " max [%" PRIu32 "/%" PRIu32 " raw]\n",
                   s->smallestMessageDelivered, s->largestMessageDelivered, s->smallestPacketReceived,
                   s->largestPacketReceived);
    StatisticsLine(toLog, "      %" PRIu64 " loss events\n", s->outOfSequence);
    StatisticsLine(toLog, "    send:\n");
    bytesLine(s->messageBytesQueued, s->bytesSent);
    StatisticsLine(toLog, "      %" PRIu64 " packets [%" PRIu64 " fragmented, %" PRIu64 " aggregated]\n",
                   s->messagesQueued, s->messagesFragmented, s->bundledEntriesSent);
    StatisticsLine(toLog, "      %" PRIu64 " raw packets [%" PRIu64 " fragments, %" PRIu64 " aggregates]\n",
                   s->packetsSent, s->fragmentsSent, s->bundlesSent);
    StatisticsLine(toLog, "      %" PRIu32 " min/%" PRIu32 " max [%" PRIu32 "/%" PRIu32 " raw]\n",
                   s->smallestMessageQueued, s->largestMessageQueued, s->smallestPacketSent, s->largestPacketSent);
    StatisticsLine(toLog, "      %" PRIu64 " resends, %" PRIu64 " keep-alives, %" PRIu64 " acknowledge-only\n",
                   s->resends, s->keepAlivesSent, s->acksSent);
}

}  // namespace

// The debugger print is unconditional; the log copy is formatted only if the network channel takes
// DEBUG records.
void DisplaySessionStatistics(const NetSessionStatistics& statistics, std::int64_t now)
{
    WriteSessionStatistics(statistics, now, false);
    if (ShouldLog(LEVEL_DEBUG, kNetLogChannel))
        WriteSessionStatistics(statistics, now, true);
}

}  // namespace Morvane
