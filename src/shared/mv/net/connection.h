#pragma once
// The game connection behind one interface: a stream (TCP) or datagram (UDP)
// connection. Sessions and the network manager only use this.
#include "shared/mv/net/netsocket.h"

#include <cstdint>

namespace Morvane {

class DataBuffer;
class Encryptor;
class KeyExchanger;

class BaseConnection
{
public:
    virtual ~BaseConnection() = default;
    virtual bool Send(DataBuffer& message, std::uint32_t& status) = 0;
    virtual bool Receive(DataBuffer& message) = 0;
    virtual bool Process() = 0;
    virtual bool Close() = 0;
    virtual bool Open(const SocketAddress& remote, const SocketAddress& local) = 0;
    virtual bool Open(const SocketAddress& remote) { return Open(remote, SocketAddress::Make(0, 0)); }
    virtual bool IsConnected() const = 0;
    virtual SocketAddress GetRemoteAddress() const = 0;
    virtual SocketAddress GetLocalAddress() const = 0;
    virtual void SetEncryptor(Encryptor* encryptor, bool owned) = 0;
    virtual void SetKeyExchanger(KeyExchanger* exchanger, bool owned) = 0;
    virtual bool IsBuffered() const { return true; }
    virtual std::uint32_t PendingOutput() const = 0;
    virtual void SetSocketBufferSize(int bytes) = 0;
    virtual std::uint32_t GetMaxPacketSize() const = 0;
    virtual NetSocket* GetSocket() = 0;
};

// The encryptor and key exchanger of a connection; owned ones are deleted
// with it or when replaced.
class ConnectionCiphers
{
public:
    ConnectionCiphers() = default;
    ~ConnectionCiphers();
    ConnectionCiphers(const ConnectionCiphers&) = delete;
    ConnectionCiphers& operator=(const ConnectionCiphers&) = delete;
    void SetEncryptor(Encryptor* encryptor, bool owned);
    void SetKeyExchanger(KeyExchanger* exchanger, bool owned);
    // The negotiation is over: an owned key exchanger goes.
    void DropKeyExchanger();

    Encryptor* encryptor = nullptr;
    KeyExchanger* exchanger = nullptr;

private:
    bool m_encryptorOwned = false;
    bool m_exchangerOwned = false;
};

}  // namespace Morvane
