// The system side of the Windows Sockets layer: POSIX calls, errno mapped to
// the Windows codes, and the per-socket state that Windows keeps and POSIX
// does not (connect outcomes held for SO_ERROR, the UDP reset switch).
#include "compat/winsock/system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace mvcompat::winsock {
namespace {

// Windows values this side must know (the public header is not visible here).
constexpr int kWsAfInet = 2;
// Linux numbers AF_INET6 as 10, not 23, so a family value has to pass through ToSystemFamily or
// ToWindowsFamily whenever it crosses this layer.
constexpr int kWsAfInet6 = 23;
constexpr int kWsSolSocket = 0xFFFF;
constexpr int kWsIpprotoTcp = 6;
constexpr int kWsMsgOob = 0x1;
constexpr int kWsMsgPeek = 0x2;
// The flag numbers do not line up with the system's. On Linux 0x8 is MSG_CTRUNC and MSG_WAITALL is
// 0x100, so callers' flags are translated bit by bit and not passed through.
constexpr int kWsMsgWaitAll = 0x8;
constexpr uint32_t kWsFionread = 0x4004667Fu;
constexpr uint32_t kWsFionbio = 0x8004667Eu;

// These bits clash with the Linux ones: POLLIN is 0x0001 there, which is kWsPollErr here. Poll
// therefore translates the events going in and the results coming out.
constexpr int16_t kWsPollRdNorm = 0x0100;
constexpr int16_t kWsPollRdBand = 0x0200;
constexpr int16_t kWsPollPri = 0x0400;
constexpr int16_t kWsPollWrNorm = 0x0010;
constexpr int16_t kWsPollWrBand = 0x0020;
constexpr int16_t kWsPollErr = 0x0001;
constexpr int16_t kWsPollHup = 0x0002;
constexpr int16_t kWsPollNval = 0x0004;

enum : int {
    kWsaNoMemory = 8,
    kWsaEintr = 10004,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEdestaddrreq = 10039,
    kWsaEmsgsize = 10040,
    kWsaEprototype = 10041,
    kWsaEnoprotoopt = 10042,
    kWsaEprotonosupport = 10043,
    kWsaEsocktnosupport = 10044,
    kWsaEopnotsupp = 10045,
    kWsaEpfnosupport = 10046,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaSyscallFailure = 10107,
    kWsaTypeNotFound = 10109,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// One slot per thread, so a failure on one thread cannot overwrite the code another thread is
// about to read. Successful calls leave the old value in place, so it means something only right
// after a failure.
thread_local int t_lastError = 0;

// Several errno values share one Windows code: EBADF and ENOTSOCK both become kWsaEnotsock, for
// instance. The mapping cannot be reversed, so code that has to tell such cases apart must look at
// errno before calling this.
int FromErrno(int e)
{
    switch (e) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    case EBADF: return kWsaEnotsock;
    case EACCES: case EPERM: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE: case ENFILE: return kWsaEmfile;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, as on Linux, a second case label would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return kWsaEdestaddrreq;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return kWsaEprototype;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT: return kWsaEsocktnosupport;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EPFNOSUPPORT: return kWsaEpfnosupport;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    // EPIPE becomes a reset here because this function knows nothing of the socket. SendWith
    // catches the EPIPE that follows the program's own shutdown before it gets this far.
    case ECONNRESET: case EPIPE: return kWsaEconnreset;
    case ENOBUFS: case ENOMEM: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    default: return kWsaSyscallFailure;
    }
}

// Stores the code and returns -1, so a caller can write "return Fail(...)" in a single step.
// Resolve and ReverseLookup do not use it because they return the code itself.
int Fail(int wsaError)
{
    t_lastError = wsaError;
    return -1;
}

// Reads errno at once, so it must run before another library call has a chance to change it.
int FailErrno() { return Fail(FromErrno(errno)); }

// What Windows remembers about a socket and POSIX does not.
struct SocketState {
    // Decides how ECONNREFUSED, truncation and non-blocking connects are treated. It stays false
    // for a descriptor that has no entry, so such a socket is handled as a stream.
    bool datagram = false;
    bool reportUdpReset = true;  // the Windows default
    // Set by Shutdown for how values 1 and 2. It lets SendWith tell a send after the program's own
    // shutdown from a connection the peer has dropped.
    bool sendShutDown = false;
    int heldConnectError = 0;    // a failed connect's error for SO_ERROR, once
    // Kept apart from the error value because reading SO_ERROR zeroes heldConnectError but leaves
    // this flag set. Poll and GetOption test the flag, not the number.
    bool connectHeld = false;    // a connect failed at once; poll shows it
};

// Guards g_sockets. It is held only for table work and not across a system call, so a thread
// blocked in a receive or a poll does not stall the others.
std::mutex g_mutex;
std::unordered_map<int, SocketState> g_sockets;

// Returns a copy, so the caller can use it without the lock, though it may be out of date by then.
// An unknown descriptor yields the defaults and adds no entry to the table.
SocketState StateOf(int s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sockets.find(s);
    return it == g_sockets.end() ? SocketState{} : it->second;
}

// Runs the change under g_mutex, so the callable must not call StateOf, Update or anything else
// that takes the same non-recursive lock. An unknown descriptor gets a default entry first.
template <class F>
void Update(int s, F&& change)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    change(g_sockets[s]);
}

// Unspecified (0) and unknown (-1) are kept distinct because callers differ: Resolve accepts 0 as
// "either family", while Socket rejects both.
int ToSystemFamily(int family)
{
    switch (family) {
    case 0: return AF_UNSPEC;
    case kWsAfInet: return AF_INET;
    case kWsAfInet6: return AF_INET6;
    default: return -1;
    }
}

int ToWindowsFamily(int family)
{
    switch (family) {
    case AF_UNSPEC: return 0;
    case AF_INET: return kWsAfInet;
    case AF_INET6: return kWsAfInet6;
    default: return family;
    }
}

// Windows-layout address in, system address out (the layouts differ only in
// the family number).
bool ToSystemAddress(const void* address, int length, sockaddr_storage& out, socklen_t& outLength)
{
    // At least the two family bytes must be there to be read, and the upper bound keeps the copy
    // inside sockaddr_storage.
    if (!address || length < 2 || static_cast<size_t>(length) > sizeof(out))
        return false;
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, address, static_cast<size_t>(length));
    uint16_t family = 0;
    std::memcpy(&family, address, 2);
    const int systemFamily = ToSystemFamily(family);
    if (systemFamily < 0)
        return false;
    // Written after the memcpy, which has just put the Windows number in this field. For IPv6 this
    // turns 23 into the system's own value.
    out.ss_family = static_cast<sa_family_t>(systemFamily);
    // A length that was fine for the generic copy can still be too short for its family. An IPv4
    // address of 8 bytes, for example, is refused here because sockaddr_in takes 16.
    if (systemFamily == AF_INET && static_cast<size_t>(length) < sizeof(sockaddr_in))
        return false;
    if (systemFamily == AF_INET6 && static_cast<size_t>(length) < sizeof(sockaddr_in6))
        return false;
    outLength = static_cast<socklen_t>(length);
    return true;
}

// System address to the caller's Windows-layout buffer; WSAEFAULT when it is
// too small.
int FromSystemAddress(const sockaddr_storage& in, socklen_t inLength, void* address, int* length)
{
    // A null address means the caller does not want one, which counts as success. SocketAddress
    // needs the opposite and checks for null itself before calling.
    if (!address)
        return 0;
    if (!length)
        return Fail(kWsaEfault);
    const size_t needed = inLength;
    // On this failure neither the buffer nor *length is changed. An IPv4 address needs 16 bytes,
    // so a *length of 15 fails, while 16 or more succeeds and is set to 16.
    if (*length < 0 || static_cast<size_t>(*length) < needed)
        return Fail(kWsaEfault);
    sockaddr_storage copy = in;
    const uint16_t family = static_cast<uint16_t>(ToWindowsFamily(in.ss_family));
    // The family is patched in a local copy, so the caller's buffer receives the finished address
    // in one go and the input stays untouched.
    std::memcpy(&copy, &family, 2);
    std::memcpy(address, &copy, needed);
    *length = static_cast<int>(needed);
    return 0;
}

// Flag bits other than these three are dropped without an error.
int ToSystemMessageFlags(int flags)
{
    int out = 0;
    if (flags & kWsMsgOob)
        out |= MSG_OOB;
    if (flags & kWsMsgPeek)
        out |= MSG_PEEK;
    if (flags & kWsMsgWaitAll)
        out |= MSG_WAITALL;
    return out;
}

// A failing fcntl, as on a closed descriptor, counts as blocking. The system call that follows
// then reports the real error.
bool IsNonBlocking(int s)
{
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// A port-unreachable answer on a connected datagram socket: skipped when the
// reset report is off (the call is retried, bounded), WSAECONNRESET when on.
constexpr int kUdpResetRetries = 64;

}  // namespace

int LastError() { return t_lastError; }
void SetLastError(int error) { t_lastError = error; }

int Socket(int family, int type, int protocol)
{
    const int systemFamily = ToSystemFamily(family);
    // Also refuses family 0: a socket needs a definite family, unlike a name lookup.
    if (systemFamily <= 0)
        return Fail(kWsaEafnosupport);
    int systemType;
    if (type == 1)
        systemType = SOCK_STREAM;
    else if (type == 2)
        systemType = SOCK_DGRAM;
    else
        return Fail(kWsaEsocktnosupport);
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started with exec. Accept sets
    // it too.
    const int s = ::socket(systemFamily, systemType | SOCK_CLOEXEC, protocol);
    if (s < 0)
        return FailErrno();
    // The system reuses descriptor numbers, so the whole entry is reset. Otherwise a new socket
    // could inherit a held connect error or a shutdown mark from an earlier one with the same
    // number.
    Update(s, [&](SocketState& state) { state = SocketState{}; state.datagram = systemType == SOCK_DGRAM; });
    return s;
}

int Close(int s)
{
    {
        // The entry goes before the descriptor is closed. In the other order, another thread could
        // be given the same number by Socket in between, and its fresh entry would be erased here.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sockets.erase(s);
    }
    if (s < 0)
        return Fail(kWsaEnotsock);
    if (::close(s) != 0)
        return FailErrno();
    return 0;
}

int Bind(int s, const void* address, int length)
{
    sockaddr_storage a;
    socklen_t n;
    if (!ToSystemAddress(address, length, a, n))
        return Fail(kWsaEfault);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), n) != 0)
        return FailErrno();
    return 0;
}

int Listen(int s, int backlog)
{
    if (::listen(s, backlog) != 0)
        return FailErrno();
    return 0;
}

int Accept(int s, void* address, int* length)
{
    sockaddr_storage a;
    socklen_t n = sizeof(a);
    // On Linux accept4 does not pass the listener's non-blocking mode on, whereas Windows sockets
    // inherit it. The mode is therefore read from the listener and requested explicitly.
    const int flags = SOCK_CLOEXEC | (IsNonBlocking(s) ? SOCK_NONBLOCK : 0);
    int c;
    do {
        c = ::accept4(s, reinterpret_cast<sockaddr*>(&a), &n, flags);
    } while (c < 0 && errno == EINTR);
    if (c < 0)
        return FailErrno();
    // The connection is already accepted at this point. If its address cannot be delivered, the
    // caller never learns the descriptor, so it is closed here or it would leak.
    if (address && FromSystemAddress(a, n, address, length) != 0) {
        ::close(c);
        return -1;
    }
    // Default state is right for an accepted socket: it is a stream, with nothing held and nothing
    // shut down. The reset also clears whatever an earlier socket with this number left behind.
    Update(c, [](SocketState& state) { state = SocketState{}; });
    return c;
}

int Connect(int s, const void* address, int length)
{
    sockaddr_storage a;
    socklen_t n;
    if (!ToSystemAddress(address, length, a, n))
        return Fail(kWsaEfault);
    const SocketState state = StateOf(s);
    // Only a non-blocking stream connect has a pending phase. Connecting a datagram socket just
    // records the peer, so its result is returned directly, as is that of a blocking connect.
    const bool pendingForm = !state.datagram && IsNonBlocking(s);
    const int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), n);
    // errno is saved right away because the Update call and the later tests run other code before
    // the value is used.
    const int e = r == 0 ? 0 : errno;
    if (pendingForm) {
        if (e == EINPROGRESS || e == EAGAIN)
            return Fail(kWsaEwouldblock);
        // Finished at once (loopback): Windows still says pending and tells
        // the outcome later through the poll and SO_ERROR.
        if (e == 0)
            return Fail(kWsaEwouldblock);
        // Only failures that describe the network outcome are postponed. Others, such as EISCONN
        // or EALREADY, concern the call itself and fall through to be reported at once.
        if (e == ECONNREFUSED || e == ECONNRESET || e == ENETUNREACH || e == EHOSTUNREACH
            || e == ETIMEDOUT) {
            // The kernel has already handed this error to connect, so a later SO_ERROR query would
            // not show it again. For a refused loopback connect, 10061 is stored here, Poll then
            // marks the socket as failed, and GetOption returns the 10061.
            Update(s, [&](SocketState& st) {
                st.heldConnectError = FromErrno(e);
                st.connectHeld = true;
            });
            return Fail(kWsaEwouldblock);
        }
    }
    if (r != 0)
        return Fail(FromErrno(e));
    return 0;
}

int Shutdown(int s, int how)
{
    // The values 0, 1 and 2 mean receive, send and both on either system, so how is passed on
    // unchanged once its range is checked.
    if (how < 0 || how > 2)
        return Fail(kWsaEinval);
    if (::shutdown(s, how) != 0)
        return FailErrno();
    // Recorded only after the system call succeeds, and only when the sending side was closed (1
    // or 2).
    if (how != 0)
        Update(s, [](SocketState& st) { st.sendShutDown = true; });
    return 0;
}

namespace {

// One send call, retried on EINTR and past skipped port-unreachable answers.
template <class Call>
int SendWith(int s, int length, Call call)
{
    // Checked before the first call because the callables cast length to size_t, which would turn
    // -1 into an enormous size.
    if (length < 0)
        return Fail(kWsaEinval);
    for (int attempt = 0;; ++attempt) {
        const ssize_t r = call();
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        const SocketState st = StateOf(s);
        if (errno == ECONNREFUSED && st.datagram) {
            // On a datagram socket ECONNREFUSED reports an earlier packet, not this one, and
            // fetching it clears it, so sending again can succeed. The bound stops the loop if
            // refusals keep coming. Interrupted calls raise attempt as well.
            if (!st.reportUdpReset && attempt < kUdpResetRetries)
                continue;
            return Fail(kWsaEconnreset);
        }
        // EPIPE after the program's own shutdown is kWsaEshutdown. Without that mark it goes
        // through FromErrno and becomes kWsaEconnreset.
        if (errno == EPIPE && st.sendShutDown)
            return Fail(kWsaEshutdown);
        return FailErrno();
    }
}

}  // namespace

int Send(int s, const char* bytes, int length, int flags)
{
    return SendWith(s, length, [&] {
        // Without MSG_NOSIGNAL, writing to a broken stream raises SIGPIPE, which ends the process
        // by default. With it the call fails with EPIPE, which SendWith translates.
        return ::send(s, bytes, static_cast<size_t>(length), ToSystemMessageFlags(flags) | MSG_NOSIGNAL);
    });
}

int SendTo(int s, const char* bytes, int length, int flags, const void* to, int toLength)
{
    sockaddr_storage a;
    socklen_t n = 0;
    // A null destination is allowed: n stays 0 and the call acts like a plain send on a connected
    // socket.
    if (to && !ToSystemAddress(to, toLength, a, n))
        return Fail(kWsaEfault);
    return SendWith(s, length, [&] {
        return ::sendto(s, bytes, static_cast<size_t>(length), ToSystemMessageFlags(flags) | MSG_NOSIGNAL,
                        to ? reinterpret_cast<sockaddr*>(&a) : nullptr, n);
    });
}

int ReceiveFrom(int s, char* bytes, int length, int flags, void* from, int* fromLength)
{
    if (length < 0)
        return Fail(kWsaEinval);
    const SocketState st = StateOf(s);
    // MSG_TRUNC is limited to datagrams because on a Linux TCP socket it makes the kernel discard
    // the received bytes instead of copying them into the buffer.
    const int systemFlags = ToSystemMessageFlags(flags) | (st.datagram ? MSG_TRUNC : 0);
    for (int attempt = 0;; ++attempt) {
        sockaddr_storage a;
        socklen_t n = sizeof(a);
        const ssize_t r = ::recvfrom(s, bytes, static_cast<size_t>(length), systemFlags,
                                     from ? reinterpret_cast<sockaddr*>(&a) : nullptr, from ? &n : nullptr);
        if (r >= 0) {
            // The sender is stored before the size check, so a caller that gets kWsaEmsgsize still
            // learns who sent the datagram.
            if (from && FromSystemAddress(a, n, from, fromLength) != 0)
                return -1;
            // MSG_TRUNC gives the datagram's real size.
            if (st.datagram && r > length)
                return Fail(kWsaEmsgsize);
            return static_cast<int>(r);
        }
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED && st.datagram) {
            if (!st.reportUdpReset && attempt < kUdpResetRetries)
                continue;
            return Fail(kWsaEconnreset);
        }
        return FailErrno();
    }
}

int Receive(int s, char* bytes, int length, int flags) { return ReceiveFrom(s, bytes, length, flags, nullptr, nullptr); }

int GetOption(int s, int level, int option, char* value, int* length)
{
    if (!value || !length || *length < 0)
        return Fail(kWsaEfault);
    if (level == kWsSolSocket) {
        if (option == 0x1007) {  // SO_ERROR
            if (*length < 4)
                return Fail(kWsaEfault);
            int error = 0;
            bool held = false;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto it = g_sockets.find(s);
                // A held connect outcome takes the place of the kernel's answer. The first read
                // returns the error and zeroes it. Later reads still find connectHeld set and
                // return 0, so the error is seen once, as with a real SO_ERROR.
                if (it != g_sockets.end() && it->second.connectHeld) {
                    held = true;
                    error = it->second.heldConnectError;
                    it->second.heldConnectError = 0;
                }
            }
            if (!held) {
                int e = 0;
                socklen_t n = sizeof(e);
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &n) != 0)
                    return FailErrno();
                // The option's value is itself an errno, so it needs translating just like a
                // failed call.
                error = FromErrno(e);
            }
            std::memcpy(value, &error, 4);
            *length = 4;
            return 0;
        }
        if (option == 0x0080) {  // SO_LINGER: two u_short on Windows
            if (*length < 4)
                return Fail(kWsaEfault);
            ::linger l{};
            socklen_t n = sizeof(l);
            if (::getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &n) != 0)
                return FailErrno();
            // The system structure has two ints and the caller's has two 16-bit fields, so the
            // four bytes are built by hand.
            const uint16_t pair[2] = {static_cast<uint16_t>(l.l_onoff ? 1 : 0), static_cast<uint16_t>(l.l_linger)};
            std::memcpy(value, pair, 4);
            *length = 4;
            return 0;
        }
        if (option == 0x1005 || option == 0x1006) {  // time-outs: DWORD milliseconds
            if (*length < 4)
                return Fail(kWsaEfault);
            timeval tv{};
            socklen_t n = sizeof(tv);
            if (::getsockopt(s, SOL_SOCKET, option == 0x1005 ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, &n) != 0)
                return FailErrno();
            // The reverse of the split in SetOption: 1 s and 500000 µs give 1 * 1000 + 500000 /
            // 1000 = 1500 ms.
            const uint32_t ms = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
            std::memcpy(value, &ms, 4);
            *length = 4;
            return 0;
        }
    }
    // The options left all fit in a single int, so they share one query. The ones that change
    // shape have already returned above.
    int systemLevel, systemOption;
    bool halve = false;
    if (level == kWsSolSocket) {
        systemLevel = SOL_SOCKET;
        switch (option) {
        case 0x0004: systemOption = SO_REUSEADDR; break;
        case 0x0008: systemOption = SO_KEEPALIVE; break;
        case 0x0020: systemOption = SO_BROADCAST; break;
        // The system reports twice the size set (its bookkeeping share).
        case 0x1001: systemOption = SO_SNDBUF; halve = true; break;
        case 0x1002: systemOption = SO_RCVBUF; halve = true; break;
        case 0x1008: systemOption = SO_TYPE; break;
        default: return Fail(kWsaEnoprotoopt);
        }
    } else if (level == kWsIpprotoTcp && option == 1) {
        systemLevel = IPPROTO_TCP;
        systemOption = TCP_NODELAY;
    } else {
        return Fail(kWsaEnoprotoopt);
    }
    if (*length < 4)
        return Fail(kWsaEfault);
    int v = 0;
    socklen_t n = sizeof(v);
    if (::getsockopt(s, systemLevel, systemOption, &v, &n) != 0)
        return FailErrno();
    // After setting 65536 Linux reports 131072, and halving gives the caller back 65536. SetOption
    // passes the size on unchanged, so the correction belongs only here.
    if (halve)
        v /= 2;
    std::memcpy(value, &v, 4);
    *length = 4;
    return 0;
}

int SetOption(int s, int level, int option, const char* value, int length)
{
    if (!value || length < 0)
        return Fail(kWsaEfault);
    if (level == kWsSolSocket && option == 0x0080) {
        if (length < 4)
            return Fail(kWsaEfault);
        uint16_t pair[2];
        std::memcpy(pair, value, 4);
        const ::linger l{pair[0] ? 1 : 0, pair[1]};
        if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) != 0)
            return FailErrno();
        return 0;
    }
    if (level == kWsSolSocket && (option == 0x1005 || option == 0x1006)) {
        if (length < 4)
            return Fail(kWsaEfault);
        uint32_t ms;
        std::memcpy(&ms, value, 4);
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500 * 1000 =
        // 500000 µs. A value of 0 gives a zero timeval, which the system takes as no time limit.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        if (::setsockopt(s, SOL_SOCKET, option == 0x1005 ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
            return FailErrno();
        return 0;
    }
    int systemLevel, systemOption;
    if (level == kWsSolSocket) {
        systemLevel = SOL_SOCKET;
        // The same numbers as in GetOption except the socket type, which is fixed at creation and
        // so ends in kWsaEnoprotoopt here.
        switch (option) {
        case 0x0004: systemOption = SO_REUSEADDR; break;
        case 0x0008: systemOption = SO_KEEPALIVE; break;
        case 0x0020: systemOption = SO_BROADCAST; break;
        case 0x1001: systemOption = SO_SNDBUF; break;
        case 0x1002: systemOption = SO_RCVBUF; break;
        default: return Fail(kWsaEnoprotoopt);
        }
    } else if (level == kWsIpprotoTcp && option == 1) {
        systemLevel = IPPROTO_TCP;
        systemOption = TCP_NODELAY;
    } else {
        return Fail(kWsaEnoprotoopt);
    }
    // Windows takes a BOOL option from a single byte as well.
    int v = 0;
    // With 1 to 3 bytes only the first is used, so a one-byte true becomes the int 1 the system
    // expects. A length of 0 is refused.
    if (length >= 4)
        std::memcpy(&v, value, 4);
    else if (length >= 1)
        v = static_cast<unsigned char>(value[0]);
    else
        return Fail(kWsaEfault);
    if (::setsockopt(s, systemLevel, systemOption, &v, sizeof(v)) != 0)
        return FailErrno();
    return 0;
}

// The far or the near address of a socket, in the caller's address form.
static int SocketAddress(int (*query)(int, sockaddr*, socklen_t*), int s, void* address, int* length)
{
    sockaddr_storage a;
    socklen_t n = sizeof(a);
    if (query(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return FailErrno();
    // Tested after the query, so an unconnected socket reports kWsaEnotconn even when the address
    // is null. FromSystemAddress would treat the null as success, hence the separate check.
    if (!address)
        return Fail(kWsaEfault);
    return FromSystemAddress(a, n, address, length);
}

int PeerName(int s, void* address, int* length)
{
    return SocketAddress(::getpeername, s, address, length);
}

int SockName(int s, void* address, int* length)
{
    return SocketAddress(::getsockname, s, address, length);
}

int Ioctl(int s, uint32_t command, uint32_t* argument)
{
    if (!argument)
        return Fail(kWsaEfault);
    if (command == kWsFionbio) {
        const int flags = fcntl(s, F_GETFL);
        if (flags < 0)
            return FailErrno();
        // Only the O_NONBLOCK bit changes. The other status flags are read first and written back,
        // since F_SETFL replaces the whole set. Accept and Connect read this mode back through
        // IsNonBlocking.
        const int wanted = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (fcntl(s, F_SETFL, wanted) != 0)
            return FailErrno();
        return 0;
    }
    if (command == kWsFionread) {
        int n = 0;
        if (::ioctl(s, FIONREAD, &n) != 0)
            return FailErrno();
        *argument = static_cast<uint32_t>(n);
        return 0;
    }
    return Fail(kWsaEinval);
}

int SetUdpConnReset(int s, bool report)
{
    // The type is asked of the system, not the table, so the switch also works for a descriptor
    // that has no entry yet. A failed query returns before Update could create one.
    int type = 0;
    socklen_t n = sizeof(type);
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &n) != 0)
        return FailErrno();
    Update(s, [&](SocketState& st) {
        st.datagram = type == SOCK_DGRAM;
        st.reportUdpReset = report;
    });
    return 0;
}

int Poll(PollEntry* entries, size_t count, int timeoutMilliseconds)
{
    if (!entries && count)
        return Fail(kWsaEfault);
    std::vector<pollfd> fds(count);
    // A snapshot of which entries had a held connect failure, taken under the lock. The wait and
    // the result loop then work without touching the table again.
    std::vector<uint8_t> held(count, 0);
    bool anyHeld = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (size_t i = 0; i < count; ++i) {
            short ev = 0;
            if (entries[i].events & (kWsPollRdNorm | kWsPollRdBand))
                ev |= POLLIN;
            // Both read bits collapse into POLLIN, and both write bits below into POLLOUT. The
            // result loop looks at the original events again to decide which of them to report.
            if (entries[i].events & kWsPollPri)
                ev |= POLLPRI;
            if (entries[i].events & (kWsPollWrNorm | kWsPollWrBand))
                ev |= POLLOUT;
            fds[i] = pollfd{entries[i].fd, ev, 0};
            entries[i].revents = 0;
            auto it = g_sockets.find(entries[i].fd);
            if (entries[i].fd >= 0 && it != g_sockets.end() && it->second.connectHeld) {
                held[i] = 1;
                anyHeld = true;
            }
        }
    }
    // A connect that failed at once is ready now; the others are only looked at.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int r;
    // Repeats only after an interrupted call, and recomputes the wait each time so that signals
    // cannot stretch it: a 100 ms wait interrupted after 30 ms goes on for about 70. A timeout of
    // 0 or below is passed on unchanged, and a negative one waits without limit.
    for (;;) {
        int wait = timeoutMilliseconds;
        if (anyHeld)
            wait = 0;
        else if (timeoutMilliseconds > 0) {
            // Rounded up: truncated, the microseconds spent since the deadline
            // was taken made a 1 ms wait no wait at all.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        r = ::poll(fds.data(), fds.size(), wait);
        if (r >= 0 || errno != EINTR)
            break;
    }
    if (r < 0)
        return FailErrno();
    // Counted afresh because the system's own count does not include entries that are ready only
    // through a held connect failure.
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        int16_t out = 0;
        const short re = fds[i].revents;
        if ((re & POLLIN) && (entries[i].events & kWsPollRdNorm))
            out |= kWsPollRdNorm;
        // Band data is reported only when the caller did not ask for normal data, so one POLLIN
        // does not set both read bits.
        if ((re & POLLIN) && !(entries[i].events & kWsPollRdNorm) && (entries[i].events & kWsPollRdBand))
            out |= kWsPollRdBand;
        if ((re & POLLPRI) && (entries[i].events & kWsPollPri))
            out |= kWsPollPri;
        if (re & POLLOUT)
            out |= entries[i].events & (kWsPollWrNorm | kWsPollWrBand);
        // Error, hang-up and invalid-descriptor bits are reported whether or not the caller asked
        // for them, as POSIX poll does.
        if (re & POLLERR)
            out |= kWsPollErr;
        if (re & POLLHUP)
            out |= kWsPollHup;
        if (re & POLLNVAL)
            out |= kWsPollNval;
        // Replaces what the system said, since to the kernel this is merely an unconnected socket.
        // The entry counts as ready even if no write event was requested, because the error and
        // hang-up bits are set regardless.
        if (held[i]) {
            // A failed connect: writable (where SO_ERROR is read) with the
            // error and hang-up bits, never readable.
            out = static_cast<int16_t>((entries[i].events & kWsPollWrNorm) | kWsPollErr | kWsPollHup);
        }
        entries[i].revents = out;
        if (out)
            ++ready;
    }
    return ready;
}

namespace {

int FromAddrInfoError(int e)
{
    switch (e) {
    case 0: return 0;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_BADFLAGS: return kWsaEinval;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_FAMILY: return kWsaEafnosupport;
    case EAI_MEMORY: return kWsaNoMemory;
    case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
    // Not every system defines this code, hence the guard around the case.
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_SERVICE: return kWsaTypeNotFound;
    case EAI_SOCKTYPE: return kWsaEsocktnosupport;
    // Here the real cause is in errno, so this function must be called straight after the failed
    // lookup.
    case EAI_SYSTEM: return FromErrno(errno);
    default: return kWsaNoRecovery;
    }
}

}  // namespace

// Returns the Windows code itself, or 0, and stores the same code as the thread's last error.
// Results are appended to out without clearing it, and the final empty test looks at the whole
// vector, so the caller should pass an empty one.
int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<ResolvedAddress>& out, std::string& canonicalName)
{
    addrinfo hints{};
    if (flags & 0x0001) hints.ai_flags |= AI_PASSIVE;
    if (flags & 0x0002) hints.ai_flags |= AI_CANONNAME;
    if (flags & 0x0004) hints.ai_flags |= AI_NUMERICHOST;
    if (flags & 0x0008) hints.ai_flags |= AI_NUMERICSERV;
    if (flags & 0x0100) hints.ai_flags |= AI_ALL;
    if (flags & 0x0400) hints.ai_flags |= AI_ADDRCONFIG;
    if (flags & 0x0800) hints.ai_flags |= AI_V4MAPPED;
    const int systemFamily = ToSystemFamily(family);
    if (systemFamily < 0) {
        t_lastError = kWsaEafnosupport;
        return kWsaEafnosupport;
    }
    hints.ai_family = systemFamily;
    // Types other than 1 and 2 become 0, which lets the lookup return addresses for every socket
    // type.
    hints.ai_socktype = socktype == 1 ? SOCK_STREAM : socktype == 2 ? SOCK_DGRAM : 0;
    hints.ai_protocol = protocol;
    addrinfo* list = nullptr;
    const int e = ::getaddrinfo(node, service, &hints, &list);
    if (e != 0) {
        const int code = FromAddrInfoError(e);
        t_lastError = code;
        return code;
    }
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family != AF_INET && p->ai_family != AF_INET6)
            continue;
        // Checking the size against the result's buffer here means the FromSystemAddress call
        // below cannot fail for lack of room.
        if (!p->ai_addr || p->ai_addrlen > sizeof(ResolvedAddress::address))
            continue;
        ResolvedAddress r{};
        r.family = ToWindowsFamily(p->ai_family);
        r.socktype = p->ai_socktype == SOCK_STREAM ? 1 : p->ai_socktype == SOCK_DGRAM ? 2 : 0;
        r.protocol = p->ai_protocol;
        sockaddr_storage a{};
        std::memcpy(&a, p->ai_addr, p->ai_addrlen);
        // Goes in as the buffer's capacity and comes back as the address's real size.
        int length = sizeof(r.address);
        FromSystemAddress(a, p->ai_addrlen, r.address, &length);
        r.length = length;
        out.push_back(r);
        // getaddrinfo puts the canonical name only on the first entry of the list.
        if (p == list && p->ai_canonname)
            canonicalName = p->ai_canonname;
    }
    ::freeaddrinfo(list);
    // Reached when the lookup succeeded but no usable IPv4 or IPv6 address was left, so that
    // success does not come with an empty list.
    if (out.empty()) {
        t_lastError = kWsaNoData;
        return kWsaNoData;
    }
    return 0;
}

int ReverseLookup(const void* address, int length, std::string& name)
{
    sockaddr_storage a;
    socklen_t n;
    if (!ToSystemAddress(address, length, a, n)) {
        t_lastError = kWsaEfault;
        return kWsaEfault;
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail. Without it the call would succeed and hand
    // back the numeric address as text.
    const int e = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof(host), nullptr, 0, NI_NAMEREQD);
    if (e != 0) {
        const int code = FromAddrInfoError(e);
        t_lastError = code;
        return code;
    }
    name = host;
    return 0;
}

int HostName(char* name, int length)
{
    if (!name || length <= 0)
        return Fail(kWsaEfault);
    char buffer[256];
    if (::gethostname(buffer, sizeof(buffer)) != 0)
        return FailErrno();
    // POSIX does not promise a terminator when the name was cut to fit, so one is forced before
    // strlen runs.
    buffer[sizeof(buffer) - 1] = 0;
    const size_t n = std::strlen(buffer);
    // The terminator counts too: a 4-letter name needs a length of 5. A shorter buffer fails and
    // is left untouched, with no partial name.
    if (n + 1 > static_cast<size_t>(length))
        return Fail(kWsaEfault);
    std::memcpy(name, buffer, n + 1);
    return 0;
}

uint32_t ParseDotted(const char* text)
{
    if (!text)
        return 0xFFFFFFFFu;
    in_addr a{};
    if (::inet_aton(text, &a) == 0)
        return 0xFFFFFFFFu;
    return a.s_addr;
}

}  // namespace mvcompat::winsock
