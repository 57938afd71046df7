#pragma once
// The game client's game-server connection: connection events and login
// results become script calls on the current input state (entity 6), server
// method calls become queued "Recv_" calls on their entities, and movement
// messages go to the client movement manager. Everything here runs on the
// main thread, from the base class's per-frame processing.
#include "shared/mv/clientnet/clientnetmgr.h"

#include <cstdint>
#include <string>

namespace Morvane {

class GameClient;

class GameClientNetManager : public ClientNetManager {
public:
    // Refused server calls (a name no script method can carry, arguments that
    // do not unpack) reported in one session; the next closes the session as
    // a broken peer's, and later ones go unreported. Without a session each
    // refusal is reported.
    static constexpr unsigned kRefusedCallsPerSession = 16;

    // Registers the kinds the server sends: login result, method call,
    // batch, movement-channel binding, object move.
    explicit GameClientNetManager(GameClient* client);
    ~GameClientNetManager() override;

    void OnConnect() override;
    void OnConnectFail() override;
    void OnDisconnect() override;
    void OnReceiveMessage(Message& message, std::uint8_t channel) override;
    void OnStatistics() override {}
    void OnSentMessage(Message& message, std::uint8_t channel) override;

    // Unpacks the argument tuple and queues "Recv_" + name on the entity;
    // a refused name or unreadable arguments are reported and dropped. The
    // compressed texts inflate within *inflateAllowance when given (the
    // entries of one batch share one), else within one value's allowance.
    void AddMethodCall(const DataBuffer& arguments, const std::string& methodName, std::uint64_t entityId,
                       std::int32_t passThrough, std::uint64_t* inflateAllowance = nullptr);

    // Sends while connected; otherwise false with nothing sent or reported
    // (the movement manager's sender).
    bool SendIfConnected(const Message& message, std::uint8_t channel);

    GameClient* GetGameClient() const { return m_client; }

    GameClientNetManager(const GameClientNetManager&) = delete;
    GameClientNetManager& operator=(const GameClientNetManager&) = delete;

private:
    void ReceiveLoginResult(const Message& message);
    void ReceiveMove(const Message& message, std::uint8_t channel);
    void ReceiveChannelBinding(const Message& message);
    void ReceiveMethodCall(const Message& message);
    void ReceiveBatch(const Message& message);
    // Counts a refused call; true while it is still to be reported.
    bool RefuseCall();

    GameClient* m_client;
    unsigned m_refusedCalls = 0;
};

// Only names a script method can carry: a letter or '_', then letters,
// digits and '_' (ASCII).
bool IsScriptMethodName(const std::string& name);

}  // namespace Morvane
