#pragma once
// A raw voice member as the voice chat client makes one (a stream or a
// datagram connection with the null key exchange and the pass-through
// cipher, a session over it), sending what the test gives it and keeping
// the types of what arrives. The test pumps it on its own thread.
#include "vorrak/msg/chatMessages.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netTcpConnection.h"
#include "vorrak/net/netUdpConnection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mvtest {

class VoiceLink {
public:
    // kind 1 a stream, 2 datagrams; local: the address to send from (any
    // loopback address, port 0) or null.
    bool Connect(int kind, const sockaddr_in& server, const sockaddr_in* local = nullptr)
    {
        netConnection* c = kind == 2 ? static_cast<netConnection*>(new netUdpOutConnection)
                                     : static_cast<netConnection*>(new netTcpConnection);
        c->SetEncryptor(new netPassThroughEncryptor, true);
        c->SetKeyExchanger(new netNullKeyExchanger, true);
        const bool started = local ? c->Open(server, *local) : c->Connect(server);
        if (!started) {
            delete c;
            return false;
        }
        m_connection = c;
        return true;
    }

    // Pumps the connection, then the session once it is connected.
    void Pump()
    {
        if (!m_connection)
            return;
        if (!m_session) {
            if (!m_connection->Process()) {
                gone = true;
                return;
            }
            if (!m_connection->IsConnected())
                return;
            m_session = std::make_unique<netSession>(m_connection);
        }
        if (!m_session->Process() || !m_session->IsOpen()) {
            gone = true;
            return;
        }
        msgBuffer message;
        uint8_t stream = 0;
        while (m_session->PopReceived(message, stream)) {
            const uint8_t* p = message.GetReadPointer(0);
            if (message.GetLength() > 0) {
                types.push_back(p[0]);
                if (p[0] == chatLoginReply && message.GetLength() > 1)
                    results.push_back(p[1]);
            }
            message = msgBuffer();
        }
    }

    bool Connected() const { return m_session && m_session->IsOpen(); }

    bool Send(msgBuffer& message, uint8_t stream = 0) { return m_session && m_session->Send(message, stream) == 0; }

    bool Login(uint32_t player)
    {
        msgBuffer login;
        ChatWriteLogin(login, 1.0f, 1, player, 0, "", 5, 0, "", "");
        return Send(login, 0);
    }

    bool SendVoice(uint16_t sequence)
    {
        msgBuffer voice;
        const uint8_t frames[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        ChatWriteVoiceToServer(voice, 1, sequence, frames, sizeof frames);
        return Send(voice, 254);
    }

    std::size_t Count(uint8_t type) const
    {
        std::size_t n = 0;
        for (uint8_t t : types)
            n += t == type;
        return n;
    }

    void Close()
    {
        if (m_session)
            m_session->Close(true);
        else if (m_connection)
            m_connection->Close();
    }

    ~VoiceLink()
    {
        if (!m_session)
            delete m_connection;
    }

    std::vector<uint8_t> types;    // of every message that arrived
    std::vector<uint8_t> results;  // of the login replies
    bool gone = false;

private:
    netConnection* m_connection = nullptr;  // owned by the session once there is one
    std::unique_ptr<netSession> m_session;
};

}  // namespace mvtest
