#pragma once
// Reports and debug lines of the game connection: reports go to the error
// handlers, debug lines to the log on the network channel (mask 2).
#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace Morvane {

inline constexpr unsigned long long kNetLogChannel = 2;

void NetReport(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void NetLog(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Reports a peer can cause at will, packet after packet: WARNING, at most one
// a second from each call site (last holds the site's latest), and never
// through the aborting path.
void PeerTriggeredReport(std::atomic<std::int64_t>& last, const char* file, int line, const char* function,
                         const char* format, ...) __attribute__((format(printf, 5, 6)));

#define NET_PEER_REPORT(file, ...)                                                                    \
    do {                                                                                              \
        static std::atomic<std::int64_t> netPeerReportLast{0};                                        \
        ::Morvane::PeerTriggeredReport(netPeerReportLast, file, __LINE__, __func__, __VA_ARGS__);    \
    } while (0)

}  // namespace Morvane
