#pragma once
// The game tickets the login service hands out with play accepted and the
// game service takes back: two random words, the account they were issued
// to and when. A ticket is good once, within kLifetimeMs of its issue. The
// login and the game service of one process share one book; its calls may
// come from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Morvane::server {

class TicketBook {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t SteadyMilliseconds();

    static constexpr std::int64_t kLifetimeMs = 60 * 1000;
    // Used and expired tickets are remembered this long, so that a late or
    // second use is told apart from a ticket never issued.
    static constexpr std::int64_t kRememberMs = 10 * 60 * 1000;
    // Issued tickets held at once; a full book of live tickets issues none.
    static constexpr std::size_t kMaxTickets = 4096;

    enum class Result { Accepted, Unknown, Reused, Expired };
    // The reason number and text the game login's refusal carries.
    static std::uint32_t Reason(Result result);
    static const char* Why(Result result);

    explicit TicketBook(Clock clock = SteadyMilliseconds) : m_clock(std::move(clock)) {}

    // A fresh ticket for the account; false when the book is full.
    bool Issue(const std::string& account, std::uint32_t& value1, std::uint32_t& value2);
    // Takes the ticket back: the account it was issued to when accepted.
    Result Redeem(std::uint32_t value1, std::uint32_t value2, std::string& account);

private:
    struct Entry {
        std::string account;
        std::int64_t issued = 0;
        bool used = false;
    };
    void Forget(std::int64_t now, std::int64_t age);

    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Entry> m_tickets;
};

}  // namespace Morvane::server
