#pragma once
// The platform datagram connections: one UDP datagram per message behind an
// 8-byte header (digest of the plain datagram, flags), a key negotiation,
// and a small closing handshake. netUdpOutConnection is the client side.
#include "vorrak/net/netClock.h"
#include "vorrak/net/netConnection.h"

#include <vector>

class netSocket;

class netBaseUdpConnection : public netConnection {
public:
    enum State { StateHelloSent = 0, StateKeyReplySent = 1, StateOpen = 5, StateClosing = 6, StateClosedByPeer = 7,
                 StateClosed = 8 };
    enum Flags : uint8_t { FlagData = 0, FlagHello = 1, FlagAnswer = 2, FlagKeyReply = 4, FlagProbe = 6, FlagKey = 7,
                           FlagClose = 8, FlagFinalClose = 9 };
    static constexpr uint32_t kMaxPayload = 1004;
    static constexpr uint32_t kHeaderSize = 8;

    netBaseUdpConnection();
    ~netBaseUdpConnection() override;

    bool Process() override;
    bool Close() override;
    bool IsConnected() const override { return m_state == StateOpen; }
    void SetSkipNegotiation(bool skip) override { m_skipNegotiation = skip; }
    void SetEncryptor(netEncryptor* encryptor, bool owned) override;
    void SetKeyExchanger(netKeyExchanger* exchanger, bool owned) override;
    uint32_t PendingOutput() const override { return 0; }
    bool Send(msgBuffer& message, int32_t& status) override;
    bool Receive(msgBuffer& message) override;

    virtual bool SendDatagram(const uint8_t* bytes, uint32_t n, int32_t& status) = 0;
    virtual bool RecvDatagram(uint8_t* buffer, uint32_t& size, bool peek) = 0;
    virtual bool ProcessInternal() = 0;
    virtual bool CloseSocket() = 0;
    virtual uint32_t GetBytesAvailable() = 0;

    int GetState() const { return m_state; }

protected:
    // A datagram of the flags with the plain payload; false when refused.
    bool SendInternal(const uint8_t* payload, uint32_t n, uint8_t flags, int32_t& status, bool plain = false);
    // The next datagram that passes the length, decryption and digest tests.
    bool ReceiveInternal(msgBuffer& message, uint8_t& flags);
    bool SendControl(uint8_t flags);
    // A close datagram (1004 zero bytes); refused with status 0 or 1 the state becomes 8.
    void SendClose(uint8_t flags);
    // Reports a peer can cause at will, at most one a second.
    void PeerWarning(const char* text);

    int m_state = StateClosed;
    bool m_skipNegotiation = false;
    bool m_encryptionOn = false;
    netEncryptor* m_encryptor = nullptr;
    netKeyExchanger* m_keyExchanger = nullptr;
    bool m_ownsEncryptor = false;
    bool m_ownsKeyExchanger = false;
    netTimer m_negotiationTimer{100};
    netTimer m_handshakeTimer{1000};
    std::vector<uint8_t> m_output;
    std::vector<uint8_t> m_work;
    netTimer m_closingTimer{1000};
    netTimer m_resendTimer{1000};

private:
    bool ClosingStep();
    netTimer m_reportTimer{1000};
    bool m_reported = false;
    uint32_t m_suppressed = 0;
};

class netUdpOutConnection : public netBaseUdpConnection {
public:
    netUdpOutConnection() = default;
    ~netUdpOutConnection() override;

    bool Open(const sockaddr_in& remote, const sockaddr_in& local) override;
    bool Connect(const sockaddr_in& remote) override;
    sockaddr_in GetRemoteAddress() const override;
    sockaddr_in GetLocalAddress() const override;
    int SetSocketBufferSize(int32_t bytes) override;
    uint32_t GetMaxPacketSize() const override { return 992; }

    bool SendDatagram(const uint8_t* bytes, uint32_t n, int32_t& status) override;
    bool RecvDatagram(uint8_t* buffer, uint32_t& size, bool peek) override;
    bool ProcessInternal() override;
    bool CloseSocket() override;
    uint32_t GetBytesAvailable() override;

private:
    bool SendHello(int32_t& status);
    bool SendKeyReply(int32_t& status);
    bool HandleKey(const uint8_t* payload, uint32_t n);
    bool HelloTimeouts();

    netSocket* m_socket = nullptr;
    std::vector<uint8_t> m_receive;
};
