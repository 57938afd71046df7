// The game client's game-server operations: the connection's life from its
// start-up step to shutdown, connect, log in, disconnect, and the method
// calls the scripts send to the server.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "compat/win32/debugoutput.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <cstdio>

namespace Morvane {

namespace {

// Handed to ReportErrorOrAbort as the source of a report; the line number comes separately.
const char kSource[] = "src/client/mv/gameclient/gameclient";
// Goes out in each login message as its version field.
const char kClientVersion[] = "0.17.1.0";

// Returns false so that a caller can report and fail in one return statement. The caller passes
// __LINE__ itself, since here it would name this helper's line.
bool Refuse(const char* function, int line, const char* message)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, message, kSource, line);
    return false;
}

}  // namespace

// A connection left from before is stopped first, so a repeated call starts afresh. If the helper
// thread does not run, the result is false but the new manager stays in m_gameServer until the
// next stop deletes it.
bool GameClient::StartGameServerConnection()
{
    StopGameServerConnection();
    m_gameServer = new GameClientNetManager(this);
    m_gameServer->StartHelperThread();
    if (!m_gameServer->IsHelperThreadRunning()) {
        char text[128];
        std::snprintf(text, sizeof text, "GameClient::Init unable to start helper thread for GameClientNetManager.");
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::GameClient::Initialize", text, kSource, 951);
        return false;
    }
    // The user's movement goes to the server through this connection.
    if (ClientMovementManager* movement = ClientMovementManager::Get()) {
        // The sender captures this raw pointer, not the GameClient, so it must be taken away
        // before the connection is deleted.
        GameClientNetManager* connection = m_gameServer;
        movement->SetSender(
            [connection](const Message& message, uint8_t channel) { return connection->SendIfConnected(message, channel); });
    }
    return true;
}

void GameClient::StopGameServerConnection()
{
    if (!m_gameServer)
        return;
    // The sender goes before the delete; otherwise the next movement message would be sent through
    // a deleted connection.
    if (ClientMovementManager* movement = ClientMovementManager::Get())
        movement->SetSender(nullptr);
    delete m_gameServer;
    m_gameServer = nullptr;
}

bool GameClient::ConnectToGameServer(const char* host, int port)
{
    static const char kFunction[] = "Morvane::GameClient::ConnectToGameServer";
    if (m_gameServer && m_gameServer->IsConnected())
        return Refuse(kFunction, __LINE__, "ConnectToGameServer - already connected");
    char line[512];
    std::snprintf(line, sizeof line, "ConnectToGameServer: host=%s:%d\n", host, port);
    OutputDebugStringA(line);
    // The range is checked on the int, because the casts to uint16_t below would wrap: 65536 would
    // become port 0.
    if (!m_gameServer || port < 0 || port > 65535)
        return false;
    const Config* client = GetUserConfig();
    if (client && client->GetItemAsBool("Client", "UseTCP", false))
        return m_gameServer->ConnectByName(host, uint16_t(port), 2, 0);
    // Stays 0 unless the user's configuration has a UDPPort item.
    uint16_t localPort = 0;
    if (client && client->HasItem("Network", "UDPPort"))
        localPort = uint16_t(client->GetItemAsInt("Network", "UDPPort", 0));
    // Over datagrams, falling back to the stream on the same port.
    return m_gameServer->ConnectByName(host, uint16_t(port), 2, localPort, true, uint16_t(port));
}

bool GameClient::LoginToGameServer(int kind, uint32_t value1, uint32_t value2)
{
    if (!m_gameServer || !m_gameServer->IsConnected())
        return Refuse("Morvane::GameClient::LoginToGameServer", __LINE__, "LoginToGameServer - not connected");
    // A kind other than 1 is sent as 2.
    GameLoginMessage login(kind == 1 ? 1 : 2);
    login.firstValue = value1;
    login.secondValue = value2;
    login.version = kClientVersion;
    return m_gameServer->Send(login, 0);
}

bool GameClient::DisconnectFromGameServer()
{
    if (!m_gameServer || !m_gameServer->IsConnected())
        return Refuse("Morvane::GameClient::DisconnectFromGameServer", __LINE__,
                      "DisconnectFromGameServer - not connected");
    return m_gameServer->Close(false);
}

// Without a connection the call is dropped with no report, unlike login and disconnect. It is also
// dropped when the arguments can't be serialized.
void GameClient::SendMethodCallById(uint8_t subtype, int32_t methodId, PyObject* arguments)
{
    if (!m_gameServer || !m_gameServer->IsConnected())
        return;
    CallServerMethodMessage call(subtype);
    call.methodId = uint32_t(methodId);
    if (PythonSerialize::Put(call.arguments, arguments, 'O', nullptr))
        m_gameServer->Send(call, 0);
}

// Prefers the numeric form: a name found with id 7 is sent as subtype byId with methodId 7. A name
// not found, or found with id 0, is sent as subtype byName with its text.
void GameClient::SendMethodCallByName(uint8_t byName, uint8_t byId, const std::string& name, PyObject* arguments)
{
    if (!m_gameServer || !m_gameServer->IsConnected())
        return;
    uint32_t id = 0;
    if (m_methodNames.FindId(name, id) && id != 0) {
        SendMethodCallById(byId, int32_t(id), arguments);
        return;
    }
    CallServerMethodMessage call(byName);
    call.methodName = name;
    if (PythonSerialize::Put(call.arguments, arguments, 'O', nullptr))
        m_gameServer->Send(call, 0);
}

}  // namespace Morvane
