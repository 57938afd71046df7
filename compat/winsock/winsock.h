#pragma once
// Windows Sockets 2 as the network code calls it, on POSIX sockets.
//
// Our own declarations with the Windows numbers (families, options, ioctl
// codes, error codes, flag bits) and the Windows structure layouts; the
// implementation translates to and from the system's. This header must not
// meet the system socket headers in one file: it declares the same names.
//
// Behaviours kept from Windows:
// - a socket handle is a small signed integer, INVALID_SOCKET (-1) when none;
// - a non-blocking stream connect is always pending (WSAEWOULDBLOCK), also
//   on loopback where the system completes or refuses it at once; the outcome
//   shows when WSAPoll reports the socket writable (a failure adds POLLERR and
//   POLLHUP), and SO_ERROR then gives the error once;
// - a datagram larger than the receive buffer fails with WSAEMSGSIZE (the
//   buffer holds its first bytes);
// - a connected datagram socket reports the peer's port-unreachable answers
//   as WSAECONNRESET unless SIO_UDP_CONNRESET turned that off, in which case
//   they are skipped;
// - sends never raise SIGPIPE: a reset peer gives WSAECONNRESET;
// - an accepted socket inherits the listening socket's non-blocking mode.
// Not provided: select and fd_set (WSAPoll has no descriptor limit),
// overlapped I/O, event objects.
#include "compat/win32/wintypes.h"

#include <cstddef>
#include <cstdint>

#if defined(_SYS_SOCKET_H) || defined(_NETINET_IN_H) || defined(_NETDB_H) || defined(_ARPA_INET_H) \
    || defined(_SYS_POLL_H)
#error "compat/winsock/winsock.h cannot share a file with the system socket headers"
#endif

using SOCKET = int;
// The same types as the C library's own u_char, u_short and u_int. Its u_long
// has 64 bits here, so the 32-bit Windows one is spelled ULONG.
using u_char = unsigned char;
using u_short = unsigned short;
using u_int = unsigned int;

#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#endif

// Families, types and protocols.
#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_INET AF_INET
#define PF_INET6 AF_INET6
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

// Addresses (host byte order values, as Windows defines them).
#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_BROADCAST 0xFFFFFFFFu
#define INADDR_NONE 0xFFFFFFFFu

// Socket options.
#define SOL_SOCKET 0xFFFF
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

// Message flags.
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_WAITALL 0x8

// shutdown.
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// ioctlsocket and WSAIoctl codes.
#define FIONREAD 0x4004667Fu
#define FIONBIO 0x8004667Eu
#define SIO_UDP_CONNRESET 0x9800000Cu

// getaddrinfo flags.
#define AI_PASSIVE 0x0001
#define AI_CANONNAME 0x0002
#define AI_NUMERICHOST 0x0004
#define AI_NUMERICSERV 0x0008
#define AI_ALL 0x0100
#define AI_ADDRCONFIG 0x0400
#define AI_V4MAPPED 0x0800

// WSAPoll events.
#define POLLRDNORM 0x0100
#define POLLRDBAND 0x0200
#define POLLIN (POLLRDNORM | POLLRDBAND)
#define POLLPRI 0x0400
#define POLLWRNORM 0x0010
#define POLLOUT POLLWRNORM
#define POLLWRBAND 0x0020
#define POLLERR 0x0001
#define POLLHUP 0x0002
#define POLLNVAL 0x0004

// Error codes from WSAGetLastError (and getaddrinfo's result).
#define WSA_NOT_ENOUGH_MEMORY 8
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSATYPE_NOT_FOUND 10109
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

struct in_addr {
    ULONG s_addr;  // network byte order
};

struct in6_addr {
    u_char s6_addr[16];
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    u_short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct sockaddr_in6 {
    u_short sin6_family;
    u_short sin6_port;
    ULONG sin6_flowinfo;
    in6_addr sin6_addr;
    ULONG sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);

struct alignas(8) sockaddr_storage {
    u_short ss_family;
    char ss_pad[126];
};

struct linger {
    u_short l_onoff;
    u_short l_linger;
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    sockaddr* ai_addr;
    addrinfo* ai_next;
};

struct WSAPOLLFD {
    SOCKET fd;
    SHORT events;
    SHORT revents;
};

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

// Start-up: any version from 1.0 is accepted and 2.2 at most is granted.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int connect(SOCKET s, const sockaddr* address, int length);
int shutdown(SOCKET s, int how);
int send(SOCKET s, const char* bytes, int length, int flags);
int recv(SOCKET s, char* bytes, int length, int flags);
int sendto(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* bytes, int length, int flags, sockaddr* from, int* fromLength);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getpeername(SOCKET s, sockaddr* address, int* length);
int getsockname(SOCKET s, sockaddr* address, int* length);
int ioctlsocket(SOCKET s, long command, ULONG* argument);
// Only SIO_UDP_CONNRESET (a BOOL in); other codes fail with WSAEOPNOTSUPP.
// Overlapped calls are not supported (they must be null).
int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD* bytesReturned, void* overlapped, void* completion);
// Waits for the sockets' events; negative handles are skipped; a negative
// time-out waits without limit. Returns the number of ready sockets.
int WSAPoll(WSAPOLLFD* sockets, ULONG count, INT timeoutMilliseconds);

// Resolution. The host entries are the calling thread's, valid until its
// next call.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* list);
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const char* address, int length, int type);
int gethostname(char* name, int length);
// The dotted forms a, a.b, a.b.c and a.b.c.d (decimal, octal or hex parts);
// INADDR_NONE when the text is none of them.
ULONG inet_addr(const char* text);
// The calling thread's buffer, valid until its next call.
char* inet_ntoa(in_addr address);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte-order helpers assume a little-endian host");
inline constexpr u_short htons(u_short v) { return static_cast<u_short>((v >> 8) | (v << 8)); }
inline constexpr u_short ntohs(u_short v) { return htons(v); }
inline constexpr ULONG htonl(ULONG v) { return __builtin_bswap32(v); }
inline constexpr ULONG ntohl(ULONG v) { return htonl(v); }
