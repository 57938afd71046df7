#pragma once
// Key exchange at connect time: the accepting side chooses prime and
// generator, both sides derive the shared key the encryptor starts from.
// Numbers travel as big-endian byte strings of minimal length.
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane {

class KeyExchanger
{
public:
    enum Result : std::int32_t {
        OK = 0,
        EMPTY_PRIME = 1,
        EMPTY_GENERATOR = 2,
        BAD_REMOTE_KEY = 3,
        NOT_INITIALISED = 4,
        OUTPUT_TOO_SMALL = 5,
        ALREADY_SET = 6,          // null exchanger
        ALREADY_SET_OR_FAILED = 7 // Diffie-Hellman exchanger
    };
    virtual ~KeyExchanger() = default;
    virtual std::uint32_t GetPublicKeySize() const = 0;
    virtual std::uint32_t GetPrimeSize() const = 0;
    virtual std::uint32_t GetGeneratorSize() const = 0;
    virtual std::int32_t GetPublicKey(std::uint8_t* output, std::uint32_t* capacity) const = 0;
    virtual std::int32_t GetPrime(std::uint8_t* output, std::uint32_t* capacity) const = 0;
    virtual std::int32_t GetGenerator(std::uint8_t* output, std::uint32_t* capacity) const = 0;
    virtual std::int32_t SetPrimeAndGenerator(const std::uint8_t* prime, std::uint32_t primeLength,
                                              const std::uint8_t* generator, std::uint32_t generatorLength) = 0;
    virtual std::int32_t ComputeSharedKey(const std::uint8_t* remoteKey, std::uint32_t length, std::string& key) = 0;
};

// The same steps with fixed texts, for the pass-through encryptor.
class NullKeyExchanger : public KeyExchanger
{
public:
    static constexpr char kPublicKey[] = "ZANOVI47";
    static constexpr char kSharedKey[] = "GRISNOL!";

    std::uint32_t GetPublicKeySize() const override { return 8; }
    std::uint32_t GetPrimeSize() const override { return static_cast<std::uint32_t>(m_prime.size()); }
    std::uint32_t GetGeneratorSize() const override { return static_cast<std::uint32_t>(m_generator.size()); }
    std::int32_t GetPublicKey(std::uint8_t* output, std::uint32_t* capacity) const override;
    std::int32_t GetPrime(std::uint8_t* output, std::uint32_t* capacity) const override;
    std::int32_t GetGenerator(std::uint8_t* output, std::uint32_t* capacity) const override;
    std::int32_t SetPrimeAndGenerator(const std::uint8_t* prime, std::uint32_t primeLength,
                                      const std::uint8_t* generator, std::uint32_t generatorLength) override;
    std::int32_t ComputeSharedKey(const std::uint8_t* remoteKey, std::uint32_t length, std::string& key) override;

private:
    bool m_initialised = false;
    std::vector<std::uint8_t> m_prime;
    std::vector<std::uint8_t> m_generator;
};

// Diffie-Hellman over the group the peer sends. What comes in is checked:
// the modulus a prime of at least kMinPrimeBits, 1 < g < p-1, 1 < remote key
// < p-1. The exchange authenticates nobody: the link is obfuscated, not
// secure.
class DHKeyExchanger : public KeyExchanger
{
public:
    // Largest prime taken (8192 bits); the servers' are far smaller.
    static constexpr std::uint32_t kMaxPrimeBytes = 1024;
    // Smallest prime taken: a smaller group hands the session key to anyone
    // who sees the exchange. 512 bits is the most the datagram key offer
    // carries (64 bytes), so both transports meet it.
    static constexpr std::uint32_t kMinPrimeBits = 512;

    // A floor below kMinPrimeBits is for a side that chooses its own group
    // (a test server) and for tests of the arithmetic over small groups.
    explicit DHKeyExchanger(std::uint32_t minPrimeBits = kMinPrimeBits) : m_minPrimeBits(minPrimeBits) {}
    DHKeyExchanger(const DHKeyExchanger& other) = default;
    DHKeyExchanger& operator=(const DHKeyExchanger& other) = default;
    ~DHKeyExchanger() override;

    std::uint32_t GetPublicKeySize() const override { return static_cast<std::uint32_t>(m_publicKey.size()); }
    std::uint32_t GetPrimeSize() const override { return static_cast<std::uint32_t>(m_prime.size()); }
    std::uint32_t GetGeneratorSize() const override { return static_cast<std::uint32_t>(m_generator.size()); }
    std::int32_t GetPublicKey(std::uint8_t* output, std::uint32_t* capacity) const override;
    std::int32_t GetPrime(std::uint8_t* output, std::uint32_t* capacity) const override;
    std::int32_t GetGenerator(std::uint8_t* output, std::uint32_t* capacity) const override;
    // Also makes this side's key pair (private key from the system's random
    // source, 2 <= x <= p-2).
    std::int32_t SetPrimeAndGenerator(const std::uint8_t* prime, std::uint32_t primeLength,
                                      const std::uint8_t* generator, std::uint32_t generatorLength) override;
    std::int32_t ComputeSharedKey(const std::uint8_t* remoteKey, std::uint32_t length, std::string& key) override;

private:
    std::uint32_t m_minPrimeBits;
    bool m_initialised = false;
    std::vector<std::uint8_t> m_prime;
    std::vector<std::uint8_t> m_generator;
    std::vector<std::uint8_t> m_publicKey;
    std::vector<std::uint8_t> m_privateKey;  // wiped on destruction
};

}  // namespace Morvane
