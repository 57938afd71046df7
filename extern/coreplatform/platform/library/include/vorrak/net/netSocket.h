#pragma once
// The platform library's socket holder: thin wrappers over Windows Sockets
// with their result and status codes, and the IPv4 address functions.
// Send, Receive and the readiness tests are virtual so that a connection can
// be driven over a scripted socket.
#include <cstdint>
#include <string>

struct sockaddr_in;

class netSocket {
public:
    explicit netSocket(int handle = -1) : m_handle(handle) {}
    // Closes a socket still held.
    virtual ~netSocket();

    int GetHandle() const { return m_handle; }
    bool IsValid() const { return m_handle >= 0; }
    // A new IPv4 socket of the type (1 stream, 2 datagram); false on failure.
    bool Create(int type);

    // 0 with pending 0 (connected) or 2 (under way); -1 on failure.
    int ConnectNonBlocking(const sockaddr_in& remote, int& pending);
    // Flags 1 read, 2 write; -4 on an invalid handle or a failed wait.
    int Wait(int flags, int milliseconds);
    virtual bool IsReadable();
    virtual bool IsWritable();
    // Ready when the connect has ended; error tells a failed one (read from
    // the socket's pending error, as a failed connect shows only as writable).
    bool IsConnectComplete(bool& error);
    // Bytes waiting; closes the socket and gives 0 when the query fails.
    virtual uint32_t GetBytesAvailable();

    virtual int Send(const void* bytes, uint32_t n, uint32_t& sent, int32_t& status);
    int SendAll(const void* bytes, uint32_t n);
    int SendTo(const void* bytes, uint32_t n, const sockaddr_in& remote, int32_t& status);
    int SendToReported(const void* bytes, uint32_t n, const sockaddr_in& remote);
    virtual int Receive(void* buffer, uint32_t size, uint32_t& received, bool peek);
    int ReceiveFromReported(void* buffer, uint32_t size, uint32_t& received, sockaddr_in& remote, bool peek);
    int ReceiveExactly(void* buffer, uint32_t n);
    void SetUdpConnReset(bool enable);

    int Bind(const sockaddr_in& local);
    int Listen(int backlog);
    // The accepted handle, or -1.
    int Accept(sockaddr_in* peer);
    int Connect(const sockaddr_in& remote);
    int Shutdown(int how);
    virtual int Close();
    int GetPeerAddress(sockaddr_in& out) const;
    int GetLocalAddress(sockaddr_in& out) const;

    int GetIntOption(int level, int option, int& value) const;
    int GetBoolOption(int level, int option, bool& value) const;
    int SetIntOption(int level, int option, int value);
    int SetBoolOption(int level, int option, bool value);
    int SetNonBlocking(bool on);
    int GetLinger(int& seconds) const;
    int SetLinger(int seconds);

    static int InitializeSockets();
    // Host-order IPv4, or -1.
    static int64_t ResolveHost(const char* text);
    static int ResolveAddress(const char* text, uint16_t port, bool lookup, sockaddr_in& out);
    // "host:port"; the port is the decimal number after the first ':'.
    static int ParseHostPort(const char* text, bool lookup, sockaddr_in& out);
    static sockaddr_in MakeAddress(uint32_t ipv4, uint16_t port);
    static sockaddr_in AnyAddress();
    static std::string FormatAddress(const sockaddr_in& address);

    netSocket(const netSocket&) = delete;
    netSocket& operator=(const netSocket&) = delete;

private:
    int m_handle;
};
