/*
 * Wraps one IPv4 socket handle and turns the results of the socket calls into small return codes.
 * The transfer methods return 0 while the socket stays usable, even if nothing moved, and most
 * close the handle themselves on a fatal error, so callers need to check validity afterwards.
 * Static helpers build, parse and format addresses, taking and giving addresses and ports in host
 * byte order and converting at the edge.
 */
#include "vorrak/net/netSocket.h"

#include "netReport.h"
#include "netSockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kSourceHeader = "net/netSocket.h";
const char* const kSource = "net/netSocket";

// A non-blocking connect under way may be reported by either code, so both count as pending rather
// than failed.
bool WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

// Zero-time readiness of one socket through poll (no descriptor limit).
int PollOne(int handle, short events, int milliseconds, short& revents)
{
    WSAPOLLFD entry{handle, events, 0};
    const int n = WSAPoll(&entry, 1, milliseconds);
    revents = entry.revents;
    return n;
}

}  // namespace

netSocket::~netSocket()
{
    if (IsValid())
        closesocket(m_handle);
}

// Type 2 gives UDP and every other value gives TCP. An already open handle is closed first, since
// overwriting it would leak it.
bool netSocket::Create(int type)
{
    if (IsValid())
        Close();
    m_handle = socket(AF_INET, type == 2 ? SOCK_DGRAM : SOCK_STREAM, type == 2 ? IPPROTO_UDP : IPPROTO_TCP);
    return IsValid();
}

// Returns 0 both when connected at once, with pending 0, and when the attempt is still running,
// with pending 2; IsConnectComplete then tells how it ended. Failing to switch to non-blocking
// mode is reported but does not stop the attempt.
int netSocket::ConnectNonBlocking(const sockaddr_in& remote, int& pending)
{
    pending = 0;
    if (SetNonBlocking(true) != 0)
        NET_REPORT(kSourceHeader, corLevelWarning, "Unable to set socket non-blocking for non-blocking connect.");
    if (connect(m_handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
        return 0;
    if (WouldBlock(WSAGetLastError())) {
        pending = 2;
        return 0;
    }
    return -1;
}

// Flag 1 asks for reading and 2 for writing, and the result uses the same bits: flags 3 on a
// socket that can only be written gives 2. Zero means nothing was ready in time or nothing was
// asked, and -4 means an invalid socket or a failed poll. A negative time waits without limit.
int netSocket::Wait(int flags, int milliseconds)
{
    if (!IsValid())
        return -4;
    if (flags == 0)
        return 0;
    short events = 0;
    if (flags & 1)
        events |= POLLIN;
    if (flags & 2)
        events |= POLLOUT;
    short revents = 0;
    const int n = PollOne(m_handle, events, milliseconds < 0 ? -1 : milliseconds, revents);
    if (n < 0)
        return -4;
    int result = 0;
    // Hang-up and error count as readable so that a waiting reader wakes up and learns of the end
    // from its next receive.
    if ((flags & 1) && (revents & (POLLIN | POLLHUP | POLLERR)))
        result |= 1;
    if ((flags & 2) && (revents & (POLLOUT | POLLERR)))
        result |= 2;
    return result;
}

bool netSocket::IsReadable()
{
    const int r = Wait(1, 0);
    return r > 0 && (r & 1);
}

bool netSocket::IsWritable()
{
    const int r = Wait(2, 0);
    return r > 0 && (r & 2);
}

// True means the attempt has ended, and error tells whether it failed. False with error unset
// means it is still running; false with error set means the socket was invalid or the poll failed.
bool netSocket::IsConnectComplete(bool& error)
{
    error = false;
    short revents = 0;
    if (!IsValid() || PollOne(m_handle, POLLOUT, 0, revents) < 0) {
        error = true;
        return false;
    }
    if (!(revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
        return false;
    // Readiness alone does not prove success, because a refused connection also wakes the poll.
    // SO_ERROR holds the actual outcome.
    int pendingError = 0;
    if (GetIntOption(SOL_SOCKET, SO_ERROR, pendingError) != 0 || pendingError != 0 || (revents & POLLNVAL))
        error = true;
    return true;
}

// Zero can mean an idle socket, a peer that has closed, or a failed query. The failed query also
// closes the handle, so validity has to be checked to tell it apart.
uint32_t netSocket::GetBytesAvailable()
{
    ULONG available = 0;
    if (!IsValid() || ioctlsocket(m_handle, long(FIONREAD), &available) != 0) {
        Close();
        return 0;
    }
    return available;
}

// Status is 0 when all bytes went, 1 for a part, 2 when the call would block and 3 when the
// message is too big, each with a return of 0. If 400 of 1000 bytes are taken, sent is 400 and
// status is 1. Other errors close the socket and return -1.
int netSocket::Send(const void* bytes, uint32_t n, uint32_t& sent, int32_t& status)
{
    sent = 0;
    status = 0;
    const int result = send(m_handle, static_cast<const char*>(bytes), int(n), 0);
    if (result >= 0) {
        sent = uint32_t(result);
        status = sent != n ? 1 : 0;
        return 0;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        status = 2;
        return 0;
    }
    if (error == WSAEMSGSIZE) {
        status = 3;
        return 0;
    }
    Close();
    return -1;
}

// Makes a single attempt without looping, so a partial or blocked send returns -1 even though some
// bytes may already have gone out.
int netSocket::SendAll(const void* bytes, uint32_t n)
{
    uint32_t sent = 0;
    int32_t status = 0;
    if (Send(bytes, n, sent, status) != 0 || sent != n)
        return -1;
    return 0;
}

int netSocket::SendTo(const void* bytes, uint32_t n, const sockaddr_in& remote, int32_t& status)
{
    status = 0;
    const int result =
        sendto(m_handle, static_cast<const char*>(bytes), int(n), 0, reinterpret_cast<const sockaddr*>(&remote),
               sizeof remote);
    if (result >= 0) {
        if (uint32_t(result) == n)
            return 0;
        // A datagram goes out whole or not at all, so unlike in Send a short count is treated as
        // fatal.
        status = 1;
        Close();
        return -1;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        status = 2;
        return 0;
    }
    if (error == WSAEMSGSIZE) {
        status = 3;
        return 0;
    }
    Close();
    return -1;
}

// Has no status output: every send error, would-block included, is reported and closes the socket.
// The error code is read before Close, which could replace it.
int netSocket::SendToReported(const void* bytes, uint32_t n, const sockaddr_in& remote)
{
    const int result =
        sendto(m_handle, static_cast<const char*>(bytes), int(n), 0, reinterpret_cast<const sockaddr*>(&remote),
               sizeof remote);
    if (result >= 0 && uint32_t(result) == n)
        return 0;
    if (result < 0) {
        NET_REPORT_PEER(kSource, corLevelWarning, "Send Socket Error: %d", WSAGetLastError());
        Close();
    }
    return -1;
}

// A return of 0 with nothing received covers both an idle non-blocking socket and a stream the
// peer has shut down, so callers needing the difference must find it another way. Peeking leaves
// the data queued for the next read.
int netSocket::Receive(void* buffer, uint32_t size, uint32_t& received, bool peek)
{
    received = 0;
    const int result = recv(m_handle, static_cast<char*>(buffer), int(size), peek ? MSG_PEEK : 0);
    if (result >= 0) {
        received = uint32_t(result);
        return 0;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    Close();
    return -1;
}

int netSocket::ReceiveFromReported(void* buffer, uint32_t size, uint32_t& received, sockaddr_in& remote, bool peek)
{
    received = 0;
    int length = sizeof remote;
    const int result = recvfrom(m_handle, static_cast<char*>(buffer), int(size), peek ? MSG_PEEK : 0,
                                reinterpret_cast<sockaddr*>(&remote), &length);
    if (result >= 0) {
        received = uint32_t(result);
        return 0;
    }
    // Saved first because reporting or closing could change the last error.
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return 0;
    NET_REPORT_PEER(kSource, corLevelWarning, "Recv Socket Error: %d", error);
    Close();
    return -1;
}

// Meant for blocking sockets, as it loops until n bytes have arrived. End of stream, an error or
// an empty non-blocking socket gives -1, with the buffer possibly part filled and the handle left
// open.
int netSocket::ReceiveExactly(void* buffer, uint32_t n)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t have = 0;
    while (have < n) {
        const int result = recv(m_handle, reinterpret_cast<char*>(p + have), int(n - have), 0);
        if (result < 1) {
            if (result < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
                NET_REPORT(kSource, corLevelError, "Attempted RecvExactly on non-blocking socket, bad!");
            return -1;
        }
        have += uint32_t(result);
    }
    return 0;
}

// Controls whether an ICMP port-unreachable reply to an earlier UDP send makes a later receive
// fail with a connection reset.
void netSocket::SetUdpConnReset(bool enable)
{
    BOOL flag = enable ? TRUE : FALSE;
    DWORD returned = 0;
    if (WSAIoctl(m_handle, SIO_UDP_CONNRESET, &flag, sizeof flag, nullptr, 0, &returned, nullptr, nullptr) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            NET_REPORT(kSource, corLevelWarning, "WSAIoctl(SIO_UDP_CONNRESET) error: %lu", (unsigned long)error);
    }
}

int netSocket::Bind(const sockaddr_in& local)
{
    return bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : -1;
}

int netSocket::Listen(int backlog)
{
    return listen(m_handle, backlog) == 0 ? 0 : -1;
}

// Returns the raw handle, which the caller then owns and must close. On failure the value is
// negative and peer is left untouched.
int netSocket::Accept(sockaddr_in* peer)
{
    sockaddr_in address{};
    int length = sizeof address;
    const int handle = accept(m_handle, reinterpret_cast<sockaddr*>(&address), &length);
    if (handle >= 0 && peer)
        *peer = address;
    return handle;
}

int netSocket::Connect(const sockaddr_in& remote)
{
    return connect(m_handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 ? 0 : -1;
}

int netSocket::Shutdown(int how)
{
    return shutdown(m_handle, how) == 0 ? 0 : -1;
}

int netSocket::Close()
{
    if (!IsValid())
        return -1;
    const int result = closesocket(m_handle);
    // Cleared even if closesocket failed, so that a second Close cannot hit a handle number the
    // system has since given to another socket.
    m_handle = -1;
    return result == 0 ? 0 : -1;
}

int netSocket::GetPeerAddress(sockaddr_in& out) const
{
    int length = sizeof out;
    return getpeername(m_handle, reinterpret_cast<sockaddr*>(&out), &length) == 0 ? 0 : -1;
}

int netSocket::GetLocalAddress(sockaddr_in& out) const
{
    int length = sizeof out;
    return getsockname(m_handle, reinterpret_cast<sockaddr*>(&out), &length) == 0 ? 0 : -1;
}

int netSocket::GetIntOption(int level, int option, int& value) const
{
    int length = sizeof value;
    return getsockopt(m_handle, level, option, reinterpret_cast<char*>(&value), &length) == 0 ? 0 : -1;
}

int netSocket::GetBoolOption(int level, int option, bool& value) const
{
    int v = 0;
    if (GetIntOption(level, option, v) != 0)
        return -1;
    value = v != 0;
    return 0;
}

int netSocket::SetIntOption(int level, int option, int value)
{
    return setsockopt(m_handle, level, option, reinterpret_cast<const char*>(&value), sizeof value) == 0 ? 0 : -1;
}

int netSocket::SetBoolOption(int level, int option, bool value)
{
    return SetIntOption(level, option, value ? 1 : 0);
}

int netSocket::SetNonBlocking(bool on)
{
    ULONG flag = on ? 1 : 0;
    return ioctlsocket(m_handle, long(FIONBIO), &flag) == 0 ? 0 : -1;
}

// Lingering switched off and a linger time of zero both read back as 0.
int netSocket::GetLinger(int& seconds) const
{
    linger value{};
    int length = sizeof value;
    if (getsockopt(m_handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&value), &length) != 0)
        return -1;
    seconds = value.l_onoff ? value.l_linger : 0;
    return 0;
}

// Zero switches lingering off rather than requesting a zero-second linger, which would abort the
// connection on close.
int netSocket::SetLinger(int seconds)
{
    linger value{};
    value.l_onoff = seconds != 0 ? 1 : 0;
    value.l_linger = u_short(seconds);
    return setsockopt(m_handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value) == 0 ? 0
                                                                                                               : -1;
}

// Winsock requires this to succeed before other socket calls are made.
int netSocket::InitializeSockets()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 0), &data) == 0 ? 0 : -1;
}

int64_t netSocket::ResolveHost(const char* text)
{
    if (!text)
        return -1;
    const ULONG dotted = inet_addr(text);
    if (dotted != INADDR_NONE)
        return int64_t(ntohl(dotted));
    const hostent* host = gethostbyname(text);
    if (!host || host->h_addrtype != AF_INET || !host->h_addr_list || !host->h_addr_list[0])
        return -1;
    ULONG address;
    memcpy(&address, host->h_addr_list[0], 4);
    return int64_t(ntohl(address));
}

int netSocket::ResolveAddress(const char* text, uint16_t port, bool lookup, sockaddr_in& out)
{
    uint32_t address;
    if (lookup) {
        const int64_t host = ResolveHost(text);
        if (host < 0 || uint32_t(host) == 0xFFFFFFFFu)
            return -1;
        address = uint32_t(host);
    } else {
        address = text ? ntohl(inet_addr(text)) : 0xFFFFFFFFu;
    }
    out = MakeAddress(address, port);
    return 0;
}

int netSocket::ParseHostPort(const char* text, bool lookup, sockaddr_in& out)
{
    if (!text)
        return -1;
    const char* colon = strchr(text, ':');
    if (!colon)
        return -1;
    const std::string host(text, colon);
    return ResolveAddress(host.c_str(), uint16_t(atoi(colon + 1)), lookup, out);
}

sockaddr_in netSocket::MakeAddress(uint32_t ipv4, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    return address;
}

sockaddr_in netSocket::AnyAddress()
{
    return MakeAddress(0, 0);
}

std::string netSocket::FormatAddress(const sockaddr_in& address)
{
    const uint32_t v = ntohl(address.sin_addr.s_addr);
    const uint16_t port = ntohs(address.sin_port);
    char port_text[16] = "";
    if (port != 0)
        snprintf(port_text, sizeof port_text, ":%d", int(port));
    char text[64];
    snprintf(text, sizeof text, "%d.%d.%d.%d%s", int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255),
             int(v & 255), port_text);
    return text;
}
