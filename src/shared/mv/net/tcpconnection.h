#pragma once
// Messages over one TCP socket as frames of a 4-byte little-endian length and
// the (encrypted) payload, with the key negotiation when the stream opens.
// Output the socket does not take stays queued: sending never blocks.
#include "shared/mv/net/connection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Morvane {

class TCPConnection : public BaseConnection
{
public:
    enum State : std::uint32_t {
        CONNECTING = 0,
        SENDING_KEY_OFFER = 1,     // accepting side
        WAITING_KEY_ANSWER = 2,    // accepting side
        SENDING_CONFIRMATION = 3,  // accepting side
        WAITING_KEY_OFFER = 4,
        SENDING_KEY_ANSWER = 5,
        WAITING_CONFIRMATION = 6,
        ESTABLISHED = 7,
        CLOSED = 8,
    };
    static constexpr std::uint32_t kMaxFrame = 0x1000000;       // refused from here on
    static constexpr std::uint32_t kMaxMessage = 0xFFFFFF;
    static constexpr std::int64_t kNegotiationSeconds = 60;

    TCPConnection();
    ~TCPConnection() override;
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    bool Send(DataBuffer& message, std::uint32_t& status) override;
    bool Receive(DataBuffer& message) override;
    bool Process() override;
    bool Close() override;
    using BaseConnection::Open;
    bool Open(const SocketAddress& remote, const SocketAddress& local) override;
    bool IsConnected() const override;
    SocketAddress GetRemoteAddress() const override;
    SocketAddress GetLocalAddress() const override;
    void SetEncryptor(Encryptor* encryptor, bool owned) override;
    void SetKeyExchanger(KeyExchanger* exchanger, bool owned) override;
    bool IsBuffered() const override { return true; }
    std::uint32_t PendingOutput() const override;
    void SetSocketBufferSize(int bytes) override;
    std::uint32_t GetMaxPacketSize() const override { return 65531; }
    NetSocket* GetSocket() override { return m_socket.get(); }
    // Takes over an accepted socket (made non-blocking) as the accepting side.
    bool Adopt(int acceptedSocket);

    std::uint32_t GetState() const { return m_state; }
    bool SendKey();
    bool SendKeyAck(std::uint32_t& status);

private:
    bool SendInternal(const std::uint8_t* bytes, std::uint32_t n, std::uint32_t& status);
    // 1 a frame, 0 none yet, -1 the connection failed (and was closed).
    int ReceiveFrame(std::vector<std::uint8_t>& payload);
    bool ReadAvailable();
    bool Fail();
    bool NegotiationTimedOut() const;
    bool TakeKeyOffer(const std::vector<std::uint8_t>& frame);

    std::unique_ptr<NetSocket> m_socket;
    std::vector<std::uint8_t> m_received;
    std::size_t m_receivedOffset = 0;
    std::uint32_t m_state = CLOSED;
    std::vector<std::uint8_t> m_output;
    std::size_t m_outputOffset = 0;
    bool m_encryption = false;
    ConnectionCiphers m_ciphers;
    std::vector<std::uint8_t> m_decrypted;
    std::int64_t m_negotiationStart = 0;
};

}  // namespace Morvane
