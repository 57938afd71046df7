#pragma once
// The game connection's socket holder and address helpers. Socket errors
// become a result flag and a send status; a hard error closes the socket, so
// the owner sees the handle gone on its next call.
#include "shared/mv/net/socketaddress.h"

#include <cstdint>
#include <string>

namespace Morvane {

// Send status of the game connection.
enum SendStatus : std::uint32_t {
    SEND_OK = 0,           // nothing to report (with false: the connection failed)
    SEND_PARTIAL_CLOSED = 1,
    SEND_WOULD_BLOCK = 2,
    SEND_TOO_LARGE = 3,
};

// Monotonic microseconds for every connection and session timer; tests may
// replace the source (null restores the system's).
using NetClockSource = std::int64_t (*)();
std::int64_t NetNowMicroseconds();
NetClockSource SetNetClockSource(NetClockSource source);

class NetSocket
{
public:
    enum Type { STREAM = 1, DATAGRAM = 2 };

    NetSocket() = default;
    explicit NetSocket(int handle) : m_handle(handle) {}
    ~NetSocket() { Close(); }
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    int GetHandle() const { return m_handle; }
    bool IsValid() const { return m_handle != -1; }

    bool Create(Type type);
    bool Bind(const SocketAddress& address);
    bool Connect(const SocketAddress& address);
    bool Listen(int backlog);
    // Non-blocking, then connect; pending counts as success with status 2.
    bool ConnectNonBlocking(const SocketAddress& address, std::uint32_t& status);
    bool SetReceiveBufferSize(int bytes);
    bool SetSendBufferSize(int bytes);
    bool SetNonBlocking(bool on);
    bool Send(const void* bytes, std::uint32_t length, std::uint32_t& status, std::uint32_t& sent);
    bool SendAll(const void* bytes, std::uint32_t length);
    bool SendTo(const SocketAddress& address, const void* bytes, std::uint32_t length, std::uint32_t& status);
    bool Receive(void* buffer, std::uint32_t size, bool peek, std::uint32_t& received);
    bool ReceiveFrom(SocketAddress& address, void* buffer, std::uint32_t size, bool peek, std::uint32_t& received);
    std::uint32_t BytesAvailable();
    // Finished (true) when writable or in error; a failed connect shows in
    // SO_ERROR, which sets failed.
    bool IsConnectComplete(bool& failed);
    bool IsReadable();
    bool IsWritable();
    bool AtEndOfStream();
    // The accepted handle (-1 on failure).
    int Accept(SocketAddress* address);
    void Shutdown(int how);
    void Close();
    SocketAddress GetPeerAddress() const;
    SocketAddress GetSockAddress() const;
    void SetOptBrokenWinsockUDPBehaviour(bool on);

private:
    // A failed send: would-block and too-large keep the socket (true), any
    // other error closes it.
    bool SendFailed(std::uint32_t& status);

    int m_handle = -1;
};

void InitializeSockets();
// Host byte order; 0xFFFFFFFF on failure. Exactly "localhost" is 127.0.0.1.
std::uint32_t ResolveHostAddress(const char* host);
bool MakeSocketAddress(const char* host, std::uint16_t port, bool resolve, SocketAddress& out);
bool ParseHostPort(const char* text, bool resolve, SocketAddress& out);
std::string LookUpHostName(const SocketAddress& address);
// wanted: 1 read, 2 write. -4 invalid socket or failed wait; else 1 readable,
// | 2 writable, 3 for an error. -1 ms waits without limit.
std::int32_t WaitForSocket(std::int32_t milliseconds, std::uint32_t wanted, int socket);

}  // namespace Morvane
