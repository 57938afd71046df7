#pragma once
// Packet ciphers of the game connection and the digests its datagrams carry.
// Both Blowfish kinds pad n bytes to (n & ~7) + 8: a pad-count byte, zeros,
// then the message.
#include <cstdint>
#include <string>

namespace Morvane {

class Encryptor
{
public:
    enum Result : std::int32_t { OK = 0, BAD_KEY = 1, OUTPUT_TOO_SMALL = 2, FAILED = 3 };
    // Directions: 0 the connecting side, 1 the accepting side, 2 one key both ways.
    virtual ~Encryptor() = default;
    virtual std::int32_t Init(const std::string& key, std::int32_t direction) = 0;
    virtual std::uint32_t GetEncryptedSize(std::uint32_t n) const = 0;
    // output/capacity: the caller's block; when it is too small and mayGrow is
    // set, *output is replaced by a new[] block of the needed size (the caller
    // owns it and the old one). *capacity becomes the size written.
    virtual std::int32_t Encrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input,
                                 std::uint32_t n, bool mayGrow) = 0;
    virtual std::uint32_t GetDecryptedSize(std::uint32_t n) const = 0;
    virtual std::int32_t Decrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input,
                                 std::uint32_t n, bool mayGrow) = 0;
    // Adler-32 (start 1) of the bytes; 0 for none.
    virtual std::uint32_t PlainDigest(const std::uint8_t* bytes, std::uint32_t n) const;
    virtual std::uint32_t KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const = 0;
};

class PassThroughEncryptor : public Encryptor
{
public:
    std::int32_t Init(const std::string& key, std::int32_t direction) override;
    std::uint32_t GetEncryptedSize(std::uint32_t n) const override { return n; }
    std::int32_t Encrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input, std::uint32_t n,
                         bool mayGrow) override;
    std::uint32_t GetDecryptedSize(std::uint32_t n) const override { return n; }
    std::int32_t Decrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input, std::uint32_t n,
                         bool mayGrow) override;
    std::uint32_t KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const override;

private:
    bool m_initialised = false;
};

// Blowfish with 4 rounds in CBC mode, one vector for every message.
class BlowfishLiteEncryptor : public Encryptor
{
public:
    BlowfishLiteEncryptor();
    ~BlowfishLiteEncryptor() override;
    BlowfishLiteEncryptor(const BlowfishLiteEncryptor&) = delete;
    BlowfishLiteEncryptor& operator=(const BlowfishLiteEncryptor&) = delete;

    std::int32_t Init(const std::string& key, std::int32_t direction) override;
    std::uint32_t GetEncryptedSize(std::uint32_t n) const override { return (n & ~7u) + 8; }
    std::int32_t Encrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input, std::uint32_t n,
                         bool mayGrow) override;
    std::uint32_t GetDecryptedSize(std::uint32_t n) const override { return n; }
    std::int32_t Decrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input, std::uint32_t n,
                         bool mayGrow) override;
    std::uint32_t KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const override;

private:
    struct State;
    State* m_state = nullptr;
};

// Standard Blowfish (16 rounds) in ECB mode through the cipher library.
class BlowfishEncryptor : public Encryptor
{
public:
    BlowfishEncryptor();
    ~BlowfishEncryptor() override;
    BlowfishEncryptor(const BlowfishEncryptor&) = delete;
    BlowfishEncryptor& operator=(const BlowfishEncryptor&) = delete;

    std::int32_t Init(const std::string& key, std::int32_t direction) override;
    std::uint32_t GetEncryptedSize(std::uint32_t n) const override { return (n & ~7u) + 8; }
    std::int32_t Encrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input, std::uint32_t n,
                         bool mayGrow) override;
    std::uint32_t GetDecryptedSize(std::uint32_t n) const override { return n; }
    std::int32_t Decrypt(std::uint8_t** output, std::uint32_t* capacity, const std::uint8_t* input, std::uint32_t n,
                         bool mayGrow) override;
    std::uint32_t KeyedDigest(const std::uint8_t* bytes, std::uint32_t n) const override;

private:
    struct State;
    State* m_state = nullptr;
};

// Overwrites a key text's bytes with zeros where they lie, in a way the
// compiler keeps.
void WipeKeyText(std::string& text);

// Wipes the key text it watches when it goes out of scope.
class KeyTextWiper
{
public:
    explicit KeyTextWiper(std::string& text) : m_text(text) {}
    ~KeyTextWiper() { WipeKeyText(m_text); }
    KeyTextWiper(const KeyTextWiper&) = delete;
    KeyTextWiper& operator=(const KeyTextWiper&) = delete;

private:
    std::string& m_text;
};

// The cipher library's Blowfish lives in its legacy provider; loads it once.
// False, with the reason in *error, when it cannot be had.
bool LoadBlowfishProvider(std::string* error);

// The initial Blowfish tables: 18 P words, then 4 S-boxes of 256 words (the
// fractional hexadecimal digits of pi), computed once.
const std::uint32_t* BlowfishInitialTables();

}  // namespace Morvane
