/*
 * Splits the login client into an abstract class, which an application derives from, and an
 * implementation object that keeps the connection's state. The derived object is both the receiver
 * of events and the handle for requests; its m_impl is null at first, and Create takes the same
 * settings that AuthClientImpl is constructed from. The implementation holds separate routers for
 * the login stream and the optional session, the two ciphers and a queue of outgoing messages.
 */
#pragma once
// The login client: one framed, enciphered TCP stream to a login server,
// the DES-protected login request, server list, server selection and logout,
// every answer and connection event reported through netAuthClientTarget;
// and an optional login session on the platform session layer.
#include "vorrak/msg/msgMessage.h"
#include "vorrak/msg/msgRouter.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct sockaddr_in;
class AuthBlowfishCipher;
class AuthDesCipher;
class AuthTcpStream;
class AuthClientImpl;
class msgSession;
class netSocket;

// The key texts must match the login server's; they are configuration,
// never logged.
struct AuthClientSettings {
    std::string desKeyText;
    std::string blowfishKeyText;
    // A connect (and the wait for the server's first message) that takes
    // longer than this fails with OnConnectionFailed(0).
    uint32_t connectTimeoutSeconds = 30;
};

class netAuthClientTarget {
public:
    netAuthClientTarget() = default;
    virtual ~netAuthClientTarget();

    virtual void OnConnected(const sockaddr_in* server) = 0;
    virtual void OnDisconnected() = 0;
    virtual void OnConnectionFailed(int code) = 0;
    virtual void OnLoginFail(uint8_t reason) = 0;
    virtual void OnBlockedAccount(uint32_t value) = 0;
    virtual void OnLoginOk(const AuthLoginReply* reply) = 0;
    virtual void OnServerListEx(uint8_t extra, const std::vector<AuthServerEntry>* servers) = 0;
    virtual void OnServerFail(uint8_t reason) = 0;
    virtual void OnPlayFail(uint8_t reason) = 0;
    virtual void OnPlayOk(uint32_t value1, uint32_t value2, uint8_t value3) = 0;
    virtual void OnAccountKicked(uint8_t reason) = 0;
    // AuthBlockedText owns its characters through a unique_ptr, so the entries cannot be copied as
    // they are, and a text may be null.
    virtual void OnBlockedAccountMsg(const std::vector<AuthBlockedText>* texts) = 0;
    virtual void OnServerMessage10(uint32_t value1, uint16_t value2) = 0;
    virtual void OnServerMessage11(const std::vector<AuthServerMessage11Entry>* entries) = 0;
    virtual void OnServerMessage12(uint32_t value1, uint32_t value2, uint8_t value3) = 0;
    virtual void OnSessionConnected(const sockaddr_in* peer) = 0;
    virtual void OnSessionClosed() = 0;
    virtual void OnSessionFailed(uint32_t value) = 0;
    virtual void OnSessionMessage13(uint32_t value1, uint32_t value2) = 0;
    virtual void OnSessionMessage14(const sockaddr_in* address, uint32_t value1, uint32_t value2) = 0;

    // 0, or -1 when a client exists already.
    int Create(const AuthClientSettings& settings);
    int Connect(const sockaddr_in& address);
    int Disconnect();
    // AuthLoginRequest, which has the same four fields, holds 14 bytes of name and 16 of password.
    int Login(const char* name, const char* password, uint32_t value32, uint16_t value16);
    int RequestServerList(uint32_t word1, uint32_t word2);
    int SelectServer(uint32_t word1, uint32_t word2, uint8_t serverId);
    int Logout(uint32_t word1, uint32_t word2);
    int OpenSession(const sockaddr_in& address);
    int CloseSession();
    int SessionSend(uint32_t value1, uint32_t value2);
    int Process();
    int GetState() const;
    int GetSessionState() const;
    AuthClientImpl* GetImpl() const { return m_impl; }

    // A memberwise copy would leave two targets pointing at one implementation.
    netAuthClientTarget(const netAuthClientTarget&) = delete;
    netAuthClientTarget& operator=(const netAuthClientTarget&) = delete;

private:
    AuthClientImpl* m_impl = nullptr;
};

class AuthClientImpl {
public:
    // GetState hands these out as plain int, so callers may depend on the numbers themselves; keep
    // them when adding a state.
    enum State { StateDisconnected = 0, StateConnecting = 1, StateConnected = 2 };

    explicit AuthClientImpl(const AuthClientSettings& settings);
    // Has to be defined where sockaddr_in and both cipher classes are complete, because the
    // unique_ptr members delete them and this header only forward declares them.
    ~AuthClientImpl();

    // Kept as a bare pointer: the target has to stay alive as long as events can be delivered to
    // it.
    void SetCallback(netAuthClientTarget* callback) { m_callback = callback; }
    int GetState() const { return m_state; }
    int Connect(const sockaddr_in& address);
    int Disconnect();
    int Login(const char* name, const char* password, uint32_t value32, uint16_t value16);
    int RequestServerList(uint32_t word1, uint32_t word2);
    int SelectServer(uint32_t word1, uint32_t word2, uint8_t serverId);
    int Logout(uint32_t word1, uint32_t word2);
    int Process();
    int OpenSession(const sockaddr_in& address);
    int CloseSession();
    int SessionSend(uint32_t value1, uint32_t value2);
    int GetSessionState() const;

    // The mask keeps the index within the two words: 2 reads word 0 and 3 reads word 1.
    uint32_t GetInitWord(int index) const { return m_initWords[index & 1]; }
    size_t OutgoingCount() const { return m_outgoing.size(); }

    AuthClientImpl(const AuthClientImpl&) = delete;
    AuthClientImpl& operator=(const AuthClientImpl&) = delete;

private:
    // Nested so that handlers defined outside this header can reach the private members.
    struct Handlers;
    friend struct Handlers;

    void ReadFrame(const std::vector<uint8_t>& payload);
    void CloseSocket();
    void ClearOutgoing();
    void FailConnect();
    void CloseLoginSession();

    // Held by value, so the settings given to the constructor need not outlive that call.
    AuthClientSettings m_settings;
    msgRouter m_streamRouter;
    netAuthClientTarget* m_callback = nullptr;
    int m_state = StateDisconnected;
    std::unique_ptr<sockaddr_in> m_server;
    netSocket* m_socket = nullptr;
    // An AuthTcpStream keeps references to its socket and Blowfish cipher, so both have to outlive
    // any use of the stream.
    AuthTcpStream* m_stream = nullptr;
    uint32_t m_initWords[2] = {};
    // Holds bare pointers: emptying the deque frees no message, so code that removes one must
    // delete it or pass it on.
    std::deque<msgMessage*> m_outgoing;
    msgSession* m_session = nullptr;
    msgRouter m_sessionRouter;
    std::unique_ptr<AuthDesCipher> m_des;
    std::unique_ptr<AuthBlowfishCipher> m_blowfish;
    uint64_t m_connectStart = 0;
};
