/*
 * Connects to a game server on the loopback address, sends it messages and records what comes back
 * for a test to inspect. Open starts the connection, and repeated Pump calls carry it through
 * negotiation until it passes from m_pending into session. From then on Pump also unpacks arrivals
 * into got. Sending needs an open session, so a test pumps until then. The lookup methods return
 * pointers into got, which keeps ownership of the messages.
 */
#pragma once
// A game client for the server's tests, made of the client's own classes:
// a stream or datagram connection with its key exchange, the net session
// over it, the client's message packing. The test pumps it on its own
// thread, with the server.
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/net/netsession.h"
#include "shared/mv/net/tcpconnection.h"
#include "shared/mv/net/udpconnection.h"
#include "tools/server/gamenet.h"

#include <memory>
#include <string>
#include <vector>

namespace mvtest {

class GameTestClient {
public:
    explicit GameTestClient(bool datagrams = false) : datagrams(datagrams)
    {
        // Pump unpacks with this registry, so the kinds are registered before anything can arrive.
        for (const Morvane::MessageDescriptor* d :
             {&Morvane::GameLoginResultMessage::kDescriptor, &Morvane::ServerMethodCallMessage::kDescriptor,
              &Morvane::ServerMethodCallBatchMessage::kDescriptor, &Morvane::MovementChannelMessage::kDescriptor,
              &Morvane::MoveObjectMessage::kDescriptor})
            m_registry.Register(*d);
    }

    // True means only that the attempt started; negotiation goes on in Pump. 0x7F000001 is
    // 127.0.0.1.
    bool Open(std::uint16_t port)
    {
        if (datagrams)
            m_pending = std::make_unique<Morvane::UDPOutConnection>();
        else
            m_pending = std::make_unique<Morvane::TCPConnection>();
        Morvane::server::Equip(*m_pending, 2, false, {});
        return m_pending->Open(Morvane::SocketAddress::Make(0x7F000001, port));
    }

    // Negotiates, then keeps what arrives.
    void Pump()
    {
        if (m_pending) {
            // A failed negotiation drops the connection, so Connected stays false and later Pumps
            // do nothing. On success release leaves m_pending null, so the session is made only
            // once.
            if (!m_pending->Process())
                m_pending.reset();
            else if (m_pending->IsConnected())
                session = std::make_unique<Morvane::NetSession>(m_pending.release());
        }
        if (!session)
            return;
        session->Process(-1, true);
        Morvane::DataBuffer d;
        std::uint8_t channel = 0;
        while (session->PopReceived(d, channel)) {
            Morvane::Message* m = nullptr;
            // The channel is stored only with a readable message, so got and channels keep
            // matching indexes. The rest are just counted.
            if (Morvane::MessageUtil::UnpackMessage(d, m_registry, &m)) {
                got.emplace_back(m);
                channels.push_back(channel);
            } else {
                ++unreadable;
            }
        }
    }

    // Stays true after the session closes, until Kill; the Open without arguments tells whether it
    // is still usable.
    bool Connected() const { return session != nullptr; }
    bool Open() const { return session && session->IsOpen(); }
    // False without an open session or when packing fails. True means handed to the session, not
    // that the server received it.
    bool Send(const Morvane::Message& m, std::uint8_t channel = 0)
    {
        Morvane::DataBuffer d;
        if (!Open() || !Morvane::MessageUtil::PackMessage(m, d, Morvane::PACK_HEADER_TAGGED))
            return false;
        session->Send(d, channel);
        return true;
    }
    // Skips the packing, so a test can send bytes that form no valid message.
    bool SendRaw(const std::vector<std::uint8_t>& bytes)
    {
        if (!Open())
            return false;
        Morvane::DataBuffer d = Morvane::server::BufferOf(bytes);
        session->Send(d, 0);
        return true;
    }
    // Gone without a word, as a killed program's connection goes.
    void Kill()
    {
        // Drops a connection at either stage. What was already received stays in got.
        session.reset();
        m_pending.reset();
    }

    // What arrived, by kind.
    const Morvane::GameLoginResultMessage* LoginResult() const
    {
        // The cast is unchecked and relies on the type number. The first result wins; null until
        // one has arrived.
        for (const auto& m : got)
            if (m->GetType() == 2)
                return static_cast<const Morvane::GameLoginResultMessage*>(m.get());
        return nullptr;
    }
    // Calls in order of arrival; an empty name selects them all.
    std::vector<const Morvane::ServerMethodCallMessage*> Calls(const std::string& name = "") const
    {
        std::vector<const Morvane::ServerMethodCallMessage*> out;
        for (const auto& m : got)
            if (m->GetType() == 7) {
                const auto* call = static_cast<const Morvane::ServerMethodCallMessage*>(m.get());
                if (name.empty() || call->methodName == name)
                    out.push_back(call);
            }
        return out;
    }
    std::vector<const Morvane::MoveObjectMessage*> Moves(std::uint8_t subtype) const
    {
        std::vector<const Morvane::MoveObjectMessage*> out;
        for (const auto& m : got)
            if (m->GetType() == 4 && m->GetSubtype() == subtype)
                out.push_back(static_cast<const Morvane::MoveObjectMessage*>(m.get()));
        return out;
    }

    const bool datagrams;
    std::unique_ptr<Morvane::NetSession> session;
    std::vector<std::unique_ptr<Morvane::Message>> got;
    std::vector<std::uint8_t> channels;
    int unreadable = 0;

private:
    Morvane::MessageTypeRegistry m_registry;
    std::unique_ptr<Morvane::BaseConnection> m_pending;
};

// The bytes of a call's arguments.
inline std::vector<std::uint8_t> ArgumentsOf(const Morvane::ServerMethodCallMessage& call)
{
    return Morvane::server::BytesOf(call.arguments);
}

}  // namespace mvtest
