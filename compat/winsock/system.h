#pragma once
// The boundary between the Windows Sockets declarations and the system's:
// these functions see the system headers and speak only plain types, with
// addresses in the Windows layout (the families translated) and results as
// the Windows calls give them; every failure sets the calling thread's error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvcompat::winsock {

int LastError();
void SetLastError(int error);

int Socket(int family, int type, int protocol);
int Close(int s);
int Bind(int s, const void* address, int length);
int Listen(int s, int backlog);
int Accept(int s, void* address, int* length);
int Connect(int s, const void* address, int length);
int Shutdown(int s, int how);
int Send(int s, const char* bytes, int length, int flags);
int Receive(int s, char* bytes, int length, int flags);
int SendTo(int s, const char* bytes, int length, int flags, const void* to, int toLength);
int ReceiveFrom(int s, char* bytes, int length, int flags, void* from, int* fromLength);
int GetOption(int s, int level, int option, char* value, int* length);
int SetOption(int s, int level, int option, const char* value, int length);
int PeerName(int s, void* address, int* length);
int SockName(int s, void* address, int* length);
int Ioctl(int s, uint32_t command, uint32_t* argument);
int SetUdpConnReset(int s, bool report);

struct PollEntry {
    int fd;
    int16_t events;   // Windows bits
    int16_t revents;  // Windows bits
};
int Poll(PollEntry* entries, size_t count, int timeoutMilliseconds);

struct ResolvedAddress {
    int family;  // Windows value
    int socktype;
    int protocol;
    int length;
    unsigned char address[28];  // Windows layout
};
// Flags, family and the rest in Windows values; the result is 0 or the
// Windows error code (also set as the thread's error).
int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<ResolvedAddress>& out, std::string& canonicalName);
// Name of an address in the Windows layout; 0 or the Windows error code.
int ReverseLookup(const void* address, int length, std::string& name);
int HostName(char* name, int length);
// Network byte order; 0xFFFFFFFF when the text is not a dotted address.
uint32_t ParseDotted(const char* text);

}  // namespace mvcompat::winsock
