/*
 * Runs a voice chat client that logs into a group on a server and carries encoded speech between
 * the audio threads and the network. The public class forwards to an implementation object, whose
 * Process must be called regularly: it finishes a pending connect, handles server messages, serves
 * the peer socket and then collects what the audio threads have reported. Connecting and logging
 * in are both asynchronous, so their methods start a request and the sink hears the outcome during
 * a later Process. Captured frames are gathered into packets that go to the server session or, in
 * a peer-to-peer group, through an outbox to each member. Commands reach the threads through
 * queues, with settings or record addresses in one data word.
 */
#include "vorrak/voice/ChatClient.h"

#include "compat/win32/kernel.h"
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/chatMessages.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netTcpConnection.h"
#include "vorrak/net/netUdpConnection.h"
#include "vorrak/voice/AudioInThread.h"
#include "vorrak/voice/AudioOutThread.h"
#include "vorrak/voice/voiceProtocol.h"

#include <cstring>

// State: idle (no flag), connecting, connected (a session exists), logged in
// (connected and loggedIn). The audio threads exist from the first good
// login until Disconnect; the peer socket and address table only while
// logged into a peer-to-peer group; the ignore table from StartAudio until
// Disconnect.

namespace {

const char kSource[] = "ChatClientImpl";
// Given to each thread in turn, so a teardown in which both threads use up their wait blocks the
// caller for 2000 ms.
constexpr uint32_t kStopWaitMilliseconds = 1000;
constexpr uint32_t kKeepAliveSeconds = 10;
// A group list entry: number, six bytes, the text's length field.
constexpr uint32_t kListEntryBytes = 4 + 6 + 2;

// The one receive buffer of every client: the game has one, and only the
// main thread uses it.
uint8_t g_peerReceive[ChatClientImpl::kPeerReceiveBytes];

// Takes the bit pattern as a float instead of converting the number: 0x3F800000 becomes 1.0f, not
// 1065353216.0f. Copying through memcpy avoids the undefined behaviour of reading an integer
// through a float pointer.
float BitsFloat(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

// The implementation ----------------------------------------------------------

ChatClientImpl::ChatClientImpl()
{
    // The timer runs from construction and is not restarted by a connect, so a client older than
    // the keep-alive interval sends its first keep-alive in the first ProcessSession that finds
    // the session running.
    codecConfig.codecType = 0;
    keepAliveTimer.Start();
}

// Both threads are asked to stop before anything is deleted, and DirectSound is released after the
// playback thread that was given it. The session and the connection can both be deleted because
// PollConnect clears the connection pointer when a session takes it over. Unlike Disconnect, this
// makes no call to the sink.
ChatClientImpl::~ChatClientImpl()
{
    if (playbackThread)
        playbackThread->Stop(kStopWaitMilliseconds);
    if (captureThread)
        captureThread->Stop(kStopWaitMilliseconds);
    delete session;
    delete connection;
    delete captureThread;
    delete playbackThread;
    if (directSound)
        directSound->Release();
    // The game disconnects first; a socket still held is closed here all the
    // same, so that none outlives its client.
    delete peerSocket;
}

// Only stores the settings; StartAudio applies them at the next successful login. The sink is a
// plain pointer to the owning ChatClient and is not owned here.
int ChatClientImpl::Setup(ChatClient* owner, int32_t value, uint8_t activated, uint8_t keepRaw, int32_t positional,
                          IDirectSound* ds, int32_t capturePriority, int32_t playbackPriority)
{
    setupValue = value;
    voiceActivated = activated;
    keepRawCapture = keepRaw;
    positionalMode = positional;
    captureThreadPriority = capturePriority;
    playbackThreadPriority = playbackPriority;
    // The new reference is taken before the old one is dropped. When the same object is passed
    // twice, releasing first could destroy it while it is still wanted. Null is accepted and
    // leaves the client without a device of its own to pass on.
    if (ds)
        ds->AddRef();
    if (directSound)
        directSound->Release();
    directSound = ds;
    sink = owner;
    return 0;
}

// Starts an attempt and returns without waiting for it. 0 means that the attempt is under way;
// PollConnect later reports success or failure through the sink. An existing connection must be
// ended with Disconnect first, otherwise this returns -1 and changes nothing.
int ChatClientImpl::Connect(int32_t kind, const sockaddr_in& address)
{
    if (connected)
        return -1;
    // A pending attempt is closed before it is replaced: its socket would
    // otherwise stay open with nothing holding it.
    if (connection) {
        connection->Close();
        delete connection;
        connection = nullptr;
        connecting = 0;
    }
    connectionKind = kind;
    loggedIn = 0;
    serverAddress = address;
    // Kind 2 selects UDP; every other value falls to TCP.
    if (kind == 2)
        connection = new netUdpOutConnection;
    else
        connection = new netTcpConnection;
    connection->SetEncryptor(new netPassThroughEncryptor, true);
    connection->SetKeyExchanger(new netNullKeyExchanger, true);
    if (!connection->Connect(address)) {
        COR_REPORT(kSource, corLevelError, "Failed to connect to remote host.");
        delete connection;
        connection = nullptr;
        return -1;
    }
    connecting = 1;
    return 0;
}

// Moves a pending attempt one step on. It ends in one of three ways: failed, still waiting, or
// turned into a session.
void ChatClientImpl::PollConnect()
{
    if (!connecting || !connection)
        return;
    // The attempt is cleared away completely before the sink is told, so the callback finds an
    // idle client and may call Connect again at once.
    if (!connection->Process()) {
        connecting = 0;
        delete connection;
        connection = nullptr;
        if (sink)
            sink->OnVoiceServerConnectFailed();
        return;
    }
    if (!connection->IsConnected())
        return;
    connecting = 0;
    // The session takes over the connection, so the pointer is cleared; otherwise Connect or the
    // destructor would delete the same object a second time. The flags are set before the callback
    // so that a Login made from inside it passes its checks.
    session = new netSession(connection);
    connection = nullptr;
    connected = 1;
    loggedIn = 0;
    if (sink)
        sink->OnVoiceServerConnected();
}

// Handles all messages the session has ready, then sends a keep-alive if the line has been quiet.
// A session that fails to process is closed through Disconnect, which also stops the audio and
// tells the sink.
void ChatClientImpl::ProcessSession()
{
    if (!session)
        return;
    if (!session->Process()) {
        Disconnect();
        return;
    }
    msgBuffer message;
    uint8_t stream = 0;
    // The session is tested on every turn because a handler can end it: a refused login calls
    // Disconnect from within HandleMessage, which deletes the session this loop is reading.
    while (session && session->PopReceived(message, stream)) {
        HandleMessage(false, message);
        // Gives the next message an empty buffer, whatever the last handler left unread.
        message = msgBuffer();
    }
    // The comparison is strict, so exactly ten seconds do not yet trigger it. Talk start and stop
    // messages sent to the server restart the same timer, which spares a keep-alive soon after
    // them.
    if (session && keepAliveTimer.GetElapsed() > kKeepAliveSeconds) {
        keepAliveTimer.Start();
        msgBuffer keepAlive;
        ChatWriteKeepAlive(keepAlive, mySlot);
        session->Send(keepAlive, voiceControlStream);
    }
}

// One frame's work on the calling thread. Peers are served before the capture events, so a packet
// that ProcessCaptureEvents puts into the peer outbox leaves with the next call. The later steps
// test their own pointers, since ProcessSession may have disconnected. The result is always true
// and says nothing about the connection.
bool ChatClientImpl::Process()
{
    PollConnect();
    ProcessSession();
    ProcessPeers();
    ProcessCaptureEvents();
    ProcessPlaybackEvents();
    return true;
}

// Sends the login request; 0 means that it was handed to the session, not that the client is
// logged in. The answer arrives as chatLoginReply, and LoginResult then passes the group, codec
// and text kept here to the reply reader to be overwritten.
int ChatClientImpl::Login(uint32_t group, uint32_t player, uint32_t loginValue, const std::string& loginText,
                          uint8_t codec, uint8_t loginFlag, const std::string& text, const std::string& extraText)
{
    if (connecting) {
        COR_REPORT(kSource, corLevelWarning, "Not connected yet - still connecting.");
        return -1;
    }
    if (!connected || !session) {
        COR_REPORT(kSource, corLevelError, "Not connected to a server.");
        return -1;
    }
    if (loggedIn) {
        COR_REPORT(kSource, corLevelWarning, "Already logged in");
        return -1;
    }
    codecType = codec;
    playerId = player;
    groupId = group;
    groupText = text;
    msgBuffer login;
    ChatWriteLogin(login, VoiceLoginVersion, group, player, loginValue, loginText, codec, loginFlag, text, extraText);
    session->Send(login, voiceControlStream);
    return 0;
}

// Stream 0 goes to the server in either group mode. Any other stream goes to the members when the
// group is peer-to-peer: the message is copied into the outbox and sent by the next ProcessPeers,
// so 0 then means queued, not sent.
int ChatClientImpl::SendMessage(msgBuffer& message, uint8_t stream)
{
    if (stream != 0 && IsPeerToPeer()) {
        peerOutbox.push_back(message);
        return 0;
    }
    return session ? session->Send(message, stream) : -1;
}

int ChatClientImpl::NotifyConnected()
{
    if (sink)
        sink->OnVoiceServerConnected();
    return 0;
}

// The mode comes from the last login reply, so the answer has a meaning for the current group only
// after LoginResult has run.
bool ChatClientImpl::IsPeerToPeer() const
{
    return groupMode == voiceGroupPeerToPeer;
}

// Reads the reply directly into the members, then either starts the audio or closes the
// connection. A refused login therefore costs the connection as well, and the game has to connect
// again before another try.
void ChatClientImpl::LoginResult(msgBuffer& message)
{
    uint8_t result = 0xFF;
    uint32_t valueA = 0, valueB = 0;
    uint8_t mode = 0;
    ChatReadLoginReply(message, &result, &groupId, &mySlot, &groupSize, &playbackStreams, &codecType, &valueA, &valueB,
                       &mode, &groupText);
    // The reply carries these two floats as 32-bit words, so their bits are reinterpreted, not
    // converted.
    groupValueA = BitsFloat(valueA);
    groupValueB = BitsFloat(valueB);
    groupMode = mode;
    // A success is accepted only with a slot inside the group, because the address and ignore
    // tables have groupSize entries: a group of 8 allows slots 0 to 7, and slot 8 or an empty
    // group is refused.
    if (result == voiceLoginSuccess && (groupSize == 0 || mySlot >= groupSize)) {
        COR_REPORT(kSource, corLevelWarning, "Login failed: slot %d of a group of %d.", mySlot, groupSize);
    } else if (result == voiceLoginSuccess) {
        // More streams than members could never be lent.
        if (playbackStreams > groupSize)
            playbackStreams = groupSize;
        // StartAudio hands this structure to both threads and sizes the packets from it, so the
        // codec must be set first. The login flag also comes first, because StartAudio calls the
        // sink, which may then use methods that demand a login.
        codecConfig.codecType = codecType;
        COR_REPORT(kSource, corLevelInfo, "Logged into voice chat server");
        loggedIn = 1;
        StartAudio();
        return;
    } else if (const char* name = ChatLoginResultName(result)) {
        COR_REPORT(kSource, corLevelWarning, "Login failed: %s.", name);
    } else {
        COR_REPORT(kSource, corLevelWarning, "Login failed: unknown result %d.", int(result));
    }
    // The flags drop before the callback, so the sink already sees a client that is not connected.
    // Unless the sink closes the session itself, Disconnect follows with a second callback,
    // OnVoiceServerDisconnected.
    connected = 0;
    loggedIn = 0;
    if (sink)
        sink->OnVoiceServerLoginFailed(result);
    Disconnect();
}

// Handles one message from the server session or, with fromPeer set, from a member's datagram. The
// first byte is the type and is consumed here; each case reads the rest. Slots taken from a
// message are checked before they index a table or reach a thread.
void ChatClientImpl::HandleMessage(bool fromPeer, msgBuffer& message)
{
    uint8_t type = 0;
    if (message.Read(1, &type) != 1)
        return;
    // Logins, membership and the group list are the server's to announce. The same types arriving
    // from a member are dropped without a report.
    if (fromPeer && (type == chatLoginReply || type == chatPlayerAdded || type == chatPlayerRemoved || type == chatList))
        return;
    switch (type) {
    case chatLoginReply:
        LoginResult(message);
        break;
    case chatVoiceToPeer:
    case chatVoiceFramesToPeer: {
        if (!playbackThread || !playbackThread->IsReady())
            return;
        uint8_t slot = 0;
        // The slot is peeked, not read, because the playback thread expects the packet to begin
        // with it.
        if (message.Peek(1, &slot) != 1 || !ValidSlot(slot))
            return;
        if (hasIgnoreTable && ignored[slot] == 1)
            return;
        if (type == chatVoiceToPeer)
            playbackThread->AddFixedFramePacket(message);
        else
            playbackThread->AddVariableFramePacket(message);
        break;
    }
    case chatPlayerAdded: {
        uint32_t group = 0, player = 0, address = 0, value = 0;
        uint8_t slot = 0xFF, speaking = 0;
        std::string text;
        ChatReadPlayerAdded(message, &group, &player, &slot, &speaking, &address, &value, &text);
        if (!ValidSlot(slot))
            return;
        COR_REPORT(kSource, corLevelInfo, "Added player %d(%d)", int(player), int(slot));
        // Position data is kept per player only when Setup chose a positional mode; the removal
        // case below mirrors this test.
        if (positionalMode != 0 && playbackThread)
            PostPlayback(AudioOutThread::CmdAddPlayerPosition, slot);
        if (sink)
            sink->OnPlayerAddedToVoiceGroup(group, player, slot, address, value, text);
        // A player can be talking already when it is announced, so its stream is opened here
        // instead of waiting for a start message.
        if (speaking) {
            PostPlayback(AudioOutThread::CmdStart, slot);
            if (sink)
                sink->OnBeginSpeaking(slot);
        }
        // An address of 0 means that none is known, and the table uses 0 for an empty entry. The
        // own slot is left empty so that the client never sends to itself.
        if (address != 0 && IsPeerToPeer() && slot != mySlot && slot < peerAddresses.size()) {
            peerAddresses[slot] = address;
            // The newcomer was not in the address table when the talk start went out. It gets its
            // own copy, sent by ProcessPeers once kJoinAnnounceDelay has passed on the
            // thrGetSeconds clock.
            if (recording && peerSocket) {
                COR_REPORT(kSource, corLevelInfo, "Tell new player %d i am talking", int(slot));
                DelayedPeerMessage delayed;
                delayed.dueTime = float(thrGetSeconds()) + kJoinAnnounceDelay;
                delayed.destination.sin_family = AF_INET;
                delayed.destination.sin_port = htons(peerPort);
                // The address is stored and used in network byte order as it came, whereas the
                // port is a host number and needs htons.
                delayed.destination.sin_addr.s_addr = address;
                ChatWriteStartTalking(delayed.message, mySlot);
                delayedMessages.push_back(delayed);
            }
        }
        break;
    }
    case chatPlayerRemoved: {
        uint32_t group = 0, player = 0;
        uint8_t slot = 0xFF;
        ChatReadPlayerRemoved(message, &group, &player, &slot);
        if (!ValidSlot(slot))
            return;
        COR_REPORT(kSource, corLevelInfo, "Removed player %d(%d)", int(player), int(slot));
        // The player may leave in the middle of speech, so its stream is stopped and the sink also
        // gets an end of speaking, with a talk time of 0.
        PostPlayback(AudioOutThread::CmdStop, slot);
        if (positionalMode != 0 && playbackThread)
            PostPlayback(AudioOutThread::CmdRemovePlayerPosition, slot);
        if (sink) {
            sink->OnPlayerRemovedFromVoiceGroup(group, player, slot);
            sink->OnEndSpeaking(slot, 0.0f);
        }
        // Clearing the entry ends sending to this member, and its datagrams no longer match any
        // slot.
        if (IsPeerToPeer() && slot < peerAddresses.size())
            peerAddresses[slot] = 0;
        break;
    }
    case chatStopTalking: {
        uint8_t slot = 0xFF;
        float talk = 0;
        uint16_t sequence = 0;
        ChatReadStopTalking(message, &slot, &talk, &sequence);
        if (!ValidSlot(slot))
            return;
        COR_REPORT(kSource, corLevelInfo, "Received Stop msg for %d (%f seconds talkTime)", int(slot), double(talk));
        PostPlayback(AudioOutThread::CmdStop, slot);
        // A stop for the own slot ends recording only if it names the latest start. With
        // startSequence at 5, a late stop for talk 4 leaves the running talk alone, though the
        // sink is still told that speaking ended.
        if (slot == mySlot && sequence == startSequence)
            StopRecording();
        if (sink)
            sink->OnEndSpeaking(slot, talk);
        break;
    }
    case chatStartTalking: {
        uint8_t slot = 0xFF;
        ChatReadByte(message, &slot);
        if (!ValidSlot(slot))
            return;
        COR_REPORT(kSource, corLevelInfo, "Received Start msg for %d", int(slot));
        // For the own slot only the sink is told; playback of one's own voice is opened by the
        // loopback branch in ProcessCaptureEvents. A start from an ignored player reaches neither
        // the playback thread nor the sink.
        if (slot != mySlot) {
            if (hasIgnoreTable && ignored[slot] == 1)
                return;
            PostPlayback(AudioOutThread::CmdStart, slot);
        }
        if (sink)
            sink->OnBeginSpeaking(slot);
        break;
    }
    // Accepted without action, so that it is not reported as an unknown type.
    case chatType26:
        break;
    case chatList: {
        uint32_t count = 0;
        ChatReadUint32(message, &count);
        // The count is the server's word: entries end with the bytes.
        for (uint32_t i = 0; i < count && message.GetLength() >= kListEntryBytes; ++i) {
            uint8_t head[kListEntryBytes];
            // Looks at the fixed part without consuming it, so that ChatReadListEntry can still
            // read the entry from its beginning.
            message.Peek(kListEntryBytes, head);
            // Bytes 10 and 11 hold the length, low byte first: 0x05, 0x01 gives 261, and 0xFF,
            // 0xFF gives -1 because it is signed. A text of 20 bytes needs 12 + 20 = 32 bytes in
            // the message; with 31 left the list ends here instead of reading a cut entry.
            const int16_t textLength = int16_t(uint16_t(head[10] | head[11] << 8));
            if (textLength > 0 && textLength <= voiceLongestText &&
                message.GetLength() < kListEntryBytes + uint32_t(textLength))
                break;
            uint32_t number = 0;
            uint8_t bytes[6] = {};
            std::string text;
            ChatReadListEntry(message, &number, bytes, &text);
            if (sink)
                sink->OnVoiceGroupListEntry(number, bytes, text);
        }
        break;
    }
    default:
        COR_REPORT(kSource, corLevelWarning, "Uknown packet type: %d", int(type));
        break;
    }
}

// Returns the client to idle from any connected state. Without a session it returns -1 and leaves
// a pending attempt untouched; Connect or the destructor clears that. The sink is called last,
// when the session is gone and the tables are empty, so it may connect again from the callback,
// and a nested Disconnect simply returns -1.
int ChatClientImpl::Disconnect()
{
    if (!session)
        return -1;
    session->Close(true);
    delete session;
    session = nullptr;
    playerId = 0;
    groupId = 0;
    connected = 0;
    loggedIn = 0;
    recording = 0;
    packetBytes = 0;
    packetFrames = 0;
    frameSizes.clear();
    packetBuffer.clear();
    // clear keeps the memory, so shrink_to_fit asks for its release. The empty buffer also has a
    // meaning: AddEncodedFrame drops every frame until EventStreamsReady allocates it again.
    packetBuffer.shrink_to_fit();
    StopThreads(true);
    ClosePeers();
    ignored.clear();
    hasIgnoreTable = false;
    if (sink)
        sink->OnVoiceServerDisconnected();
    return 0;
}

// A thread that does not stop in time may still be using its object, so the object is kept and its
// pointer stays set; deleting it would pull memory from under running code. The flag decides only
// whether such a failure is reported.
void ChatClientImpl::StopThreads(bool report)
{
    if (playbackThread) {
        PostPlayback(AudioOutThread::CmdStopAll, 0);
        if (playbackThread->Stop(kStopWaitMilliseconds) != 0) {
            if (report)
                COR_REPORT(kSource, corLevelError, "Unable to cleanly close output thread.");
        } else {
            delete playbackThread;
            playbackThread = nullptr;
        }
    }
    if (captureThread) {
        if (captureThread->Stop(kStopWaitMilliseconds) != 0) {
            if (report)
                COR_REPORT(kSource, corLevelError, "Unable to cleanly close input thread.");
        } else {
            delete captureThread;
            captureThread = nullptr;
        }
    }
}

// 0 means that the request was sent. The answer comes later as chatList, and the sink then gets
// one call per entry.
int ChatClientImpl::RequestGroupList()
{
    if (!connected || !session)
        return -1;
    msgBuffer request;
    ChatWriteType16(request);
    return session->Send(request, voiceControlStream) == 0 ? 0 : -1;
}

// This and the next three methods pass through to the session; without one they do nothing, and
// GetSessionStats yields null.
void ChatClientImpl::EnableSessionStats()
{
    if (connected && session)
        session->EnableStatistics();
}

void ChatClientImpl::DisableSessionStats()
{
    if (connected && session)
        session->DisableStatistics();
}

void ChatClientImpl::ResetSessionStats()
{
    if (connected && session)
        session->ResetStatistics();
}

netSessionStatistics* ChatClientImpl::GetSessionStats() const
{
    return connected && session ? session->GetStatistics() : nullptr;
}

// The peer transport -----------------------------------------------------------

int ChatClientImpl::BindPeerSocket()
{
    // The old socket goes first, so that it does not hold the port when the new one is bound.
    // After a failure the new object stays in peerSocket, where ProcessPeers finds it invalid and
    // tries again.
    delete peerSocket;
    peerSocket = new netSocket;
    netSocket::InitializeSockets();
    if (!peerSocket->Create(2)) {
        COR_REPORT(kSource, corLevelError, "Unable to bind for peer connection.");
        return -1;
    }
    // ProcessPeers runs inside the caller's frame, so a receive with nothing waiting must return
    // at once.
    peerSocket->SetNonBlocking(true);
    // Has to be set before Bind; it has no effect on a bind already made.
    peerSocket->SetBoolOption(SOL_SOCKET, SO_REUSEADDR, true);
    // Every local address, not the host name's first (on many hosts a
    // loopback address no peer can reach).
    if (peerSocket->Bind(netSocket::MakeAddress(peerBindAddress, peerPort)) != 0) {
        // Closed, so that the next pass binds again instead of using a
        // socket on a port no member sends to.
        peerSocket->Close();
        COR_REPORT(kSource, corLevelError, "Unable to bind for peer connection.");
        return -1;
    }
    // Datagrams that arrive between two Process calls wait in the system's receive buffer, and
    // those that do not fit are lost.
    peerSocket->SetIntOption(SOL_SOCKET, SO_RCVBUF, 65536);
    peerSocket->SetIntOption(SOL_SOCKET, SO_SNDBUF, 65536);
    return 0;
}

// Messages still in the outbox are dropped, not sent.
void ChatClientImpl::ClosePeers()
{
    if (peerSocket) {
        peerSocket->Close();
        delete peerSocket;
        peerSocket = nullptr;
    }
    peerAddresses.clear();
    peerOutbox.clear();
}

// Serves the peer socket in three steps: take the waiting datagrams, send the outbox to all
// members, then send the delayed messages that have come due. Does nothing unless a peer-to-peer
// login has created the socket.
void ChatClientImpl::ProcessPeers()
{
    if (!peerSocket)
        return;
    // One rebind a pass: a socket that cannot be bound again is retried in
    // the next frame instead of in a loop.
    int rebinds = 0;
    if (!peerSocket->IsValid()) {
        ++rebinds;
        if (BindPeerSocket() != 0)
            return;
    }
    // The limit keeps a flood of datagrams from holding up the frame; the rest wait for the next
    // pass. The socket is tested again on each turn because a handled message can call the sink,
    // and a Disconnect made there deletes it.
    for (int taken = 0; taken < kPeerDatagramsPerPass && peerSocket && peerSocket->IsValid(); ++taken) {
        sockaddr_in from{};
        uint32_t received = 0;
        // A nonzero result is a failure; success with 0 bytes received means that nothing is
        // waiting.
        if (peerSocket->ReceiveFromReported(g_peerReceive, kPeerReceiveBytes, received, from, false) != 0) {
            COR_REPORT(kSource, corLevelWarning, "ProcessPeers failed.");
            // The first failure in a pass finds the count at 0, rebinds and goes on with the new
            // socket. A second finds 1 and ends the loop, as does a failure after the rebind at
            // the top.
            if (rebinds++ == 0 && BindPeerSocket() == 0)
                continue;
            break;
        }
        if (received == 0)
            break;
        // Members are recognised by address alone; the source port is not compared. A sender of 0
        // is never looked up, since it would match the empty entries.
        const uint32_t sender = from.sin_addr.s_addr;
        int slot = -1;
        for (size_t i = 0; sender != 0 && i < peerAddresses.size(); ++i)
            if (i != mySlot && peerAddresses[i] == sender) {
                slot = int(i);
                break;
            }
        if (slot < 0) {
            COR_REPORT(kSource, corLevelWarning, "Peer msg from invalid IP: %d", int(sender));
            continue;
        }
        // A member speaks only for itself.
        const uint8_t type = g_peerReceive[0];
        // In these four types byte 1 is the speaker's slot. A datagram from the member in slot 3
        // that names slot 4 is dropped, as is one too short to hold a slot. This also keeps a
        // member from sending a stop in the name of the own slot.
        if ((type == chatVoiceToPeer || type == chatVoiceFramesToPeer || type == chatStopTalking ||
             type == chatStartTalking) &&
            (received < 2 || g_peerReceive[1] != slot))
            continue;
        msgBuffer message;
        message.Write(g_peerReceive, received);
        HandleMessage(true, message);
    }

    // The outbox is emptied whether or not the sends succeeded. The rebind count is passed on, so
    // receiving and sending share the one rebind of this pass.
    for (msgBuffer& message : peerOutbox)
        SendToPeers(message, rebinds);
    peerOutbox.clear();

    const float now = float(thrGetSeconds());
    // erase returns the next element, so the iterator is advanced only for messages that stay. A
    // due message is removed even if it could not be sent; there is no second try.
    for (auto it = delayedMessages.begin(); it != delayedMessages.end();) {
        if (it->dueTime <= now) {
            if (peerSocket && peerSocket->IsValid())
                peerSocket->SendToReported(it->message.GetReadPointer(0), it->message.GetLength(), it->destination);
            it = delayedMessages.erase(it);
        } else {
            ++it;
        }
    }
}

// Sends one copy to each member with a known address. In a group of 4 with the own slot 1 and no
// address for slot 3, the datagrams go to slots 0 and 2. After a failed send the message is not
// repeated to that member; a rebound socket serves the ones that follow.
void ChatClientImpl::SendToPeers(msgBuffer& message, int& rebinds)
{
    for (size_t slot = 0; slot < peerAddresses.size(); ++slot) {
        if (slot == mySlot || peerAddresses[slot] == 0)
            continue;
        if (!peerSocket || !peerSocket->IsValid())
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(peerPort);
        to.sin_addr.s_addr = peerAddresses[slot];
        if (peerSocket->SendToReported(message.GetReadPointer(0), message.GetLength(), to) != 0) {
            COR_REPORT(kSource, corLevelWarning, "Socket send for peer failed");
            if (rebinds++ == 0)
                BindPeerSocket();
        }
    }
}

// The audio control ------------------------------------------------------------

void ChatClientImpl::PostCapture(int32_t command, uintptr_t data)
{
    if (captureThread)
        captureThread->QueueCommand(command, data);
}

// Without a thread the command is dropped, data word included. A caller that passes a heap record
// must therefore test for the thread before allocating it, or the record would be lost.
void ChatClientImpl::PostPlayback(int32_t command, uintptr_t data)
{
    if (playbackThread)
        playbackThread->QueueCommand(command, data);
}

// Brings up everything a login needs. Both threads are initialised before either is started, so a
// failed device leaves no newly started thread behind, and the commands posted afterwards wait in
// the queues. A thread object left from an earlier login is used again.
int ChatClientImpl::StartAudio()
{
    if (IsPeerToPeer()) {
        if (BindPeerSocket() != 0) {
            Disconnect();
            return -1;
        }
        // One empty entry per slot, filled as chatPlayerAdded messages arrive. It must exist
        // before the first of them, since an address for a slot beyond the table is ignored.
        peerAddresses.assign(groupSize, 0);
    }
    if (!captureThread)
        captureThread = new AudioInThread;
    if (!playbackThread)
        playbackThread = new AudioOutThread;
    if (captureThread->InitCapture(captureThreadPriority, voiceActivated, keepRawCapture) != 0) {
        COR_REPORT(kSource, corLevelError, "Unable to initialize audio input.");
        return -1;
    }
    if (playbackThread->Init(playbackStreams, groupSize, positionalMode, playbackThreadPriority, directSound) != 0) {
        COR_REPORT(kSource, corLevelError, "Unable to initialize audio output.");
        return -1;
    }
    // Must come before the playback thread's EventStreamsReady is handled, because the packet
    // buffer is allocated from the capacity worked out here.
    SizePacket();
    captureThread->Create(false);
    playbackThread->Create(false);
    // The data word is the address of the member itself, not of a copy, so codecConfig must
    // outlive the threads' use of it and should not change under them.
    PostCapture(AudioInThread::CmdCreateCodec, reinterpret_cast<uintptr_t>(&codecConfig));
    PostPlayback(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&codecConfig));
    // What was set before the threads existed takes effect now.
    if (activationSet)
        captureThread->SetVoiceActivation(voiceActivated, activationLevel, cutoffDelay);
    if (volumeSet)
        PostPlayback(AudioOutThread::CmdSetVolume, AudioOutThread::VolumeWord(volume));
    // Every login starts with nobody ignored; earlier choices are not carried over.
    ignored.assign(groupSize, 0);
    hasIgnoreTable = true;
    // Called last, so that the sink can already set ignores, positions and volume from inside the
    // callback.
    if (sink)
        sink->OnVoiceServerLogin(groupId, playerId, mySlot, groupSize, playbackStreams, codecType, groupValueA,
                                 groupValueB, uint8_t(groupMode), groupText);
    return 0;
}

// Creates an encoder just to read its packet numbers and deletes it again. The values are zeroed
// first, so if the codec cannot be created or initialised they stay 0 and AddEncodedFrame sends
// nothing.
void ChatClientImpl::SizePacket()
{
    // The capture codec's numbers size and cut the packets.
    m_framesPerPacket = 0;
    m_packetCapacity = 0;
    m_variableFrames = 0;
    if (VoiceCodec* probe = CreateVoiceCodec(codecConfig.codecType, voiceCodecEncoder)) {
        if (probe->Init(codecConfig.bitRate, codecConfig.codecFlag, voiceActivated) == 0) {
            m_framesPerPacket = probe->framesPerPacket;
            m_variableFrames = probe->variableFrames;
            // The most bytes a packet may hold: 5 frames of 20 bytes give 100.
            m_packetCapacity = uint32_t(probe->framesPerPacket) * uint32_t(probe->codedFrameBytes);
        }
        delete probe;
    }
}

// Turns the capture thread's reports into network messages, sink calls and loopback commands. The
// start and stop of speech are announced from here and not from StartRecording or StopRecording,
// so others hear of them only once the thread has really changed state.
void ChatClientImpl::ProcessCaptureEvents()
{
    int32_t id = 0;
    uintptr_t data = 0;
    while (captureThread && captureThread->PopResult(id, data)) {
        switch (id) {
        case AudioInThread::EventCodecReady:
            if (data != AudioInThread::kCodecFailed)
                COR_REPORT(kSource, corLevelInfo, "input thread setup.");
            break;
        case AudioInThread::EventStarted:
            if (!session)
                break;
            // Set here as well as in StartRecording, so that a start reported by the thread counts
            // even if it did not come through that method.
            recording = 1;
            if (IsPeerToPeer()) {
                msgBuffer start;
                ChatWriteStartTalking(start, mySlot);
                peerOutbox.push_back(start);
            } else {
                // Raised before it is sent, so that each talk has its own number and HandleMessage
                // can tell a stop for this talk from a late one for the talk before.
                ++startSequence;
                msgBuffer start;
                ChatWriteStartTalkingToServer(start, mySlot, startSequence);
                session->Send(start, voiceControlStream);
                keepAliveTimer.Start();
            }
            if (sink)
                sink->OnBeginSpeaking(mySlot);
            // Loopback needs an open stream for the own slot before its packets can be heard.
            if (loopback)
                PostPlayback(AudioOutThread::CmdStart, mySlot);
            break;
        case AudioInThread::EventStopped:
            if (!session)
                break;
            if (IsPeerToPeer()) {
                msgBuffer stop;
                // Members get 0 for both the talk time and the sequence; the sequence serves to
                // match the server's stops and is not raised in a peer-to-peer group.
                ChatWriteStopTalking(stop, mySlot, 0.0f, 0);
                peerOutbox.push_back(stop);
            } else {
                msgBuffer stop;
                ChatWriteStopTalkingToServer(stop, mySlot);
                session->Send(stop, voiceControlStream);
                keepAliveTimer.Start();
            }
            if (sink)
                sink->OnEndSpeaking(mySlot, kLocalTalkTime);
            if (loopback)
                PostPlayback(AudioOutThread::CmdStop, mySlot);
            break;
        case AudioInThread::EventFrame: {
            // The data word is the address of a frame handed over by the thread. It is freed below
            // whether or not it was used, after AddEncodedFrame has copied its bytes.
            const auto* frame = reinterpret_cast<const AudioInFrame*>(data);
            if (frame && connected && captureThread->FrameBytes() != 0)
                AddEncodedFrame(frame->length, frame->bytes);
            FreeAudioInFrame(data);
            break;
        }
        default:
            COR_REPORT(kSource, corLevelInfo, "Uknown result: %d", int(id));
            break;
        }
    }
}

void ChatClientImpl::ProcessPlaybackEvents()
{
    int32_t id = 0;
    uintptr_t data = 0;
    while (playbackThread && playbackThread->PopResult(id, data)) {
        if (id == AudioOutThread::EventStreamsReady) {
            // New streams start with an empty packet, so any frames collected earlier are
            // discarded.
            packetBytes = 0;
            packetFrames = 0;
            frameSizes.clear();
            // The extra byte keeps the buffer non-empty even when the capacity is 0, so that an
            // empty buffer means only that it has not been allocated.
            packetBuffer.assign(m_packetCapacity + 1, 0);
            COR_REPORT(kSource, corLevelInfo, "Allocating audio frame buffer: %d", int(m_packetCapacity));
        } else {
            COR_REPORT(kSource, corLevelError, "Uknown result code: %d", int(id));
        }
    }
}

// Writes the collected frames in one of four forms: fixed or variable frames, for a member or for
// the server. The peer form names the speaker's slot, which the server form leaves out. It changes
// no state, so one packet can be built twice, once to send and once for loopback.
void ChatClientImpl::BuildPacket(msgBuffer& out, bool peerForm) const
{
    const uint8_t frames = uint8_t(packetFrames);
    if (m_variableFrames) {
        if (peerForm)
            ChatWriteVoiceFramesToPeer(out, mySlot, packetSequence, frameSizes, packetBuffer.data(),
                                       uint16_t(packetBytes));
        else
            ChatWriteVoiceFramesToServer(out, packetSequence, frameSizes, packetBuffer.data(), uint16_t(packetBytes));
    } else if (peerForm) {
        ChatWriteVoiceToPeer(out, mySlot, frames, packetSequence, packetBuffer.data(), packetBytes);
    } else {
        ChatWriteVoiceToServer(out, frames, packetSequence, packetBuffer.data(), packetBytes);
    }
}

// Appends one coded frame and sends the packet when it is full. With 4 frames of 20 bytes per
// packet, frames land at offsets 0, 20, 40 and 60; the first three return early and the fourth
// sends 80 bytes and empties the packet.
void ChatClientImpl::AddEncodedFrame(uint8_t length, const uint8_t* bytes)
{
    if (packetBuffer.empty() || m_framesPerPacket <= 0)
        return;
    // The buffer holds one packet of the capture codec; a frame beyond it is
    // not the codec's and is dropped.
    if (packetBytes + length > m_packetCapacity)
        return;
    // An empty frame copies nothing but still counts, and its size of 0 is recorded, so the frame
    // count and the size list stay in step.
    if (length)
        memcpy(packetBuffer.data() + packetBytes, bytes, length);
    frameSizes.push_back(length);
    ++packetFrames;
    packetBytes += length;
    if (int32_t(packetFrames) < m_framesPerPacket)
        return;
    msgBuffer packet;
    BuildPacket(packet, IsPeerToPeer());
    // Loopback always uses the peer form, since the playback thread needs the slot. Its type byte
    // is read off first, because HandleMessage also consumes the type before passing a packet on.
    if (loopback && playbackThread) {
        msgBuffer local;
        BuildPacket(local, true);
        local.Read(1, nullptr);
        if (m_variableFrames)
            playbackThread->AddVariableFramePacket(local);
        else
            playbackThread->AddFixedFramePacket(local);
    }
    // Raised after both copies are built, so that the loopback copy and the sent one carry the
    // same number.
    ++packetSequence;
    if (IsPeerToPeer())
        peerOutbox.push_back(packet);
    else if (session)
        session->Send(packet, voiceVoiceStream);
    frameSizes.clear();
    packetBytes = 0;
    packetFrames = 0;
}

// Asks the capture thread to start. The flag is set at once, before the thread confirms with
// EventStarted, so a second call in between does not post the command again. A call while
// recording is not an error and returns 0.
int ChatClientImpl::StartRecording()
{
    if (recording) {
        COR_REPORT(kSource, corLevelWarning, "Already recording");
        return 0;
    }
    if (!connected || !loggedIn)
        return -1;
    COR_REPORT(kSource, corLevelInfo, "Post Start command\n");
    recording = 1;
    PostCapture(AudioInThread::CmdStart, 0);
    return 0;
}

// Stopping when nothing is recorded succeeds. The flag falls at once; the others are told when the
// thread reports EventStopped.
int ChatClientImpl::StopRecording()
{
    if (!recording)
        return 0;
    if (!connected || !loggedIn)
        return -1;
    COR_REPORT(kSource, corLevelInfo, "local Post Stop recording command");
    recording = 0;
    PostCapture(AudioInThread::CmdStop, 0);
    return 0;
}

// Takes DirectSound's volume scale, in hundredths of a decibel: 0 is full volume, -2000 is 20 dB
// down and -10000 is silence. Both ends are allowed. A value outside leaves the kept volume as it
// was.
int ChatClientImpl::SetVolume(int32_t value)
{
    if (value > 0 || value < -10000) {
        COR_REPORT(kSource, corLevelWarning, "Invalid volume %d. range is 0 to -10000", int(value));
        return -1;
    }
    // Kept for the threads of the next login when there are none yet.
    volume = value;
    volumeSet = true;
    if (playbackThread) {
        PostPlayback(AudioOutThread::CmdSetVolume, AudioOutThread::VolumeWord(value));
        COR_REPORT(kSource, corLevelInfo, "Setting volume to %d", int(value));
    }
    return 0;
}

// Applies the settings to a running capture thread and also keeps them, so that StartAudio can
// apply them again at each later login.
int ChatClientImpl::SetVoiceActivation(uint8_t activated, uint16_t level, uint16_t cutoff)
{
    voiceActivated = activated;
    activationLevel = level;
    cutoffDelay = cutoff;
    activationSet = true;
    if (captureThread)
        captureThread->SetVoiceActivation(activated, level, cutoff);
    return 0;
}

// Without a capture thread the level and cutoff are set to 0, the activation flag is left
// untouched and the result is -1, even if settings are being kept for the next login.
int ChatClientImpl::GetVoiceActivation(uint16_t* level, uint16_t* cutoff, uint8_t* activated) const
{
    if (!captureThread) {
        if (level)
            *level = 0;
        if (cutoff)
            *cutoff = 0;
        return -1;
    }
    captureThread->GetVoiceActivation(level, cutoff, activated);
    return 0;
}

// Only the change from on to off posts a stop to the capture thread. Switching on opens no stream
// by itself; that happens at the next EventStarted.
void ChatClientImpl::SetLoopback(uint8_t on)
{
    if (loopback && !on && captureThread)
        PostCapture(AudioInThread::CmdStop, 0);
    loopback = on;
}

// The size is tested as well as the slot, so the index cannot leave the table. The value is stored
// as given, but HandleMessage compares it with 1, so other nonzero values do not mute a player.
int ChatClientImpl::SetPlayerIgnored(uint8_t slot, uint8_t on)
{
    if (!hasIgnoreTable || !ValidSlot(slot) || slot >= ignored.size())
        return -1;
    ignored[slot] = on;
    return 0;
}

int ChatClientImpl::IsPlayerIgnored(uint8_t slot, uint8_t* on) const
{
    if (!hasIgnoreTable || !ValidSlot(slot) || slot >= ignored.size())
        return -1;
    if (on)
        *on = ignored[slot];
    return 0;
}

// Shared by the seven voice effect setters, which pass the field to update and its matching
// command. Without a capture thread, or with another codec, the value is dropped and not kept for
// the next login, unlike the volume.
void ChatClientImpl::SetEffect(float& field, int32_t command, float value)
{
    if (!captureThread || codecType != voiceCodecSase3200)
        return;
    field = value;
    // The value itself travels in the data word: the thread never reads the
    // client's field.
    PostCapture(command, AudioInThread::FloatWord(value));
}

int ChatClientImpl::SetPlayerPosition(uint8_t slot, float x, float y, float z)
{
    if (!playbackThread) {
        COR_REPORT(kSource, corLevelWarning, "Audio thread not ready for player update.");
        return -1;
    }
    // The record's address travels in the data word; the client neither keeps it nor frees it. The
    // thread was tested first, so no record is made without a queue to take it.
    auto* record = new AudioOutPlayerPosition{slot, x, y, z};
    PostPlayback(AudioOutThread::CmdSetPlayerPosition, reinterpret_cast<uintptr_t>(record));
    return 0;
}

int ChatClientImpl::SetListener(const float position[3], const float front[3], const float top[3])
{
    if (!playbackThread) {
        COR_REPORT(kSource, corLevelWarning, "Audio thread not ready for listener update.");
        return -1;
    }
    // The vectors are copied into the record, since the caller's arrays may be gone by the time
    // the thread reads the command.
    auto* record = new AudioOutListener;
    for (int i = 0; i < 3; ++i) {
        record->position[i] = position[i];
        record->front[i] = front[i];
        record->top[i] = top[i];
    }
    PostPlayback(AudioOutThread::CmdSetListener, reinterpret_cast<uintptr_t>(record));
    return 0;
}

// Hands both limits over in one record, so the thread cannot see a new minimum with an old
// maximum.
int ChatClientImpl::SetDistances(float minimum, float maximum)
{
    if (!playbackThread) {
        COR_REPORT(kSource, corLevelWarning, "Audio thread not ready for distance settings.");
        return -1;
    }
    auto* record = new AudioOutDistances{minimum, maximum};
    PostPlayback(AudioOutThread::CmdSetDistances, reinterpret_cast<uintptr_t>(record));
    return 0;
}

// The login is tested as well as the pointer, because a thread that failed to stop keeps its
// object after Disconnect. The two methods that follow test it for the same reason.
bool ChatClientImpl::GetStreamPositions(uint32_t index, uint32_t* play, uint32_t* write, uint32_t* offset) const
{
    if (!loggedIn || !playbackThread)
        return false;
    return playbackThread->GetStreamStats(index, play, write, offset);
}

const uint8_t* ChatClientImpl::GetStreamMirror(uint32_t index, uint32_t* size, int32_t* bitsPerSample) const
{
    if (!loggedIn || !playbackThread)
        return nullptr;
    return playbackThread->GetStreamInfo(index, size, bitsPerSample);
}

uint32_t ChatClientImpl::GetCaptureFrameBytes() const
{
    return loggedIn && captureThread ? captureThread->FrameBytes() : 0;
}

// Yields null when Setup did not ask for raw capture or when the thread has no copy to give.
uint8_t* ChatClientImpl::PopRawCapture()
{
    uint8_t* copy = nullptr;
    if (!loggedIn || !captureThread || !keepRawCapture || !captureThread->TakeRawCopy(copy))
        return nullptr;
    return copy;
}

// A player counts as speaking while the playback thread holds a stream for the slot, so this
// follows playback and not the arrival of start and stop messages.
bool ChatClientImpl::IsPlayerSpeaking(uint8_t slot) const
{
    return playbackThread && playbackThread->HasPlayerStream(slot);
}

// The public class -------------------------------------------------------------

ChatClient::ChatClient() : m_impl(new (std::nothrow) ChatClientImpl) {}

// The constructor allocates with nothrow, so m_impl is null if memory ran out. The methods here
// test for that and answer with a failure or a neutral value instead of crashing.
ChatClient::~ChatClient() = default;

int ChatClient::Setup(int32_t setupValue, uint8_t voiceActivated, uint8_t keepRawCapture, int32_t positionalMode,
                      IDirectSound* directSound, int32_t capturePriority, int32_t playbackPriority)
{
    if (!m_impl)
        return -1;
    return m_impl->Setup(this, setupValue, voiceActivated, keepRawCapture, positionalMode, directSound,
                         capturePriority, playbackPriority);
}

// Without an implementation this still answers true, so the result cannot be used to detect a
// failed construction.
bool ChatClient::Process()
{
    return m_impl ? m_impl->Process() : true;
}

int ChatClient::Connect(int32_t kind, const sockaddr_in& address)
{
    return m_impl ? m_impl->Connect(kind, address) : -1;
}

int ChatClient::Login(uint32_t groupId, uint32_t playerId, uint32_t loginValue, const std::string& loginText,
                      uint8_t codecType, uint8_t loginFlag, const std::string& groupText, const std::string& extraText)
{
    return m_impl ? m_impl->Login(groupId, playerId, loginValue, loginText, codecType, loginFlag, groupText, extraText)
                  : -1;
}

// The inner result is dropped: this returns 0 even when there was no session to close.
int ChatClient::Disconnect()
{
    if (!m_impl)
        return -1;
    m_impl->Disconnect();
    return 0;
}

int ChatClient::RequestGroupList() { return m_impl ? m_impl->RequestGroupList() : -1; }
void ChatClient::EnableSessionStats() { if (m_impl) m_impl->EnableSessionStats(); }
void ChatClient::DisableSessionStats() { if (m_impl) m_impl->DisableSessionStats(); }
void ChatClient::ResetSessionStats() { if (m_impl) m_impl->ResetSessionStats(); }
netSessionStatistics* ChatClient::GetSessionStats() const { return m_impl ? m_impl->GetSessionStats() : nullptr; }
bool ChatClient::IsConnected() const { return m_impl && m_impl->connected; }
bool ChatClient::IsLoggedIn() const { return m_impl && m_impl->loggedIn; }
uint8_t ChatClient::GetMySlot() const { return m_impl ? m_impl->mySlot : 0; }
uint8_t ChatClient::GetGroupSize() const { return m_impl ? m_impl->groupSize : 0; }

// The address is written even when the result is false; it is then the one given to the last
// Connect that got past its check.
bool ChatClient::GetServerAddress(sockaddr_in& out) const
{
    if (!m_impl)
        return false;
    out = m_impl->serverAddress;
    return m_impl->connected;
}

// The members keep their values after a disconnect, so both getters test the login and give 0
// instead of the last group's numbers.
float ChatClient::GetGroupValueA() const { return m_impl && m_impl->loggedIn ? m_impl->groupValueA : 0.0f; }
float ChatClient::GetGroupValueB() const { return m_impl && m_impl->loggedIn ? m_impl->groupValueB : 0.0f; }
int ChatClient::StartRecording() { return m_impl ? m_impl->StartRecording() : -1; }
int ChatClient::StopRecording() { return m_impl ? m_impl->StopRecording() : -1; }
bool ChatClient::IsRecording() const { return m_impl && m_impl->recording; }
int ChatClient::SetVolume(int32_t volume) { return m_impl ? m_impl->SetVolume(volume) : -1; }

// Gives the volume kept by the client, which may still be waiting for a playback thread to apply
// it.
int ChatClient::GetVolume(int32_t* volume) const
{
    if (!m_impl)
        return -1;
    if (volume)
        *volume = m_impl->volume;
    return 0;
}

int ChatClient::SetVoiceActivation(uint8_t activated, uint16_t level, uint16_t cutoff)
{
    return m_impl ? m_impl->SetVoiceActivation(activated, level, cutoff) : -1;
}

int ChatClient::GetVoiceActivation(uint16_t* level, uint16_t* cutoff, uint8_t* activated) const
{
    return m_impl ? m_impl->GetVoiceActivation(level, cutoff, activated) : -1;
}

void ChatClient::SetLoopback(uint8_t on) { if (m_impl) m_impl->SetLoopback(on); }
bool ChatClient::IsLoopback() const { return m_impl && m_impl->loopback; }
int ChatClient::SetPlayerIgnored(uint8_t slot, uint8_t on) { return m_impl ? m_impl->SetPlayerIgnored(slot, on) : -1; }
int ChatClient::IsPlayerIgnored(uint8_t slot, uint8_t* on) const { return m_impl ? m_impl->IsPlayerIgnored(slot, on) : -1; }
// Each effect setter pairs a field with its own command; a mismatch would store one effect and
// change another.
void ChatClient::SetPitchWarp(float v) { if (m_impl) m_impl->SetEffect(m_impl->pitchWarp, AudioInThread::CmdSetPitchWarp, v); }
void ChatClient::SetPitchOffset(float v) { if (m_impl) m_impl->SetEffect(m_impl->pitchOffset, AudioInThread::CmdSetPitchOffset, v); }
void ChatClient::SetSpecWarp(float v) { if (m_impl) m_impl->SetEffect(m_impl->specWarp, AudioInThread::CmdSetSpecWarp, v); }
void ChatClient::SetSpecOffset(float v) { if (m_impl) m_impl->SetEffect(m_impl->specOffset, AudioInThread::CmdSetSpecOffset, v); }
void ChatClient::SetSpecLedge(float v) { if (m_impl) m_impl->SetEffect(m_impl->specLedge, AudioInThread::CmdSetSpecLedge, v); }
void ChatClient::SetRobot(float v) { if (m_impl) m_impl->SetEffect(m_impl->robot, AudioInThread::CmdSetRobot, v); }
void ChatClient::SetWhisper(float v) { if (m_impl) m_impl->SetEffect(m_impl->whisper, AudioInThread::CmdSetWhisper, v); }

int ChatClient::SetPlayerPosition(uint8_t slot, float x, float y, float z)
{
    return m_impl ? m_impl->SetPlayerPosition(slot, x, y, z) : -1;
}

int ChatClient::SetListener(const float position[3], const float front[3], const float top[3])
{
    return m_impl ? m_impl->SetListener(position, front, top) : -1;
}

int ChatClient::SetDistances(float minimum, float maximum) { return m_impl ? m_impl->SetDistances(minimum, maximum) : -1; }
uint16_t ChatClient::GetBitsPerSample() const { return m_impl ? uint16_t(m_impl->codecConfig.bitsPerSample) : 0; }
// A fixed value, the same one the sink receives when the own speech ends; it is not a measured
// time.
float ChatClient::GetLocalTalkTime() const { return m_impl ? ChatClientImpl::kLocalTalkTime : 0.0f; }

bool ChatClient::GetStreamPositions(uint32_t index, uint32_t* play, uint32_t* write, uint32_t* offset) const
{
    return m_impl && m_impl->GetStreamPositions(index, play, write, offset);
}

const uint8_t* ChatClient::GetStreamMirror(uint32_t index, uint32_t* size, int32_t* bitsPerSample) const
{
    return m_impl ? m_impl->GetStreamMirror(index, size, bitsPerSample) : nullptr;
}

uint32_t ChatClient::GetCaptureFrameBytes() const { return m_impl ? m_impl->GetCaptureFrameBytes() : 0; }
uint8_t* ChatClient::PopRawCapture() { return m_impl ? m_impl->PopRawCapture() : nullptr; }
bool ChatClient::IsPlayerSpeaking(uint8_t slot) const { return m_impl && m_impl->IsPlayerSpeaking(slot); }

// Call this before logging in. A socket already bound keeps its old address and port until the
// next BindPeerSocket, while sends use the new port as their destination at once. All members must
// use the same port, because only addresses are exchanged.
void ChatClient::SetPeerEndpoint(uint32_t bindAddress, uint16_t port)
{
    if (m_impl) {
        m_impl->peerBindAddress = bindAddress;
        m_impl->peerPort = port;
    }
}
