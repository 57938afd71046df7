/*
 * Exercises a Winsock-style socket layer over the loopback interface, from connection set-up and
 * data transfer to error codes, options and name lookup. The socket tests share a fixture that
 * starts the library, records open handles and closes them at the end. Ports are picked by the
 * system on bind and read back with getsockname, so no fixed port has to be free. Where a result
 * depends on delivery, a bounded poll comes before the check. The resolver tests run outside the
 * fixture and open no sockets.
 */
#include "compat/winsock/winsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Port 0 makes a later bind pick a free port, which PortOf then reads back.
sockaddr_in Loopback(u_short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns the port in host order, because Loopback converts it to network order again.
u_short PortOf(SOCKET s)
{
    sockaddr_in a{};
    int n = sizeof(a);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
    return ntohs(a.sin_port);
}

// A failed ASSERT leaves only this helper; the calling test runs on.
void SetNonBlocking(SOCKET s)
{
    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
}

// Waits (bounded) for events on one socket; returns the reported events.
SHORT WaitFor(SOCKET s, SHORT events, int ms)
{
    WSAPOLLFD p{s, events, 0};
    const int r = WSAPoll(&p, 1, ms);
    // A time-out and a failed poll both give 0, so callers that mask bits see no event. The result
    // can also hold bits that were not asked for, such as POLLERR.
    return r > 0 ? p.revents : 0;
}

// Each handle in the open list is closed in TearDown. A test that gets a handle from accept or
// from socket directly must add it by hand, and one that closes a handle early must call Forget,
// or TearDown would close that number a second time.
class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
        // The version reported back must be the 2.0 that was requested.
        EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    }
    void TearDown() override
    {
        // The sockets are closed while the library is still started, hence before WSACleanup.
        for (SOCKET s : open)
            closesocket(s);
        WSACleanup();
    }
    SOCKET Make(int type)
    {
        SOCKET s = socket(AF_INET, type, 0);
        // Not fatal, because ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(s, INVALID_SOCKET);
        open.push_back(s);
        return s;
    }
    void Forget(SOCKET s) { std::erase(open, s); }
    // A listening stream socket on 127.0.0.1 and a connected, accepted pair.
    SOCKET Listener()
    {
        SOCKET l = Make(SOCK_STREAM);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(listen(l, 4), 0);
        return l;
    }
    // One thread is enough here: connect completes once the connection sits in the listener's
    // backlog, and accept then takes it from there. Both ends are left blocking, and the listener
    // stays open until TearDown.
    void Pair(SOCKET& client, SOCKET& server)
    {
        SOCKET l = Listener();
        client = Make(SOCK_STREAM);
        sockaddr_in a = Loopback(PortOf(l));
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        server = accept(l, nullptr, nullptr);
        ASSERT_NE(server, INVALID_SOCKET);
        open.push_back(server);
    }
    std::vector<SOCKET> open;
};

TEST_F(WinsockTest, NonBlockingConnectIsPendingAndTellsItsOutcomeThroughSoError)
{
    // A bound port that does not listen refuses; a listening one accepts.
    SOCKET refusing = Make(SOCK_STREAM);
    sockaddr_in any = Loopback(0);
    // Binding without listening holds the port, so the connection is refused for as long as this
    // socket is open.
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    SOCKET listening = Listener();

    struct Case {
        const char* name;
        SOCKET target;
        int error;
    };
    const Case cases[] = {{"closed port", refusing, WSAECONNREFUSED}, {"listening port", listening, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SOCKET s = Make(SOCK_STREAM);
        SetNonBlocking(s);
        sockaddr_in a = Loopback(PortOf(c.target));
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        // Success and refusal both end the wait as writable; POLLERR and SO_ERROR tell them apart.
        const SHORT ev = WaitFor(s, POLLWRNORM, 2000);
        EXPECT_TRUE(ev & POLLWRNORM);
        EXPECT_EQ((ev & POLLERR) != 0, c.error != 0);
        EXPECT_FALSE(ev & POLLRDNORM);
        // Starts at -1 so that a call which leaves the value untouched cannot pass for success.
        int error = -1, n = sizeof(error);
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &n), 0);
        EXPECT_EQ(error, c.error);
        // The error is given once.
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &n), 0);
        EXPECT_EQ(error, 0);
    }
    // The accepted side inherits the listener's blocking mode (blocking here).
    SOCKET server = accept(listening, nullptr, nullptr);
    // The queue holds the connection from the second case; the refused one never reached it.
    ASSERT_NE(server, INVALID_SOCKET);
    open.push_back(server);
}

TEST_F(WinsockTest, AcceptedSocketInheritsNonBlockingMode)
{
    SOCKET l = Listener();
    SetNonBlocking(l);
    // Nothing has connected yet, so a non-blocking accept must fail at once.
    EXPECT_EQ(accept(l, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    SOCKET c = Make(SOCK_STREAM);
    sockaddr_in a = Loopback(PortOf(l));
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // The non-blocking accept below does not wait, so the connection must be queued first.
    ASSERT_TRUE(WaitFor(l, POLLRDNORM, 2000) & POLLRDNORM);
    sockaddr_in peer{};
    int n = sizeof(peer);
    SOCKET s = accept(l, reinterpret_cast<sockaddr*>(&peer), &n);
    ASSERT_NE(s, INVALID_SOCKET);
    open.push_back(s);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    // The client was never bound; connect gave it the port that the accepting side sees.
    EXPECT_EQ(ntohs(peer.sin_port), PortOf(c));
    char b;
    // No data was sent, so this read would hang if the accepted socket were blocking.
    EXPECT_EQ(recv(s, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(WinsockTest, StreamReadsAvailableBytesPeekAndPeerClose)
{
    SOCKET c, s;
    Pair(c, s);
    SetNonBlocking(s);
    char b[16];
    EXPECT_EQ(recv(s, b, sizeof(b), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(send(c, "hello", 5, 0), 5);
    // Delivery is not instant even on loopback, so the byte count is read only after the poll.
    ASSERT_TRUE(WaitFor(s, POLLRDNORM, 2000) & POLLRDNORM);
    ULONG available = 0;
    ASSERT_EQ(ioctlsocket(s, FIONREAD, &available), 0);
    EXPECT_EQ(available, 5u);
    // Peeking at 2 bytes removes none, which is why the next read still gets all 5.
    EXPECT_EQ(recv(s, b, 2, MSG_PEEK), 2);
    EXPECT_EQ(recv(s, b, sizeof(b), 0), 5);
    EXPECT_EQ(std::string(b, 5), "hello");

    // The peer closes: readable, nothing available, a read of 0 bytes.
    closesocket(c);
    Forget(c);
    const SHORT ev = WaitFor(s, POLLRDNORM, 2000);
    EXPECT_TRUE(ev & POLLRDNORM);
    ASSERT_EQ(ioctlsocket(s, FIONREAD, &available), 0);
    EXPECT_EQ(available, 0u);
    // On a non-blocking socket, 0 means the peer has closed, while a merely empty stream gives
    // WSAEWOULDBLOCK.
    EXPECT_EQ(recv(s, b, sizeof(b), 0), 0);
}

// On POSIX systems, writing to a broken connection raises SIGPIPE, which by default ends the
// process; here it must show up as an error code.
TEST_F(WinsockTest, SendAfterResetFailsWithoutEndingTheProcess)
{
    SOCKET c, s;
    Pair(c, s);
    // An abortive close sends a reset.
    linger l{1, 0};
    // Linger on with a time of 0 turns the close into a reset.
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)), 0);
    closesocket(s);
    Forget(s);
    // Any event will do, since a reset may be reported as an error or hang-up.
    ASSERT_TRUE(WaitFor(c, POLLRDNORM, 2000) != 0);
    int r = 0;
    int error = 0;
    // Allows a few sends to succeed before the failure shows. The loop stops at the first failure,
    // so the error belongs to that send.
    for (int i = 0; i < 10 && r != SOCKET_ERROR; ++i) {
        r = send(c, "x", 1, 0);
        error = WSAGetLastError();
    }
    EXPECT_EQ(r, SOCKET_ERROR);
    EXPECT_EQ(error, WSAECONNRESET);
}

TEST_F(WinsockTest, WouldBlockSendKeepsTheSocket)
{
    SOCKET c, s;
    Pair(c, s);
    SetNonBlocking(c);
    // A small send buffer makes the connection fill up sooner.
    int size = 4096;
    ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof(size)), 0);
    int got = 0, n = sizeof(got);
    ASSERT_EQ(getsockopt(c, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&got), &n), 0);
    // Linux reports twice the size that was set, so a raw 8192 would fail here; the caller must
    // get back 4096.
    EXPECT_EQ(got, size);
    std::vector<char> chunk(65536, 'z');
    long total = 0;
    int r = 0;
    // Sends until the buffers of both ends are full. A send may take only part of the chunk, so
    // the total adds up what was accepted.
    for (int i = 0; i < 10000; ++i) {
        r = send(c, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (r == SOCKET_ERROR)
            break;
        total += r;
    }
    ASSERT_EQ(r, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // A time-out of 0 checks the present state without waiting.
    EXPECT_FALSE(WaitFor(c, POLLWRNORM, 0) & POLLWRNORM);
    // Draining the peer makes room again on the same socket.
    std::vector<char> sink(65536);
    // The peer is blocking, so each read waits for bytes still on their way. Stopping at exactly
    // the sent total avoids a read that would never return.
    for (long drained = 0; drained < total;) {
        const int k = recv(s, sink.data(), static_cast<int>(sink.size()), 0);
        ASSERT_GT(k, 0);
        drained += k;
    }
    // Room on the sending side returns only once the peer's reads have been made known to it,
    // hence the wait.
    ASSERT_TRUE(WaitFor(c, POLLWRNORM, 2000) & POLLWRNORM);
    EXPECT_EQ(send(c, "a", 1, 0), 1);
}

TEST_F(WinsockTest, DatagramTruncationAndEmptyReads)
{
    SOCKET a = Make(SOCK_DGRAM);
    SOCKET b = Make(SOCK_DGRAM);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(bind(b, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    SetNonBlocking(b);
    sockaddr_in to = Loopback(PortOf(b));
    // The datagram is 808 bytes larger than the 8192-byte buffer.
    std::vector<char> big(9000, 'q');
    std::vector<char> buffer(8192);
    sockaddr_in from{};
    int fromLength = sizeof(from);

    EXPECT_EQ(recvfrom(b, buffer.data(), 8192, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(sendto(a, big.data(), 9000, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 9000);
    ASSERT_TRUE(WaitFor(b, POLLRDNORM, 2000) & POLLRDNORM);
    // Peeking sees the size fault too, and keeps the datagram.
    EXPECT_EQ(recv(b, buffer.data(), 8192, MSG_PEEK), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    // This read removes the datagram, although it fails in the same way as the peek.
    EXPECT_EQ(recvfrom(b, buffer.data(), 8192, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    // The buffer is filled to its last byte despite the error; the 808 bytes beyond it are lost.
    EXPECT_EQ(buffer[8191], 'q');

    // A datagram that fits exactly must not count as truncated.
    ASSERT_EQ(sendto(a, big.data(), 8192, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 8192);
    ASSERT_TRUE(WaitFor(b, POLLRDNORM, 2000) & POLLRDNORM);
    // The length is both input and output, so it is set back to the full size before each use.
    fromLength = sizeof(from);
    EXPECT_EQ(recvfrom(b, buffer.data(), 8192, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 8192);
    EXPECT_EQ(fromLength, 16);
    EXPECT_EQ(ntohs(from.sin_port), PortOf(a));

    // An address buffer too small for the sender's address.
    ASSERT_EQ(sendto(a, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 1);
    ASSERT_TRUE(WaitFor(b, POLLRDNORM, 2000) & POLLRDNORM);
    // An IPv4 socket address takes 16 bytes, so 8 cannot hold it.
    fromLength = 8;
    EXPECT_EQ(recvfrom(b, buffer.data(), 8192, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, UnreachablePortOnConnectedDatagramSocket)
{
    // The port-unreachable answer is a reset by default, skipped once the
    // reset report is off.
    for (const BOOL report : {TRUE, FALSE}) {
        SCOPED_TRACE(report ? "report on" : "report off");
        SOCKET closed = Make(SOCK_DGRAM);
        sockaddr_in any = Loopback(0);
        ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
        // Binding and then closing yields a port number on which nothing should be receiving.
        const u_short port = PortOf(closed);
        closesocket(closed);
        Forget(closed);

        SOCKET s = Make(SOCK_DGRAM);
        SetNonBlocking(s);
        BOOL value = report;
        DWORD returned = 0;
        ASSERT_EQ(WSAIoctl(s, SIO_UDP_CONNRESET, &value, sizeof(value), nullptr, 0, &returned, nullptr, nullptr), 0);
        sockaddr_in to = Loopback(port);
        // Connecting ties the socket to this peer, so the port-unreachable answer can be reported
        // on it.
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
        ASSERT_EQ(send(s, "ping", 4, 0), 4);
        // The result is ignored because with the report off there may be no event; the read below
        // decides.
        WaitFor(s, POLLRDNORM, 1000);
        char b[16];
        EXPECT_EQ(recv(s, b, sizeof(b), 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), report ? WSAECONNRESET : WSAEWOULDBLOCK);
    }
    // The last handle added is the second round's socket, still open, so the failure comes from
    // the control code.
    EXPECT_EQ(WSAIoctl(open.back(), 0x12345678u, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
}

TEST_F(WinsockTest, OptionsInWindowsForms)
{
    SOCKET s = Make(SOCK_STREAM);
    linger l{1, 7};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)), 0);
    linger back{};
    int n = sizeof(back);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&back), &n), 0);
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 7);
    int type = 0;
    n = sizeof(type);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &n), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    // Winsock takes this time-out as a DWORD in milliseconds, where POSIX uses a timeval. 1500
    // must survive as 1 second and 500000 microseconds, not be cut to whole seconds.
    DWORD timeout = 1500;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout)), 0);
    DWORD timeoutBack = 0;
    // Each getsockopt call may overwrite the length, so it is set anew for the next type.
    n = sizeof(timeoutBack);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeoutBack), &n), 0);
    EXPECT_EQ(timeoutBack, 1500u);
    const BOOL on = TRUE;
    EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)), 0);
    // An unknown option must be refused with its own error code.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&on), sizeof(on)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST_F(WinsockTest, InvalidHandlesAndPollEdges)
{
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    char b;
    EXPECT_EQ(recv(INVALID_SOCKET, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // An unknown address family fails at creation, with an error distinct from that of a bad
    // handle.
    EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    // Negative handles are skipped; the time-out bounds the wait.
    SOCKET quiet = Make(SOCK_DGRAM);
    WSAPOLLFD p[2] = {{INVALID_SOCKET, POLLRDNORM, 0}, {quiet, POLLRDNORM, 0}};
    EXPECT_EQ(WSAPoll(p, 2, 20), 0);
    EXPECT_EQ(p[0].revents, 0);
    EXPECT_EQ(p[1].revents, 0);
}

TEST_F(WinsockTest, ShortTimeOutsAreWaitedInFull)
{
    SOCKET quiet = Make(SOCK_DGRAM);
    for (int ms : {1, 2, 3, 5}) {
        SCOPED_TRACE(ms);
        WSAPOLLFD p{quiet, POLLRDNORM, 0};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WSAPoll(&p, 1, ms), 0);
        // The clock starts before the call, so overhead can only lengthen the measured time. A
        // wait that rounds down or wakes early fails, which shows most at 1 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
}

TEST_F(WinsockTest, IPv6Loopback)
{
    // Made without the fixture's helper, which would record a failure where a machine without IPv6
    // should only skip.
    SOCKET l = socket(AF_INET6, SOCK_STREAM, 0);
    if (l == INVALID_SOCKET)
        GTEST_SKIP() << "no IPv6";
    open.push_back(l);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    // Fifteen zero bytes and a final 1 form ::1; the port stays 0 for the system to choose.
    a.sin6_addr.s6_addr[15] = 1;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        GTEST_SKIP() << "no ::1";
    ASSERT_EQ(listen(l, 1), 0);
    sockaddr_in6 bound{};
    int n = sizeof(bound);
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&bound), &n), 0);
    // The size is 2 for the family, 2 port, 4 flow info, 16 address and 4 scope, 28 in all.
    EXPECT_EQ(n, 28);
    EXPECT_EQ(bound.sin6_family, AF_INET6);
    SOCKET c = socket(AF_INET6, SOCK_STREAM, 0);
    open.push_back(c);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)), 0);
    SOCKET s = accept(l, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    open.push_back(s);
    EXPECT_EQ(send(c, "6", 1, 0), 1);
    char b = 0;
    EXPECT_EQ(recv(s, &b, 1, 0), 1);
    EXPECT_EQ(b, '6');
}

TEST(WinsockResolve, AddressTextsAndByteOrder)
{
    struct Case {
        const char* text;
        ULONG network;  // INADDR_NONE for a refused text
    };
    const Case cases[] = {
        {"10.1.2.3", 0x0302010Au},  {"127.0.0.1", 0x0100007Fu}, {"1.2.3", 0x03000201u},
        {"0x7f.1", 0x0100007Fu},    {"255.255.255.255", INADDR_NONE}, {"256.1.1.1", INADDR_NONE},
        {"a.b.c.d", INADDR_NONE},   {"", INADDR_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.network) << c.text;
    in_addr a{0x0302010Au};
    EXPECT_STREQ(inet_ntoa(a), "10.1.2.3");

    const u_short s = htons(0x1234);
    unsigned char bytes[4];
    // Looks at the bytes in memory, because network order is about layout rather than the
    // integer's value.
    std::memcpy(bytes, &s, 2);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    const ULONG l = htonl(0x0A010203u);
    std::memcpy(bytes, &l, 4);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[3], 0x03);
    EXPECT_EQ(ntohl(htonl(0xDEADBEEFu)), 0xDEADBEEFu);
    EXPECT_EQ(ntohs(htons(7000)), 7000);
}

TEST(WinsockResolve, GetAddrInfoAndHostEntries)
{
    struct Case {
        const char* node;
        int family;
        int length;
    };
    const Case cases[] = {{"127.0.0.1", AF_INET, 16}, {"::1", AF_INET6, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        addrinfo hints{};
        // Numeric-only lookup keeps name servers out of the test.
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        ASSERT_EQ(getaddrinfo(c.node, "7000", &hints, &list), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ai_family, c.family);
        EXPECT_EQ(list->ai_socktype, SOCK_STREAM);
        EXPECT_EQ(static_cast<int>(list->ai_addrlen), c.length);
        EXPECT_EQ(list->ai_addr->sa_family, c.family);
        sockaddr_in port{};
        // Family and port fill the first 4 bytes in both the IPv4 and IPv6 forms, so one copy
        // serves both cases.
        std::memcpy(&port, list->ai_addr, 4);
        EXPECT_EQ(ntohs(port.sin_port), 7000);
        freeaddrinfo(list);
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    // A name that is not numeric is refused, and the list pointer must stay null.
    EXPECT_EQ(getaddrinfo("not-a-number", nullptr, &hints, &list), WSAHOST_NOT_FOUND);
    EXPECT_EQ(list, nullptr);

    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    in_addr first;
    // The entry is a raw 4-byte address in network order; copying it avoids any alignment demand.
    std::memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_EQ(ntohl(first.s_addr), INADDR_LOOPBACK);

    const ULONG loop = htonl(INADDR_LOOPBACK);
    h = gethostbyaddr(reinterpret_cast<const char*>(&loop), 4, AF_INET);
    ASSERT_NE(h, nullptr);
    // The name differs between machines, so only its presence is checked.
    EXPECT_GT(std::strlen(h->h_name), 0u);
    char name[256];
    EXPECT_EQ(gethostname(name, sizeof(name)), 0);
}

}  // namespace
