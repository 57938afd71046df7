/*
 * Splits a datagram connection into a base that holds the state, ciphers, framing and closing, and
 * a derived class that owns the socket and negotiates. The base reaches the socket through pure
 * virtual functions. Calls run in the order Open, Process until IsConnected, Send and Receive,
 * then Close and Process until CLOSED.
 */
#pragma once
// One message per datagram: an 8-byte header (digest, flags) and the
// payload, encrypted once the key negotiation is done; the close handshake.
// UDPOutConnection is the client's connected socket and negotiation.
#include "shared/mv/net/connection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Morvane {

class BaseUDPConnection : public BaseConnection
{
public:
    enum State : std::uint32_t {
        REQUEST_SENT = 0,
        KEY_SENT = 1,
        CONNECTED = 5,
        CLOSING_HERE = 6,
        CLOSING_THERE = 7,
        CLOSED = 8,
    };
    // The values overlap as bits, so all but the closing flags are compared whole. Testing & CLOSE
    // matches both 8 and 9, while 7 & 8 is 0.
    enum Flags : std::uint8_t {
        DATA = 0,
        CONNECT_REQUEST = 1,
        KEY_ACK_ANSWER = 2,
        CLIENT_KEY = 4,
        KEY_ACK = 6,
        KEY_OFFER = 7,
        CLOSE = 8,
        CLOSE_ACK = 9,
    };
    static constexpr std::uint32_t kHeader = 8;
    static constexpr std::uint32_t kMaxPayload = 492;
    // Times are in microseconds, like NetNowMicroseconds: a step is repeated after 0.5 seconds and
    // given up after 15.
    static constexpr std::int64_t kNegotiationResend = 500000;
    static constexpr std::int64_t kNegotiationTimeout = 15000000;
    // A CLOSE is repeated after 0.75 seconds, and closing ends after 10 even without an answer.
    static constexpr std::int64_t kCloseResend = 750000;
    static constexpr std::int64_t kClosingTimeout = 10000000;
    // Empty datagrams dropped in one look at the socket; more wait for the next.
    static constexpr int kMaxEmptyDatagrams = 64;

    BaseUDPConnection();
    ~BaseUDPConnection() override;
    BaseUDPConnection(const BaseUDPConnection&) = delete;
    BaseUDPConnection& operator=(const BaseUDPConnection&) = delete;

    bool Send(DataBuffer& message, std::uint32_t& status) override;
    bool Receive(DataBuffer& message) override;
    bool Process() override;
    bool Close() override;
    bool IsConnected() const override { return m_state == CONNECTED; }
    void SetEncryptor(Encryptor* encryptor, bool owned) override;
    void SetKeyExchanger(KeyExchanger* exchanger, bool owned) override;
    bool IsBuffered() const override { return false; }
    // A datagram is sent at once or refused, so nothing waits here.
    std::uint32_t PendingOutput() const override { return 0; }

    virtual bool SendDatagram(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t& status) = 0;
    virtual bool RecvDatagram(std::uint8_t* buffer, std::uint32_t& size, bool peek) = 0;
    virtual bool ProcessInternal() = 0;
    virtual bool CloseSocket() = 0;
    // ReceiveInternal sizes its buffer by this, so it must give the whole size of the next
    // datagram, and 0 when there is none.
    virtual std::uint32_t BytesAvailable() = 0;

    std::uint32_t GetState() const { return m_state; }

protected:
    struct DatagramHeader {
        std::uint32_t digest = 0;
        std::uint8_t flags = 0;
    };
    bool SendInternal(const std::uint8_t* payload, std::uint32_t n, std::uint8_t flags, std::uint32_t& status,
                      bool plain = false);
    bool SendZeros(std::uint8_t flags);
    bool ReceiveInternal(std::vector<std::uint8_t>& payload, DatagramHeader& header);
    void EndSocket();

    std::uint32_t m_state = CLOSED;
    // Once set, SendInternal encrypts unless told otherwise and ReceiveInternal accepts only keyed
    // datagrams.
    bool m_encryption = false;
    ConnectionCiphers m_ciphers;
    // Measures the negotiation timeout; closing has its own start in m_closingBegan.
    std::int64_t m_stateChange = 0;
    std::int64_t m_lastSent = 0;
    // Kept between sends so that its storage can be reused.
    std::vector<std::uint8_t> m_datagram;
    std::int64_t m_closingBegan = 0;
    std::int64_t m_lastClose = 0;
};

class UDPOutConnection : public BaseUDPConnection
{
public:
    UDPOutConnection();
    ~UDPOutConnection() override;

    using BaseConnection::Open;
    bool Open(const SocketAddress& remote, const SocketAddress& local) override;
    SocketAddress GetRemoteAddress() const override;
    SocketAddress GetLocalAddress() const override;
    void SetSocketBufferSize(int bytes) override;
    // 12 bytes below kMaxPayload, so a message of this size passes the check in SendInternal.
    std::uint32_t GetMaxPacketSize() const override { return 480; }
    NetSocket* GetSocket() override { return m_socket.get(); }

    bool SendDatagram(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t& status) override;
    bool RecvDatagram(std::uint8_t* buffer, std::uint32_t& size, bool peek) override;
    bool ProcessInternal() override;
    bool CloseSocket() override;
    std::uint32_t BytesAvailable() override;

private:
    bool SendPublicKey();
    bool TakeKeyOffer(const std::vector<std::uint8_t>& payload);

    // Null before Open and after CloseSocket, so methods test it before use.
    std::unique_ptr<NetSocket> m_socket;
    std::vector<std::uint8_t> m_receive;
};

}  // namespace Morvane
