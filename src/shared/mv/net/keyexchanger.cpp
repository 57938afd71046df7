/*
 * Implements two exchangers that share one order of calls: SetPrimeAndGenerator first, then
 * GetPublicKey for the peer and ComputeSharedKey with what the peer sent. The Diffie-Hellman one
 * checks the group, draws a private exponent and keeps its numbers as big-endian bytes, which
 * become big numbers again when the shared key is computed. The null one stores the group and
 * hands out fixed texts. Each object takes one group, and the key calls made before that return
 * NOT_INITIALISED.
 */
#include "shared/mv/net/keyexchanger.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace Morvane {

namespace {

// On success *capacity becomes the number of bytes written; on OUTPUT_TOO_SMALL it is left as it
// was, so the needed size has to come from the matching size getter. An empty value succeeds even
// with a null output.
std::int32_t CopyOut(const std::vector<std::uint8_t>& value, std::uint8_t* output, std::uint32_t* capacity)
{
    if (!capacity || *capacity < value.size() || (!output && !value.empty()))
        return KeyExchanger::OUTPUT_TOO_SMALL;
    if (!value.empty())
        std::memcpy(output, value.data(), value.size());
    *capacity = static_cast<std::uint32_t>(value.size());
    return KeyExchanger::OK;
}

// BN_clear_free zeroes a number before releasing it. The private exponent and the shared secret
// are held through this type, and a plain free would leave their digits in released memory.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Null when the allocation fails; ComputeSharedKey tests for that before it calculates.
Bn FromBytes(const std::vector<std::uint8_t>& bytes)
{
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Leading zero bytes are dropped, and zero itself becomes an empty vector: 0x0102 gives the two
// bytes 01 02.
std::vector<std::uint8_t> ToBytes(const BIGNUM* b)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(b)));
    if (!out.empty())
        BN_bn2bin(b, out.data());
    return out;
}

// 1 < v < p - 1.
bool Between(const BIGNUM* v, const BIGNUM* p, const BIGNUM* pMinusOne)
{
    return BN_cmp(v, BN_value_one()) > 0 && BN_cmp(v, pMinusOne) < 0;
}

// A peer's modulus must be prime; the test is costly at the larger sizes
// and a server offers the same group on every connection, so the groups
// that passed are remembered (the last few).
bool IsPrimeModulus(const BIGNUM* p, BN_CTX* ctx)
{
    // One list serves every exchanger in the process, so each access to it takes the mutex.
    static std::mutex mutex;
    static std::deque<std::vector<std::uint8_t>> passed;
    const std::vector<std::uint8_t> bytes = ToBytes(p);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(passed.begin(), passed.end(), bytes) != passed.end())
            return true;
    }
    // The lock is not held during the slow test, so other connections can still look up their
    // groups. Two threads may then test one modulus at the same time and both store it, which
    // costs a place in the list but no wrong answer.
    if (BN_check_prime(p, ctx, nullptr) != 1)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    passed.push_back(bytes);
    if (passed.size() > 8)
        passed.pop_front();
    return true;
}

}  // namespace

// --- null -----------------------------------------------------------------

std::int32_t NullKeyExchanger::GetPublicKey(std::uint8_t* output, std::uint32_t* capacity) const
{
    if (!m_initialised)
        return NOT_INITIALISED;
    if (!output || !capacity || *capacity < 8)
        return OUTPUT_TOO_SMALL;
    std::memcpy(output, kPublicKey, 8);
    *capacity = 8;
    return OK;
}

std::int32_t NullKeyExchanger::GetPrime(std::uint8_t* output, std::uint32_t* capacity) const
{
    return m_initialised ? CopyOut(m_prime, output, capacity) : NOT_INITIALISED;
}

std::int32_t NullKeyExchanger::GetGenerator(std::uint8_t* output, std::uint32_t* capacity) const
{
    return m_initialised ? CopyOut(m_generator, output, capacity) : NOT_INITIALISED;
}

std::int32_t NullKeyExchanger::SetPrimeAndGenerator(const std::uint8_t* prime, std::uint32_t primeLength,
                                                    const std::uint8_t* generator, std::uint32_t generatorLength)
{
    if (m_initialised)
        return ALREADY_SET;
    if (!prime || primeLength == 0)
        return EMPTY_PRIME;
    if (!generator || generatorLength == 0)
        return EMPTY_GENERATOR;
    m_prime.assign(prime, prime + primeLength);
    m_generator.assign(generator, generator + generatorLength);
    m_initialised = true;
    return OK;
}

std::int32_t NullKeyExchanger::ComputeSharedKey(const std::uint8_t*, std::uint32_t, std::string& key)
{
    // The remote key is ignored; the shared text is the same whatever the peer sent.
    if (!m_initialised)
        return NOT_INITIALISED;
    key.assign(kSharedKey, 8);
    return OK;
}

// --- Diffie-Hellman ---------------------------------------------------------

DHKeyExchanger::~DHKeyExchanger()
{
    // The vector's own destructor would release the bytes without clearing them.
    if (!m_privateKey.empty())
        OPENSSL_cleanse(m_privateKey.data(), m_privateKey.size());
}

std::int32_t DHKeyExchanger::GetPublicKey(std::uint8_t* output, std::uint32_t* capacity) const
{
    return m_initialised && !m_publicKey.empty() ? CopyOut(m_publicKey, output, capacity) : NOT_INITIALISED;
}

std::int32_t DHKeyExchanger::GetPrime(std::uint8_t* output, std::uint32_t* capacity) const
{
    return m_initialised && !m_prime.empty() ? CopyOut(m_prime, output, capacity) : NOT_INITIALISED;
}

std::int32_t DHKeyExchanger::GetGenerator(std::uint8_t* output, std::uint32_t* capacity) const
{
    return m_initialised && !m_generator.empty() ? CopyOut(m_generator, output, capacity) : NOT_INITIALISED;
}

std::int32_t DHKeyExchanger::SetPrimeAndGenerator(const std::uint8_t* prime, std::uint32_t primeLength,
                                                  const std::uint8_t* generator, std::uint32_t generatorLength)
{
    if (!prime || primeLength == 0)
        return EMPTY_PRIME;
    if (!generator || generatorLength == 0)
        return EMPTY_GENERATOR;
    if (m_initialised)
        return ALREADY_SET_OR_FAILED;
    // A peer's prime of megabytes would hold the client in one exponentiation.
    if (primeLength > kMaxPrimeBytes || generatorLength > kMaxPrimeBytes)
        return ALREADY_SET_OR_FAILED;
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn p(BN_bin2bn(prime, static_cast<int>(primeLength), nullptr));
    Bn g(BN_bin2bn(generator, static_cast<int>(generatorLength), nullptr));
    Bn pMinusOne(BN_new()), range(BN_new()), x(BN_new()), y(BN_new());
    if (!ctx || !p || !g || !pMinusOne || !range || !x || !y)
        return ALREADY_SET_OR_FAILED;
    // A prime of at least the floor (and above 3) and a generator strictly
    // inside (1, p-1).
    const int bits = BN_num_bits(p.get());
    // The cheap tests come first and the prime test last. BN_sub must stay ahead of Between, which
    // reads pMinusOne. Requiring 3 bits rules out p = 3, for which the draw below would have an
    // empty range.
    if (!BN_is_odd(p.get()) || BN_cmp(p.get(), BN_value_one()) <= 0 || bits < 3 ||
        std::uint32_t(bits) < m_minPrimeBits ||
        !BN_sub(pMinusOne.get(), p.get(), BN_value_one()) || !Between(g.get(), p.get(), pMinusOne.get()) ||
        !IsPrimeModulus(p.get(), ctx.get()))
        return ALREADY_SET_OR_FAILED;
    // x uniform in [2, p-2], drawn again while g^x is p-1 (or 1): the peer
    // refuses such a public key. In a small group that is a draw in twenty.
    bool drawn = false;
    // BN_priv_rand_range yields 0 <= x < range, so range = p - 3 and the added 2 give [2, p-2]:
    // for p = 23 the draw is 0..19 and x is 2..21. After 64 unsuitable draws the group is refused.
    for (int tries = 0; tries < 64 && !drawn; ++tries) {
        if (!BN_copy(range.get(), p.get()) || !BN_sub_word(range.get(), 3) ||
            !BN_priv_rand_range(x.get(), range.get()) || !BN_add_word(x.get(), 2))
            return ALREADY_SET_OR_FAILED;
        if (!BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()))
            return ALREADY_SET_OR_FAILED;
        drawn = Between(y.get(), p.get(), pMinusOne.get());
    }
    if (!drawn)
        return ALREADY_SET_OR_FAILED;
    // Members change only once every step has succeeded, so a refused group leaves the object
    // uninitialised and another can be tried.
    m_prime = ToBytes(p.get());
    m_generator = ToBytes(g.get());
    m_publicKey = ToBytes(y.get());
    m_privateKey = ToBytes(x.get());
    m_initialised = true;
    return OK;
}

std::int32_t DHKeyExchanger::ComputeSharedKey(const std::uint8_t* remoteKey, std::uint32_t length, std::string& key)
{
    if (!m_initialised)
        return NOT_INITIALISED;
    if (!remoteKey || length == 0)
        return BAD_REMOTE_KEY;
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn p = FromBytes(m_prime), x = FromBytes(m_privateKey);
    Bn y(BN_bin2bn(remoteKey, static_cast<int>(length), nullptr));
    Bn pMinusOne(BN_new()), secret(BN_new());
    if (!ctx || !p || !x || !y || !pMinusOne || !secret || !BN_sub(pMinusOne.get(), p.get(), BN_value_one()))
        return BAD_REMOTE_KEY;
    // 0, 1 and p-1 (and anything outside the group) give a guessable secret.
    if (!Between(y.get(), p.get(), pMinusOne.get()))
        return BAD_REMOTE_KEY;
    if (!BN_mod_exp(secret.get(), y.get(), x.get(), p.get(), ctx.get()))
        return BAD_REMOTE_KEY;
    // The secret loses its leading zero bytes here, so the key can be shorter than the prime. Both
    // sides must strip them alike or their encryptors start from different keys.
    std::vector<std::uint8_t> bytes = ToBytes(secret.get());
    if (bytes.empty())
        return BAD_REMOTE_KEY;
    key.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Clears this working copy; the caller's key string still holds the secret and is the caller's
    // to wipe.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return OK;
}

}  // namespace Morvane
