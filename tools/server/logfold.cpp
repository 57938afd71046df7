/*
 * Limits repeated log lines by keeping a window for each pair of kind and address. Say writes or
 * counts a line; Flush, which Say also runs first, ends old windows through End. Time comes from
 * the caller's nowMs alone, so a window ends only during one of these two calls.
 */
#include "tools/server/logfold.h"

namespace Morvane::server {

std::string LogFold::Dotted(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
           std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

void LogFold::End(const Sink& sink, const std::pair<std::string, std::uint32_t>& key, Window& w)
{
    if (w.leftOut != 0 && sink)
        sink(w.prefix + "[" + key.first + " from " + Dotted(key.second) + ": " + std::to_string(w.leftOut) +
             " more lines left out]");
}

void LogFold::Flush(const Sink& sink, std::int64_t nowMs, bool all)
{
    for (auto i = m_windows.begin(); i != m_windows.end();) {
        if (all || nowMs - i->second.startMs >= kWindowMs) {
            End(sink, i->first, i->second);
            i = m_windows.erase(i);
        } else {
            ++i;
        }
    }
}

void LogFold::Say(const Sink& sink, std::int64_t nowMs, const std::string& prefix, const std::string& kind,
                  std::uint32_t address, const std::string& line)
{
    // Done before the lookup, so that a key whose window has run out gets its count written first
    // and then a new window.
    Flush(sink, nowMs);
    const auto key = std::make_pair(kind, address);
    auto found = m_windows.find(key);
    if (found == m_windows.end()) {
        if (m_windows.size() >= kMaxKeys) {
            auto oldest = m_windows.begin();
            for (auto i = m_windows.begin(); i != m_windows.end(); ++i)
                if (i->second.startMs < oldest->second.startMs)
                    oldest = i;
            End(sink, oldest->first, oldest->second);
            m_windows.erase(oldest);
        }
        found = m_windows.emplace(key, Window{prefix, nowMs, 0, 0}).first;
    }
    Window& w = found->second;
    // Of 100 lines in one window, 4 are written and leftOut ends at 96.
    if (w.written >= kLinesPerWindow) {
        ++w.leftOut;
        return;
    }
    ++w.written;
    if (sink)
        sink(prefix + line);
}

}  // namespace Morvane::server
