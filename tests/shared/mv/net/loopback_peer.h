#pragma once
// The game server's side for the connection tests, built from the client's
// own classes: a listener on 127.0.0.1, the accepting TCP connection, raw
// sockets for hand-made bytes, a settable clock, and report capture.
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netsocket.h"
#include "shared/mv/net/tcpconnection.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/errorreport.h"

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

using Bytes = std::vector<std::uint8_t>;

inline Bytes BytesOf(const DataBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetLength()); }

inline DataBuffer BufferOf(const Bytes& bytes)
{
    DataBuffer b;
    if (!bytes.empty())
        b.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return b;
}

inline void PutLE32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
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

class Listener {
public:
    Listener()
    {
        InitializeSockets();
        EXPECT_TRUE(socket.Create(NetSocket::STREAM));
        EXPECT_TRUE(socket.Bind(SocketAddress::Make(0x7F000001, 0)));
        EXPECT_TRUE(socket.Listen(4));
        address = socket.GetSockAddress();
    }
    // The next connection (bounded wait); -1 when none came.
    int AcceptOne()
    {
        int s = -1;
        PumpUntil([&] {
            if (WaitForSocket(0, 1, socket.GetHandle()) & 1)
                s = socket.Accept(nullptr);
            return s != -1;
        });
        return s;
    }
    NetSocket socket;
    SocketAddress address;
};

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

// The test peers' group: a fixed 512-bit safe prime (p and (p-1)/2 both
// prime, checked by the crypto tests), the smallest group the client takes,
// with generator 2. One group for every connection keeps the client's prime
// test to one run per program.
inline const Bytes& TestGroupPrime()
{
    static const Bytes prime = [] {
        const char hex[] = "D6FAB86F071AFF9756E4A71DE2B4E55422173225BB5996D40CC459D97279EE26"
                           "9111B8F7662FAFFBE1BB180A066C577807F027FB1A9919480EF3F26F215A71C7";
        Bytes out;
        for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
        return out;
    }();
    return prime;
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

// The encryptor and key exchanger of an encryption type: 0 pass-through with
// the null exchange, 1 16-round Blowfish with Diffie-Hellman, 2 the lite
// kind with Diffie-Hellman. The server side gets its group set and may
// offer any group; the client side takes groups from clientFloor bits.
inline void Equip(BaseConnection& c, int type, bool server, const Bytes& prime,
                  std::uint32_t clientFloor = DHKeyExchanger::kMinPrimeBits)
{
    const Bytes generator = {2};
    KeyExchanger* x = nullptr;
    Encryptor* e = nullptr;
    if (type == 0) {
        x = new NullKeyExchanger;
        e = new PassThroughEncryptor;
    } else {
        x = new DHKeyExchanger(server ? 0 : clientFloor);
        e = type == 1 ? static_cast<Encryptor*>(new BlowfishEncryptor) : new BlowfishLiteEncryptor;
    }
    if (server) {
        EXPECT_EQ(x->SetPrimeAndGenerator(prime.data(), std::uint32_t(prime.size()), generator.data(), 1), 0);
    }
    c.SetEncryptor(e, true);
    c.SetKeyExchanger(x, true);
}

}  // namespace Morvane::testnet
