#pragma once
// The game server's side for the connection tests: the server library's
// listener and connection equipment, with the tests' own helpers (report
// capture, a settable clock, bounded pumping, plain modular arithmetic).
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netsocket.h"
#include "shared/mv/net/tcpconnection.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/errorreport.h"
#include "tools/server/gamenet.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Morvane::testnet {

using server::Bytes;
using server::BufferOf;
using server::BytesOf;
using server::Listener;
using server::PutLE32;

// The test peers' group: the server's fixed 512-bit safe prime (checked by
// the crypto tests).
inline const Bytes& TestGroupPrime() { return server::FixedGroupPrime(); }

// The server library's equipment of a connection; a group the server side
// refuses fails the test.
inline void Equip(BaseConnection& c, int type, bool serverSide, const Bytes& prime,
                  std::uint32_t clientFloor = DHKeyExchanger::kMinPrimeBits)
{
    EXPECT_TRUE(server::Equip(c, type, serverSide, prime, clientFloor));
}

// Keeps the texts of the reports made while it lives.
class CapturedReports : public ErrorHandler {
public:
    CapturedReports() : ErrorHandler(LEVEL_WARNING) { AddErrorHandler(this); }
    ~CapturedReports() override { RemoveErrorHandler(this); }
    int Handle(const char*, int, const char*, int, const char* message) override
    {
        texts.emplace_back(message);
        return ANSWER_CONTINUE;
    }
    bool Saw(const std::string& text) const
    {
        for (const std::string& t : texts)
            if (t == text)
                return true;
        return false;
    }
    std::vector<std::string> texts;
};

// A clock the test moves by hand while it lives.
// Other threads (the network thread) may read it meanwhile.
class ManualClock {
public:
    ManualClock() : m_previous(SetNetClockSource(&Read)) { s_now = 1000000000; }
    ~ManualClock() { SetNetClockSource(m_previous); }
    void Advance(double seconds) { s_now += static_cast<std::int64_t>(seconds * 1e6); }
    static std::int64_t Now() { return s_now; }

private:
    static std::int64_t Read() { return s_now; }
    static inline std::atomic<std::int64_t> s_now{0};
    NetClockSource m_previous;
};

// Pumps until done() or about two seconds of real time have passed.
inline bool PumpUntil(const std::function<bool()>& step)
{
    for (int i = 0; i < 2000; ++i) {
        if (step())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Modular power in plain 128-bit arithmetic, apart from the cipher library.
inline std::uint64_t PowMod(std::uint64_t base, std::uint64_t exponent, std::uint64_t modulus)
{
    unsigned __int128 result = 1, b = base % modulus;
    for (; exponent; exponent >>= 1) {
        if (exponent & 1)
            result = result * b % modulus;
        b = b * b % modulus;
    }
    return static_cast<std::uint64_t>(result);
}

// Big-endian, no leading zero bytes.
inline Bytes Minimal(std::uint64_t v)
{
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8)
        if (!out.empty() || (v >> shift) & 0xFF)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    return out;
}

inline Bytes PrimeBytes(int bits)
{
    BIGNUM* p = BN_new();
    EXPECT_EQ(BN_generate_prime_ex(p, bits, 0, nullptr, nullptr, nullptr), 1);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(p)));
    BN_bn2bin(p, out.data());
    BN_free(p);
    return out;
}


}  // namespace Morvane::testnet
