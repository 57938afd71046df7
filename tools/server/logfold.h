#pragma once
// The services' connection lines, folded: of one kind of line from one
// source address, the first kLinesPerWindow of a window of kWindowMs are
// written and the rest only counted; the count follows when the window
// ends ("login: [connected from 127.0.0.1: 96 more lines left out]"), so a
// client that connects and closes in a loop cannot flood the log. Lines
// of accepted logins are not folded. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace Morvane::server {

class LogFold {
public:
    static constexpr int kLinesPerWindow = 4;
    static constexpr std::int64_t kWindowMs = 60 * 1000;
    // Kinds of line from addresses at once; past it the oldest window ends early.
    static constexpr std::size_t kMaxKeys = 4096;

    using Sink = std::function<void(const std::string&)>;

    // prefix: the service's ("login: "); address: the source's IPv4 address
    // in host order.
    void Say(const Sink& sink, std::int64_t nowMs, const std::string& prefix, const std::string& kind,
             std::uint32_t address, const std::string& line);
    // Writes the counts of the windows that have ended (all of them with all).
    void Flush(const Sink& sink, std::int64_t nowMs, bool all = false);
    std::size_t Keys() const { return m_windows.size(); }

    static std::string Dotted(std::uint32_t address);

private:
    struct Window {
        std::string prefix;
        std::int64_t startMs = 0;
        int written = 0;
        std::uint64_t leftOut = 0;
    };
    void End(const Sink& sink, const std::pair<std::string, std::uint32_t>& key, Window& w);

    std::map<std::pair<std::string, std::uint32_t>, Window> m_windows;
};

}  // namespace Morvane::server
