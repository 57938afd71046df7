#pragma once
// The game's side of the login client: it owns the login client, turns each
// of its events into a script call queued on the current input state
// (entity 6), keeps the login ticket, and offers the login operations the
// scripts call. Pumped once per frame by the game client. Main thread only.
#include "vorrak/auth/AuthClient.h"

#include <cstdint>

namespace Morvane {

class GameAuthClientManager : public netAuthClientTarget {
public:
    // The login client is created with the given key texts; when that fails
    // the manager has none and every operation fails.
    explicit GameAuthClientManager(const AuthClientSettings& settings);
    ~GameAuthClientManager() override;

    // True when the login client's connection is open (state 2).
    bool IsConnected() const;
    bool HasLoginClient() const { return GetImpl() != nullptr; }
    // The pair every login-accepted record replaces.
    uint32_t GetTicket(int index) const { return m_ticket[index & 1]; }

    // The operations; false after the report of a refused state.
    bool ConnectToAuthServer(const char* host, int port);
    bool LoginToAuthServer(const char* name, const char* password, uint32_t value1, uint32_t value2);
    bool AuthRequestServerList();
    bool AuthSelectServer(int serverId);
    bool AuthLogout();
    bool CloseAuth();
    // Delivers what the login client has for us (its events arrive here).
    void Pump();

    void OnConnected(const sockaddr_in* server) override;
    void OnDisconnected() override;
    void OnConnectionFailed(int code) override;
    void OnLoginFail(uint8_t reason) override;
    void OnBlockedAccount(uint32_t value) override;
    void OnLoginOk(const AuthLoginReply* reply) override;
    void OnServerListEx(uint8_t extra, const std::vector<AuthServerEntry>* servers) override;
    void OnServerFail(uint8_t reason) override;
    void OnPlayFail(uint8_t reason) override;
    void OnPlayOk(uint32_t value1, uint32_t value2, uint8_t value3) override;
    void OnAccountKicked(uint8_t reason) override;
    void OnBlockedAccountMsg(const std::vector<AuthBlockedText>* texts) override;
    // The events the game does not use.
    void OnServerMessage10(uint32_t, uint16_t) override {}
    void OnServerMessage11(const std::vector<AuthServerMessage11Entry>*) override {}
    void OnServerMessage12(uint32_t, uint32_t, uint8_t) override {}
    void OnSessionConnected(const sockaddr_in*) override {}
    void OnSessionClosed() override {}
    void OnSessionFailed(uint32_t) override {}
    void OnSessionMessage13(uint32_t, uint32_t) override {}
    void OnSessionMessage14(const sockaddr_in*, uint32_t, uint32_t) override {}

private:
    uint32_t m_ticket[2] = {};
};

}  // namespace Morvane
