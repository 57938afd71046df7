/*
 * Issues random 64-bit tickets tied to an account and accepts each at most once. Redeem marks an
 * entry used instead of erasing it, so a second try can be told from an unknown ticket; old
 * entries are swept when Issue runs. Both take the mutex for their whole length, and Forget relies
 * on its caller holding it.
 */
#include "tools/server/tickets.h"

#include <openssl/rand.h>

#include <chrono>

namespace Morvane::server {

std::int64_t TicketBook::SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t TicketBook::Reason(Result result)
{
    switch (result) {
    case Result::Accepted: return 0;
    case Result::Unknown: return 1;
    case Result::Reused: return 2;
    case Result::Expired: return 3;
    }
    return 1;
}

const char* TicketBook::Why(Result result)
{
    switch (result) {
    case Result::Accepted: return "accepted";
    case Result::Unknown: return "unknown ticket";
    case Result::Reused: return "ticket already used";
    case Result::Expired: return "ticket expired";
    }
    return "unknown ticket";
}

void TicketBook::Forget(std::int64_t now, std::int64_t age)
{
    for (auto i = m_tickets.begin(); i != m_tickets.end();)
        i = now - i->second.issued >= age ? m_tickets.erase(i) : std::next(i);
}

bool TicketBook::Issue(const std::string& account, std::uint32_t& value1, std::uint32_t& value2)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t now = m_clock();
    Forget(now, kRememberMs);
    // A full book is swept again at the shorter age. The tickets this drops are then reported as
    // unknown, no longer as used or expired.
    if (m_tickets.size() >= kMaxTickets)
        Forget(now, kLifetimeMs);
    if (m_tickets.size() >= kMaxTickets)
        return false;
    std::uint64_t key = 0;
    // Zero is never issued, and a key already in the book is drawn again so that its entry is not
    // overwritten.
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key) != 1)
            return false;
    } while (key == 0 || m_tickets.count(key));
    m_tickets[key] = Entry{account, now, false};
    // The low half goes first; Redeem joins the halves in the same order.
    value1 = std::uint32_t(key);
    value2 = std::uint32_t(key >> 32);
    return true;
}

TicketBook::Result TicketBook::Redeem(std::uint32_t value1, std::uint32_t value2, std::string& account)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t now = m_clock();
    const auto i = m_tickets.find(std::uint64_t(value2) << 32 | value1);
    if (i == m_tickets.end())
        return Result::Unknown;
    // Tested before the age, so a used ticket that is also too old counts as reused.
    if (i->second.used)
        return Result::Reused;
    if (now - i->second.issued > kLifetimeMs)
        return Result::Expired;
    i->second.used = true;
    account = i->second.account;
    return Result::Accepted;
}

}  // namespace Morvane::server
