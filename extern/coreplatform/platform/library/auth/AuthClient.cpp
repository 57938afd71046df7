/*
 * Runs a login connection by polling. netAuthClientTarget forwards the caller's requests to the
 * AuthClientImpl it owns and receives the events as callbacks. Process waits for the non-blocking
 * connect, puts a stream over the socket, passes each received frame through a router to Handlers,
 * and then sends what the request methods have queued. Nothing queued leaves before the init
 * message has keyed the Blowfish cipher and set StateConnected. OpenSession starts a second,
 * independent connection with its own router, which Process also drives.
 */
#include "vorrak/auth/AuthClient.h"

#include "../net/netReport.h"
#include "../net/netSockets.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/auth/AuthTcpStream.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/msg/msgSession.h"
#include "vorrak/net/netClock.h"
#include "vorrak/net/netSessionLight.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netTcpConnection.h"

#include <cstring>
#include <openssl/crypto.h>

namespace {
const char* const kSource = "auth/AuthClient";
}

// The message handlers, each called with the message and the client.
struct AuthClientImpl::Handlers {
    // The context is the client pointer that the constructor registered with every handler.
    static AuthClientImpl& Client(void* context) { return *static_cast<AuthClientImpl*>(context); }
    // Read anew for each message, because the callback is set only after construction; it can be
    // null, so the handlers test it.
    static netAuthClientTarget* Target(void* context) { return Client(context).m_callback; }

    static int Init(msgMessage* m, void* context)
    {
        AuthClientImpl& client = Client(context);
        // The cipher is keyed once per connection: an init message once the
        // stream is keyed is a broken stream, as a broken frame is (a server
        // repeating it would otherwise rekey on every frame).
        if (client.m_state != StateConnecting) {
            // This deletes the stream while Process is still in its frame loop; Process compares
            // the stream pointer after each frame for this reason. The message itself belongs to
            // ReadFrame and stays valid until the handler returns.
            client.Disconnect();
            return 0;
        }
        auto* init = static_cast<AuthInitMessage*>(m);
        client.m_initWords[0] = init->first;
        client.m_initWords[1] = init->second;
        // The length is capped at what the cipher accepts: a text of 20 characters gives 21 key
        // bytes, and one of 56 or more gives its first 56 without the zero.
        const std::string& key = client.m_settings.blowfishKeyText;
        // The key is the text with its terminating zero. Without the cipher
        // every later frame would travel in clear: the connection ends.
        if (!client.m_blowfish->SetKey(reinterpret_cast<const uint8_t*>(key.c_str()),
                                       uint32_t(std::min<size_t>(key.size() + 1, 56)))) {
            client.Disconnect();
            return 0;
        }
        if (client.m_stream)
            client.m_stream->SetCipher(init->first);
        // The state changes before the callback, so OnConnected already sees a connected client,
        // and requests it queues can leave in the same Process call once the remaining frames are
        // read.
        client.m_state = StateConnected;
        if (client.m_callback)
            client.m_callback->OnConnected(client.m_server.get());
        return 0;
    }
    static int LoginFail(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnLoginFail(static_cast<AuthLoginFailMessage*>(m)->reason);
        return 0;
    }
    static int Blocked(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnBlockedAccount(static_cast<AuthBlockedAccountMessage*>(m)->value);
        return 0;
    }
    static int LoginOk(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            // The target gets the address of this local copy, which is valid only during the
            // callback.
            const AuthLoginReply reply = static_cast<AuthLoginOkMessage*>(m)->reply;
            t->OnLoginOk(&reply);
        }
        return 0;
    }
    static int ServerList(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* list = static_cast<AuthServerListMessage*>(m);
            // The list lives inside the message, which ReadFrame deletes after the handler; a
            // target that needs it later must copy it. The same holds for the entries passed by
            // BlockedTexts and Message11.
            t->OnServerListEx(list->extra, &list->servers);
        }
        return 0;
    }
    static int ServerFail(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnServerFail(static_cast<AuthServerFailMessage*>(m)->reason);
        return 0;
    }
    static int PlayFail(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnPlayFail(static_cast<AuthPlayFailMessage*>(m)->reason);
        return 0;
    }
    static int PlayOk(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* ok = static_cast<AuthPlayOkMessage*>(m);
            t->OnPlayOk(ok->value1, ok->value2, ok->value3);
        }
        return 0;
    }
    static int Kicked(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnAccountKicked(static_cast<AuthAccountKickedMessage*>(m)->reason);
        return 0;
    }
    static int BlockedTexts(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnBlockedAccountMsg(&static_cast<AuthBlockedAccountTextMessage*>(m)->entries);
        return 0;
    }
    static int Message10(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* message = static_cast<AuthServerMessage10*>(m);
            t->OnServerMessage10(message->value1, message->value2);
        }
        return 0;
    }
    static int Message11(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnServerMessage11(&static_cast<AuthServerMessage11*>(m)->entries);
        return 0;
    }
    static int Message12(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* message = static_cast<AuthServerMessage12*>(m);
            t->OnServerMessage12(message->value1, message->value2, message->value3);
        }
        return 0;
    }
    static int SessionConnected(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* event = static_cast<msgSessionConnectedMessage*>(m);
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            // The address is stored unchanged while the port goes through htons: the event carries
            // the address in network byte order and the port in host order.
            peer.sin_addr.s_addr = event->address;
            peer.sin_port = htons(event->port);
            t->OnSessionConnected(&peer);
        }
        return 0;
    }
    static int SessionFailed(msgMessage* m, void* c)
    {
        if (auto* t = Target(c))
            t->OnSessionFailed(static_cast<msgSessionFailedMessage*>(m)->value);
        return 0;
    }
    // Only reports the loss. The session object stays in m_session until CloseLoginSession deletes
    // it, so the pointer being set does not mean that the session is open.
    static int SessionLost(msgMessage*, void* c)
    {
        if (auto* t = Target(c))
            t->OnSessionClosed();
        return 0;
    }
    static int Session13(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* message = static_cast<AuthSessionMessage13*>(m);
            t->OnSessionMessage13(message->first, message->second);
        }
        return 0;
    }
    static int Session14(msgMessage* m, void* c)
    {
        if (auto* t = Target(c)) {
            auto* message = static_cast<AuthSessionMessage14*>(m);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = message->address;
            // Only the low 16 bits of the message's port are used.
            address.sin_port = htons(uint16_t(message->port));
            t->OnSessionMessage14(&address, message->value1, message->value2);
        }
        return 0;
    }
};

AuthClientImpl::AuthClientImpl(const AuthClientSettings& settings)
    : m_settings(settings), m_server(new sockaddr_in{}), m_des(new AuthDesCipher), m_blowfish(new AuthBlowfishCipher)
{
    // The DES key comes from the settings and is ready before any connection; Login checks
    // IsKeyed, so a failure here shows up there. The Blowfish key waits for the init message.
    m_des->SetKey(m_settings.desKeyText.c_str());
    void* self = this;
    // Frames of the login stream are dispatched through this router by ReadFrame; the second
    // router below serves the msgSession made in OpenSession. A message type registered with one
    // is not seen by the other.
    m_streamRouter.Register<AuthAccountKickedMessage>(&Handlers::Kicked, self);
    m_streamRouter.Register<AuthBlockedAccountMessage>(&Handlers::Blocked, self);
    m_streamRouter.Register<AuthBlockedAccountTextMessage>(&Handlers::BlockedTexts, self);
    m_streamRouter.Register<AuthLoginFailMessage>(&Handlers::LoginFail, self);
    m_streamRouter.Register<AuthLoginOkMessage>(&Handlers::LoginOk, self);
    m_streamRouter.Register<AuthPlayFailMessage>(&Handlers::PlayFail, self);
    m_streamRouter.Register<AuthPlayOkMessage>(&Handlers::PlayOk, self);
    m_streamRouter.Register<AuthInitMessage>(&Handlers::Init, self);
    m_streamRouter.Register<AuthServerFailMessage>(&Handlers::ServerFail, self);
    m_streamRouter.Register<AuthServerListMessage>(&Handlers::ServerList, self);
    m_streamRouter.Register<AuthServerMessage10>(&Handlers::Message10, self);
    m_streamRouter.Register<AuthServerMessage11>(&Handlers::Message11, self);
    m_streamRouter.Register<AuthServerMessage12>(&Handlers::Message12, self);
    m_sessionRouter.Register<msgSessionConnectedMessage>(&Handlers::SessionConnected, self);
    m_sessionRouter.Register<msgSessionFailedMessage>(&Handlers::SessionFailed, self);
    m_sessionRouter.Register<msgSessionLostMessage>(&Handlers::SessionLost, self);
    m_sessionRouter.Register<AuthSessionMessage14>(&Handlers::Session14, self);
    m_sessionRouter.Register<AuthSessionMessage13>(&Handlers::Session13, self);
}

// Tears down without calling OnDisconnected or OnSessionClosed itself. The stream goes before the
// socket it was built on, and the key texts are wiped before their strings are freed.
AuthClientImpl::~AuthClientImpl()
{
    if (m_stream)
        m_stream->Close();
    delete m_stream;
    CloseSocket();
    delete m_session;
    ClearOutgoing();
    m_streamRouter.Clear();
    m_sessionRouter.Clear();
    OPENSSL_cleanse(&m_settings.desKeyText[0], m_settings.desKeyText.size());
    OPENSSL_cleanse(&m_settings.blowfishKeyText[0], m_settings.blowfishKeyText.size());
}

void AuthClientImpl::CloseSocket()
{
    if (m_socket) {
        m_socket->Close();
        delete m_socket;
        m_socket = nullptr;
    }
}

// The queue owns its messages. Login requests have their name and password fields wiped before the
// memory is released, so a request that was never sent leaves no credentials behind in it.
void AuthClientImpl::ClearOutgoing()
{
    for (msgMessage* m : m_outgoing) {
        if (m->type == AuthLoginRequest::kType) {
            auto* login = static_cast<AuthLoginRequest*>(m);
            OPENSSL_cleanse(login->name, sizeof login->name);
            OPENSSL_cleanse(login->password, sizeof login->password);
        }
        delete m;
    }
    m_outgoing.clear();
}

int AuthClientImpl::Connect(const sockaddr_in& address)
{
    if (m_state != StateDisconnected)
        Disconnect();
    // Disconnect calls OnDisconnected, and the target may start a new connection from there. That
    // newer attempt then stands and this call gives up.
    if (m_state != StateDisconnected)
        return -1;
    // Requests meant for an earlier connection never reach this one.
    ClearOutgoing();
    *m_server = address;
    m_socket = new netSocket;
    int pending = 0;
    // Success here means only that the connect is under way; Process finds out how it ends. Any
    // other outcome closes the socket and is reported by the return value alone, without a
    // callback.
    if (m_socket->Create(1) && m_socket->ConnectNonBlocking(address, pending) == 0 && pending != 0) {
        m_state = StateConnecting;
        m_connectStart = netNowMicroseconds();
        return 0;
    }
    CloseSocket();
    return -1;
}

// Ends the connection and tells the target once: a repeated call finds StateDisconnected and
// returns without a callback.
int AuthClientImpl::Disconnect()
{
    if (m_state == StateDisconnected)
        return 0;
    if (m_stream) {
        m_stream->Close();
        delete m_stream;
        m_stream = nullptr;
    }
    CloseSocket();
    ClearOutgoing();
    // The callback comes last, when the stream, socket and queue are gone and the state is reset,
    // so that the target can call Connect from inside it.
    m_state = StateDisconnected;
    if (m_callback)
        m_callback->OnDisconnected();
    return 0;
}

// Same teardown as Disconnect, but the target hears OnConnectionFailed instead of OnDisconnected.
// Process uses it for a refused connect and for a timeout before the init message.
void AuthClientImpl::FailConnect()
{
    if (m_stream) {
        m_stream->Close();
        delete m_stream;
        m_stream = nullptr;
    }
    CloseSocket();
    ClearOutgoing();
    m_state = StateDisconnected;
    if (m_callback)
        m_callback->OnConnectionFailed(0);
}

// A return of 0 means that the request was queued, not that it was sent. A request made while
// connecting waits for the init message; one made before Connect is lost, because Connect empties
// the queue.
int AuthClientImpl::Login(const char* name, const char* password, uint32_t value32, uint16_t value16)
{
    if (!name || !password || !*name || !*password) {
        NET_REPORT(kSource, corLevelError, "Invalid name or password");
        return -1;
    }
    const size_t nameLength = strlen(name);
    const size_t passwordLength = strlen(password);
    // 14 and 16 are the sizes of the two slots in the block below. A name or password of full
    // length fills its slot and has no terminating zero.
    if (nameLength > 14) {
        NET_REPORT(kSource, corLevelError, "Username string too long");
        return -1;
    }
    if (passwordLength > 16) {
        NET_REPORT(kSource, corLevelError, "Password string too long");
        return -1;
    }
    if (!m_des->IsKeyed()) {
        NET_REPORT(kSource, corLevelError, "The login cipher is not keyed: the login request is not sent");
        return -1;
    }
    // The name starts at 0 and the password at 14, each padded with zeros: "bob" takes bytes 0 to
    // 2 and bytes 3 to 13 stay zero.
    uint8_t block[30] = {};
    memcpy(block, name, nameLength);
    memcpy(block + 14, password, passwordLength);
    if (!m_des->Encipher(block, 24)) {
        OPENSSL_cleanse(block, sizeof block);
        NET_REPORT(kSource, corLevelError, "The login cipher is not keyed: the login request is not sent");
        return -1;
    }
    auto* request = new AuthLoginRequest;
    // The fields are cut at 14, which is not a cipher block border: the block at 8 to 15 covers
    // the last six name bytes and the first two password bytes. The two fields must be put
    // together again before deciphering.
    memcpy(request->name, block, 14);
    memcpy(request->password, block + 14, 16);
    OPENSSL_cleanse(block, sizeof block);
    request->value32 = value32;
    request->value16 = value16;
    // Ownership passes to the queue; Process deletes the request after sending it, or
    // ClearOutgoing does if the connection ends first.
    m_outgoing.push_back(request);
    return 0;
}

int AuthClientImpl::RequestServerList(uint32_t word1, uint32_t word2)
{
    auto* request = new AuthServerListRequest;
    request->word1 = word1;
    request->word2 = word2;
    request->flag = 1;
    m_outgoing.push_back(request);
    return 0;
}

int AuthClientImpl::SelectServer(uint32_t word1, uint32_t word2, uint8_t serverId)
{
    auto* request = new AuthSelectServerRequest;
    request->word1 = word1;
    request->word2 = word2;
    request->serverId = serverId;
    m_outgoing.push_back(request);
    return 0;
}

int AuthClientImpl::Logout(uint32_t word1, uint32_t word2)
{
    auto* request = new AuthLogoutRequest;
    request->first = word1;
    request->second = word2;
    m_outgoing.push_back(request);
    return 0;
}

// The first payload byte selects the message type and the rest is its body, so a 9-byte payload
// has 8 bytes to read. An empty payload, or one for which the router creates no message, is
// dropped without ending the connection.
void AuthClientImpl::ReadFrame(const std::vector<uint8_t>& payload)
{
    if (payload.empty())
        return;
    stoFileMemory memory(payload.data() + 1, int(payload.size() - 1));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    bool whole = false;
    msgMessage* message = m_streamRouter.Create(0, payload[0], reader, &whole);
    if (!message)
        return;
    // A record shorter than its fields is broken, not a record with zeros.
    if (!whole) {
        delete message;
        return;
    }
    msgHandler handler;
    void* context;
    // The handler may disconnect and so delete the stream; nothing after this call touches it. The
    // message is deleted here whether or not a handler was found.
    if (m_streamRouter.FindHandler(message->type, handler, context))
        handler(message, context);
    delete message;
}

// Must be called repeatedly, since connecting, receiving and sending advance only here. Each call
// does what is possible now and returns; a lost or failed connection is reported through the
// callbacks, and the return value is 0 in those cases too.
int AuthClientImpl::Process()
{
    // The session comes first so that the early returns below, which concern the login connection,
    // do not hold it up.
    if (m_session)
        m_session->Process(true);
    if (m_state == StateDisconnected)
        return 0;
    // The state stays StateConnecting until the init message arrives, so the limit covers the wait
    // for that message as well as the TCP connect. With a setting of 10 seconds the attempt fails
    // once more than 10,000,000 microseconds have passed.
    if (m_state == StateConnecting &&
        netNowMicroseconds() - m_connectStart > uint64_t(m_settings.connectTimeoutSeconds) * 1000000u) {
        FailConnect();
        return 0;
    }
    // No stream yet means that the TCP connect is still open. Once it completes, the stream is
    // created and the first Pump happens in the next call.
    if (m_state == StateConnecting && !m_stream) {
        bool error = false;
        if (!m_socket->IsConnectComplete(error))
            return 0;
        if (error) {
            FailConnect();
            return 0;
        }
        m_stream = new AuthTcpStream(*m_socket, *m_blowfish);
        return 0;
    }
    if (!m_stream)
        return 0;
    if (!m_stream->Pump())
        return Disconnect();
    std::vector<uint8_t> payload;
    while (m_stream && m_stream->PopFrame(payload)) {
        // A handler can end the connection, and its callback can start another. The loop goes on
        // only if the very same stream is still there; otherwise m_stream must not be used any
        // further in this call.
        AuthTcpStream* before = m_stream;
        ReadFrame(payload);
        if (m_stream != before || !m_stream)
            return 0;
    }
    // Tested after the loop so that complete frames received ahead of the broken one are still
    // handled.
    if (m_stream->IsBroken())
        return Disconnect();
    // Requests go out only once the stream is keyed.
    while (m_state == StateConnected && !m_outgoing.empty()) {
        msgMessage* message = m_outgoing.front();
        m_outgoing.pop_front();
        stoFileMemory memory(1024);
        {
            // The inner scope destroys the writer before the bytes of the record are taken from
            // memory.
            stoChunkWriter writer(&memory, stoChunkBinary, false, true);
            message->Write(writer);
        }
        m_stream->Enqueue(memory.GetData(), uint32_t(memory.GetLength()));
        // Both the serialised record and the login fields are wiped before their memory is
        // released, since either can hold the credentials.
        if (uint8_t* bytes = memory.GetWritableData())
            OPENSSL_cleanse(bytes, size_t(memory.GetLength()));
        if (message->type == AuthLoginRequest::kType) {
            auto* login = static_cast<AuthLoginRequest*>(message);
            OPENSSL_cleanse(login->name, sizeof login->name);
            OPENSSL_cleanse(login->password, sizeof login->password);
        }
        delete message;
    }
    return 0;
}

// Tells the target only if the session was still connecting or open. In any other state it is
// deleted silently, as its end is reported by the SessionFailed and SessionLost handlers.
void AuthClientImpl::CloseLoginSession()
{
    if (!m_session)
        return;
    const int state = m_session->GetState();
    if (state == msgSession::StateConnecting || state == msgSession::StateOpen) {
        m_session->Close(true);
        delete m_session;
        // Cleared before the callback, so that a target asking for the session state from inside
        // it gets 0.
        m_session = nullptr;
        if (m_callback)
            m_callback->OnSessionClosed();
        return;
    }
    delete m_session;
    m_session = nullptr;
}

// Replaces any earlier session, which can bring an OnSessionClosed first. The return value is 0
// whatever Open does; the result arrives during later Process calls as OnSessionConnected or
// OnSessionFailed.
int AuthClientImpl::OpenSession(const sockaddr_in& address)
{
    CloseLoginSession();
    auto* connection = new netTcpConnection;
    connection->SetEncryptor(new netPassThroughEncryptor, true);
    connection->SetKeyExchanger(new netNullKeyExchanger, true);
    auto* light = new netSessionLight(connection);
    m_session = new msgSession(&m_sessionRouter, light, connection, 0);
    m_session->Open(address);
    return 0;
}

int AuthClientImpl::CloseSession()
{
    if (!m_session)
        return -1;
    CloseLoginSession();
    return 0;
}

// Goes straight to the session instead of through m_outgoing, so it depends neither on the login
// connection nor on its cipher.
int AuthClientImpl::SessionSend(uint32_t value1, uint32_t value2)
{
    if (!m_session)
        return -1;
    AuthSessionRequest request;
    request.first = value1;
    request.second = value2;
    request.Send(*m_session, 0);
    return 0;
}

// Passes on states 1 and 2 only; any other state of an existing session reads as 0, the same as
// having no session.
int AuthClientImpl::GetSessionState() const
{
    if (!m_session)
        return 0;
    const int state = m_session->GetState();
    return state == 1 || state == 2 ? state : 0;
}

// Runs after the derived target's destructor, so its overrides are gone; the AuthClientImpl
// destructor makes no direct use of the callback.
netAuthClientTarget::~netAuthClientTarget()
{
    delete m_impl;
}

// Works once per target: a second call returns -1 and leaves the existing client and its settings
// in place.
int netAuthClientTarget::Create(const AuthClientSettings& settings)
{
    if (m_impl)
        return -1;
    m_impl = new AuthClientImpl(settings);
    m_impl->SetCallback(this);
    return 0;
}

// Before Create there is no client, and this and the other request methods return -1. Process,
// GetState and GetSessionState return 0 then, so a 0 from them does not show that Create was
// called.
int netAuthClientTarget::Connect(const sockaddr_in& address)
{
    return m_impl ? m_impl->Connect(address) : -1;
}

int netAuthClientTarget::Disconnect()
{
    return m_impl ? m_impl->Disconnect() : -1;
}

int netAuthClientTarget::Login(const char* name, const char* password, uint32_t value32, uint16_t value16)
{
    return m_impl ? m_impl->Login(name, password, value32, value16) : -1;
}

int netAuthClientTarget::RequestServerList(uint32_t word1, uint32_t word2)
{
    return m_impl ? m_impl->RequestServerList(word1, word2) : -1;
}

int netAuthClientTarget::SelectServer(uint32_t word1, uint32_t word2, uint8_t serverId)
{
    return m_impl ? m_impl->SelectServer(word1, word2, serverId) : -1;
}

int netAuthClientTarget::Logout(uint32_t word1, uint32_t word2)
{
    return m_impl ? m_impl->Logout(word1, word2) : -1;
}

int netAuthClientTarget::OpenSession(const sockaddr_in& address)
{
    return m_impl ? m_impl->OpenSession(address) : -1;
}

int netAuthClientTarget::CloseSession()
{
    return m_impl ? m_impl->CloseSession() : -1;
}

int netAuthClientTarget::SessionSend(uint32_t value1, uint32_t value2)
{
    return m_impl ? m_impl->SessionSend(value1, value2) : -1;
}

int netAuthClientTarget::Process()
{
    return m_impl ? m_impl->Process() : 0;
}

int netAuthClientTarget::GetState() const
{
    return m_impl ? m_impl->GetState() : 0;
}

int netAuthClientTarget::GetSessionState() const
{
    return m_impl ? m_impl->GetSessionState() : 0;
}
