#pragma once
// The platform stream connection: length-prefixed frames over one
// non-blocking TCP socket, a key negotiation before it reports itself
// connected, and an output queue that later sends push on.
#include "vorrak/net/netClock.h"
#include "vorrak/net/netConnection.h"

#include <vector>

class netSocket;

class netTcpConnection : public netConnection {
public:
    enum State {
        StateConnecting = 0,
        StateAccepted = 1,
        StateKeySent = 2,
        StateSharedKeySet = 3,
        StateWaitingForKey = 4,
        StateKeyReceived = 5,
        StateKeyReplySent = 6,
        StateOpen = 7,
        StateClosed = 8,
    };
    static constexpr uint32_t kMaxPayload = 0x1000000;

    netTcpConnection();
    // Over an accepted socket (taken over): the accepting side.
    explicit netTcpConnection(netSocket* accepted);
    ~netTcpConnection() override;

    // Replaces the socket with an accepted one; state 1.
    virtual bool AttachSocket(netSocket* accepted);

    bool Process() override;
    bool Close() override;
    bool Open(const sockaddr_in& remote, const sockaddr_in& local) override;
    bool Connect(const sockaddr_in& remote) override;
    bool IsConnected() const override;
    sockaddr_in GetRemoteAddress() const override;
    sockaddr_in GetLocalAddress() const override;
    void SetSkipNegotiation(bool skip) override { m_skipNegotiation = skip; }
    void SetEncryptor(netEncryptor* encryptor, bool owned) override;
    void SetKeyExchanger(netKeyExchanger* exchanger, bool owned) override;
    uint32_t PendingOutput() const override { return m_pending; }
    int SetSocketBufferSize(int32_t bytes) override;
    uint32_t GetMaxPacketSize() const override { return 65531; }
    bool Send(msgBuffer& message, int32_t& status) override;
    bool Receive(msgBuffer& message) override;

    // Prefix of 1, 2 or 4 bytes; with countsPrefix it holds the payload length plus its own size.
    void SetLengthPrefix(uint32_t size, bool countsPrefix);
    int GetState() const { return m_state; }
    netSocket* GetSocket() const { return m_socket; }

private:
    bool SendInternal(const uint8_t* bytes, uint32_t n, int32_t& status);
    bool ReceiveInternal(msgBuffer& message);
    // Reads what the socket has behind the held bytes; false when nothing came.
    bool Fill(bool reportErrors);
    bool SendKey(int32_t& status);
    bool SendKeyAck(int32_t& status);
    bool Fail();
    std::string Peer() const;
    void DropKeyExchanger();

    netSocket* m_socket = nullptr;
    std::vector<uint8_t> m_receive;
    uint32_t m_held = 0;
    uint32_t m_readOffset = 0;
    int m_state = StateClosed;
    std::vector<uint8_t> m_output;
    uint32_t m_sendOffset = 0;
    bool m_skipNegotiation = false;
    bool m_encryptionOn = false;
    bool m_ownsEncryptor = false;
    bool m_ownsKeyExchanger = false;
    netEncryptor* m_encryptor = nullptr;
    netKeyExchanger* m_keyExchanger = nullptr;
    uint8_t* m_decryption = nullptr;
    uint32_t m_decryptionCapacity = 0;
    netTimer m_negotiationTimer{1000};
    uint32_t m_negotiationTimeout = 60;
    uint32_t m_prefixSize = 4;
    bool m_lengthCountsPrefix = false;
    uint32_t m_pending = 0;
};
