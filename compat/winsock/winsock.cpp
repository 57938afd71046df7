// The Windows Sockets calls, forwarded to the system side; the structures
// whose layouts differ (address lists, host entries) are built here.
#include "compat/winsock/winsock.h"

#include "compat/winsock/system.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <string>
#include <vector>

namespace ws = mvcompat::winsock;

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    // The low byte is the major version and the high byte the minor: 0x0202 is 2.2 and 0x0101 is
    // 1.1.
    const int major = versionRequested & 0xFF;
    const int minor = (versionRequested >> 8) & 0xFF;
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof(*data));
    data->wHighVersion = MAKEWORD(2, 2);
    // A major version of 0 is refused, but the structure is already cleared and names 2.2, so the
    // caller can still read which version is available. The error is returned directly and the
    // thread's error stays as it was.
    if (major < 1) {
        data->wVersion = MAKEWORD(2, 2);
        return WSAVERNOTSUPPORTED;
    }
    // A request for 1.1 is granted as 1.1, while 2.3 or 3.0 is lowered to 2.2.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : versionRequested;
    std::snprintf(data->szDescription, sizeof(data->szDescription), "POSIX sockets");
    std::snprintf(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
    return 0;
}

// Start-up keeps no state, so there is nothing to undo here; sockets still open stay open.
int WSACleanup() { return 0; }
int WSAGetLastError() { return ws::LastError(); }
void WSASetLastError(int error) { ws::SetLastError(error); }

SOCKET socket(int family, int type, int protocol) { return ws::Socket(family, type, protocol); }
int closesocket(SOCKET s) { return ws::Close(s); }
int bind(SOCKET s, const sockaddr* address, int length) { return ws::Bind(s, address, length); }
int listen(SOCKET s, int backlog) { return ws::Listen(s, backlog); }
SOCKET accept(SOCKET s, sockaddr* address, int* length) { return ws::Accept(s, address, length); }
int connect(SOCKET s, const sockaddr* address, int length) { return ws::Connect(s, address, length); }
int shutdown(SOCKET s, int how) { return ws::Shutdown(s, how); }
int send(SOCKET s, const char* bytes, int length, int flags) { return ws::Send(s, bytes, length, flags); }
int recv(SOCKET s, char* bytes, int length, int flags) { return ws::Receive(s, bytes, length, flags); }

int sendto(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to, int toLength)
{
    return ws::SendTo(s, bytes, length, flags, to, toLength);
}

int recvfrom(SOCKET s, char* bytes, int length, int flags, sockaddr* from, int* fromLength)
{
    return ws::ReceiveFrom(s, bytes, length, flags, from, fromLength);
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length)
{
    return ws::GetOption(s, level, option, value, length);
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length)
{
    return ws::SetOption(s, level, option, value, length);
}

int getpeername(SOCKET s, sockaddr* address, int* length) { return ws::PeerName(s, address, length); }
int getsockname(SOCKET s, sockaddr* address, int* length) { return ws::SockName(s, address, length); }

int ioctlsocket(SOCKET s, long command, ULONG* argument)
{
    // The command constants are 32-bit while long has 64 bits here. The cast keeps the low 32
    // bits, so FIONBIO gives the same command whether or not its top bit was sign-extended on the
    // way in.
    return ws::Ioctl(s, static_cast<uint32_t>(command), argument);
}

int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytesReturned,
             void* overlapped, void* completion)
{
    if (overlapped || completion) {
        WSASetLastError(WSAEOPNOTSUPP);
        return SOCKET_ERROR;
    }
    if (code != SIO_UDP_CONNRESET) {
        WSASetLastError(WSAEOPNOTSUPP);
        return SOCKET_ERROR;
    }
    // The copy below reads a whole BOOL, so a shorter input has to be refused first.
    if (!in || inLength < sizeof(BOOL)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    BOOL report;
    // Copied rather than read through a cast, since an untyped buffer need not be aligned for a
    // BOOL.
    std::memcpy(&report, in, sizeof(report));
    if (ws::SetUdpConnReset(s, report != 0) != 0)
        return SOCKET_ERROR;
    // The option produces no output, so the count is zero; the pointer may be null.
    if (bytesReturned)
        *bytesReturned = 0;
    return 0;
}

// The system side doesn't know WSAPOLLFD, so the entries go over in a copy and only the resulting
// events come back. When the poll fails, the caller's revents keep their old values.
int WSAPoll(WSAPOLLFD* sockets, ULONG count, INT timeoutMilliseconds)
{
    std::vector<ws::PollEntry> entries(count);
    for (ULONG i = 0; i < count; ++i)
        entries[i] = ws::PollEntry{sockets[i].fd, sockets[i].events, 0};
    const int r = ws::Poll(entries.data(), entries.size(), timeoutMilliseconds);
    if (r < 0)
        return SOCKET_ERROR;
    for (ULONG i = 0; i < count; ++i)
        sockets[i].revents = entries[i].revents;
    return r;
}

namespace {

// One allocation per entry: the node and its address (standard layout, so
// the node is found from its first member); the first holds the name.
struct AddressNode {
    addrinfo info;
    // Has room for 128 bytes, more than the 28 a resolved address can hold, and is aligned for
    // either address family.
    sockaddr_storage address;
};

// Standard layout is what allows a pointer to info to be turned back into a pointer to its node,
// which freeaddrinfo relies on. info must also stay the first member.
static_assert(std::is_standard_layout_v<AddressNode>);

}  // namespace

// Turns the resolver's flat results into a linked list in the same order, which the caller
// releases with freeaddrinfo. On failure the error code is the return value and, with a non-null
// result, *result is null.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (!result) {
        WSASetLastError(WSAEINVAL);
        return WSAEINVAL;
    }
    *result = nullptr;
    std::vector<ws::ResolvedAddress> found;
    std::string canonical;
    const int e = ws::Resolve(node, service, hints ? hints->ai_flags : 0, hints ? hints->ai_family : AF_UNSPEC,
                              hints ? hints->ai_socktype : 0, hints ? hints->ai_protocol : 0, found, canonical);
    if (e != 0)
        return e;
    addrinfo* head = nullptr;
    // tail points at the link to fill next: first head, then each node's ai_next. The first node
    // therefore needs no special case.
    addrinfo** tail = &head;
    for (size_t i = 0; i < found.size(); ++i) {
        // The parentheses zero the node. That ends the list at the last node and leaves
        // ai_canonname null where no name is set, as freeaddrinfo expects.
        auto* n = new (std::nothrow) AddressNode();
        if (!n) {
            // Releases the nodes linked so far; *result has not been given the list yet.
            freeaddrinfo(head);
            WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
            return WSA_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(&n->address, found[i].address, static_cast<size_t>(found[i].length));
        n->info.ai_flags = hints ? hints->ai_flags : 0;
        n->info.ai_family = found[i].family;
        n->info.ai_socktype = found[i].socktype;
        n->info.ai_protocol = found[i].protocol;
        n->info.ai_addrlen = static_cast<size_t>(found[i].length);
        n->info.ai_addr = reinterpret_cast<sockaddr*>(&n->address);
        // Only the first node carries the canonical name, in its own array allocation.
        if (i == 0 && !canonical.empty()) {
            n->info.ai_canonname = new (std::nothrow) char[canonical.size() + 1];
            if (n->info.ai_canonname)
                std::memcpy(n->info.ai_canonname, canonical.c_str(), canonical.size() + 1);
        }
        *tail = &n->info;
        tail = &n->info.ai_next;
    }
    *result = head;
    return 0;
}

void freeaddrinfo(addrinfo* list)
{
    while (list) {
        // Read before the node is deleted, as the link lives inside it. A null list skips the
        // loop.
        addrinfo* next = list->ai_next;
        delete[] list->ai_canonname;
        // info is the first member of its node.
        delete reinterpret_cast<AddressNode*>(list);
        list = next;
    }
}

namespace {

constexpr size_t kMaxHostAddresses = 16;

// The calling thread's host entry, as Windows keeps one per thread.
struct HostEntry {
    hostent entry{};
    // h_name points into this string, so it has to live as long as the entry.
    std::string name;
    char* aliases[1] = {nullptr};
    in_addr addresses[kMaxHostAddresses]{};
    // One slot more than the addresses, for the null pointer that ends a full list.
    char* addressList[kMaxHostAddresses + 1]{};
};
thread_local HostEntry t_host;

// Rebuilds the thread's entry in place, so a pointer from an earlier call on the same thread now
// shows the new host. Addresses beyond the limit are dropped: 20 give 16 pointers and a null at
// index 16.
hostent* FillHost(const std::string& name, const std::vector<in_addr>& addresses)
{
    HostEntry& h = t_host;
    h.name = name;
    // Taken again after each assignment, because the string may have moved its buffer.
    h.entry.h_name = h.name.data();
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = AF_INET;
    h.entry.h_length = 4;
    size_t n = 0;
    for (; n < addresses.size() && n < kMaxHostAddresses; ++n) {
        h.addresses[n] = addresses[n];
        h.addressList[n] = reinterpret_cast<char*>(&h.addresses[n]);
    }
    // Also cuts off pointers left by an earlier call: after three addresses, a host with one gets
    // null at index 1.
    h.addressList[n] = nullptr;
    h.entry.h_addr_list = h.addressList;
    return &h.entry;
}

}  // namespace

hostent* gethostbyname(const char* name)
{
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    std::vector<ws::ResolvedAddress> found;
    std::string canonical;
    // The entry has room only for 4-byte addresses, hence AF_INET. On failure the resolver has
    // already set the thread's error.
    if (ws::Resolve(name, nullptr, AI_CANONNAME, AF_INET, SOCK_STREAM, 0, found, canonical) != 0)
        return nullptr;
    std::vector<in_addr> addresses;
    for (const ws::ResolvedAddress& r : found) {
        sockaddr_in a;
        // The first 16 of the 28 bytes are a sockaddr_in; the copy avoids relying on the byte
        // array's alignment.
        std::memcpy(&a, r.address, sizeof(a));
        addresses.push_back(a.sin_addr);
    }
    // Without a canonical name the entry carries the name as asked.
    return FillHost(canonical.empty() ? std::string(name) : canonical, addresses);
}

hostent* gethostbyaddr(const char* address, int length, int type)
{
    if (!address || type != AF_INET || length < 4) {
        // A null address gives WSAEFAULT; another family or fewer than 4 bytes gives
        // WSAEAFNOSUPPORT.
        WSASetLastError(address ? WSAEAFNOSUPPORT : WSAEFAULT);
        return nullptr;
    }
    // The lookup takes a whole socket address, so the bare 4 bytes are wrapped in one with port 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, address, 4);
    std::string name;
    if (ws::ReverseLookup(&a, sizeof(a), name) != 0)
        return nullptr;
    return FillHost(name, {a.sin_addr});
}

int gethostname(char* name, int length) { return ws::HostName(name, length); }

ULONG inet_addr(const char* text) { return ws::ParseDotted(text); }

char* inet_ntoa(in_addr address)
{
    thread_local char text[16];
    const ULONG a = address.s_addr;
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", a & 0xFFu, (a >> 8) & 0xFFu, (a >> 16) & 0xFFu, (a >> 24) & 0xFFu);
    return text;
}
