/*
 * Wraps one Winsock handle for stream or datagram traffic, together with the clock, address
 * parsing and polling that connections need. The transfer methods report would-block as success
 * with nothing moved, while a hard error closes the handle, so a true result says only that the
 * socket is still usable. Setup calls such as bind and connect just return false and leave closing
 * to the owner. WaitForSocket is the common poll behind the readable, writable and end-of-stream
 * tests. InitializeSockets has to run before sockets or name lookups are used.
 */
#include "shared/mv/net/netsocket.h"

#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include "compat/winsock/winsock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace Morvane {

namespace {

// Null selects the steady clock. Atomic, so the source can be swapped while another thread reads
// the time.
std::atomic<NetClockSource> g_clock{nullptr};

// A plain byte copy is enough because both structures share one layout and the fields are already
// in network byte order.
sockaddr_in ToSockaddr(const SocketAddress& a)
{
    sockaddr_in s;
    std::memcpy(&s, &a, sizeof(s));
    return s;
}

SocketAddress FromSockaddr(const sockaddr_in& s)
{
    SocketAddress a;
    std::memcpy(&a, &s, sizeof(a));
    return a;
}

SocketAddress NoAddress()
{
    SocketAddress a;
    a.family = 2;
    a.address = 0xFFFFFFFFu;
    return a;
}

}  // namespace

// Only differences between two readings mean anything, since the steady clock has no fixed epoch.
// Swapping the source shifts the base under timers already running.
std::int64_t NetNowMicroseconds()
{
    if (NetClockSource source = g_clock.load())
        return source();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns the previous source so that a caller can put it back.
NetClockSource SetNetClockSource(NetClockSource source) { return g_clock.exchange(source); }

bool NetSocket::Create(Type type)
{
    // Refuses to replace an existing handle, which would otherwise be lost without being closed.
    if (m_handle != -1)
        return false;
    m_handle = socket(AF_INET, type == STREAM ? SOCK_STREAM : SOCK_DGRAM, 0);
    return m_handle != INVALID_SOCKET;
}

bool NetSocket::Bind(const SocketAddress& address)
{
    const sockaddr_in a = ToSockaddr(address);
    return bind(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}

bool NetSocket::Connect(const SocketAddress& address)
{
    const sockaddr_in a = ToSockaddr(address);
    return connect(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}

bool NetSocket::Listen(int backlog) { return listen(m_handle, backlog) == 0; }

// True with SEND_OK means connected at once; true with SEND_WOULD_BLOCK means the caller must poll
// IsConnectComplete. On false the handle stays open.
bool NetSocket::ConnectNonBlocking(const SocketAddress& address, std::uint32_t& status)
{
    status = SEND_OK;
    if (!SetNonBlocking(true))
        return false;
    const sockaddr_in a = ToSockaddr(address);
    if (connect(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0)
        return true;
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS) {
        status = SEND_WOULD_BLOCK;
        return true;
    }
    return false;
}

bool NetSocket::SetReceiveBufferSize(int bytes)
{
    return setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes)) == 0;
}

bool NetSocket::SetSendBufferSize(int bytes)
{
    return setsockopt(m_handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes)) == 0;
}

bool NetSocket::SetNonBlocking(bool on)
{
    ULONG value = on ? 1 : 0;
    return ioctlsocket(m_handle, static_cast<long>(FIONBIO), &value) == 0;
}

// A stream may take only part of the data: if 400 of 1000 bytes fit, the result is true, SEND_OK
// and sent = 400. The caller has to keep the other 600.
bool NetSocket::Send(const void* bytes, std::uint32_t length, std::uint32_t& status, std::uint32_t& sent)
{
    sent = 0;
    status = SEND_OK;
    const int r = send(m_handle, static_cast<const char*>(bytes), static_cast<int>(length), 0);
    if (r >= 0) {
        sent = static_cast<std::uint32_t>(r);
        return true;
    }
    return SendFailed(status);
}

bool NetSocket::SendFailed(std::uint32_t& status)
{
    // Read the error first, because a later socket call, including the one in Close, may overwrite
    // it.
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
        status = SEND_WOULD_BLOCK;
        return true;
    }
    if (e == WSAEMSGSIZE) {
        status = SEND_TOO_LARGE;
        return true;
    }
    Close();
    return false;
}

// Makes a single attempt with no retry. A would-block or short send gives false with the socket
// still open.
bool NetSocket::SendAll(const void* bytes, std::uint32_t length)
{
    std::uint32_t status = 0, sent = 0;
    return Send(bytes, length, status, sent) && sent == length;
}

bool NetSocket::SendTo(const SocketAddress& address, const void* bytes, std::uint32_t length, std::uint32_t& status)
{
    status = SEND_OK;
    const sockaddr_in a = ToSockaddr(address);
    const int r = sendto(m_handle, static_cast<const char*>(bytes), static_cast<int>(length), 0,
                         reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    if (r >= 0) {
        // A datagram goes out whole or not at all, so a short count is treated as a broken socket.
        if (static_cast<std::uint32_t>(r) == length)
            return true;
        status = SEND_PARTIAL_CLOSED;
        Close();
        return false;
    }
    return SendFailed(status);
}

// True with received = 0 covers both "no data yet" and an orderly close by the peer; AtEndOfStream
// tells them apart. With peek the bytes stay queued for the next call.
bool NetSocket::Receive(void* buffer, std::uint32_t size, bool peek, std::uint32_t& received)
{
    received = 0;
    const int r = recv(m_handle, static_cast<char*>(buffer), static_cast<int>(size), peek ? MSG_PEEK : 0);
    if (r >= 0) {
        received = static_cast<std::uint32_t>(r);
        return true;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        return true;
    Close();
    return false;
}

bool NetSocket::ReceiveFrom(SocketAddress& address, void* buffer, std::uint32_t size, bool peek,
                            std::uint32_t& received)
{
    received = 0;
    sockaddr_in from{};
    int fromLength = sizeof(from);
    const int r = recvfrom(m_handle, static_cast<char*>(buffer), static_cast<int>(size), peek ? MSG_PEEK : 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (r >= 0) {
        received = static_cast<std::uint32_t>(r);
        // The sender is stored only when a datagram arrived; on would-block the caller's address
        // keeps its old value.
        address = FromSockaddr(from);
        return true;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        return true;
    Close();
    return false;
}

// Zero can mean an empty queue or a failed query that closed the socket, so callers check IsValid
// afterwards.
std::uint32_t NetSocket::BytesAvailable()
{
    ULONG n = 0;
    if (ioctlsocket(m_handle, static_cast<long>(FIONREAD), &n) != 0) {
        Close();
        return 0;
    }
    return n;
}

// False with failed set means the poll itself could not run; true with failed set means the
// attempt ended without a connection. Callers must look at failed in both cases.
bool NetSocket::IsConnectComplete(bool& failed)
{
    failed = false;
    WSAPOLLFD p{m_handle, POLLWRNORM, 0};
    const int r = WSAPoll(&p, 1, 0);
    if (r < 0 || m_handle == -1) {
        failed = true;
        return false;
    }
    if (r == 0)
        return false;
    // Being writable does not prove success, so the pending socket error decides the outcome.
    int error = 0;
    int length = sizeof(error);
    if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0 ||
        (p.revents & (POLLERR | POLLNVAL)))
        failed = true;
    return true;
}

// The exact match excludes 3, so a socket in error is not called readable. A hang-up does count as
// readable.
bool NetSocket::IsReadable() { return WaitForSocket(0, 1, m_handle) == 1; }
// A hang-up adds the read bit and turns 2 into 3, so a socket that has hung up is not reported as
// writable.
bool NetSocket::IsWritable() { return WaitForSocket(0, 2, m_handle) == 2; }

bool NetSocket::AtEndOfStream()
{
    // A reset shows as an error (with hang-up) rather than as readable, and
    // FIONREAD then says 0: the peek tells an orderly close (0) and a reset
    // (an error other than would-block) from a stream that merely has no data.
    if (WaitForSocket(0, 1, m_handle) <= 0)
        return false;
    char probe;
    // Peeking leaves the byte in place for the next Receive.
    const int r = recv(m_handle, &probe, 1, MSG_PEEK);
    return r == 0 || (r < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

// The returned handle belongs to the caller, who normally hands it to another NetSocket. The
// address pointer may be null.
int NetSocket::Accept(SocketAddress* address)
{
    sockaddr_in from{};
    int length = sizeof(from);
    const int s = accept(m_handle, reinterpret_cast<sockaddr*>(&from), &length);
    if (s != INVALID_SOCKET && address)
        *address = FromSockaddr(from);
    return s;
}

void NetSocket::Shutdown(int how)
{
    if (m_handle != -1)
        shutdown(m_handle, how);
}

void NetSocket::Close()
{
    if (m_handle != -1) {
        closesocket(m_handle);
        // Resetting to -1 makes a second Close, such as the one in the destructor, do nothing.
        m_handle = -1;
    }
}

SocketAddress NetSocket::GetPeerAddress() const
{
    if (m_handle == -1)
        return NoAddress();
    sockaddr_in a{};
    int n = sizeof(a);
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return SocketAddress{};
    return FromSockaddr(a);
}

SocketAddress NetSocket::GetSockAddress() const
{
    if (m_handle == -1)
        return NoAddress();
    sockaddr_in a{};
    int n = sizeof(a);
    if (getsockname(m_handle, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return SocketAddress{};
    return FromSockaddr(a);
}

// With on false, Winsock stops reporting an unreachable-port reply to an earlier UDP send as a
// connection reset. ReceiveFrom would take that reset for a hard error and close the socket.
void NetSocket::SetOptBrokenWinsockUDPBehaviour(bool on)
{
    BOOL value = on ? TRUE : FALSE;
    DWORD returned = 0;
    if (WSAIoctl(m_handle, SIO_UDP_CONNRESET, &value, sizeof(value), nullptr, 0, &returned, nullptr, nullptr) != 0) {
        const int e = WSAGetLastError();
        if (e == WSAEWOULDBLOCK)
            return;
        char text[kFormatTextSize];
        ReportError("src/shared/mv/net/netsocket", __LINE__, "Morvane::NetSocket::SetOptBrokenWinsockUDPBehaviour",
                    LEVEL_WARNING, FormatText(text, "WSAIoctl(SIO_UDP_CONNRESET) error: %lu", (unsigned long)e));
    }
}

void InitializeSockets()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 0), &data);
}

// Tries dotted text first, then "localhost", and only then the system resolver, which can block
// the calling thread.
std::uint32_t ResolveHostAddress(const char* host)
{
    if (!host)
        return 0xFFFFFFFFu;
    const ULONG dotted = inet_addr(host);
    if (dotted != INADDR_NONE)
        return ntohl(dotted);
    if (std::strcmp(host, "localhost") == 0)
        return 0x7F000001u;
    hostent* h = gethostbyname(host);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list || !h->h_addr_list[0])
        return 0xFFFFFFFFu;
    ULONG a;
    std::memcpy(&a, h->h_addr_list[0], 4);
    return ntohl(a);
}

// With resolve false only dotted text is accepted, so no lookup can block. On failure out is left
// unchanged.
bool MakeSocketAddress(const char* host, std::uint16_t port, bool resolve, SocketAddress& out)
{
    // The failure value of inet_addr has all bits set and reads the same in either byte order, so
    // one check below serves both paths.
    const std::uint32_t a = resolve ? ResolveHostAddress(host) : (host ? ntohl(inet_addr(host)) : 0xFFFFFFFFu);
    if (a == 0xFFFFFFFFu)
        return false;
    out = SocketAddress::Make(a, port);
    return true;
}

bool ParseHostPort(const char* text, bool resolve, SocketAddress& out)
{
    if (!text)
        return false;
    const char* colon = std::strchr(text, ':');
    if (!colon) {
        const int port = std::atoi(text);
        // Text without a number parses as 0 and is refused, as is 65536, whose low 16 bits are 0.
        if ((port & 0xFFFF) == 0)
            return false;
        out = SocketAddress::Make(0, static_cast<std::uint16_t>(port));
        return true;
    }
    const std::string host(text, colon);
    return MakeSocketAddress(host.c_str(), static_cast<std::uint16_t>(std::atoi(colon + 1)), resolve, out);
}

// Falls back to the dotted form when no name is found, so the result is always printable. The
// lookup may block.
std::string LookUpHostName(const SocketAddress& address)
{
    const ULONG a = address.address;
    if (hostent* h = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET); h && h->h_name)
        return h->h_name;
    in_addr in;
    in.s_addr = a;
    return inet_ntoa(in);
}

std::int32_t WaitForSocket(std::int32_t milliseconds, std::uint32_t wanted, int socket)
{
    if (socket == -1)
        return -4;
    // Nothing to wait for: returns at once without using the timeout.
    if ((wanted & 3) == 0)
        return 0;
    WSAPOLLFD p{socket, static_cast<SHORT>(((wanted & 1) ? POLLRDNORM : 0) | ((wanted & 2) ? POLLWRNORM : 0)), 0};
    const int r = WSAPoll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
    if (r < 0)
        return -4;
    // Errors are reported whatever was wanted, as both bits together.
    if (p.revents & (POLLERR | POLLNVAL))
        return 3;
    std::int32_t answer = 0;
    // A hang-up counts as readable because a read is what reveals the end of the stream.
    if (p.revents & (POLLRDNORM | POLLHUP))
        answer |= 1;
    if (p.revents & POLLWRNORM)
        answer |= 2;
    return answer;
}

}  // namespace Morvane
